#include "net/next_line.h"

char* NextLine(YCStr& buffer, int32_t* position) {
  char* content = buffer.GetBuffer();
  int32_t length = buffer.GetLength();
  int32_t start = *position;
  for (int32_t i = start; i < length; ++i) {
    int32_t terminatorLength = 0;
    if (content[i] == '\n') {
      terminatorLength = 1;
    } else if (content[i] == '\r' && i + 1 < length && content[i + 1] == '\n') {
      terminatorLength = 2;
    } else {
      continue;
    }
    content[i] = '\0';
    *position = i + terminatorLength;
    if (*position >= length) {
      *position = 0;
      buffer.Clear();
    }
    return content + start;
  }
  return nullptr;
}
