// Helpers shared by the conversion tests: byte strings in, byte strings out.
#pragma once

#include <string>

#include "kconv/code_buffer.h"
#include "kconv/utf_converter.h"

typedef std::string Bytes;

inline const BYTE* BytesOf(const Bytes& b) { return reinterpret_cast<const BYTE*>(b.data()); }
inline int32_t LengthOf(const Bytes& b) { return static_cast<int32_t>(b.size()); }

// Runs a converter of the common shape; *terminated tells whether a NUL follows the result.
template <typename Converter>
Bytes RunConverter(Converter convert, const Bytes& input, bool* terminated = nullptr) {
  int32_t length = -1;
  CodeBuffer out(convert(BytesOf(input), LengthOf(input), &length));
  if (!out) return "<null>";
  if (terminated) *terminated = out.get()[length] == 0;
  return Bytes(reinterpret_cast<const char*>(out.get()), static_cast<size_t>(length));
}

// UtfConverter over a whole text, "<null>" when it fails.
inline Bytes Utf16ToUtf8Whole(const Bytes& wide) {
  UtfConverter c;
  int32_t n = 0;
  BYTE* out = c.Utf16ToUtf8(BytesOf(wide), LengthOf(wide), &n);
  return out ? Bytes(reinterpret_cast<char*>(out), static_cast<size_t>(n)) : "<null>";
}

inline Bytes Utf8ToUtf16Whole(const Bytes& utf8) {
  UtfConverter c;
  int32_t n = 0;
  BYTE* out = c.Utf8ToUtf16(BytesOf(utf8), LengthOf(utf8), &n);
  return out ? Bytes(reinterpret_cast<char*>(out), static_cast<size_t>(n)) : "<null>";
}

// Printable form of bytes for failure messages.
inline std::string Hex(const Bytes& b) {
  static const char digits[] = "0123456789ABCDEF";
  std::string s;
  for (unsigned char c : b) {
    if (!s.empty()) s += ' ';
    s += digits[c >> 4];
    s += digits[c & 15];
  }
  return s;
}
