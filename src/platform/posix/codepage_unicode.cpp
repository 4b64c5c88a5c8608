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

bool IsIllegal(char16_t unit, bool first) {
  return unit == 0 || unit == 0xFFFF || unit == 0x0A0D || (unit == 0xFFFE && !first);
}

// What a unit is to the tests, one bit each, for all 65,536 of them: a table lookup instead of a
// chain of unpredictable comparisons per unit.
enum UnitClass : unsigned char {
  kSilent = 1,  // a terminator or an ASCII pair: it says nothing either way
  kCommon = 2,
  kOther = 4,
  kHigh = 8,  // a high surrogate
  kBlank = 16,
};

const unsigned char* UnitClasses() {
  static const struct Table {
    unsigned char classes[0x10000];
    Table() {
      for (unsigned u = 0; u < 0x10000; ++u) {
        char16_t unit = static_cast<char16_t>(u);
        classes[u] = static_cast<unsigned char>((unit == 0 || IsAsciiPair(unit) ? kSilent : 0) |
                                                (IsCommon(unit) ? kCommon : 0) | (IsOtherText(unit) ? kOther : 0) |
                                                (IsHighSurrogate(unit) ? kHigh : 0) | (IsBlank(unit) ? kBlank : 0));
      }
    }
  } table;
  return table.classes;
}

}  // namespace

inline void TextUnicodeTest::Units::TakeFast(char16_t unit, const unsigned char* classes) {
  unsigned what = classes[unit];
  if (afterHighSurrogate || (what & kHigh) != 0) return Take(unit, false);
  unitBits |= unit;
  anyBlank |= (what & kBlank) != 0;
  highVariation += Distance(unit >> 8, previous >> 8);
  lowVariation += Distance(unit & 0xFF, previous & 0xFF);
  previous = unit;
  // Counted without branches: which way a unit goes is what the text's bytes say.
  unsigned weighed = (what & kSilent) == 0;
  considered += weighed;
  common += weighed & ((what & kCommon) != 0);
  strange += weighed & ((what & (kCommon | kOther)) == 0);
}

