// POSIX: IsTextUnicode, the guess whether a buffer holds UTF-16 text, test by test, over a text
// that may come a piece at a time.
#include "platform/posix/codepage.h"

#include <cstddef>
#include <cstdint>

namespace win {
namespace {

constexpr int kAllTests = 0xFFFF;

bool IsBlank(char16_t unit) {
  return unit == u'\r' || unit == u'\n' || unit == u' ' || unit == u'\t' || unit == 0x3000;
}

// Characters of the blocks that ordinary text is mostly made of: ASCII and Latin-1, general
// punctuation, CJK punctuation and kana, full-width forms.
bool IsCommon(char16_t unit) {
  return unit == u'\t' || unit == u'\n' || unit == u'\r' || (unit >= 0x20 && unit <= 0xFF) ||
         (unit >= 0x2000 && unit <= 0x206F) || (unit >= 0x3000 && unit <= 0x30FF) ||
         (unit >= 0xFF00 && unit <= 0xFFEF);
}

// Letters, symbols and ideographs that text holds besides the common ones.
bool IsOtherText(char16_t unit) {
  return (unit >= 0x0100 && unit <= 0x052F) || (unit >= 0x2070 && unit <= 0x2BFF) ||
         (unit >= 0x3100 && unit <= 0x9FFF) || (unit >= 0xAC00 && unit <= 0xD7A3);
}

bool IsHighSurrogate(char16_t unit) { return unit >= 0xD800 && unit <= 0xDBFF; }
bool IsLowSurrogate(char16_t unit) { return unit >= 0xDC00 && unit <= 0xDFFF; }

// Two printable ASCII bytes read as one unit: as likely 8-bit text as UTF-16, unless hiragana.
bool IsAsciiPair(char16_t unit) {
  unsigned high = unit >> 8, low = unit & 0xFF;
  bool hiragana = unit >= 0x3041 && unit <= 0x309F;
  return high >= 0x20 && high <= 0x7E && low >= 0x20 && low <= 0x7E && !hiragana;
}

unsigned Distance(unsigned a, unsigned b) { return a > b ? a - b : b - a; }

bool IsIllegal(char16_t unit, uint64_t index) {
  return unit == 0 || unit == 0xFFFF || unit == 0x0A0D || (unit == 0xFFFE && index > 0);
}

}  // namespace

void TextUnicodeTest::Units::Take(char16_t unit, uint64_t index) {
  asciiOnly = asciiOnly && unit < 0x80;
  anyCharacter = anyCharacter || unit != 0;
  anyBlank = anyBlank || IsBlank(unit);
  // The second half of a surrogate pair is part of the character before: it is neither weighed
  // nor set against that one.
  bool pairEnd = afterHighSurrogate && IsLowSurrogate(unit);
  if (afterHighSurrogate && !pairEnd) ++strange;
  afterHighSurrogate = false;
  if (index > 0 && !pairEnd) {
    highVariation += Distance(unit >> 8, previous >> 8);
    lowVariation += Distance(unit & 0xFF, previous & 0xFF);
  }
  previous = unit;
  // A terminator, a mark or an ASCII pair says nothing either way.
  if (pairEnd || unit == 0 || (index == 0 && unit == 0xFEFF) || IsAsciiPair(unit)) return;
  ++considered;
  if (IsCommon(unit)) {
    ++common;
  } else if (IsHighSurrogate(unit)) {
    afterHighSurrogate = true;  // strange unless a low surrogate follows
  } else if (!IsOtherText(unit)) {
    ++strange;
  }
}

// UTF-16 text is made of characters of a few blocks, most of them common ones, and its high
// bytes (the block) vary less from unit to unit than its low bytes.
bool TextUnicodeTest::Units::LooksStatistically() const {
  uint64_t strangeOnes = strange + (afterHighSurrogate ? 1 : 0);  // a high surrogate at the end
  return common * 2 > considered && strangeOnes * 16 <= considered && highVariation < lowVariation;
}

void TextUnicodeTest::Take(const void* piece, int size) {
  const unsigned char* bytes = static_cast<const unsigned char*>(piece);
  for (int i = 0; bytes != nullptr && i < size; ++i) TakeByte(bytes[i]);
}

void TextUnicodeTest::TakeByte(unsigned char byte) {
  nullBytes = nullBytes || byte == 0;
  sevenBitText = sevenBitText && byte != 0 && byte < 0x80;
  if (byteCount++ % 2 == 0) {
    firstByte = byte;
    return;
  }
  uint64_t index = byteCount / 2 - 1;
  char16_t unit = static_cast<char16_t>(byte << 8 | firstByte);
  char16_t swapped = static_cast<char16_t>(firstByte << 8 | byte);
  if (index == 0) {
    signature = unit == 0xFEFF;
    reverseSignature = unit == 0xFFFE;
  }
  illegal = illegal || IsIllegal(unit, index);
  forward.Take(unit, index);
  reverse.Take(swapped, index);
}

int TextUnicodeTest::Passed() const {
  if (byteCount < 2) return 0;  // too little to tell anything
  int found = 0;
  if (signature) found |= IS_TEXT_UNICODE_SIGNATURE;
  if (reverseSignature) found |= IS_TEXT_UNICODE_REVERSE_SIGNATURE;
  if (illegal) found |= IS_TEXT_UNICODE_ILLEGAL_CHARS;
  if (nullBytes) found |= IS_TEXT_UNICODE_NULL_BYTES;
  // An odd length cannot be UTF-16: only the mark at its start is still reported.
  if (byteCount % 2 != 0) return (found | IS_TEXT_UNICODE_ODD_LENGTH) & asked;
  if (forward.asciiOnly && forward.anyCharacter) found |= IS_TEXT_UNICODE_ASCII16;
  if (reverse.asciiOnly && reverse.anyCharacter) found |= IS_TEXT_UNICODE_REVERSE_ASCII16;
  if (forward.anyBlank) found |= IS_TEXT_UNICODE_CONTROLS;
  if (reverse.anyBlank) found |= IS_TEXT_UNICODE_REVERSE_CONTROLS;
  // Plain 7-bit text is never taken for UTF-16: read as units it would look like ideographs and
  // punctuation.
  bool statistical = byteCount >= 4 && !sevenBitText;
  if (statistical && forward.LooksStatistically()) found |= IS_TEXT_UNICODE_STATISTICS;
  if (statistical && reverse.LooksStatistically()) found |= IS_TEXT_UNICODE_REVERSE_STATISTICS;
  return found & asked;
}

BOOL IsTextUnicode(const void* buffer, int size, LPINT result) {
  TextUnicodeTest test(result == nullptr ? kAllTests : *result);
  test.Take(buffer, size);
  int passed = test.Passed();
  if (result != nullptr) *result = passed;
  bool unicode = (passed & IS_TEXT_UNICODE_UNICODE_MASK) != 0;
  bool notUnicode = (passed & IS_TEXT_UNICODE_NOT_UNICODE_MASK) != 0;
  return unicode && !notUnicode ? TRUE : FALSE;
}

}  // namespace win
