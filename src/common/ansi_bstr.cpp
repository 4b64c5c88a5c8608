#include "common/ansi_bstr.h"

#include <cstring>
#include <memory>

#include "platform/win.h"

namespace {
// The work buffer comes from the platform layer's heap, as its other blocks do.
struct FreeWork {
  void operator()(WCHAR* p) const { win::HeapFree(win::GetProcessHeap(), 0, p); }
};
}  // namespace

BSTR AnsiToBstr(const char* text) {
  int length = text ? win::lstrlenA(text) : 0;
  size_t capacity = static_cast<size_t>(length) + 1;
  std::unique_ptr<WCHAR, FreeWork> work(
      static_cast<WCHAR*>(win::HeapAlloc(win::GetProcessHeap(), 0, capacity * sizeof(WCHAR))));
  // Without its work buffer the text would come out empty: no string says so plainly.
  if (!work) return nullptr;
  int converted = 0;
  if (length > 0) {
    // The work buffer's size goes to the system in characters, the unit it counts in.
    converted = win::MultiByteToWideChar(CP_ACP, 0, text, -1, work.get(), static_cast<int>(capacity));
  }
  // A failed conversion (0: not even the terminator counted) gives the empty string.
  UINT characters = converted > 0 ? static_cast<UINT>(converted - 1) : 0;
  BSTR result = win::SysAllocStringLen(nullptr, characters);
  if (result && characters) std::memcpy(result, work.get(), characters * sizeof(WCHAR));
  return result;
}
