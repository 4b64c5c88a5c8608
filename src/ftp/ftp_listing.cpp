#include "ftp/ftp_listing.h"

#include "common/text_utils.h"
#include "platform/win.h"

#include <cstring>

namespace {

bool IsTrailingSpace(char c) { return c == '\n' || c == '\r' || c == ' ' || c == '\t'; }
bool IsBlank(char c) { return c == ' ' || c == '\t'; }
bool IsDigit(char c) { return c >= '0' && c <= '9'; }

// One blank-separated field of a listing line.
struct Field {
  char* start;
  size_t length;
};

constexpr size_t kMostFields = 12;

// The first fields of line (at most kMostFields): their number.
size_t SplitFields(char* line, Field* fields) {
  size_t count = 0;
  char* p = line;
  while (count < kMostFields) {
    while (IsBlank(*p)) ++p;
    if (*p == '\0') break;
    char* start = p;
    while (*p != '\0' && !IsBlank(*p)) ++p;
    fields[count++] = Field{start, static_cast<size_t>(p - start)};
  }
  return count;
}

bool AllDigits(const Field& field, size_t least, size_t most) {
  if (field.length < least || field.length > most) return false;
  for (size_t i = 0; i < field.length; ++i) {
    if (!IsDigit(field.start[i])) return false;
  }
  return true;
}

bool IsMonth(const Field& field) {
  static const char kMonths[] = "JanFebMarAprMayJunJulAugSepOctNovDec";
  if (field.length != 3) return false;
  for (size_t i = 0; i < 12; ++i) {
    if (std::strncmp(field.start, kMonths + 3 * i, 3) == 0) return true;
  }
  return false;
}

// "10:00" or "9:05", optionally followed by AM or PM (the DOS form).
bool IsClock(const Field& field) {
  size_t length = field.length;
  if (length >= 2 && (std::strncmp(field.start + length - 2, "AM", 2) == 0 ||
                      std::strncmp(field.start + length - 2, "PM", 2) == 0)) {
    length -= 2;
  }
  const char* colon = static_cast<const char*>(std::memchr(field.start, ':', length));
  if (colon == nullptr) return false;
  Field hours{field.start, static_cast<size_t>(colon - field.start)};
  Field minutes{const_cast<char*>(colon) + 1, length - hours.length - 1};
  return AllDigits(hours, 1, 2) && AllDigits(minutes, 2, 2);
}

// "01-31-20" or "2020-01-31": a date of the DOS form.
bool IsDosDate(const Field& field) {
  if (field.length < 8 || field.length > 10) return false;
  size_t dashes = 0;
  for (size_t i = 0; i < field.length; ++i) {
    if (field.start[i] == '-') {
      ++dashes;
    } else if (!IsDigit(field.start[i])) {
      return false;
    }
  }
  return dashes == 2;
}

// The name of a Unix long listing line ("-rw-r--r-- 1 u g 5 Jan  1 00:00 a name"): the rest of the
// line one blank after the date's last field, or null when the line is not of that form.
char* UnixName(Field* fields, size_t count) {
  for (size_t i = 3; i + 3 < count; ++i) {
    const Field& when = fields[i + 2];
    if (IsMonth(fields[i]) && AllDigits(fields[i + 1], 1, 2) && (IsClock(when) || AllDigits(when, 4, 4))) {
      return when.start + when.length + 1;
    }
  }
  return nullptr;
}

// The name of a DOS line ("01-01-20  10:00AM  <DIR>  a name", "... 12 a name"): the rest of the
// line from the fourth field on, or null when the line is not of that form.
char* DosName(Field* fields, size_t count) {
  if (count < 4 || !IsDosDate(fields[0]) || !IsClock(fields[1])) return nullptr;
  bool folder = fields[2].length == 5 && std::strncmp(fields[2].start, "<DIR>", 5) == 0;
  if (!folder && !AllDigits(fields[2], 1, 20)) return nullptr;
  return fields[3].start;
}

// The last blank-separated field: for a line of neither form.
char* LastWord(char* line) {
  char* name = FindLastChar(line, ' ');
  if (name == nullptr) name = FindLastChar(line, '\t');
  name = name == nullptr ? line : name + 1;
  while (IsBlank(*name)) ++name;
  return name;
}

}  // namespace

char* ListingName(char* line) {
  size_t length = std::strlen(line);
  while (length > 2 && IsTrailingSpace(line[length - 1])) {
    line[--length] = '\0';
  }
  Field fields[kMostFields];
  size_t count = SplitFields(line, fields);
  if (char* name = UnixName(fields, count)) return name;
  if (char* name = DosName(fields, count)) return name;
  return LastWord(line);
}

int MatchName(const char* pattern, const char* name) {
  if (std::strcmp(pattern, "*") == 0) return 1;
  for (; *pattern != '\0' && *name != '\0'; ++pattern, ++name) {
    if (*pattern == '*') {
      const char* rest = pattern + 1;
      if (*rest == '\0') return 1;
      size_t restLength = std::strlen(rest);
      size_t nameLength = std::strlen(name);
      if (nameLength < restLength) return 0;
      return win::lstrcmpA(name + nameLength - restLength, rest) == 0 ? 1 : 0;
    }
    if (*pattern != *name) return 0;
  }
  // Both ended together, or only a final "*" is left, which matches the empty rest.
  return *name == '\0' && (*pattern == '\0' || std::strcmp(pattern, "*") == 0) ? 1 : 0;
}
