// Windows: the console services of Kernel32, and what the system's security provider offers.
#pragma once

#include "platform/win32/common.h"

#include <fcntl.h>
#include <io.h>
#include <stdio.h>

namespace win {

using ::GetConsoleScreenBufferInfo;
using ::SetConsoleCtrlHandler;

// Bodies and converted text pass standard input and output byte for byte, never as CR LF text.
inline void UseBinaryStandardStreams() {
  _setmode(_fileno(stdin), _O_BINARY);
  _setmode(_fileno(stdout), _O_BINARY);
}

// Schannel trusts the system's certificate stores only: a root is added there, not per process.
inline bool UseRootCertificateFile(const char*) { return false; }
inline const char* SecurityProviderVersion() { return "Schannel (the system's security provider)"; }

}  // namespace win
