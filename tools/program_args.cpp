// Program arguments into ANSI text: through UTF-16, keeping only what comes back unchanged.
#include "program_args.h"

#include <cstring>
#include <vector>

#include "platform/win.h"

namespace {

std::vector<WCHAR> ToWide(UINT codePage, const char* text, int length) {
  int count = win::MultiByteToWideChar(codePage, 0, text, length, nullptr, 0);
  std::vector<WCHAR> wide(static_cast<size_t>(count > 0 ? count : 0));
  if (count > 0) win::MultiByteToWideChar(codePage, 0, text, length, wide.data(), count);
  return wide;
}

// Fails (false) when the code page lacks a character: no default character, no best fit.
bool ToMultiByte(UINT codePage, const std::vector<WCHAR>& wide, std::string* text) {
  BOOL usedDefault = FALSE;
  LPBOOL usedDefaultArgument = codePage == CP_UTF8 ? nullptr : &usedDefault;
  DWORD flags = codePage == CP_UTF8 ? 0 : WC_NO_BEST_FIT_CHARS;
  int units = static_cast<int>(wide.size());
  int count = win::WideCharToMultiByte(codePage, flags, wide.data(), units, nullptr, 0, nullptr,
                                       usedDefaultArgument);
  if (count <= 0) return false;
  text->assign(static_cast<size_t>(count), '\0');
  count = win::WideCharToMultiByte(codePage, flags, wide.data(), units, &(*text)[0], count, nullptr,
                                   usedDefaultArgument);
  return count > 0 && !usedDefault;
}

std::string Quoted(const char* argument) { return std::string("\"") + argument + "\""; }

}  // namespace

bool ArgumentToAnsi(const char* argument, bool isFileName, std::string* ansi, std::string* message) {
  UINT codePage = win::ArgumentCodePage();
  // Where the program is handed ANSI text, "\" is the separator its user meant.
  if (codePage == CP_ACP) {
    *ansi = argument;
    return true;
  }
  if (isFileName && std::strchr(argument, '\\') != nullptr) {
    *message = "the file name " + Quoted(argument) +
               " holds \"\\\", which the library reads as a folder separator";
    return false;
  }
  int length = static_cast<int>(std::strlen(argument));
  if (length == 0) {
    ansi->clear();
    return true;
  }
  std::vector<WCHAR> wide = ToWide(codePage, argument, length);
  std::string back;
  if (!ToMultiByte(codePage, wide, &back) || back != argument) {
    *message = "the argument " + Quoted(argument) + " is not valid text in the locale's encoding";
    return false;
  }
  // A character must come back from ANSI as itself, or the file system would see another name.
  if (!ToMultiByte(CP_ACP, wide, ansi) ||
      ToWide(CP_ACP, ansi->data(), static_cast<int>(ansi->size())) != wide) {
    *message = "the argument " + Quoted(argument) + " holds characters that code page 932 cannot hold";
    return false;
  }
  return true;
}
