// POSIX: run-time loading as Kernel32 offers it. The only modules are the project's own
// security provider ("Secur32.dll", also under its NT 4 name "Security.dll") and certificate
// store ("Crypt32.dll"); any other name fails as a missing DLL does.
#pragma once

#include "platform/posix/system.h"
#include "platform/posix/windows.h"

typedef HANDLE HLOCAL;
// As on Windows: cast an entry point to its own type through void (*)() to keep -Wextra quiet.
typedef LONG_PTR(WINAPI* FARPROC)();

#define ERROR_MOD_NOT_FOUND 126L
#define ERROR_PROC_NOT_FOUND 127L

#define LMEM_FIXED 0x0000u
#define LMEM_ZEROINIT 0x0040u
#define LPTR (LMEM_FIXED | LMEM_ZEROINIT)

#define VER_PLATFORM_WIN32s 0u
#define VER_PLATFORM_WIN32_WINDOWS 1u
#define VER_PLATFORM_WIN32_NT 2u

typedef struct _OSVERSIONINFOA {
  DWORD dwOSVersionInfoSize;
  DWORD dwMajorVersion;
  DWORD dwMinorVersion;
  DWORD dwBuildNumber;
  DWORD dwPlatformId;
  CHAR szCSDVersion[128];
} OSVERSIONINFOA, *POSVERSIONINFOA, *LPOSVERSIONINFOA;

namespace win {

// The module of that name (case-insensitive, ".dll" optional); null with ERROR_MOD_NOT_FOUND.
HMODULE LoadLibraryA(LPCSTR name);
// Null with ERROR_PROC_NOT_FOUND when the module has no such entry point.
FARPROC GetProcAddress(HMODULE module, LPCSTR name);
BOOL FreeLibrary(HMODULE module);

// Reports Windows NT 10.0, so that callers choose "Secur32.dll"; fails when the size field is wrong.
BOOL GetVersionExA(LPOSVERSIONINFOA info);

// Only LMEM_FIXED blocks (optionally zeroed); LocalFree returns null once the block is freed.
HLOCAL LocalAlloc(UINT flags, SIZE_T bytes);
HLOCAL LocalFree(HLOCAL block);

}  // namespace win
