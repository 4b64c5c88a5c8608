// What the conversion fuzz targets share: the byte strings of the tests, and runs of the
// converters that crash where a converter fails.
#pragma once

#include <cstdint>
#include <cstdlib>
#include <string>

#include "../tests/kconv/kconv_test_support.h"
#include "kconv/code_buffer.h"
#include "kconv/utf_converter.h"

inline void Require(bool condition) {
  if (!condition) std::abort();
}

template <typename Converter>
Bytes Run(Converter convert, const Bytes& input) {
  int32_t length = 0;
  CodeBuffer out(convert(BytesOf(input), LengthOf(input), &length));
  Require(out != nullptr);
  return Bytes(reinterpret_cast<const char*>(out.get()), static_cast<size_t>(length));
}

// A fresh UtfConverter over the whole text, copied out before the converter frees it.
inline Bytes RunUtf(BYTE* (UtfConverter::*convert)(const BYTE*, int32_t, int32_t*), const Bytes& text) {
  UtfConverter c;
  int32_t n = 0;
  BYTE* out = (c.*convert)(BytesOf(text), LengthOf(text), &n);
  Require(out != nullptr);
  return Bytes(reinterpret_cast<char*>(out), static_cast<size_t>(n));
}

inline Bytes Utf16ToUtf8(const Bytes& wide) { return RunUtf(&UtfConverter::Utf16ToUtf8, wide); }
inline Bytes Utf8ToUtf16(const Bytes& utf8) { return RunUtf(&UtfConverter::Utf8ToUtf16, utf8); }
