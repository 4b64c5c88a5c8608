/*
 * Checks UtfConverter in both directions between UTF-8 and UTF-16. Table rows go through ToUtf16
 * or ToUtf8, which convert with a fresh object and copy the output into Bytes; results are
 * compared through Hex. Separate tests cover the long UTF-8 forms, the surrogate arithmetic, reuse
 * of one object and reading at the end of the input. The last part converts random bytes and
 * compares them with ReferenceUtf8ToUtf16, a second decoder driven by kWellFormed, so that its
 * expected values do not come from the converter itself.
 */
#include <gtest/gtest.h>

#include <random>

#include "kconv/utf_converter.h"
#include "kconv_test_support.h"

namespace {

// The explicit length keeps embedded NULs, so B("A\0") is the two bytes 41 00; the literal's own
// terminator is taken off. Pass literals only: for a pointer, sizeof would give the pointer's
// size.
#define B(s) Bytes(s, sizeof(s) - 1)

// The output is copied while the converter still lives, since the buffer stays with the object
// unless TakeBuffer is called. A null result becomes a text that no row expects, so it fails the
// comparison instead of crashing.
Bytes ToUtf16(const Bytes& utf8) {
  UtfConverter converter;
  int32_t length = -1;
  BYTE* out = converter.Utf8ToUtf16(BytesOf(utf8), LengthOf(utf8), &length);
  if (!out) return "<null>";
  // The length counts bytes, not UTF-16 units: "A" gives 2.
  return Bytes(reinterpret_cast<const char*>(out), static_cast<size_t>(length));
}

Bytes ToUtf8(const Bytes& utf16) {
  UtfConverter converter;
  int32_t length = -1;
  BYTE* out = converter.Utf16ToUtf8(BytesOf(utf16), LengthOf(utf16), &length);
  if (!out) return "<null>";
  return Bytes(reinterpret_cast<const char*>(out), static_cast<size_t>(length));
}

// One pair of encodings. kToUtf16 takes utf8 as input and utf16 as the expected result, kToUtf8
// the reverse, so a damaged input belongs only in the table of its own direction.
struct UtfCase {
  const char* name;
  Bytes utf8;
  Bytes utf16;
};

// Names the case in test output (the struct's padding bytes are no part of it).
void PrintTo(const UtfCase& c, std::ostream* os) { *os << c.name; }

// Expected units are little-endian, so FD FF is one U+FFFD. E4 followed by "ab" gives one U+FFFD
// and then both letters, while C0 80 gives two, because C0 can start nothing and 80 then stands
// alone. Literals are split before letters such as "a" because a hex escape would swallow them as
// further digits.
const UtfCase kToUtf16[] = {
    {"ascii", B("A"), B("A\0")},
    {"kanji", B("\xE4\xBA\x9C"), B("\x9C\x4E")},
    {"supplementary plane", B("\xF0\x9F\x98\x80"), B("\x3D\xD8\x00\xDE")},
    {"lone continuation byte", B("\x80" "a"), B("\xFD\xFF" "a\0")},
    {"0xFE and 0xFF", B("\xFE\xFF"), B("\xFD\xFF\xFD\xFF")},
    {"lead without continuation keeps the next byte", B("\xE4" "ab"), B("\xFD\xFF" "a\0b\0")},
    {"lead before a NUL keeps it", B("\xE4\0" "b"), B("\xFD\xFF\0\0b\0")},
    {"NUL passes", B("a\0b"), B("a\0\0\0b\0")},
    {"cut off at the end", B("a\xE4\xBA"), B("a\0\xFD\xFF")},
    {"damaged at the start", B("\xBA" "a\xE4\xBA\x9C"), B("\xFD\xFF" "a\0\x9C\x4E")},
    {"five-byte form is no character", B("\xF8\x88\x80\x80\x80" "a"),
     B("\xFD\xFF\xFD\xFF\xFD\xFF\xFD\xFF\xFD\xFF" "a\0")},
    {"six-byte form is no character", B("\xFD\xBF\xBF\xBF\xBF\xBF" "a"),
     B("\xFD\xFF\xFD\xFF\xFD\xFF\xFD\xFF\xFD\xFF\xFD\xFF" "a\0")},
    {"above 0x10FFFF is no character", B("\xF4\x90\x80\x80" "a"), B("\xFD\xFF\xFD\xFF\xFD\xFF\xFD\xFF" "a\0")},
    {"highest character", B("\xF4\x8F\xBF\xBF"), B("\xFF\xDB\xFF\xDF")},
    {"utf-8 mark becomes 0xFEFF", B("\xEF\xBB\xBF" "a"), B("\xFF\xFE" "a\0")},
    {"overlong NUL", B("\xC0\x80"), B("\xFD\xFF\xFD\xFF")},
    {"overlong slash is no separator", B("a\xC0\xAF" "b"), B("a\0\xFD\xFF\xFD\xFF" "b\0")},
    {"overlong three-byte form", B("\xE0\x80\xAF"), B("\xFD\xFF\xFD\xFF\xFD\xFF")},
    {"overlong four-byte form", B("\xF0\x8F\xBF\xBF"), B("\xFD\xFF\xFD\xFF\xFD\xFF\xFD\xFF")},
    {"encoded surrogate", B("\xED\xA0\x80" "a"), B("\xFD\xFF\xFD\xFF\xFD\xFF" "a\0")},
    {"smallest three-byte form", B("\xE0\xA0\x80"), B("\x00\x08")},
};

class Utf8ToUtf16Cases : public testing::TestWithParam<UtfCase> {};

TEST_P(Utf8ToUtf16Cases, Converts) {
  EXPECT_EQ(Hex(ToUtf16(GetParam().utf8)), Hex(GetParam().utf16)) << GetParam().name;
}

INSTANTIATE_TEST_SUITE_P(Table, Utf8ToUtf16Cases, testing::ValuesIn(kToUtf16));

// Here the third column is the input. A leading mark is dropped and sets the byte order: after FE
// FF, the bytes 00 41 read as "A". A unit that cannot be paired or is cut short gives EF BF BD,
// and the unit that follows a lone high surrogate is still converted by itself.
const UtfCase kToUtf8[] = {
    {"ascii", B("A"), B("A\0")},
    {"kanji", B("\xE4\xBA\x9C"), B("\x9C\x4E")},
    {"surrogate pair", B("\xF0\x9F\x98\x80"), B("\x3D\xD8\x00\xDE")},
    {"little-endian mark skipped", B("A"), B("\xFF\xFE" "A\0")},
    {"big-endian mark read big-endian", B("A\xE4\xBA\x9C"), B("\xFE\xFF\0A\x4E\x9C")},
    {"high surrogate without low one keeps the next unit", B("\xEF\xBF\xBD" "ab"), B("\x3D\xD8" "a\0b\0")},
    {"two high surrogates", B("\xEF\xBF\xBD\xF0\x9F\x98\x80"), B("\x3D\xD8\x3D\xD8\x00\xDE")},
    {"lone low surrogate", B("\xEF\xBF\xBD"), B("\x00\xDC")},
    {"lone low surrogate, top", B("\xEF\xBF\xBD" "a"), B("\xFF\xDF" "a\0")},
    {"zero unit passes", B("a\0b"), B("a\0\0\0b\0")},
    {"odd last byte is a unit cut off", B("A\xEF\xBF\xBD"), B("A\0B")},
    {"high surrogate cut off", B("A\xEF\xBF\xBD"), B("A\0\x3D\xD8")},
};

class Utf16ToUtf8Cases : public testing::TestWithParam<UtfCase> {};

TEST_P(Utf16ToUtf8Cases, Converts) {
  EXPECT_EQ(Hex(ToUtf8(GetParam().utf16)), Hex(GetParam().utf8)) << GetParam().name;
}

INSTANTIATE_TEST_SUITE_P(Table, Utf16ToUtf8Cases, testing::ValuesIn(kToUtf8));

// Forms of five and six bytes cannot come from UTF-16; write them through an object whose
// buffer an earlier conversion sized.
TEST(UtfConverter, PutUtf8CharWritesTheLongForms) {
  struct Form {
    uint32_t c;
    Bytes bytes;
  };
  // The values sit at the edges of the lengths: 0x7F is the last of one byte, 0x80 the first of
  // two, 0x200000 the first that needs five, 0x7FFFFFFF the last of six.
  const Form forms[] = {
      {0x7F, B("\x7F")},
      {0x80, B("\xC2\x80")},
      {0xFFFF, B("\xEF\xBF\xBF")},
      {0x10FFFF, B("\xF4\x8F\xBF\xBF")},
      {0x200000, B("\xF8\x88\x80\x80\x80")},
      {0x7FFFFFFF, B("\xFD\xBF\xBF\xBF\xBF\xBF")},
  };
  for (const Form& f : forms) {
    UtfConverter converter;
    int32_t length = -1;
    Bytes room = B("\xFF\xFE\x3D\xD8");  // a mark and a surrogate cut off: 10 bytes of room, 3 used
    BYTE* out = converter.Utf16ToUtf8(BytesOf(room), LengthOf(room), &length);
    ASSERT_TRUE(out);
    ASSERT_EQ(length, 3);
    // Appends after the three bytes EF BF BD. The longest form brings the total to 9 of the 10
    // bytes, and the check below reads through the pointer obtained before this call.
    converter.PutUtf8Char(f.c);
    Bytes written(reinterpret_cast<char*>(out) + 3, static_cast<size_t>(converter.OutputLength() - 3));
    EXPECT_EQ(Hex(written), Hex(f.bytes)) << std::hex << f.c;
  }
}

TEST(UtfConverter, SurrogateArithmetic) {
  uint32_t high = 0, low = 0;
  // 0x1F600 less 0x10000 is 0xF600; its upper ten bits, 0x3D, go onto 0xD800 and its lower ten,
  // 0x200, onto 0xDC00.
  ASSERT_TRUE(UtfConverter::SplitSurrogates(0x1F600, &high, &low));
  EXPECT_EQ(high, 0xD83Du);
  EXPECT_EQ(low, 0xDE00u);
  EXPECT_EQ(UtfConverter::CombineSurrogates(high, low), 0x1F600u);
  // Zero can report a bad pair because real pairs start at 0x10000.
  EXPECT_EQ(UtfConverter::CombineSurrogates(0xD83D, 0x0041), 0u);
  // Only 0x10000 to 0x10FFFF has a surrogate pair; these two values lie just outside it.
  EXPECT_FALSE(UtfConverter::SplitSurrogates(0x110000, &high, &low));
  EXPECT_FALSE(UtfConverter::SplitSurrogates(0xFFFF, &high, &low));
}

TEST(UtfConverter, ReusedObjectReleasesItsFirstBuffer) {
  UtfConverter converter;
  int32_t length = 0;
  Bytes first = B("abc");
  BYTE* one = converter.Utf8ToUtf16(BytesOf(first), LengthOf(first), &length);
  ASSERT_TRUE(one);
  Bytes second = B("\x41\x00\x42\x00");
  BYTE* two = converter.Utf16ToUtf8(BytesOf(second), LengthOf(second), &length);
  ASSERT_TRUE(two);
  EXPECT_EQ(Bytes(reinterpret_cast<char*>(two), static_cast<size_t>(length)), "AB");
  // The first buffer is gone (a leak checker would report it otherwise); the second is taken.
  CodeBuffer taken(converter.TakeBuffer());
  // The same address shows that TakeBuffer hands over the conversion's own buffer, not a copy.
  EXPECT_EQ(taken.get(), two);
}

// The conversion has used up the input, so each reader must report the end. A value of -1 keeps
// that apart from a NUL in the data, which reads as 0.
TEST(UtfConverter, ReadingOperationsEndWithMinusOne) {
  UtfConverter converter;
  int32_t length = 0;
  Bytes utf8 = B("\xE4\xBA\x9C");
  converter.Utf8ToUtf16(BytesOf(utf8), LengthOf(utf8), &length);
  EXPECT_EQ(converter.ReadByte(), -1);
  EXPECT_EQ(converter.ReadUtf8Char(), -1);
  EXPECT_EQ(converter.ReadUtf16LeUnit(), -1);
}

}  // namespace

