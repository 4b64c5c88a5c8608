// POSIX: the Win32 types that the exported interface is written in, with the Windows
// layouts, so that a caller written for Windows builds unchanged.
#pragma once

#include <netinet/in.h>
#include <cstdint>

typedef int BOOL;
typedef unsigned char BYTE;
typedef unsigned short WORD;
typedef uint32_t DWORD;
typedef int32_t LONG;
typedef uint32_t ULONG;
typedef unsigned int UINT;
typedef short SHORT;
typedef unsigned short USHORT;
typedef char CHAR;
typedef int32_t HRESULT;
typedef intptr_t LONG_PTR;
typedef uintptr_t UINT_PTR;
typedef uintptr_t WPARAM;
typedef intptr_t LPARAM;
typedef intptr_t LRESULT;

typedef void* HANDLE;
typedef struct TarvelWindowHandle* HWND;
typedef struct TarvelModuleHandle* HINSTANCE;
typedef HINSTANCE HMODULE;

// Sockets are numbers, as on Windows: INVALID_SOCKET is all bits set.
typedef UINT_PTR SOCKET;
#define INVALID_SOCKET ((SOCKET)(~0))
#define SOCKET_ERROR (-1)
#define INVALID_HANDLE_VALUE ((HANDLE)(LONG_PTR)-1)

#ifndef TRUE
#define TRUE 1
#define FALSE 0
#endif

#define TARVEL_API
#define TARVEL_C_EXPORT extern "C" __attribute__((visibility("default")))
#define TARVEL_CLASS __attribute__((visibility("default")))

#include "tarvel_oleauto.h"
