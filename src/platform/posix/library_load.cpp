// POSIX: the socket layer starts when the shared object (or a program linking the static library)
// is loaded and stops when it is unloaded, as the DLL entry point does on Windows.
#include "net/library.h"

// library.cpp refers to this, so a static link that uses the socket layer always includes the hook.
extern const int libraryLoadHook = 1;

namespace {

struct LibraryLifetime {
  LibraryLifetime() { LibraryAttach(win::GetModuleHandleA(nullptr)); }
  ~LibraryLifetime() { LibraryDetach(); }
  LibraryLifetime(const LibraryLifetime&) = delete;
  LibraryLifetime& operator=(const LibraryLifetime&) = delete;
};

const LibraryLifetime libraryLifetime;

}  // namespace
