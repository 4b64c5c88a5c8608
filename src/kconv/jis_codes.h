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
