// Conversions among Shift_JIS, EUC-JP and ISO-2022-JP by JIS X 0208 row/cell arithmetic.
// Each returns a new buffer (FreeCodeBuffer) holding the text and one NUL that the out-length
// does not count, or null with the out-length 0 when no buffer can be had.
#pragma once

#include "kconv/code_buffer.h"

struct BytePair {
  BYTE first;
  BYTE second;
};

BytePair JisPairToSjis(BYTE j1, BYTE j2);

// The bytes of the EUC-JP character at i: a byte below 0x80; 0x8F and two bytes of 0x80 and
// more (JIS X 0212); another byte of 0x80 and more with one such byte; 1 for a byte of 0x80 and
// more that the bytes after it cannot complete, which makes no character.
inline int32_t EucCharLength(const BYTE* source, int32_t i, int32_t length) {
  BYTE c = source[i];
  if (c < 0x80) return 1;
  if (c == 0x8F) return i + 2 < length && source[i + 1] >= 0x80 && source[i + 2] >= 0x80 ? 3 : 1;
  return i + 1 < length && source[i + 1] >= 0x80 ? 2 : 1;
}

// The UTF-16 unit of the JIS X 0212 character of EUC-JP 0x8F b1 b2, 0 when it has none.
uint16_t JisX0212Unit(BYTE b1, BYTE b2);
BytePair SjisPairToJis(BYTE s1, BYTE s2);

BYTE* SjisToEuc(const BYTE* source, int32_t length, int32_t* outLength);
BYTE* SjisToJis(const BYTE* source, int32_t length, int32_t* outLength);
BYTE* EucToSjis(const BYTE* source, int32_t length, int32_t* outLength);
BYTE* EucToJis(const BYTE* source, int32_t length, int32_t* outLength);
BYTE* JisToSjis(const BYTE* source, int32_t length, int32_t* outLength);
BYTE* JisToEuc(const BYTE* source, int32_t length, int32_t* outLength);

// Where a piece of ISO-2022-JP text that begins at start in single-byte mode may end so that
// it decodes on its own: just after a line feed read in single-byte mode at or after target,
// or at length.
int32_t JisPieceEnd(const BYTE* source, int32_t start, int32_t target, int32_t length);
