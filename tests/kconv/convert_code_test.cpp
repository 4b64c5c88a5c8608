/*
 * Feeds byte strings to ConvertCode, AnsiToWide and WideToAnsi and compares the bytes and lengths
 * that come back. Short inputs run through a table of cases, where Convert turns the raw result
 * into a Bytes value; tests of terminators, unchanged input, refused lengths and large results
 * call the converter directly. Results are held in a CodeBuffer, which releases them at the end of
 * its scope. Lengths are in bytes, for utf-16 too.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "kconv/convert_code.h"
#include "kconv_test_support.h"

namespace {

// Takes the length from the array, so NULs inside the literal count and only the closing one is
// dropped: B("a\0b\0") is 4 bytes. The argument must be a literal, since a pointer would give the
// size of the pointer.
#define B(s) Bytes(s, sizeof(s) - 1)

Bytes Convert(const Bytes& input, CharCode from, CharCode to, bool* terminated = nullptr) {
  // An exact-size heap copy, as a mapped view gives it: nothing may be read past its end.
  std::vector<BYTE> exact(input.begin(), input.end());
  int32_t length = -1;
  CodeBuffer out(ConvertCode(exact.data(), static_cast<int32_t>(exact.size()), from, to, &length));
  // No case expects this text, so a null result fails the comparison instead of passing for an
  // empty one.
  if (!out) return "<null>";
  // Reads one byte past the reported length, so the result must have room for it. This is a single
  // byte; a utf-16 result needs its second zero byte tested separately.
  if (terminated) *terminated = out.get()[length] == 0;
  return Bytes(reinterpret_cast<const char*>(out.get()), static_cast<size_t>(length));
}

struct EngineCase {
  const char* name;
  Bytes input;
  CharCode from, to;
  Bytes expected;
};

// Names the case in test output (the struct's padding bytes are no part of it).
void PrintTo(const EngineCase& c, std::ostream* os) { *os << c.name; }

// Codes as the cases use them: 0 undecided, 1 shift_jis, 2 euc, 3 jis, 4 utf-16, 5 utf-8. Literals
// are split after a hex escape where the next letter is a hex digit, or it would join the escape.
// In the big-endian case read as little-endian, FE FF is the unit 0xFFFE, which becomes "?", and
// 9C 4E is U+4E9C, which becomes 88 9F.
const EngineCase kCases[] = {
    {"one byte converts like any other", B("\xB1"), 1, 2, B("\x8E\xB1")},
    {"one byte to utf-8", B("\xB1"), 1, 5, B("\xEF\xBD\xB1")},
    {"one utf-8 byte that is no character", B("\xB1"), 5, 1, B("?")},
    {"empty source is copied", B(""), 4, 1, B("")},
    {"undecided source counts as shift_jis", B("ab"), 0, 4, B("a\0b\0")},
    {"detected euc", B("\xB0\xA1\xB0\xA1"), 0, 1, B("\x88\x9F\x88\x9F")},
    {"same code copies", B("\x88\x9F"), 1, 1, B("\x88\x9F")},
    {"utf-8 to utf-8 is not decoded", B("\xFF\xFE\x80"), 5, 5, B("\xFF\xFE\x80")},
    {"utf-8 to utf-16 keeps a utf-8 mark as 0xFEFF", B("\xEF\xBB\xBF" "a"), 5, 4,
     B("\xFF\xFE" "a\0")},
    {"utf-16 zero unit passes as NUL", B("a\0\0\0b\0"), 4, 1, B("a\0b")},
    {"utf-16 of odd length: last byte is cut off", B("a\0b"), 4, 1, B("a?")},
    {"utf-8 mark dropped into shift_jis", B("\xEF\xBB\xBF" "a"), 5, 1, B("a")},
    {"utf-8 mark dropped into euc", B("\xEF\xBB\xBF\xE4\xBA\x9C"), 5, 2, B("\xB0\xA1")},
    {"utf-8 mark dropped into jis", B("\xEF\xBB\xBF\xE4\xBA\x9C"), 5, 3, B("\033$B\x30\x21\033(J")},
    {"detected utf-8 mark dropped", B("\xEF\xBB\xBF\xE4\xBA\x9C"), 0, 1, B("\x88\x9F")},
    {"utf-16 mark dropped into shift_jis", B("\xFF\xFE" "a\0"), 4, 1, B("a")},
    {"utf-16 mark dropped into euc", B("\xFF\xFE\x9C\x4E"), 4, 2, B("\xB0\xA1")},
    {"utf-16 mark dropped into jis", B("\xFF\xFE\x9C\x4E"), 4, 3, B("\033$B\x30\x21\033(J")},
    {"only the leading mark is one", B("a\0\xFF\xFE"), 4, 1, B("a?")},
    {"shift_jis to utf-8 writes no mark", B("\x88\x9F"), 1, 5, B("\xE4\xBA\x9C")},
    {"big-endian utf-16 to utf-8 honours the mark", B("\xFE\xFF\x4E\x9C\0A"), 4, 5,
     B("\xE4\xBA\x9C" "A")},
    {"big-endian utf-16 to ansi is read little-endian", B("\xFE\xFF\x9C\x4E"), 4, 1,
     B("?\x88\x9F")},
    {"target 0 copies", B("\x88\x9F"), 1, 0, B("\x88\x9F")},
    {"unknown target copies", B("\x88\x9F"), 1, 9, B("\x88\x9F")},
    {"unknown source copies", B("\x88\x9F"), -3, 2, B("\x88\x9F")},
    {"invalid utf-8 is the default character, the rest converts", B("a\xFF" "b"), 5, 1, B("a?b")},
    {"utf-8 NUL passes into shift_jis", B("a\0\xE4\xBA\x9C"), 5, 1, B("a\0\x88\x9F")},
    {"overlong utf-8 is no slash", B("a\xC0\xAF" "b"), 5, 1, B("a??b")},
    {"jis to utf-16 through shift_jis", B("\033$B\x30\x21\033(B"), 3, 4, B("\x9C\x4E")},
    {"euc to utf-8 through shift_jis", B("\xB0\xA1\x8E\xB1"), 2, 5, B("\xE4\xBA\x9C\xEF\xBD\xB1")},
    {"utf-8 to jis through utf-16", B("\xE4\xBA\x9C"), 5, 3, B("\033$B\x30\x21\033(J")},
    {"utf-16 to euc", B("\x9C\x4E\x71\xFF"), 4, 2, B("\xB0\xA1\x8E\xB1")},
    {"a jis text of sequences only is empty, not a failure", B("\033(B\033(J"), 3, 4, B("")},
    {"a zero first unit is a NUL", B("\0\0a\0"), 4, 2, B("\0a")},
    {"unmappable character becomes the default character", B("\xED\x95\x9C\xEA\xB8\x80"), 5, 1,
     B("??")},
};

class EngineCases : public testing::TestWithParam<EngineCase> {};

TEST_P(EngineCases, Routes) {
  const EngineCase& c = GetParam();
  EXPECT_EQ(Hex(Convert(c.input, c.from, c.to)), Hex(c.expected)) << c.name;
}

INSTANTIATE_TEST_SUITE_P(Table, EngineCases, testing::ValuesIn(kCases));

TEST(ConvertCode, TerminatorsFollowTheResult) {
  bool terminated = false;
  Convert(B("\x88\x9F"), 1, 2, &terminated);
  EXPECT_TRUE(terminated);
  Convert(B("\x88\x9F"), 1, 1, &terminated);
  EXPECT_TRUE(terminated);
  Convert(B("\xE4\xBA\x9C"), 5, 4, &terminated);  // the copy of the step into utf-16
  EXPECT_TRUE(terminated);
  int32_t length = 0;
  Bytes sjis = B("\x88\x9F");
  // Called directly because the terminator of a wide result is a whole zero unit: bytes 2 and 3,
  // right after the one unit of 2 bytes.
  CodeBuffer wide(ConvertCode(BytesOf(sjis), 2, 1, 4, &length));
  ASSERT_TRUE(wide);
  ASSERT_EQ(length, 2);
  EXPECT_EQ(wide.get()[2], 0);
  EXPECT_EQ(wide.get()[3], 0);
}

// Goes through all 36 pairs of codes 0 to 5 on one shared source, with a leading mark and a line
// end in it, so a step that edited its input in place would show in the final comparison.
TEST(ConvertCode, NeverChangesItsSource) {
  Bytes source = B("\xEF\xBB\xBF\xE4\xBA\x9C\r\n");
  const Bytes before = source;
  for (CharCode from = 0; from <= 5; ++from) {
    for (CharCode to = 0; to <= 5; ++to) {
      int32_t length = 0;
      CodeBuffer out(ConvertCode(BytesOf(source), LengthOf(source), from, to, &length));
      EXPECT_TRUE(out) << from << "->" << to;
    }
  }
  EXPECT_EQ(source, before);
}

TEST(ConvertCode, RefusesANegativeLength) {
  int32_t length = 0;
  Bytes source = B("ab");
  EXPECT_EQ(ConvertCode(BytesOf(source), -1, 1, 2, &length), nullptr);
}

TEST(Bridges, AnsiToWideAndBack) {
  Bytes sjis = B("\x88\x9F\xB1" "a\r\n");
  Bytes wide = RunConverter(AnsiToWide, sjis);
  EXPECT_EQ(Hex(wide), Hex(B("\x9C\x4E\x71\xFF" "a\0\r\0\n\0")));
  bool terminated = false;
  EXPECT_EQ(Hex(RunConverter(WideToAnsi, wide, &terminated)), Hex(sjis));
  EXPECT_TRUE(terminated);
}

// A unit cut off at the end is one default character, and the units before it all convert.
TEST(Bridges, WideToAnsiOddLengthFits) {
  // Two whole units and a stray byte give 2 + 2 + 1 = 5 bytes. Room for two bytes per whole unit
  // would be 4, one too few.
  Bytes wide = B("\x9C\x4E\xA7\x00\xA7");  // U+00A7 is two bytes in code page 932
  Bytes ansi = RunConverter(WideToAnsi, wide);
  EXPECT_EQ(Hex(ansi), Hex(B("\x88\x9F\x81\x98?")));
}

}  // namespace

// Results above the large-buffer size come from the page allocator unless file conversion asks
// for small pages; both must hold the same text and be released by FreeCodeBuffer.
TEST(CodeBuffers, LargeResultsAreTheSameFromEitherAllocator) {
  // 17 bytes mixing ascii, one-byte and two-byte characters. The second bytes 7B and 45 are also
  // ascii codes, so they must be read together with their lead bytes.
  std::string line = "abc \x93\xFA\x96\x7B\xB1\xB2 \x82\xA0\x81\x45\r\n";
  std::string text;
  while (text.size() < (5u << 20)) text += line;
  const BYTE* source = reinterpret_cast<const BYTE*>(text.data());
  for (CharCode to : {kCodeEuc, kCodeUcs2, kCodeUtf8}) {
    int32_t pagedLength = 0, smallLength = 0;
    CodeBuffer paged(ConvertCode(source, static_cast<int32_t>(text.size()), kCodeSjis, to, &pagedLength));
    // Declared outside the inner scope, so this block is released after SmallPageBuffers has
    // ended: freeing must not depend on the mode still being on.
    CodeBuffer small;
    {
      SmallPageBuffers smallPages;
      small.reset(ConvertCode(source, static_cast<int32_t>(text.size()), kCodeSjis, to, &smallLength));
    }
    ASSERT_TRUE(paged && small);
    // Must hold before the memcmp, which reads pagedLength bytes from both buffers.
    ASSERT_EQ(pagedLength, smallLength);
    EXPECT_EQ(std::memcmp(paged.get(), small.get(), static_cast<size_t>(pagedLength)), 0);
  }
  EXPECT_FALSE(SmallPageBuffers::Active());
}

// A zero unit at every place of a text is a NUL there, and the text goes on after it.
TEST(Bridges, WideToAnsiKeepsZeroUnitsWhereverTheyAre) {
  for (int zeroAt = 0; zeroAt < 16; ++zeroAt) {
    std::string wide, expected;
    for (int u = 0; u < 16; ++u) {
      // Both strings are given their length of 2, as a plain literal would end at its first NUL.
      // With zeroAt 1 the text starts 61 00 00 00 61 00 and the expected result 61 00 61.
      wide += u == zeroAt ? std::string(2, '\0') : std::string("a\0", 2);
      expected += u == zeroAt ? '\0' : 'a';
    }
    int32_t length = 0;
    CodeBuffer ansi(WideToAnsi(reinterpret_cast<const BYTE*>(wide.data()), static_cast<int32_t>(wide.size()), &length));
    ASSERT_TRUE(ansi);
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(ansi.get()), static_cast<size_t>(length)), expected)
        << "zero unit at " << zeroAt;
  }
}
