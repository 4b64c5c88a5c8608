/* Windows: the exported interface uses the system's own types and calling convention.
   Valid C (C89 and later) and C++. */
#pragma once

#include <winsock.h>
#include <windows.h>
#include <oleauto.h>

#define TARVEL_API __stdcall
#ifdef __cplusplus
#define TARVEL_C_EXPORT extern "C"
#else
#define TARVEL_C_EXPORT extern
#endif
/* The classes are the DLL's, unless the caller links the static library (TARVEL_STATIC). */
#if defined(TARVEL_BUILDING_LIBRARY)
#define TARVEL_CLASS __declspec(dllexport)
#elif defined(TARVEL_STATIC)
#define TARVEL_CLASS
#else
#define TARVEL_CLASS __declspec(dllimport)
#endif
