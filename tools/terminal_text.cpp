/*
 * Makes text printable without letting its control characters reach the terminal. Library text
 * goes from ANSI to UTF-16, has its controls spelled out there, is cut to a width if asked, and
 * only then goes to the argument code page. Escaping comes before measuring because one control
 * unit grows to four columns. Text already in the program's encoding skips the conversions and is
 * escaped byte by byte.
 */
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
    // The highest control is 0x9F, so an escape is four characters and a NUL: 0x1B becomes \x1B.
    char escape[8];
    std::snprintf(escape, sizeof escape, "\\x%02X", static_cast<unsigned>(unit));
    for (const char* p = escape; *p != '\0'; ++p) out.push_back(static_cast<WCHAR>(*p));
  }
  return out;
}

std::vector<WCHAR> ShownUnits(const std::string& ansi) {
  if (ansi.empty()) return {};
  int length = static_cast<int>(ansi.size());
  // The first call only asks for the size. With an explicit length no terminator is counted, and a
  // NUL inside the text is converted and later shown as \x00.
  int count = win::MultiByteToWideChar(CP_ACP, 0, ansi.data(), length, nullptr, 0);
  if (count <= 0) return {};
  std::vector<WCHAR> wide(static_cast<size_t>(count));
  win::MultiByteToWideChar(CP_ACP, 0, ansi.data(), length, wide.data(), count);
  return Escaped(wide);
}

std::string InProgramEncoding(const std::vector<WCHAR>& shown) {
  if (shown.empty()) return {};
  UINT codePage = win::ArgumentCodePage();
  int units = static_cast<int>(shown.size());
  int bytes = win::WideCharToMultiByte(codePage, 0, shown.data(), units, nullptr, 0, nullptr, nullptr);
  if (bytes <= 0) return {};
  std::string text(static_cast<size_t>(bytes), '\0');
  win::WideCharToMultiByte(codePage, 0, shown.data(), units, &text[0], bytes, nullptr, nullptr);
  return text;
}

// The East Asian wide and full-width ranges take two columns; a surrogate pair counts once.
int ColumnsOf(WCHAR unit) {
  if (unit >= 0xDC00 && unit <= 0xDFFF) return 0;
  if (unit >= 0xD800 && unit <= 0xDBFF) return 2;
  bool wide = (unit >= 0x1100 && unit <= 0x115F) || (unit >= 0x2E80 && unit <= 0xA4CF) ||
              (unit >= 0xAC00 && unit <= 0xD7A3) || (unit >= 0xF900 && unit <= 0xFAFF) ||
              (unit >= 0xFE30 && unit <= 0xFE4F) || (unit >= 0xFF00 && unit <= 0xFF60) ||
              (unit >= 0xFFE0 && unit <= 0xFFE6);
  return wide ? 2 : 1;
}

}  // namespace

std::string TerminalText(const std::string& ansi) { return InProgramEncoding(ShownUnits(ansi)); }

std::string TerminalTextFitted(const std::string& ansi, int columns, int* used) {
  std::vector<WCHAR> shown = ShownUnits(ansi);
  int total = 0;
  for (WCHAR unit : shown) total += ColumnsOf(unit);
  if (total <= columns) {
    *used = total;
    return InProgramEncoding(shown);
  }
  const int kMark = 3;
  // The mark alone would fill this width, so nothing is shown.
  if (columns <= kMark) {
    *used = 0;
    return {};
  }
  // Keep the tail, where a file name says what it is; never split a surrogate pair.
  size_t start = shown.size();
  // Twelve narrow letters "abcdefghijkl" in 10 columns keep 7, giving "...fghijkl". A low
  // surrogate counts 0 and may be taken when its high half no longer fits; the second loop drops
  // it.
  int kept = 0;
  while (start > 0 && kept + ColumnsOf(shown[start - 1]) <= columns - kMark) kept += ColumnsOf(shown[--start]);
  while (start < shown.size() && shown[start] >= 0xDC00 && shown[start] <= 0xDFFF) ++start;
  std::vector<WCHAR> cut = {'.', '.', '.'};
  cut.insert(cut.end(), shown.begin() + static_cast<std::ptrdiff_t>(start), shown.end());
  *used = kMark;
  for (size_t i = 3; i < cut.size(); ++i) *used += ColumnsOf(cut[i]);
  return InProgramEncoding(cut);
}

// Bytes from 0x80 up pass unchanged, as they may be parts of a multibyte character.
std::string ControlsEscaped(const std::string& text) {
  std::string out;
  for (unsigned char c : text) {
    if (c >= 0x20 && c != 0x7F) {
      out += static_cast<char>(c);
      continue;
    }
    char escape[8];
    std::snprintf(escape, sizeof escape, "\\x%02X", static_cast<unsigned>(c));
    out += escape;
  }
  return out;
}
