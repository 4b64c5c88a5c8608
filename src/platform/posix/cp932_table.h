// POSIX: code page 932 (Shift_JIS with the NEC and IBM extensions), the ANSI code page.
// The tables are generated into cp932_table.cpp by scripts/gen_cp932_table.py.
#pragma once

#include <cstddef>
#include <cstdint>

namespace posix {
namespace cp932 {

constexpr int kLeadCount = 60;    // lead bytes 0x81..0x9F and 0xE0..0xFC
constexpr int kTrailCount = 188;  // trail bytes 0x40..0x7E and 0x80..0xFC
constexpr int kRowCount = 55;
constexpr int kPageCount = 108;
constexpr uint8_t kNoRow = 0xFF;

// The character of each single byte; 0 for the lead bytes (and for the byte 0).
extern const char16_t kSingleByte[256];
// The row of kDoubleByte for each lead byte in order, kNoRow where the lead has no character.
extern const uint8_t kRowOfLead[kLeadCount];
// The character of each lead and trail pair, 0 where the pair has none.
extern const char16_t kDoubleByte[kRowCount][kTrailCount];
// The page of kEncodePages for each high byte of a UTF-16 unit; page 0 is empty.
extern const uint8_t kPageOfHigh[256];
// The SJIS code of each UTF-16 unit (below 0x100: one byte), 0 where the code page lacks it.
extern const uint16_t kEncodePages[kPageCount][256];

}  // namespace cp932
}  // namespace posix

namespace posix {
namespace cp932 {

// KATAKANA MIDDLE DOT: what the code page makes of bytes that are no character of it.
constexpr char16_t kDefaultUnicode = 0x30FB;
// What the code page writes for a character it lacks.
constexpr unsigned char kDefaultByte = '?';

inline bool IsLeadByte(unsigned char b) { return (b >= 0x81 && b <= 0x9F) || (b >= 0xE0 && b <= 0xFC); }
inline bool IsTrailByte(unsigned char b) { return b >= 0x40 && b <= 0xFC && b != 0x7F; }

// One character read from code page 932 text: its UTF-16 unit, the bytes it took, and
// whether it was a character of the code page (otherwise the unit is kDefaultUnicode).
struct Decoded {
  char16_t unit;
  int length;
  bool valid;
};

// Reads the character at bytes[0]; available is at least 1.
Decoded DecodeCharacter(const unsigned char* bytes, size_t available);

// The SJIS code of a UTF-16 unit (below 0x100: one byte), or false when the code page
// lacks it. With roundTripOnly, a code that reads back as another unit does not count.
bool EncodeUnit(char16_t unit, bool roundTripOnly, uint16_t* code);

}  // namespace cp932
}  // namespace posix
