// POSIX: IsTextUnicode, the guess whether a buffer holds UTF-16 text, test by test.
#include "platform/posix/codepage.h"

#include <cstddef>
#include <cstdint>

namespace win {
namespace {

constexpr int kAllTests = 0xFFFF;

// A buffer read as 16-bit units, little-endian, or byte-swapped when reversed.
struct Units {
  const unsigned char* bytes;
  size_t count;
  bool reversed;

  char16_t operator[](size_t i) const {
    unsigned first = bytes[2 * i], second = bytes[2 * i + 1];
    return static_cast<char16_t>(reversed ? first << 8 | second : second << 8 | first);
  }
  unsigned High(size_t i) const { return (*this)[i] >> 8; }
  unsigned Low(size_t i) const { return (*this)[i] & 0xFF; }
};

bool IsAscii16(const Units& text) {
  bool anyCharacter = false;
  for (size_t i = 0; i < text.count; ++i) {
    if (text[i] >= 0x80) return false;
    anyCharacter = anyCharacter || text[i] != 0;
  }
  return anyCharacter;
}

bool IsBlank(char16_t unit) {
  return unit == u'\r' || unit == u'\n' || unit == u' ' || unit == u'\t' || unit == 0x3000;
}

bool HasControls(const Units& text) {
  for (size_t i = 0; i < text.count; ++i) {
    if (IsBlank(text[i])) return true;
  }
  return false;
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

bool IsSurrogatePairAt(const Units& text, size_t i) {
  return text[i] >= 0xD800 && text[i] <= 0xDBFF && i + 1 < text.count && text[i + 1] >= 0xDC00 &&
         text[i + 1] <= 0xDFFF;
}

// Two printable ASCII bytes read as one unit: as likely 8-bit text as UTF-16, unless hiragana.
bool IsAsciiPair(char16_t unit) {
  unsigned high = unit >> 8, low = unit & 0xFF;
  bool hiragana = unit >= 0x3041 && unit <= 0x309F;
  return high >= 0x20 && high <= 0x7E && low >= 0x20 && low <= 0x7E && !hiragana;
}

unsigned Distance(unsigned a, unsigned b) { return a > b ? a - b : b - a; }

bool IsSevenBitText(const unsigned char* bytes, size_t size) {
  for (size_t i = 0; i < size; ++i) {
    if (bytes[i] == 0 || bytes[i] >= 0x80) return false;
  }
  return true;
}

// UTF-16 text is made of characters of a few blocks, most of them common ones, and its high
// bytes (the block) vary less from unit to unit than its low bytes. Plain 7-bit text is
// never taken for UTF-16: read as units it would look like ideographs and punctuation.
bool LooksStatisticallyLikeUtf16(const Units& text, size_t size) {
  if (text.count < 2 || IsSevenBitText(text.bytes, size)) return false;
  size_t common = 0, strange = 0, considered = 0;
  unsigned long highVariation = 0, lowVariation = 0;
  for (size_t i = 0; i < text.count; ++i) {
    if (i > 0) {
      highVariation += Distance(text.High(i), text.High(i - 1));
      lowVariation += Distance(text.Low(i), text.Low(i - 1));
    }
    char16_t unit = text[i];
    // A terminator, a mark or an ASCII pair says nothing either way.
    if (unit == 0 || (i == 0 && unit == 0xFEFF) || IsAsciiPair(unit)) continue;
    ++considered;
    if (IsCommon(unit)) {
      ++common;
    } else if (IsSurrogatePairAt(text, i)) {
      ++i;
    } else if (!IsOtherText(unit)) {
      ++strange;
    }
  }
  return common * 2 > considered && strange * 16 <= considered && highVariation < lowVariation;
}

bool HasIllegalCharacters(const Units& text) {
  for (size_t i = 0; i < text.count; ++i) {
    char16_t unit = text[i];
    if (unit == 0 || unit == 0xFFFF || unit == 0x0A0D || (unit == 0xFFFE && i > 0)) return true;
  }
  return false;
}

bool HasNullBytes(const unsigned char* bytes, size_t size) {
  for (size_t i = 0; i < size; ++i) {
    if (bytes[i] == 0) return true;
  }
  return false;
}

int RunTests(const unsigned char* bytes, size_t size) {
  if (size < 2) return 0;  // too little to tell anything
  Units forward = {bytes, size / 2, false};
  Units reverse = {bytes, size / 2, true};
  int found = 0;
  if (forward[0] == 0xFEFF) found |= IS_TEXT_UNICODE_SIGNATURE;
  if (forward[0] == 0xFFFE) found |= IS_TEXT_UNICODE_REVERSE_SIGNATURE;
  if (HasIllegalCharacters(forward)) found |= IS_TEXT_UNICODE_ILLEGAL_CHARS;
  if (HasNullBytes(bytes, size)) found |= IS_TEXT_UNICODE_NULL_BYTES;
  // An odd length cannot be UTF-16: only the mark at its start is still reported.
  if (size % 2 != 0) return found | IS_TEXT_UNICODE_ODD_LENGTH;
  if (IsAscii16(forward)) found |= IS_TEXT_UNICODE_ASCII16;
  if (IsAscii16(reverse)) found |= IS_TEXT_UNICODE_REVERSE_ASCII16;
  if (HasControls(forward)) found |= IS_TEXT_UNICODE_CONTROLS;
  if (HasControls(reverse)) found |= IS_TEXT_UNICODE_REVERSE_CONTROLS;
  if (LooksStatisticallyLikeUtf16(forward, size)) found |= IS_TEXT_UNICODE_STATISTICS;
  if (LooksStatisticallyLikeUtf16(reverse, size)) found |= IS_TEXT_UNICODE_REVERSE_STATISTICS;
  return found;
}

}  // namespace

BOOL IsTextUnicode(const void* buffer, int size, LPINT result) {
  int asked = result == nullptr ? kAllTests : *result;
  size_t length = buffer == nullptr || size < 0 ? 0 : static_cast<size_t>(size);
  int passed = RunTests(static_cast<const unsigned char*>(buffer), length) & asked;
  if (result != nullptr) *result = passed;
  bool unicode = (passed & IS_TEXT_UNICODE_UNICODE_MASK) != 0;
  bool notUnicode = (passed & IS_TEXT_UNICODE_NOT_UNICODE_MASK) != 0;
  return unicode && !notUnicode ? TRUE : FALSE;
}

}  // namespace win
