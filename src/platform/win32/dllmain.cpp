// Windows: the DLL entry point starts and stops the socket layer with the library's own module handle.
#include "net/library.h"

extern const int libraryLoadHook = 1;

extern "C" BOOL WINAPI DllMain(HINSTANCE instance, DWORD reason, LPVOID) {
  if (reason == DLL_PROCESS_ATTACH) {
    LibraryAttach(instance);
  } else if (reason == DLL_PROCESS_DETACH) {
    LibraryDetach();
  }
  return TRUE;
}
