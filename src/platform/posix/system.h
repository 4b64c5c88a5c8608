// POSIX: the Kernel32 and User32 basics every piece relies on: the thread's last error with
// the Win32 error numbers, local time, pauses and the ANSI string routines.
#pragma once

#include "tarvel_platform.h"

#include <cstddef>

typedef char* LPSTR;
typedef const char* LPCSTR;
typedef void* LPVOID;
typedef const void* LPCVOID;
typedef DWORD* LPDWORD;
typedef LONG* PLONG;
typedef size_t SIZE_T;
typedef uintptr_t ULONG_PTR;

#define INFINITE 0xFFFFFFFFu

// Processor features the converters' vector kernels need.
#define PF_SSSE3_INSTRUCTIONS_AVAILABLE 36
#define PF_AVX2_INSTRUCTIONS_AVAILABLE 40

#define STD_INPUT_HANDLE ((DWORD)-10)
#define STD_OUTPUT_HANDLE ((DWORD)-11)
#define STD_ERROR_HANDLE ((DWORD)-12)

#define MEM_COMMIT 0x00001000u
#define MEM_RESERVE 0x00002000u
#define MEM_RELEASE 0x00008000u

// Win32 error numbers, as GetLastError reports them.
#define NO_ERROR 0L
#define ERROR_SUCCESS 0L
#define ERROR_INVALID_FUNCTION 1L
#define ERROR_FILE_NOT_FOUND 2L
#define ERROR_PATH_NOT_FOUND 3L
#define ERROR_TOO_MANY_OPEN_FILES 4L
#define ERROR_ACCESS_DENIED 5L
#define ERROR_INVALID_HANDLE 6L
#define ERROR_NOT_ENOUGH_MEMORY 8L
#define ERROR_INVALID_DATA 13L
#define ERROR_OUTOFMEMORY 14L
#define ERROR_NOT_SAME_DEVICE 17L
#define ERROR_WRITE_PROTECT 19L
#define ERROR_GEN_FAILURE 31L
#define ERROR_SHARING_VIOLATION 32L
#define ERROR_LOCK_VIOLATION 33L
#define ERROR_HANDLE_EOF 38L
#define ERROR_NOT_SUPPORTED 50L
#define ERROR_FILE_EXISTS 80L
#define ERROR_INVALID_PARAMETER 87L
#define ERROR_BROKEN_PIPE 109L
#define ERROR_DISK_FULL 112L
#define ERROR_INSUFFICIENT_BUFFER 122L
#define ERROR_INVALID_NAME 123L
#define ERROR_NEGATIVE_SEEK 131L
#define ERROR_DIR_NOT_EMPTY 145L
#define ERROR_BUSY 170L
#define ERROR_ALREADY_EXISTS 183L
#define ERROR_FILENAME_EXCED_RANGE 206L
#define ERROR_FILE_TOO_LARGE 223L
#define ERROR_INVALID_ADDRESS 487L
#define ERROR_FILE_INVALID 1006L
#define ERROR_MAPPED_ALIGNMENT 1132L
#define ERROR_USER_MAPPED_FILE 1224L
#define ERROR_CANT_RESOLVE_FILENAME 1921L

typedef struct _SYSTEMTIME {
  WORD wYear;
  WORD wMonth;
  WORD wDayOfWeek;
  WORD wDay;
  WORD wHour;
  WORD wMinute;
  WORD wSecond;
  WORD wMilliseconds;
} SYSTEMTIME, *PSYSTEMTIME, *LPSYSTEMTIME;

namespace win {

DWORD GetLastError();
void SetLastError(DWORD error);
// The Win32 error number for an errno value, so that every piece reports alike.
DWORD MapErrno(int error);

// The first byte of a two-byte character of the ANSI code page (932): the byte after it
// is part of that character, never a separator or a letter to fold.
bool IsAnsiLeadByte(unsigned char c);

void GetLocalTime(LPSYSTEMTIME time);
void Sleep(DWORD milliseconds);

// Zeroed read-write memory of its own mapping: only MEM_COMMIT | MEM_RESERVE with PAGE_READWRITE
// at an address of the system's choice. Large blocks may be backed by huge pages.
LPVOID VirtualAlloc(LPVOID address, SIZE_T size, DWORD allocationType, DWORD protect);
// Only MEM_RELEASE of a whole block that VirtualAlloc returned, with size 0.
BOOL VirtualFree(LPVOID address, SIZE_T size, DWORD freeType);
// In an AddressSanitizer build VirtualAlloc's blocks end in the sanitizer's guard, which a block
// kept for a smaller reuse would move away from the end of what is used.
extern const bool kGuardedBlocks;

// The process heap: malloc's blocks, taken through the system-call table, so that a test can
// refuse them. Flags 0 or HEAP_ZERO_MEMORY; a block of 0 bytes is still a block, as on Windows.
#define HEAP_ZERO_MEMORY 0x00000008u
HANDLE GetProcessHeap();
LPVOID HeapAlloc(HANDLE heap, DWORD flags, SIZE_T bytes);
BOOL HeapFree(HANDLE heap, DWORD flags, LPVOID block);

// Fiber-local slots are thread-local here: when a thread that set a value ends, the slot's
// callback gets it.
typedef void (*PFLS_CALLBACK_FUNCTION)(LPVOID data);  // no calling convention of its own here
#define FLS_OUT_OF_INDEXES 0xFFFFFFFFu
DWORD FlsAlloc(PFLS_CALLBACK_FUNCTION callback);
LPVOID FlsGetValue(DWORD index);
BOOL FlsSetValue(DWORD index, LPVOID data);

// Only the features named above; any other is reported absent.
BOOL IsProcessorFeaturePresent(DWORD feature);

// The standard handles serve GetConsoleMode only: they are not in the file table.
HANDLE GetStdHandle(DWORD which);
// TRUE when the handle is a terminal (mode gets 0: no console modes are kept).
BOOL GetConsoleMode(HANDLE console, LPDWORD mode);

int lstrlenA(LPCSTR text);
int lstrcmpA(LPCSTR a, LPCSTR b);
int lstrcmpiA(LPCSTR a, LPCSTR b);
// Bounded as on Windows: at most 1024 bytes with the NUL; %ld and %lu are 32-bit, as LONG is.
int wsprintfA(LPSTR out, LPCSTR format, ...);

}  // namespace win
