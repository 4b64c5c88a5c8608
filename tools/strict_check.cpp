#include "strict_check.h"

namespace {

bool In(unsigned char c, unsigned char low, unsigned char high) { return c >= low && c <= high; }

// How many bytes the well-formed sequence at p takes, or 0 when it is none.
size_t Utf8Sequence(const unsigned char* p, size_t left) {
  unsigned char c = p[0];
  if (c < 0x80) return 1;
  size_t length = In(c, 0xC2, 0xDF) ? 2 : In(c, 0xE0, 0xEF) ? 3 : In(c, 0xF0, 0xF4) ? 4 : 0;
  if (length == 0 || left < length) return 0;
  // The second byte's range shuts out overlong forms, surrogates and code points past U+10FFFF.
  unsigned char low = c == 0xE0 ? 0xA0 : c == 0xF0 ? 0x90 : 0x80;
  unsigned char high = c == 0xED ? 0x9F : c == 0xF4 ? 0x8F : 0xBF;
  if (!In(p[1], low, high)) return 0;
  for (size_t i = 2; i < length; ++i) {
    if (!In(p[i], 0x80, 0xBF)) return 0;
  }
  return length;
}

size_t Utf16Sequence(const unsigned char* p, size_t left) {
  if (left < 2) return 0;
  unsigned unit = p[0] | (p[1] << 8);
  if (unit >= 0xDC00 && unit <= 0xDFFF) return 0;
  if (unit < 0xD800 || unit > 0xDBFF) return 2;
  if (left < 4) return 0;
  unsigned next = p[2] | (p[3] << 8);
  return next >= 0xDC00 && next <= 0xDFFF ? 4 : 0;
}

size_t SjisSequence(const unsigned char* p, size_t left) {
  unsigned char c = p[0];
  if (c < 0x80 || In(c, 0xA1, 0xDF)) return 1;
  if (!In(c, 0x81, 0x9F) && !In(c, 0xE0, 0xFC)) return 0;
  return left >= 2 && (In(p[1], 0x40, 0x7E) || In(p[1], 0x80, 0xFC)) ? 2 : 0;
}

size_t EucSequence(const unsigned char* p, size_t left) {
  unsigned char c = p[0];
  if (c < 0x80) return 1;
  if (c == 0x8E) return left >= 2 && In(p[1], 0xA1, 0xDF) ? 2 : 0;
  if (c == 0x8F) return left >= 3 && In(p[1], 0xA1, 0xFE) && In(p[2], 0xA1, 0xFE) ? 3 : 0;
  return In(c, 0xA1, 0xFE) && left >= 2 && In(p[1], 0xA1, 0xFE) ? 2 : 0;
}

// ISO-2022-JP: 7-bit bytes, the designations of RFC 1468 and JIS X 0201 katakana, and in a
// two-byte set pairs of 0x21 to 0x7E. After ESC ( I katakana may also be 8-bit (0xA1 to 0xDF), as
// the library itself writes them.
int64_t JisFirstBad(const unsigned char* text, size_t length) {
  bool twoByte = false, katakana = false;
  size_t i = 0;
  while (i < length) {
    unsigned char c = text[i];
    if (c >= 0x80 && !(katakana && In(c, 0xA1, 0xDF))) return static_cast<int64_t>(i);
    if (c == 0x1B) {
      if (i + 2 >= length) return static_cast<int64_t>(i);
      unsigned char a = text[i + 1], b = text[i + 2];
      if (a == '(' && (b == 'B' || b == 'J' || b == 'I')) {
        twoByte = false;
        katakana = b == 'I';
      } else if (a == '$' && (b == '@' || b == 'B')) {
        twoByte = true;
        katakana = false;
      } else {
        return static_cast<int64_t>(i);
      }
      i += 3;
      continue;
    }
    if (twoByte && In(c, 0x21, 0x7E)) {
      if (i + 1 >= length || !In(text[i + 1], 0x21, 0x7E)) return static_cast<int64_t>(i);
      i += 2;
      continue;
    }
    ++i;
  }
  return -1;
}

}  // namespace

int64_t FirstBadSequence(const unsigned char* text, size_t length, CharCode code) {
  if (code == kCodeJis) return JisFirstBad(text, length);
  size_t (*sequence)(const unsigned char*, size_t) = code == kCodeUtf8   ? Utf8Sequence
                                                     : code == kCodeUcs2 ? Utf16Sequence
                                                     : code == kCodeEuc  ? EucSequence
                                                                         : SjisSequence;
  for (size_t i = 0; i < length;) {
    size_t taken = sequence(text + i, length - i);
    if (taken == 0) return static_cast<int64_t>(i);
    i += taken;
  }
  return -1;
}
