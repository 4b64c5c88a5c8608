// The character codes by the names users give them: the library's words and iconv's names.
#pragma once

#include <string>

#include "kconv/char_code.h"

// The code a name stands for, ignoring letter case ("utf8", "UTF-8", "Shift_JIS", "CP932" ...);
// false for a name of none. "auto" (0) only where allowAuto.
bool ParseCodeName(const std::string& name, bool allowAuto, CharCode* code);
// The library's word for a code ("sjis"), as the command grammar's -j takes it.
const char* CodeWord(CharCode code);
// The name nkf and iconv users know ("Shift_JIS").
const char* CodeDisplayName(CharCode code);
// One line for --help: every accepted name.
extern const char kCodeNamesHelp[];
