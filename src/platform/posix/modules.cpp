#include "platform/posix/modules.h"
#include "platform/posix/syscalls.h"
#include "platform/posix/security_internal.h"

#include <cstdlib>
#include <cstring>
#include <string>

namespace win {

namespace {

struct Module {
  const char* name;  // lower case, with ".dll"
  FARPROC (*entry)(LPCSTR name);
};

Module modules[] = {
    {"secur32.dll", detail::secur32Entry},
    {"security.dll", detail::secur32Entry},  // the provider's name on Windows NT 4
    {"crypt32.dll", detail::crypt32Entry},
};

std::string ModuleKey(LPCSTR name) {
  std::string key;
  for (const char* p = name; *p; ++p) {
    char c = *p;
    key += (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c;
  }
  // LoadLibraryA adds ".dll" to a name without an extension.
  if (key.find('.') == std::string::npos) key += ".dll";
  return key;
}

Module* FindModule(HMODULE handle) {
  for (Module& module : modules) {
    if (reinterpret_cast<HMODULE>(&module) == handle) return &module;
  }
  return nullptr;
}

}  // namespace

HMODULE LoadLibraryA(LPCSTR name) {
  if (name) {
    std::string key = ModuleKey(name);
    for (Module& module : modules) {
      if (key == module.name) return reinterpret_cast<HMODULE>(&module);
    }
  }
  SetLastError(ERROR_MOD_NOT_FOUND);
  return nullptr;
}

FARPROC GetProcAddress(HMODULE handle, LPCSTR name) {
  Module* module = FindModule(handle);
  if (!module) {
    SetLastError(ERROR_INVALID_HANDLE);
    return nullptr;
  }
  FARPROC proc = name ? module->entry(name) : nullptr;
  if (!proc) SetLastError(ERROR_PROC_NOT_FOUND);
  return proc;
}

// The modules are part of the process and stay loaded; only the handle is checked.
BOOL FreeLibrary(HMODULE handle) {
  if (FindModule(handle)) return TRUE;
  SetLastError(ERROR_INVALID_HANDLE);
  return FALSE;
}

BOOL GetVersionExA(LPOSVERSIONINFOA info) {
  if (!info || info->dwOSVersionInfoSize != sizeof(OSVERSIONINFOA)) {
    SetLastError(ERROR_INSUFFICIENT_BUFFER);
    return FALSE;
  }
  info->dwMajorVersion = 10;
  info->dwMinorVersion = 0;
  info->dwBuildNumber = 19045;
  info->dwPlatformId = VER_PLATFORM_WIN32_NT;
  info->szCSDVersion[0] = '\0';
  return TRUE;
}

HLOCAL LocalAlloc(UINT flags, SIZE_T bytes) {
  if (flags & ~LMEM_ZEROINIT) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return nullptr;
  }
  // A block of 0 bytes is still a block, as on Windows.
  void* block = (flags & LMEM_ZEROINIT) ? sys::allocateZeroed(bytes ? bytes : 1, 1) : sys::allocate(bytes ? bytes : 1);
  if (!block) SetLastError(ERROR_NOT_ENOUGH_MEMORY);
  return block;
}

HLOCAL LocalFree(HLOCAL block) {
  std::free(block);
  return nullptr;
}

}  // namespace win
