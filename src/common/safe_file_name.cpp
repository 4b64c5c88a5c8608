#include "common/safe_file_name.h"

#include "common/text_utils.h"
#include "platform/win.h"

#include <cstring>

namespace {

// Only a byte of these ranges after a lead byte is part of its character; any other byte
// stands for itself, as the code page's conversion reads it.
bool IsSjisTrail(unsigned char c) { return (c >= 0x40 && c <= 0x7E) || (c >= 0x80 && c <= 0xFC); }

bool SameNoCase(const char* a, const char* b, int n) {
  for (int i = 0; i < n; ++i) {
    if (AsciiUpper(a[i]) != AsciiUpper(b[i])) return false;
  }
  return true;
}

// Windows opens the device for these base names, whatever extension follows them.
bool IsDeviceName(const char* name) {
  const char* dot = std::strchr(name, '.');
  int base = dot != nullptr ? static_cast<int>(dot - name) : win::lstrlenA(name);
  static const char* const kDevices[] = {"CON", "PRN", "AUX", "NUL"};
  for (const char* device : kDevices) {
    if (base == 3 && SameNoCase(name, device, 3)) return true;
  }
  bool numbered = SameNoCase(name, "COM", 3) || SameNoCase(name, "LPT", 3);
  return base == 4 && numbered && name[3] >= '1' && name[3] <= '9';
}

// A separator or control byte anywhere outside a two-byte character.
bool HasForbiddenByte(const char* name) {
  const unsigned char* bytes = reinterpret_cast<const unsigned char*>(name);
  for (int i = 0; bytes[i] != 0;) {
    if (IsSjisLead(bytes[i]) && IsSjisTrail(bytes[i + 1])) {
      i += 2;
      continue;
    }
    unsigned char c = bytes[i];
    if (c == '/' || c == '\\' || c == ':' || IsControlByte(c)) return true;
    ++i;
  }
  return false;
}

}  // namespace

bool IsSafeFileComponent(const char* name) {
  if (name == nullptr || name[0] == '\0') return false;
  if (std::strcmp(name, ".") == 0 || std::strcmp(name, "..") == 0) return false;
  if (HasForbiddenByte(name)) return false;
  int length = win::lstrlenA(name);
  char last = name[length - 1];
  // Windows drops a final dot or blank, so such a name would land on another file.
  if (last == '.' || last == ' ') return false;
  return !IsDeviceName(name);
}
