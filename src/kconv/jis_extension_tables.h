// Tables for the characters beyond JIS X 0208 that the byte-code converters meet: code page
// 932's IBM extensions and EUC-JP's JIS X 0212 (0x8F and two bytes). Generated from Python's
// codecs by scripts/gen_jis_extension_tables.py.
#pragma once

#include <cstdint>

// By (lead byte - 0xFA) * 256 + second byte: the Shift_JIS code of the same character within
// JIS X 0208, NEC row 13 or the NEC-selected rows (lead bytes 0xED, 0xEE), or 0 where the pair
// is no IBM extension.
extern const uint16_t kSeatedIbmCode[3 * 256];

// By (row - 1) * 94 + cell - 1: the UTF-16 unit of a JIS X 0212 character, 0 where there is none.
extern const uint16_t kJisX0212Unicode[94 * 94];

// The JIS X 0212 characters that code page 932 holds as IBM extensions, by their JIS code
// (both bytes 0x21 to 0x7E), ascending.
struct JisX0212Ibm {
  uint16_t jis;
  uint16_t sjis;
};
extern const JisX0212Ibm kJisX0212Ibm[280];
