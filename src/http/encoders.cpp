#include "http/encoders.h"

#include <climits>
#include <cstdlib>
#include <cstring>

#include "common/text_utils.h"
#include "platform/win.h"

namespace {

const char kBase64Alphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
const char kHexDigits[] = "0123456789ABCDEF";

int64_t Base64Length(int32_t n) {
  return n <= 0 ? 0 : 4 * ((static_cast<int64_t>(n) + 2) / 3);
}

bool NeedsEscape(unsigned char c) {
  return c <= 0x20;
}

// Walks the input once; writes the escaped text when output is set, and returns its length.
int64_t Escape(const char* input, char* output) {
  const unsigned char* bytes = reinterpret_cast<const unsigned char*>(input);
  int n = win::lstrlenA(input);
  int64_t length = 0;
  auto putEscaped = [&](unsigned char c) {
    if (output != nullptr) {
      output[length] = '%';
      output[length + 1] = kHexDigits[c >> 4];
      output[length + 2] = kHexDigits[c & 0x0F];
    }
    length += 3;
  };
  for (int i = 0; i < n; ++i) {
    unsigned char c = bytes[i];
    if (IsSjisLead(c)) {
      putEscaped(c);
      if (i + 1 < n) putEscaped(bytes[++i]);  // a lead byte at the very end has no partner to escape
    } else if (NeedsEscape(c)) {
      putEscaped(c);
    } else {
      if (output != nullptr) output[length] = static_cast<char>(c);
      ++length;
    }
  }
  if (output != nullptr) output[length] = '\0';
  return length;
}

int32_t ToInt32(long value) {
  if (value > INT32_MAX) return INT32_MAX;
  if (value < INT32_MIN) return INT32_MIN;
  return static_cast<int32_t>(value);
}

}  // namespace

int Base64Encode(int32_t n, const void* input, char* buffer, int32_t size) {
  if (static_cast<int64_t>(size) < Base64Length(n) + 1) return -1;
  std::memset(buffer, 0, static_cast<size_t>(size));
  const unsigned char* bytes = static_cast<const unsigned char*>(input);
  char* out = buffer;
  for (int32_t i = 0; i < n; i += 3) {
    int32_t remaining = n - i;
    uint32_t group = static_cast<uint32_t>(bytes[i]) << 16;
    if (remaining > 1) group |= static_cast<uint32_t>(bytes[i + 1]) << 8;
    if (remaining > 2) group |= bytes[i + 2];
    *out++ = kBase64Alphabet[(group >> 18) & 0x3F];
    *out++ = kBase64Alphabet[(group >> 12) & 0x3F];
    *out++ = remaining > 1 ? kBase64Alphabet[(group >> 6) & 0x3F] : '=';
    *out++ = remaining > 2 ? kBase64Alphabet[group & 0x3F] : '=';
  }
  *out = '\0';
  return 0;
}

void EscapeUrl(const char* input, char* output) {
  Escape(input, output);
}

bool EscapeUrl(const char* input, char* output, int32_t outputSize) {
  if (outputSize <= 0) return false;
  if (Escape(input, nullptr) + 1 > outputSize) {
    output[0] = '\0';
    return false;
  }
  Escape(input, output);
  return true;
}

void SplitHostPort(char* text, int32_t* port, int32_t* seconds) {
  char* colon = FindChar(text, ':');
  if (colon == nullptr) return;
  *colon = '\0';
  char* portText = colon + 1;
  char* secondColon = FindChar(portText, ':');
  if (secondColon != nullptr) {
    *secondColon = '\0';
    *seconds = ToInt32(std::atol(secondColon + 1));
  }
  *port = ToInt32(std::atol(portText));
}
