#include "ftp/ftp_listing.h"

#include "common/text_utils.h"
#include "platform/win.h"

#include <cstring>

namespace {

bool IsTrailingSpace(char c) { return c == '\n' || c == '\r' || c == ' ' || c == '\t'; }

}  // namespace

char* ListingName(char* line) {
  size_t length = std::strlen(line);
  while (length > 2 && IsTrailingSpace(line[length - 1])) {
    line[--length] = '\0';
  }
  char* name = FindLastChar(line, ' ');
  if (name == nullptr) name = FindLastChar(line, '\t');
  name = name == nullptr ? line : name + 1;
  while (*name == ' ' || *name == '\t') ++name;
  return name;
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
  return 1;
}
