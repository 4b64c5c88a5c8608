// Module handles on POSIX: the process has one, whichever object file an address lies in.
#include "platform/win.h"

namespace win {

BOOL GetModuleHandleExA(DWORD flags, LPCSTR moduleName, HMODULE* module) {
  if (module == nullptr || moduleName == nullptr ||
      flags != (GET_MODULE_HANDLE_EX_FLAG_FROM_ADDRESS | GET_MODULE_HANDLE_EX_FLAG_UNCHANGED_REFCOUNT)) {
    if (module != nullptr) *module = nullptr;
    SetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  *module = GetModuleHandleA(nullptr);
  return TRUE;
}

}  // namespace win
