#include "terminal_text.h"

#include <cstdio>
#include <vector>

#include "platform/win.h"

namespace {

// C0, DEL and the C1 range: a terminal may take any of them as a command.
bool IsControl(WCHAR unit) { return unit < 0x20 || (unit >= 0x7F && unit <= 0x9F); }

std::vector<WCHAR> Escaped(const std::vector<WCHAR>& wide) {
  std::vector<WCHAR> out;
  for (WCHAR unit : wide) {
    if (!IsControl(unit)) {
      out.push_back(unit);
      continue;
    }
    char escape[8];
    std::snprintf(escape, sizeof escape, "\\x%02X", static_cast<unsigned>(unit));
    for (const char* p = escape; *p != '\0'; ++p) out.push_back(static_cast<WCHAR>(*p));
  }
  return out;
}

}  // namespace

std::string TerminalText(const std::string& ansi) {
  if (ansi.empty()) return {};
  int length = static_cast<int>(ansi.size());
  int count = win::MultiByteToWideChar(CP_ACP, 0, ansi.data(), length, nullptr, 0);
  if (count <= 0) return {};
  std::vector<WCHAR> wide(static_cast<size_t>(count));
  win::MultiByteToWideChar(CP_ACP, 0, ansi.data(), length, wide.data(), count);
  std::vector<WCHAR> shown = Escaped(wide);
  UINT codePage = win::ArgumentCodePage();
  int units = static_cast<int>(shown.size());
  int bytes = win::WideCharToMultiByte(codePage, 0, shown.data(), units, nullptr, 0, nullptr, nullptr);
  if (bytes <= 0) return {};
  std::string text(static_cast<size_t>(bytes), '\0');
  win::WideCharToMultiByte(codePage, 0, shown.data(), units, &text[0], bytes, nullptr, nullptr);
  return text;
}
