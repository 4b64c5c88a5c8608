/* POSIX: the Win32 types that the exported interface is written in, with the Windows layouts,
   so that a caller written for Windows builds unchanged. Valid C (C89 and later) and C++. */
#pragma once

#include <netinet/in.h>
#include <stdint.h>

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

/* Sockets are numbers, as on Windows: INVALID_SOCKET is all bits set. */
typedef UINT_PTR SOCKET;
#define INVALID_SOCKET ((SOCKET)(~0))
#define SOCKET_ERROR (-1)
#define INVALID_HANDLE_VALUE ((HANDLE)(LONG_PTR)-1)

#ifndef TRUE
#define TRUE 1
#define FALSE 0
#endif

#define TARVEL_API
#define TARVEL_CLASS __attribute__((visibility("default")))
/* One UTF-16 unit: char16_t in C++, its 16-bit layout in C. */
#ifdef __cplusplus
#define TARVEL_C_EXPORT extern "C" __attribute__((visibility("default")))
typedef char16_t WCHAR;
#else
#define TARVEL_C_EXPORT extern __attribute__((visibility("default")))
typedef uint16_t WCHAR;
#endif

/* OLE Automation strings. A BSTR is preceded by its length in bytes (32 bits) and followed by a
   zero unit; every BSTR, array and array descriptor comes from one allocator, so whatever the
   library hands out is released by SysFreeString, SafeArrayDestroy or VariantClear.
   The library exports these functions as TarvelSysAllocString and so on, so that they never
   stand in for another library's OLE functions in the same process; the Win32 names below are
   macros that name them. */
typedef WCHAR OLECHAR;
typedef OLECHAR* BSTR;
typedef const OLECHAR* LPCOLESTR;

#define SysAllocString TarvelSysAllocString
#define SysAllocStringLen TarvelSysAllocStringLen
#define SysAllocStringByteLen TarvelSysAllocStringByteLen
#define SysFreeString TarvelSysFreeString
#define SysStringLen TarvelSysStringLen
#define SysStringByteLen TarvelSysStringByteLen

TARVEL_C_EXPORT BSTR TARVEL_API SysAllocString(const OLECHAR* text);
/* A null text gives a string of length zero-filled characters. */
TARVEL_C_EXPORT BSTR TARVEL_API SysAllocStringLen(const OLECHAR* text, UINT length);
TARVEL_C_EXPORT BSTR TARVEL_API SysAllocStringByteLen(const char* bytes, UINT length);
TARVEL_C_EXPORT void TARVEL_API SysFreeString(BSTR text);
TARVEL_C_EXPORT UINT TARVEL_API SysStringLen(BSTR text);
TARVEL_C_EXPORT UINT TARVEL_API SysStringByteLen(BSTR text);

/* Variants and safe arrays, which only C++ callers meet (Kconv). */
#ifdef __cplusplus
#include "tarvel_oleauto.h"
#endif
