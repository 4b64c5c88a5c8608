#include "platform/posix/console.h"

#include <openssl/crypto.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/ioctl.h>
#include <unistd.h>

namespace win {

namespace {

PHANDLER_ROUTINE ctrlRoutine = nullptr;

void OnInterrupt(int) {
  if (ctrlRoutine != nullptr) ctrlRoutine(CTRL_C_EVENT);
}

// The standard handles are the descriptors 0 to 2 (GetStdHandle).
int DescriptorOf(HANDLE console) {
  HANDLE handles[3] = {GetStdHandle(STD_INPUT_HANDLE), GetStdHandle(STD_OUTPUT_HANDLE),
                       GetStdHandle(STD_ERROR_HANDLE)};
  for (int descriptor = 0; descriptor < 3; ++descriptor) {
    if (handles[descriptor] == console) return descriptor;
  }
  return -1;
}

}  // namespace

BOOL GetConsoleScreenBufferInfo(HANDLE console, PCONSOLE_SCREEN_BUFFER_INFO info) {
  int descriptor = DescriptorOf(console);
  struct winsize size {};
  if (descriptor < 0 || info == nullptr || ioctl(descriptor, TIOCGWINSZ, &size) != 0 || size.ws_col == 0) {
    SetLastError(ERROR_INVALID_HANDLE);
    return FALSE;
  }
  SHORT columns = static_cast<SHORT>(size.ws_col > 0x7FFF ? 0x7FFF : size.ws_col);
  SHORT rows = static_cast<SHORT>(size.ws_row > 0x7FFF ? 0x7FFF : size.ws_row);
  *info = {};
  info->dwSize = {columns, rows};
  info->srWindow = {0, 0, static_cast<SHORT>(columns - 1), static_cast<SHORT>(rows > 0 ? rows - 1 : 0)};
  info->dwMaximumWindowSize = info->dwSize;
  return TRUE;
}

BOOL SetConsoleCtrlHandler(PHANDLER_ROUTINE routine, BOOL add) {
  if (routine == nullptr || !add) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  ctrlRoutine = routine;
  struct sigaction action {};
  action.sa_handler = OnInterrupt;
  sigemptyset(&action.sa_mask);
  action.sa_flags = SA_RESETHAND;
  return sigaction(SIGINT, &action, nullptr) == 0 ? TRUE : FALSE;
}

bool UseRootCertificateFile(const char* fileName) {
  return fileName != nullptr && setenv("SSL_CERT_FILE", fileName, 1) == 0;
}

const char* SecurityProviderVersion() { return OpenSSL_version(OPENSSL_VERSION); }

}  // namespace win
