// Windows: the exported interface uses the system's own types and calling convention.
#pragma once

#include <winsock.h>
#include <windows.h>
#include <oleauto.h>

#define TARVEL_API __stdcall
#define TARVEL_C_EXPORT extern "C"
#ifdef TARVEL_BUILDING_LIBRARY
#define TARVEL_CLASS __declspec(dllexport)
#else
#define TARVEL_CLASS __declspec(dllimport)
#endif
