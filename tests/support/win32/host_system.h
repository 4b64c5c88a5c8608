// The system the tests run on, as far as a test needs to know it: Wine names its version through
// an entry point of its ntdll that Windows does not have.
#pragma once

#include <windows.h>

inline const char* WineVersion() {
  using VersionEntry = const char*(CDECL*)();
  HMODULE ntdll = GetModuleHandleA("ntdll.dll");
  FARPROC entry = ntdll != nullptr ? GetProcAddress(ntdll, "wine_get_version") : nullptr;
  return entry != nullptr ? reinterpret_cast<VersionEntry>(reinterpret_cast<void*>(entry))() : nullptr;
}
