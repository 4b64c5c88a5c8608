#include "http/response_header.h"

#include "common/failure_text.h"
#include "common/text_utils.h"
#include "http/bounded_text.h"

#include <cstdint>
#include <cstring>

namespace {

bool IsBlank(char c) { return c == ' ' || (c >= '\t' && c <= '\r'); }

// A decimal number read as atol reads it (leading blanks, a sign, digits), held within
// 64 bits so that no header can overflow it; false when no digit follows the blanks and sign.
bool ReadDecimal(const char* text, int64_t* value) {
  while (IsBlank(*text)) ++text;
  bool negative = *text == '-';
  if (*text == '-' || *text == '+') ++text;
  if (*text < '0' || *text > '9') return false;
  const int64_t limit = INT64_MAX / 10;
  int64_t number = 0;
  for (; *text >= '0' && *text <= '9'; ++text) {
    number = number < limit ? number * 10 + (*text - '0') : INT64_MAX;
  }
  *value = negative ? -number : number;
  return true;
}

int32_t ToInt32(int64_t value) {
  if (value > INT32_MAX) return INT32_MAX;
  if (value < INT32_MIN) return INT32_MIN;
  return static_cast<int32_t>(value);
}

// The value after a prefix and the one separator that follows it, never past the line's end.
const char* ValueAfter(const char* line, int prefixLength) {
  const char* value = line + prefixLength;
  return *value != '\0' ? value + 1 : value;
}

void SetResultText(W3Job& job, const char* text) {
  BoundedText(job.resultText, sizeof job.resultText).Append(text);
}

// false with *result when the status line ends the job.
bool TakeStatusLine(W3Job& job, ResponseHeader& header, const char* line, int32_t* result) {
  const char* blank = std::strchr(line, ' ');
  int64_t status = 0;
  if (blank == nullptr) {
    SetResultText(job, line);
    *result = -100;
    return false;
  }
  if (!ReadDecimal(blank + 1, &status)) status = 0;
  // A negative status would turn into a positive result, which reads as success.
  if (status < 0) {
    SetResultText(job, line);
    *result = -100;
    return false;
  }
  header.status = ToInt32(status);
  int32_t statusClass = header.status / 100;
  if (statusClass == 2 || statusClass == 3) return true;
  SetResultText(job, line);
  *result = -header.status;
  return false;
}

bool IsTokenBlank(char c) { return c == ' ' || c == '\t'; }

// The comma-separated tokens of a "CONNECTION:" value, in either letter case.
void TakeConnectionTokens(ResponseHeader& header, const char* value) {
  while (*value != '\0') {
    while (IsTokenBlank(*value) || *value == ',') ++value;
    const char* end = value;
    while (*end != '\0' && *end != ',') ++end;
    const char* last = end;
    while (last > value && IsTokenBlank(last[-1])) --last;
    size_t length = static_cast<size_t>(last - value);
    if (length == 10 && StartsWithNoCase(value, "keep-alive")) header.keepAliveOffered = true;
    if (length == 5 && StartsWithNoCase(value, "close")) header.closeAsked = true;
    value = end;
  }
}

void TakeFieldLine(W3Job& job, ResponseHeader& header, const char* line) {
  if (StartsWithNoCase(line, "CONTENT-LENGTH:")) {
    int64_t length = 0;
    header.lengthAnnounced = ReadDecimal(line + 15, &length) && length >= 0;
    header.contentLength = header.lengthAnnounced ? length : 0;
    job.contentLength = ToInt32(header.contentLength);
  } else if (StartsWithNoCase(line, "LOCATION:")) {
    CopyIfShorter(job.resultText, sizeof job.resultText, ValueAfter(line, 9));
  } else if (StartsWithNoCase(line, "Set-Cookie:")) {
    CopyIfShorter(job.setCookie, sizeof job.setCookie, ValueAfter(line, 11));
  } else if (StartsWithNoCase(line, "CONNECTION:")) {
    TakeConnectionTokens(header, line + 11);
  }
}

// A read that ended the header early says in resultText what ended it, and where.
bool FailedRead(W3Job& job, int read, bool statusSeen, int32_t* result) {
  if (read == YSocket::LineTooLong) {
    SetResultText(job, "header line too long");
  } else {
    char why[64];
    DescribeSocketResult(read, why, sizeof why);
    const char* where = statusSeen ? " in the header" : " before the status line";
    BoundedText(job.resultText, sizeof job.resultText).Append(why).Append(where);
  }
  *result = Negated(read);
  return false;
}

}  // namespace

bool ReadResponseHeader(HttpTransport& transport, W3Job& job, ResponseHeader& header, int32_t* result) {
  header = ResponseHeader();
  job.contentLength = 0;
  BoundedText text(header.text, sizeof header.text);
  char line[kHeaderLineSize];
  // Each line is capped by the reader, the header as a whole here: no server can keep a job reading.
  int64_t headerBytes = 0;
  bool statusSeen = false;
  while (true) {
    int read = transport.ReadString(line, sizeof line);
    if (read != 0) return FailedRead(job, read, statusSeen, result);
    header.replyBegun = true;
    if (line[0] == '\0') return true;
    headerBytes += static_cast<int64_t>(std::strlen(line)) + 2;
    if (headerBytes > kHeaderLimit) {
      SetResultText(job, "header too long");
      *result = -YSocket::LineTooLong;
      return false;
    }
    if (job.headMode != 0) {
      char shown[kHeaderTextSize];
      text.Append(ShowControlBytes(line, shown, sizeof shown)).Append("\r\n");
      header.textLength = text.length();
    }
    if (StartsWithNoCase(line, "HTTP/")) {
      statusSeen = true;
      if (!TakeStatusLine(job, header, line, result)) return false;
    } else {
      TakeFieldLine(job, header, line);
    }
  }
}
