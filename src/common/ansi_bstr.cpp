#include "common/ansi_bstr.h"

#include <cstdlib>
#include <cstring>
#include <memory>

#include "platform/win.h"

namespace {
struct FreeWork {
  void operator()(WCHAR* p) const { std::free(p); }
};
}  // namespace

BSTR AnsiToBstr(const char* text) {
  int length = text ? win::lstrlenA(text) : 0;
  size_t capacity = static_cast<size_t>(length) + 1;
  std::unique_ptr<WCHAR, FreeWork> work(static_cast<WCHAR*>(std::malloc(capacity * sizeof(WCHAR))));
  int converted = 0;
  if (work && length > 0) {
    // The work buffer's size goes to the system in characters, the unit it counts in.
    converted = win::MultiByteToWideChar(CP_ACP, 0, text, -1, work.get(), static_cast<int>(capacity));
  }
  // A failed conversion (0: not even the terminator counted) gives the empty string.
  UINT characters = converted > 0 ? static_cast<UINT>(converted - 1) : 0;
  BSTR result = win::SysAllocStringLen(nullptr, characters);
  if (result && characters) std::memcpy(result, work.get(), characters * sizeof(WCHAR));
  return result;
}
