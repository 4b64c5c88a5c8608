// POSIX: single characters of code page 932, read and written through the generated tables.
#include "platform/posix/cp932_table.h"

namespace posix {
namespace cp932 {
namespace {

int LeadIndex(unsigned char lead) { return lead <= 0x9F ? lead - 0x81 : lead - 0xE0 + (0x9F - 0x81 + 1); }
int TrailIndex(unsigned char trail) { return trail < 0x7F ? trail - 0x40 : trail - 0x41; }

char16_t PairUnit(unsigned char lead, unsigned char trail) {
  uint8_t row = kRowOfLead[LeadIndex(lead)];
  return row == kNoRow ? 0 : kDoubleByte[row][TrailIndex(trail)];
}

}  // namespace

Decoded DecodeCharacter(const unsigned char* bytes, size_t available) {
  unsigned char first = bytes[0];
  if (!IsLeadByte(first)) return {kSingleByte[first], 1, true};
  // A lead byte without a trail byte is one invalid character on its own (as Windows counts it),
  // so the next byte is read afresh and a broken pair never swallows a line end or the terminator.
  if (available < 2 || !IsTrailByte(bytes[1])) return {kDefaultUnicode, 1, false};
  char16_t unit = PairUnit(first, bytes[1]);
  if (unit == 0) return {kDefaultUnicode, 2, false};
  return {unit, 2, true};
}

bool EncodeUnit(char16_t unit, bool roundTripOnly, uint16_t* code) {
  uint16_t found = kEncodePages[kPageOfHigh[unit >> 8]][unit & 0xFF];
  if (found == 0 && unit != 0) return false;
  if (roundTripOnly) {
    unsigned char bytes[2] = {static_cast<unsigned char>(found >> 8), static_cast<unsigned char>(found)};
    Decoded back = found < 0x100 ? DecodeCharacter(bytes + 1, 1) : DecodeCharacter(bytes, 2);
    if (back.unit != unit) return false;
  }
  *code = found;
  return true;
}

}  // namespace cp932
}  // namespace posix