inline void TextUnicodeTest::Units::Take(char16_t unit, bool first) {
  unitBits |= unit;
  if (!anyBlank) anyBlank = IsBlank(unit);
  // The second half of a surrogate pair is part of the character before: it is neither weighed
  // nor set against that one.
  bool pairEnd = afterHighSurrogate && IsLowSurrogate(unit);
  if (afterHighSurrogate && !pairEnd) ++strange;
  afterHighSurrogate = false;
  if (!first && !pairEnd) {
    highVariation += Distance(unit >> 8, previous >> 8);
    lowVariation += Distance(unit & 0xFF, previous & 0xFF);
  }
  previous = unit;
  // A terminator, a mark or an ASCII pair says nothing either way.
  if (pairEnd || unit == 0 || (first && unit == 0xFEFF) || IsAsciiPair(unit)) return;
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

TextUnicodeTest::TextUnicodeTest(int tests)
    : asked(tests),
      forwardUnits((tests & (IS_TEXT_UNICODE_ASCII16 | IS_TEXT_UNICODE_STATISTICS | IS_TEXT_UNICODE_CONTROLS |
                             IS_TEXT_UNICODE_ILLEGAL_CHARS)) != 0),
      reverseUnits((tests & IS_TEXT_UNICODE_REVERSE_MASK) != 0) {}

// Only the tests asked for are run: the others cannot change what is reported.
void TextUnicodeTest::Take(const void* piece, int size) {
  if (piece == nullptr || size <= 0) return;
  const unsigned char* bytes = static_cast<const unsigned char*>(piece);
  size_t count = static_cast<size_t>(size);
  TakeBytes(bytes, count);
  if (byteCount % 2 != 0) {
    TakeUnit(firstByte, bytes[0]);
    ++bytes;
    --count;
  }
  if (count >= 2) TakeUnits(bytes, count / 2);
  if (count % 2 != 0) firstByte = bytes[count - 1];
  byteCount += static_cast<uint64_t>(size);
}

// The units of a piece, counted in copies of the state that stay in registers: a store through
// the state would have to be taken as a change of the text's bytes.
void TextUnicodeTest::TakeUnits(const unsigned char* bytes, size_t units) {
  size_t i = 0;
  if (unitCount == 0) {
    TakeUnit(bytes[0], bytes[1]);  // the marks, and no unit before to set it against
    i = 1;
  }
  size_t counted = units - i;
  Units ahead = forward, back = reverse;
  bool anyIllegal = illegal;
  const unsigned char* classes = UnitClasses();
  if (forwardUnits && reverseUnits) {
    for (; i < units; ++i) {
      char16_t unit = static_cast<char16_t>(bytes[2 * i + 1] << 8 | bytes[2 * i]);
      anyIllegal = anyIllegal || IsIllegal(unit, false);
      ahead.TakeFast(unit, classes);
      back.TakeFast(static_cast<char16_t>(bytes[2 * i] << 8 | bytes[2 * i + 1]), classes);
    }
  } else if (forwardUnits) {
    for (; i < units; ++i) {
      char16_t unit = static_cast<char16_t>(bytes[2 * i + 1] << 8 | bytes[2 * i]);
      anyIllegal = anyIllegal || IsIllegal(unit, false);
      ahead.TakeFast(unit, classes);
    }
  } else if (reverseUnits) {
    for (; i < units; ++i) back.TakeFast(static_cast<char16_t>(bytes[2 * i] << 8 | bytes[2 * i + 1]), classes);
  }
  unitCount += counted;
  forward = ahead;
  reverse = back;
  illegal = anyIllegal;
}

void TextUnicodeTest::TakeBytes(const unsigned char* bytes, size_t count) {
  unsigned char lowest = 0xFF, bits = 0;
  for (size_t i = 0; i < count; ++i) {
    lowest = bytes[i] < lowest ? bytes[i] : lowest;
    bits |= bytes[i];
  }
  nullBytes = nullBytes || lowest == 0;
  sevenBitText = sevenBitText && lowest != 0 && bits < 0x80;
}

inline void TextUnicodeTest::TakeUnit(unsigned char low, unsigned char high) {
  char16_t unit = static_cast<char16_t>(high << 8 | low);
  bool first = unitCount++ == 0;
  if (first) {
    signature = unit == 0xFEFF;
    reverseSignature = unit == 0xFFFE;
  }
  if (forwardUnits) {
    illegal = illegal || IsIllegal(unit, first);
    forward.Take(unit, first);
  }
  if (reverseUnits) reverse.Take(static_cast<char16_t>(low << 8 | high), first);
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
  if (forward.IsAscii16()) found |= IS_TEXT_UNICODE_ASCII16;
  if (reverse.IsAscii16()) found |= IS_TEXT_UNICODE_REVERSE_ASCII16;
  if (forward.anyBlank) found |= IS_TEXT_UNICODE_CONTROLS;
  if (reverse.anyBlank) found |= IS_TEXT_UNICODE_REVERSE_CONTROLS;
  // Plain 7-bit text is never taken for UTF-16: read as units it would look like ideographs and
  // punctuation.
  bool statistical = byteCount >= 4 && !sevenBitText;
  if (statistical && forward.LooksStatistically()) found |= IS_TEXT_UNICODE_STATISTICS;
  if (statistical && reverse.LooksStatistically()) found |= IS_TEXT_UNICODE_REVERSE_STATISTICS;
  return found & asked;
}

// A mark at the start is reported whatever follows; every other test may still be undone, if by
// nothing else then by an odd length.
int TextUnicodeTest::PassedForGood() const {
  if (byteCount < 2) return 0;
  int found = (signature ? IS_TEXT_UNICODE_SIGNATURE : 0) | (reverseSignature ? IS_TEXT_UNICODE_REVERSE_SIGNATURE : 0);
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
