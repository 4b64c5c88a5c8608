// The fetch paths' encoders over any bytes, each into a buffer of exactly the size it is given:
// Base64 and URL escaping against plain encoders of the same rules, with too little room
// refused, and host:port:seconds splitting against a plain reading of the text.
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "http/encoders.h"

namespace {

// The abort is what the fuzzer records as a crash, along with the input that caused it.
void Require(bool condition) {
  if (!condition) std::abort();
}

std::string PlainBase64(const std::string& in) {
  static const char kAlphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  std::string out;
  for (size_t i = 0; i < in.size(); i += 3) {
    uint32_t group = 0;
    size_t count = in.size() - i < 3 ? in.size() - i : 3;
    // A short last group is filled up with zero bits, and count source bytes give count + 1
    // letters before the padding: "M" (0x4D) makes the group 0x4D0000, indexes 19 and 16, so
    // "TQ==".
    for (size_t k = 0; k < 3; ++k) group = group << 8 | (k < count ? static_cast<unsigned char>(in[i + k]) : 0);
    for (size_t k = 0; k < 4; ++k) out += k <= count ? kAlphabet[group >> (18 - 6 * k) & 0x3F] : '=';
  }
  return out;
}

// The lead byte ranges of Shift_JIS; the bytes between them, 0xA0 to 0xDF, stand alone, so
// PlainEscape copies them as they are.
bool IsLead(unsigned char c) { return (c >= 0x81 && c <= 0x9F) || (c >= 0xE0 && c <= 0xFC); }

// Blanks, control bytes and both bytes of a two-byte character become %XX.
std::string PlainEscape(const std::string& in) {
  static const char kHex[] = "0123456789ABCDEF";
  std::string out;
  auto escaped = [&](unsigned char c) { out += {'%', kHex[c >> 4], kHex[c & 15]}; };
  for (size_t i = 0; i < in.size(); ++i) {
    unsigned char c = static_cast<unsigned char>(in[i]);
    if (IsLead(c)) {
      escaped(c);
      // The second byte is escaped whatever its value, so 0x81 'A' gives "%81%41"; a lead byte at
      // the very end is escaped alone.
      if (i + 1 < in.size()) escaped(static_cast<unsigned char>(in[++i]));
    } else if (c <= 0x20) {
      escaped(c);
    } else {
      out += static_cast<char>(c);
    }
  }
  return out;
}

void CheckBase64(const std::string& in, unsigned knob) {
  std::string expected = PlainBase64(in);
  int32_t need = static_cast<int32_t>(expected.size()) + 1;
  // need counts the closing NUL. The sizes are the exact one, one up to 4 bytes larger and one 1
  // to 3 bytes short; for empty input need is 1, so the short one is skipped.
  for (int32_t size : {need, need + static_cast<int32_t>(knob % 5), need - 1 - static_cast<int32_t>(knob % 3)}) {
    if (size < 1) continue;
    std::vector<char> buffer(static_cast<size_t>(size), '\x5A');
    int result = Base64Encode(static_cast<int32_t>(in.size()), in.data(), buffer.data(), size);
    if (size < need) {
      // A refusal must leave the whole buffer as it was filled.
      Require(result == -1 && buffer == std::vector<char>(static_cast<size_t>(size), '\x5A'));
    } else {
      Require(result == 0 && std::string(buffer.data()) == expected);
    }
  }
}

void CheckEscape(const std::string& text, unsigned knob) {
  std::string expected = PlainEscape(text);
  // No byte grows to more than three characters, so this holds the longest result and its NUL.
  std::vector<char> wide(3 * text.size() + 1);
  EscapeUrl(text.c_str(), wide.data());
  Require(std::string(wide.data()) == expected);
  int32_t need = static_cast<int32_t>(expected.size()) + 1;
  for (int32_t size : {need, need - 1 - static_cast<int32_t>(knob % 4)}) {
    if (size < 1) continue;
    std::vector<char> out(static_cast<size_t>(size), '\x5A');
    bool fits = EscapeUrl(text.c_str(), out.data(), size);
    Require(fits == (size >= need));
    // Unlike Base64Encode, a refused EscapeUrl must leave an empty string, which takes one byte of
    // room.
    Require(std::string(out.data()) == (fits ? expected : std::string()));
  }
}

int32_t PlainNumber(const char* text) {
  long long value = std::strtoll(text, nullptr, 10);
  // Values out of range are clamped: "99999999999" becomes 2147483647. Text without a number reads
  // as 0.
  return value > INT32_MAX ? INT32_MAX : value < INT32_MIN ? INT32_MIN : static_cast<int32_t>(value);
}

// The first colon that is not the second byte of a two-byte character.
size_t PlainColon(const std::string& text, size_t from) {
  for (size_t i = from; i < text.size(); ++i) {
    if (IsLead(static_cast<unsigned char>(text[i])) && i + 1 < text.size()) {
      ++i;
    } else if (text[i] == ':') {
      return i;
    }
  }
  return std::string::npos;
}

void CheckSplit(const std::string& text) {
  std::vector<char> buffer(text.begin(), text.end());
  buffer.push_back('\0');
  // Presets that show what SplitHostPort wrote: "h:80" must set port to 80 and leave seconds at
  // -9, and text without a colon must change neither.
  int32_t port = -7, seconds = -9;
  SplitHostPort(buffer.data(), &port, &seconds);
  size_t colon = PlainColon(text, 0);
  if (colon == std::string::npos) {
    Require(std::string(buffer.data()) == text && port == -7 && seconds == -9);
    return;
  }
  Require(std::string(buffer.data()) == text.substr(0, colon));
  size_t second = PlainColon(text, colon + 1);
  std::string portText = text.substr(colon + 1, second == std::string::npos ? std::string::npos : second - colon - 1);
  Require(port == PlainNumber(portText.c_str()));
  Require(seconds == (second == std::string::npos ? -9 : PlainNumber(text.c_str() + second + 1)));
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 1 || size > 4096) return 0;
  unsigned knob = data[0];
  std::string bytes(reinterpret_cast<const char*>(data) + 1, size - 1);
  CheckBase64(bytes, knob);
  // The escaping and splitting calls are given no text length, so their text is cut at the first
  // NUL, while Base64 gets all the bytes.
  std::string text = bytes.substr(0, bytes.find('\0'));
  CheckEscape(text, knob);
  CheckSplit(text);
  return 0;
}
