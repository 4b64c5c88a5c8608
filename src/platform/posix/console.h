// POSIX: what a console program asks of its terminal: the window's size and Ctrl-C.
#pragma once

#include "platform/posix/system.h"

typedef struct _COORD {
  SHORT X;
  SHORT Y;
} COORD;

typedef struct _SMALL_RECT {
  SHORT Left;
  SHORT Top;
  SHORT Right;
  SHORT Bottom;
} SMALL_RECT;

typedef struct _CONSOLE_SCREEN_BUFFER_INFO {
  COORD dwSize;
  COORD dwCursorPosition;
  WORD wAttributes;
  SMALL_RECT srWindow;
  COORD dwMaximumWindowSize;
} CONSOLE_SCREEN_BUFFER_INFO, *PCONSOLE_SCREEN_BUFFER_INFO;

#define CTRL_C_EVENT 0u
typedef BOOL (*PHANDLER_ROUTINE)(DWORD ctrlType);

namespace win {

// The terminal's window (srWindow) and size (dwSize) for a standard handle that is a terminal.
BOOL GetConsoleScreenBufferInfo(HANDLE console, PCONSOLE_SCREEN_BUFFER_INFO info);
// One routine for Ctrl-C (SIGINT), called once: a second Ctrl-C ends the process as usual. It
// runs as a signal handler, so it may only set a flag. Only adding a routine is provided.
BOOL SetConsoleCtrlHandler(PHANDLER_ROUTINE routine, BOOL add);

// Standard input and output carry bytes as they are (POSIX streams never translate line ends).
inline void UseBinaryStandardStreams() {}

// Roots of trust for this process's TLS connections: a PEM file in place of OpenSSL's default.
bool UseRootCertificateFile(const char* fileName);
// The TLS library beneath the security provider, with its version.
const char* SecurityProviderVersion();

}  // namespace win
