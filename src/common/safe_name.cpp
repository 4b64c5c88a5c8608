/*
 * Judges by its text alone whether a name can serve as one local file name; the file system is
 * never asked. Whole-name and last-byte tests run first, then a scan of the bytes, then the
 * comparison with device names.
 */
#include "common/safe_name.h"

#include "platform/win.h"

#include <cstring>

namespace {

bool HasUnsafeByte(const char* name) {
  // Read as unsigned, since with a signed char the bytes from 0x80 up would be negative and fail
  // the 0x20 test.
  for (const unsigned char* p = reinterpret_cast<const unsigned char*>(name); *p != 0; ++p) {
    if (*p < 0x20 || *p == 0x7F || *p == '/' || *p == '\\' || *p == ':') return true;
  }
  return false;
}

// A device name takes the name over wherever it is opened, whatever extension follows it.
bool IsDeviceName(const char* name) {
  static const char* const devices[] = {"CON", "PRN", "AUX", "NUL"};
  static const char* const numbered[] = {"COM", "LPT"};
  const char* dot = std::strchr(name, '.');
  size_t stem = dot == nullptr ? std::strlen(name) : static_cast<size_t>(dot - name);
  char upper[5] = {};
  // This bound also keeps the copy below inside upper, whose fifth byte stays NUL.
  if (stem < 3 || stem > 4) return false;
  for (size_t i = 0; i < stem; ++i) {
    char c = name[i];
    upper[i] = c >= 'a' && c <= 'z' ? static_cast<char>(c - 'a' + 'A') : c;
  }
  if (stem == 3) {
    for (const char* device : devices) {
      if (std::memcmp(upper, device, 3) == 0) return true;
    }
    return false;
  }
  for (const char* device : numbered) {
    // "com7.txt" has the stem "com7" and matches as COM7; "COM0" and the five-byte stem "COM10" do
    // not.
    if (std::memcmp(upper, device, 3) == 0 && upper[3] >= '1' && upper[3] <= '9') return true;
  }
  return false;
}

}  // namespace

bool IsSafeFileComponent(const char* name) {
  size_t length = std::strlen(name);
  if (length == 0 || std::strcmp(name, ".") == 0 || std::strcmp(name, "..") == 0) return false;
  if (name[length - 1] == '.' || name[length - 1] == ' ') return false;
  return !HasUnsafeByte(name) && !IsDeviceName(name);
}
