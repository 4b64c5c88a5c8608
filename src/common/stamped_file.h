// Fresh, dated names for downloads in progress: the directory, a backslash, the local date
// and time as YYYYMMDD-HHMMSS, a counter of up to four digits (two at least), and ".txt".
#pragma once

#include "platform/win.h"

// The size of the caller's buffer for a stamped name, the NUL included.
constexpr int kStampedNameSize = 512;

// out (kStampedNameSize bytes) gets the lowest-numbered name in directory that no existing file has; a
// directory too long for such a name gives the empty name, which no file can be created at.
char* MakeStampedFileName(const char* directory, char* out);
char* MakeStampedFileNameAt(const SYSTEMTIME& time, const char* directory, char* out);

// Creates a stamped file of its own for writing: the name is taken only by creating the file
// (CREATE_NEW), so a file planted under a predicted name is skipped, never written through.
// The search starts where this process's last one ended and wraps round, every counter tried
// before it gives up. Returns the handle with the name in out, or INVALID_HANDLE_VALUE.
HANDLE CreateStampedFile(const char* directory, char* out);
HANDLE CreateStampedFileAt(const SYSTEMTIME& time, const char* directory, char* out);
// The same search from the counter first (0 to 9999).
HANDLE CreateStampedFileFrom(const SYSTEMTIME& time, const char* directory, int first, char* out);
