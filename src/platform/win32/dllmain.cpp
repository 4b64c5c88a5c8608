// Windows: the DLL entry point. The socket layer starts on first use instead (see StartLibrary in
// src/net/library.h), so that programs linking the static library get the same start-up.
#include "platform/win.h"

extern "C" BOOL WINAPI DllMain(HINSTANCE instance, DWORD reason, LPVOID) {
  if (reason == DLL_PROCESS_ATTACH) {
    win::DisableThreadLibraryCalls(instance);
  }
  return TRUE;
}
