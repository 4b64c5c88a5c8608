// POSIX: a stand-in for the thread's last error until the system piece provides it; its
// strong definitions replace these weak ones at link time.
#include "platform/posix/codepage.h"

namespace win {
namespace {

thread_local DWORD lastError = 0;

}  // namespace

__attribute__((weak)) DWORD GetLastError() { return lastError; }

__attribute__((weak)) void SetLastError(DWORD error) { lastError = error; }

}  // namespace win
