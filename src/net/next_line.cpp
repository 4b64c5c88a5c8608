#include "net/next_line.h"

#include <algorithm>
#include <climits>

namespace {

// Ends the line whose terminator starts at end and moves the position past it.
char* TakeLine(YCStr& buffer, int32_t* position, int32_t end, int32_t terminatorLength) {
  char* content = buffer.GetBuffer();
  int32_t start = *position;
  content[end] = '\0';
  *position = end + terminatorLength;
  if (*position >= buffer.GetLength()) {
    *position = 0;
    buffer.Clear();
  }
  return content + start;
}

}  // namespace

LineCut CutLine(YCStr& buffer, int32_t* position, int32_t limit, char** line) {
  *line = nullptr;
  const char* content = buffer.GetBuffer();
  int32_t start = *position;
  // A line of limit bytes ends with its LF at start + limit + 1 at the latest (after a CR).
  int64_t scanEnd = std::min<int64_t>(buffer.GetLength(), static_cast<int64_t>(start) + limit + 2);
  for (int32_t i = start; i < scanEnd; ++i) {
    if (content[i] != '\n') continue;
    bool crLf = i > start && content[i - 1] == '\r';
    int32_t end = crLf ? i - 1 : i;
    if (end - start > limit) return LineCut::kTooLong;
    *line = TakeLine(buffer, position, end, crLf ? 2 : 1);
    return LineCut::kLine;
  }
  // Without an end the bytes so far are all the line's, but for a last CR that may still begin one.
  int64_t seen = scanEnd - start;
  bool endMayFollow = seen <= limit || (seen == static_cast<int64_t>(limit) + 1 && content[scanEnd - 1] == '\r');
  return endMayFollow ? LineCut::kIncomplete : LineCut::kTooLong;
}

char* NextLine(YCStr& buffer, int32_t* position) {
  char* line = nullptr;
  CutLine(buffer, position, INT32_MAX, &line);
  return line;
}