namespace {

// The well-formed byte sequences of Unicode's table 3-7, one row per range of leads: the range
// of each byte after the lead. A maximal part of a row that breaks off is one U+FFFD, and the
// byte that broke it is read again.
struct WellFormedRow {
  int lowLead, highLead;
  // Bounds are inclusive, and only the first count entries are meaningful; the rest are zero.
  int ranges[3][2];
  int count;
};

// The narrowed second bytes do the filtering: E0 and F0 exclude overlong forms, ED excludes
// surrogates, F4 stops at 0x10FFFF. C0, C1 and F5 to FF are in no row and so can start nothing.
const WellFormedRow kWellFormed[] = {
    {0xC2, 0xDF, {{0x80, 0xBF}}, 1},
    {0xE0, 0xE0, {{0xA0, 0xBF}, {0x80, 0xBF}}, 2},
    {0xE1, 0xEC, {{0x80, 0xBF}, {0x80, 0xBF}}, 2},
    {0xED, 0xED, {{0x80, 0x9F}, {0x80, 0xBF}}, 2},
    {0xEE, 0xEF, {{0x80, 0xBF}, {0x80, 0xBF}}, 2},
    {0xF0, 0xF0, {{0x90, 0xBF}, {0x80, 0xBF}, {0x80, 0xBF}}, 3},
    {0xF1, 0xF3, {{0x80, 0xBF}, {0x80, 0xBF}, {0x80, 0xBF}}, 3},
    {0xF4, 0xF4, {{0x80, 0x8F}, {0x80, 0xBF}, {0x80, 0xBF}}, 3},
};

Bytes ReferenceUtf8ToUtf16(const Bytes& in) {
  Bytes out;
  auto unit = [&out](uint32_t u) {
    out += static_cast<char>(u & 0xFF);
    out += static_cast<char>((u >> 8) & 0xFF);
  };
  size_t i = 0;
  while (i < in.size()) {
    int b = static_cast<BYTE>(in[i++]);
    if (b <= 0x7F) {
      unit(static_cast<uint32_t>(b));
      continue;
    }
    const WellFormedRow* row = nullptr;
    for (const WellFormedRow& r : kWellFormed) {
      if (b >= r.lowLead && b <= r.highLead) row = &r;
    }
    // The mask keeps the lead's payload bits: 0x1F, 0x0F or 0x07 for one, two or three bytes to
    // follow. E4 BA 9C starts with 4, then becomes 0x13A and 0x4E9C. Without a row the value goes
    // unused.
    uint32_t c = static_cast<uint32_t>(b) & (0x7Fu >> (row ? row->count + 1 : 0));
    int k = 0;
    for (; row && k < row->count && i < in.size(); ++k) {
      int d = static_cast<BYTE>(in[i]);
      // Leaves i on the offending byte, so the outer loop reads it again as a possible start.
      if (d < row->ranges[k][0] || d > row->ranges[k][1]) break;
      c = c * 64 + static_cast<uint32_t>(d & 0x3F);
      ++i;
    }
    if (!row || k < row->count) {
      unit(0xFFFD);
    } else if (c <= 0xFFFF) {
      unit(c);
    } else {
      unit(0xD800 + ((c - 0x10000) >> 10));
      unit(0xDC00 + ((c - 0x10000) & 0x3FF));
    }
  }
  return out;
}

TEST(UtfConverter, RandomUtf8FollowsTheByteRules) {
  // A fixed seed repeats the same inputs on each run, so a failure can be reproduced.
  std::mt19937 random(932);
  // Mostly edges of the lead and continuation ranges. About half the bytes come from here and the
  // rest are continuation bytes, so that sequences are often completed as well as broken.
  const BYTE interesting[] = {0x00, 0x41, 0x7F, 0x80, 0xBF, 0xC0, 0xC2, 0xDF, 0xE0, 0xE3, 0xED,
                              0xEF, 0xF0, 0xF4, 0xF7, 0xF8, 0xFB, 0xFC, 0xFD, 0xFE, 0xFF};
  for (int round = 0; round < 2000; ++round) {
    Bytes in;
    // Zero to 23 bytes; an empty input must give an empty result, not null.
    size_t length = random() % 24;
    for (size_t k = 0; k < length; ++k) {
      in += static_cast<char>(random() % 2 ? interesting[random() % sizeof interesting]
                                           : 0x80 + random() % 64);
    }
    ASSERT_EQ(Hex(ToUtf16(in)), Hex(ReferenceUtf8ToUtf16(in))) << Hex(in);
  }
}

}  // namespace
