// FTP reply lines as a server may send them: each input line goes through the rules that join
// reply lines, with the reply text kept as the socket keeps it.
#include "ftp/ftp_reply.h"

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string input(reinterpret_cast<const char*>(data), size);
  char resp[1024] = "";
  int32_t replyCode = 0;
  int lineNumber = 0;
  size_t start = 0;
  while (start <= input.size()) {
    size_t end = input.find('\n', start);
    if (end == std::string::npos) end = input.size();
    std::string line = input.substr(start, end - start);
    line = line.c_str();  // a line read from the socket ends at its first NUL
    ++lineNumber;
    AddReplyText(resp, sizeof resp, line.c_str());
    if (std::strlen(resp) >= sizeof resp) std::abort();
    bool aborted = !line.empty() && line[0] == '\x7f';
    bool goesOn = TakeReplyLine(line.c_str(), lineNumber, aborted, &replyCode);
    int replyClass = ReplyClass(replyCode);
    if (replyClass < 0 || replyClass > 5) std::abort();
    if (aborted && (goesOn || replyCode != 421)) std::abort();
    if (!goesOn) {
      lineNumber = 0;
      resp[0] = '\0';
    }
    start = end + 1;
  }
  return 0;
}
