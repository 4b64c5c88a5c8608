#include "ftp/ftp_reply.h"

#include "common/text_utils.h"

#include <cstdlib>
#include <cstring>

int ReplyLineCode(const char* line) {
  char head[4] = {};
  std::strncpy(head, line, 3);
  return std::atoi(head);
}

bool TakeReplyLine(const char* line, int lineNumber, bool aborted, int32_t* replyCode) {
  int code = ReplyLineCode(line);
  char fourth = std::strlen(line) >= 4 ? line[3] : '\0';
  bool valid = code >= 100 && code <= 599;
  if (aborted) {
    // Whatever a dead connection still delivers must not read as the server's answer.
    *replyCode = 421;
    return false;
  }
  if ((lineNumber == 1 || *replyCode == 0) && valid) {
    *replyCode = code;
  }
  bool continued = !valid || fourth == '-';
  return continued || (*replyCode > 0 && lineNumber > 1 && code != *replyCode);
}

void AddReplyText(char* resp, int respSize, const char* line) {
  AppendCrLfLine(resp, static_cast<size_t>(respSize), line);
}

int ReplyClass(int32_t replyCode) { return replyCode >= 100 && replyCode <= 599 ? replyCode / 100 : 0; }

namespace {

// One decimal number from 0 to 255 at text (blanks and a plus sign before it are allowed);
// null when there is none, else the end of its digits.
const char* ReadByteNumber(const char* text, int* value) {
  while (*text == ' ') ++text;
  if (*text == '+') ++text;
  if (*text < '0' || *text > '9') return nullptr;
  int number = 0;
  for (; *text >= '0' && *text <= '9'; ++text) {
    number = number * 10 + (*text - '0');
    if (number > 255) return nullptr;
  }
  *value = number;
  return text;
}

}  // namespace

bool ParsePasvNumbers(const char* resp, int numbers[6]) {
  const char* text = std::strchr(resp, '(');
  if (text == nullptr) return false;
  ++text;
  for (int i = 0; i < 6; ++i) {
    text = ReadByteNumber(text, &numbers[i]);
    if (text == nullptr) return false;
    if (i < 5) {
      text = std::strchr(text, ',');
      if (text == nullptr) return false;
      ++text;
    }
  }
  return true;
}
