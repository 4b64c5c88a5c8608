// The response header loop over a connection that replays the input: the first byte picks the
// header mode, the rest is what the server sent. Whatever it sent, the job's texts stay within
// their fields, the collected header within its buffer, no failure reads as success, and the
// connection counts as offered for keeping only when a "CONNECTION:" line said so.
#include <cstdint>
#include <cstdlib>
#include <cstring>

#include "common/w3job.h"
#include "http/http_transport.h"
#include "http/response_header.h"
#include "net/next_line.h"
#include "tarvel/ycstr.h"
#include "tarvel/ysocket.h"

namespace {

void Require(bool condition) {
  if (!condition) std::abort();
}

// Whether word occurs in the bytes, ASCII letters in either case.
bool Holds(const uint8_t* data, size_t size, const char* word) {
  size_t length = std::strlen(word);
  for (size_t at = 0; at + length <= size; ++at) {
    size_t k = 0;
    while (k < length && (data[at + k] | 0x20) == (static_cast<unsigned char>(word[k]) | 0x20)) ++k;
    if (k == length) return true;
  }
  return false;
}

// Serves lines by the socket's own line rule, then a peer close.
class ReplayTransport final : public HttpTransport {
public:
  ReplayTransport(const uint8_t* data, size_t size) { received_.Add(data, static_cast<int32_t>(size)); }

  int Connect(const char*, int, int) override { return 0; }
  int Send(const char*, int) override { return 0; }
  bool ReadLearnsFailedSend() const override { return true; }
  int ReadString(char* line, int size) override {
    line[0] = '\0';
    if (received_.GetLength() <= position_) return -3;
    char* text = nullptr;
    LineCut cut = CutLine(received_, &position_, YSocket::MaxLineLength, &text);
    if (cut == LineCut::kTooLong) return YSocket::LineTooLong;
    if (cut == LineCut::kIncomplete) return -3;
    size_t length = std::strlen(text);
    if (length > static_cast<size_t>(size) - 1) length = static_cast<size_t>(size) - 1;
    std::memcpy(line, text, length);
    line[length] = '\0';
    return 0;
  }
  char* Read(int* outLength, int* outError) override {
    *outLength = 0;
    *outError = -3;
    return nullptr;
  }
  void Release(char*) override {}
  void Disconnect() override {}

private:
  YCStr received_;
  int32_t position_ = 0;
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size == 0) return 0;
  W3Job job = {};
  job.headMode = data[0] % 5;
  ReplayTransport transport(data + 1, size - 1);
  ResponseHeader header;
  int32_t result = 7;
  bool ended = ReadResponseHeader(transport, job, header, &result);

  Require(std::memchr(job.resultText, 0, sizeof job.resultText) != nullptr);
  Require(std::memchr(job.setCookie, 0, sizeof job.setCookie) != nullptr);
  Require(header.textLength >= 0 && header.textLength < kHeaderTextSize);
  Require(static_cast<size_t>(header.textLength) == std::strlen(header.text));
  Require(job.headMode != 0 || header.textLength == 0);
  // The collected header keeps CR LF between its lines and no other control byte.
  for (int i = 0; i < header.textLength; ++i) {
    unsigned char c = static_cast<unsigned char>(header.text[i]);
    if (c == '\r') Require(i + 1 == header.textLength || header.text[i + 1] == '\n');
    if (c == '\n') Require(i > 0 && header.text[i - 1] == '\r');
    Require(c >= 0x20 || c == '\r' || c == '\n');
  }
  Require(header.contentLength >= 0 && job.contentLength >= 0);
  Require(header.lengthAnnounced || header.contentLength == 0);
  // A connection is kept only on the server's word.
  Require(!header.keepAliveOffered || Holds(data, size, "connection:"));
  Require(!header.keepAliveOffered || Holds(data, size, "keep-alive"));
  Require(!header.closeAsked || Holds(data, size, "close"));
  Require(!header.replyBegun || size > 1);
  if (ended) {
    int32_t statusClass = header.status / 100;
    Require(header.status == 0 || statusClass == 2 || statusClass == 3);
    Require(result == 7);
  } else {
    Require(result <= 0);
  }
  return 0;
}
