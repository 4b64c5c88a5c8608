/*
 * Turns a user's spelling of a character code into its CharCode by searching one table, and turns
 * a CharCode back into a word or display name by indexing two arrays.
 */
#include "code_names.h"

namespace {

struct CodeName {
  const char* name;
  CharCode code;
};

// Spellings compared without regard to case; iconv's and nkf's beside the library's own.
const CodeName kNames[] = {
    {"auto", kCodeAuto},        {"sjis", kCodeSjis},         {"shift_jis", kCodeSjis},
    {"shift-jis", kCodeSjis},   {"sjis-win", kCodeSjis},     {"cp932", kCodeSjis},
    {"windows-31j", kCodeSjis}, {"ms_kanji", kCodeSjis},     {"euc", kCodeEuc},
    {"euc-jp", kCodeEuc},       {"eucjp", kCodeEuc},         {"eucjp-ms", kCodeEuc},
    {"cp51932", kCodeEuc},      {"jis", kCodeJis},           {"iso-2022-jp", kCodeJis},
    {"iso2022jp", kCodeJis},    {"ucs2", kCodeUcs2},         {"utf-16le", kCodeUcs2},
    {"utf16le", kCodeUcs2},     {"ucs-2le", kCodeUcs2},      {"utf8", kCodeUtf8},
    {"utf-8", kCodeUtf8},
};

// Indexed by the CharCode value itself, as is kDisplayNames, so the entries of both must stay in
// the order of those values.
const char* const kWords[] = {"auto", "sjis", "euc", "jis", "ucs2", "utf8"};
const char* const kDisplayNames[] = {"ASCII", "Shift_JIS", "EUC-JP", "ISO-2022-JP", "UTF-16LE", "UTF-8"};

// Lowers only a, and only its ASCII letters, so b must already be lower case: a capital in kNames
// would never match.
bool SameIgnoringCase(const std::string& a, const char* b) {
  size_t i = 0;
  for (; i < a.size() && b[i] != '\0'; ++i) {
    char x = a[i] >= 'A' && a[i] <= 'Z' ? static_cast<char>(a[i] - 'A' + 'a') : a[i];
    if (x != b[i]) return false;
  }
  // Both must end together: "utf" against "utf8" stops at i = 3, where b still holds '8'.
  return i == a.size() && b[i] == '\0';
}

}  // namespace

const char kCodeNamesHelp[] =
    "sjis (SHIFT_JIS, CP932), euc (EUC-JP), jis (ISO-2022-JP), ucs2 (UTF-16LE), utf8 (UTF-8); any letter case";

bool ParseCodeName(const std::string& name, bool allowAuto, CharCode* code) {
  for (const CodeName& entry : kNames) {
    if (!SameIgnoringCase(name, entry.name)) continue;
    // Like an unknown name, a refused "auto" leaves *code unwritten.
    if (entry.code == kCodeAuto && !allowAuto) return false;
    *code = entry.code;
    return true;
  }
  return false;
}

const char* CodeWord(CharCode code) { return IsKnownCode(code) ? kWords[code] : "?"; }

const char* CodeDisplayName(CharCode code) { return IsKnownCode(code) ? kDisplayNames[code] : "?"; }
