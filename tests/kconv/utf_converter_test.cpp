#include <gtest/gtest.h>

#include <random>

#include "kconv/utf_converter.h"
#include "kconv_test_support.h"

namespace {

#define B(s) Bytes(s, sizeof(s) - 1)

Bytes ToUtf16(const Bytes& utf8) {
  UtfConverter converter;
  int32_t length = -1;
  BYTE* out = converter.Utf8ToUtf16(BytesOf(utf8), LengthOf(utf8), &length);
  if (!out) return "<null>";
  return Bytes(reinterpret_cast<const char*>(out), static_cast<size_t>(length));
}

Bytes ToUtf8(const Bytes& utf16) {
  UtfConverter converter;
  int32_t length = -1;
  BYTE* out = converter.Utf16ToUtf8(BytesOf(utf16), LengthOf(utf16), &length);
  if (!out) return "<null>";
  return Bytes(reinterpret_cast<const char*>(out), static_cast<size_t>(length));
}

struct UtfCase {
  const char* name;
  Bytes utf8;
  Bytes utf16;
};

// Names the case in test output (the struct's padding bytes are no part of it).
void PrintTo(const UtfCase& c, std::ostream* os) { *os << c.name; }

const UtfCase kToUtf16[] = {
    {"ascii", B("A"), B("A\0")},
    {"kanji", B("\xE4\xBA\x9C"), B("\x9C\x4E")},
    {"supplementary plane", B("\xF0\x9F\x98\x80"), B("\x3D\xD8\x00\xDE")},
    {"lone continuation byte", B("\x80" "a"), B("\0\0a\0")},
    {"0xFE and 0xFF", B("\xFE\xFF"), B("\0\0\0\0")},
    {"lead without continuation takes the next byte", B("\xE4" "ab"), B("\0\0b\0")},
    {"cut off at the end", B("a\xE4\xBA"), B("a\0")},
    {"five-byte form gives nothing", B("\xF8\x88\x80\x80\x80" "a"), B("a\0")},
    {"six-byte form gives nothing", B("\xFD\xBF\xBF\xBF\xBF\xBF" "a"), B("a\0")},
    {"above 0x10FFFF gives nothing", B("\xF4\x90\x80\x80" "a"), B("a\0")},
    {"utf-8 mark becomes 0xFEFF", B("\xEF\xBB\xBF" "a"), B("\xFF\xFE" "a\0")},
    {"overlong form is not refused", B("\xC0\x80"), B("\0\0")},
};

class Utf8ToUtf16Cases : public testing::TestWithParam<UtfCase> {};

TEST_P(Utf8ToUtf16Cases, Converts) {
  EXPECT_EQ(Hex(ToUtf16(GetParam().utf8)), Hex(GetParam().utf16)) << GetParam().name;
}

INSTANTIATE_TEST_SUITE_P(Table, Utf8ToUtf16Cases, testing::ValuesIn(kToUtf16));

const UtfCase kToUtf8[] = {
    {"ascii", B("A"), B("A\0")},
    {"kanji", B("\xE4\xBA\x9C"), B("\x9C\x4E")},
    {"surrogate pair", B("\xF0\x9F\x98\x80"), B("\x3D\xD8\x00\xDE")},
    {"little-endian mark skipped", B("A"), B("\xFF\xFE" "A\0")},
    {"big-endian mark read big-endian", B("A\xE4\xBA\x9C"), B("\xFE\xFF\0A\x4E\x9C")},
    {"high surrogate without low one", B("\0" "b"), B("\x3D\xD8" "a\0b\0")},
    {"lone low surrogate", B("\xED\xB0\x80"), B("\x00\xDC")},
    {"lone low surrogate, top", B("\xED\xBF\xBF"), B("\xFF\xDF")},
    {"odd last byte ignored", B("A"), B("A\0B")},
    {"high surrogate cut off", B("A"), B("A\0\x3D\xD8")},
};

class Utf16ToUtf8Cases : public testing::TestWithParam<UtfCase> {};

TEST_P(Utf16ToUtf8Cases, Converts) {
  EXPECT_EQ(Hex(ToUtf8(GetParam().utf16)), Hex(GetParam().utf8)) << GetParam().name;
}

INSTANTIATE_TEST_SUITE_P(Table, Utf16ToUtf8Cases, testing::ValuesIn(kToUtf8));

// Forms of five and six bytes cannot come from UTF-16; write them through an object whose
// buffer an earlier conversion sized (a mark and a cut-off surrogate: 8 bytes, none used).
TEST(UtfConverter, PutUtf8CharWritesTheLongForms) {
  struct Form {
    uint32_t c;
    Bytes bytes;
  };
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
    Bytes room = B("\xFF\xFE\x3D\xD8");
    BYTE* out = converter.Utf16ToUtf8(BytesOf(room), LengthOf(room), &length);
    ASSERT_TRUE(out);
    ASSERT_EQ(length, 0);
    converter.PutUtf8Char(f.c);
    Bytes written(reinterpret_cast<char*>(out), static_cast<size_t>(converter.OutputLength()));
    EXPECT_EQ(Hex(written), Hex(f.bytes)) << std::hex << f.c;
  }
}

TEST(UtfConverter, SurrogateArithmetic) {
  uint32_t high = 0, low = 0;
  ASSERT_TRUE(UtfConverter::SplitSurrogates(0x1F600, &high, &low));
  EXPECT_EQ(high, 0xD83Du);
  EXPECT_EQ(low, 0xDE00u);
  EXPECT_EQ(UtfConverter::CombineSurrogates(high, low), 0x1F600u);
  EXPECT_EQ(UtfConverter::CombineSurrogates(0xD83D, 0x0041), 0u);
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
  EXPECT_EQ(taken.get(), two);
}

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

// The reading and writing rules, one byte at a time, as the reference for random input.
Bytes ReferenceUtf8ToUtf16(const Bytes& in) {
  Bytes out;
  size_t i = 0;
  auto unit = [&out](uint32_t u) {
    out += static_cast<char>(u & 0xFF);
    out += static_cast<char>((u >> 8) & 0xFF);
  };
  while (i < in.size()) {
    uint32_t b = static_cast<BYTE>(in[i++]);
    uint32_t c;
    if (b <= 0x7F) {
      c = b;
    } else if (b < 0xC0 || b > 0xFD) {
      c = 0;
    } else {
      int length = b <= 0xDF ? 2 : b <= 0xEF ? 3 : b <= 0xF7 ? 4 : b <= 0xFB ? 5 : 6;
      c = b & (0xFFu >> (length + 1));
      bool cut = false, broken = false;
      for (int k = 1; k < length && !broken; ++k) {
        if (i >= in.size()) {
          cut = true;
          break;
        }
        uint32_t d = static_cast<BYTE>(in[i++]);
        if ((d & 0xC0) != 0x80) broken = true;
        c = c * 64 + (d & 0x3F);
      }
      if (cut) break;
      if (broken) c = 0;
    }
    if (c <= 0xFFFF) {
      unit(c);
    } else if (c <= 0x10FFFF) {
      unit(0xD800 + ((c - 0x10000) >> 10));
      unit(0xDC00 + ((c - 0x10000) & 0x3FF));
    }
  }
  return out;
}

TEST(UtfConverter, RandomUtf8FollowsTheByteRules) {
  std::mt19937 random(932);
  const BYTE interesting[] = {0x00, 0x41, 0x7F, 0x80, 0xBF, 0xC0, 0xC2, 0xDF, 0xE0, 0xE3, 0xED,
                              0xEF, 0xF0, 0xF4, 0xF7, 0xF8, 0xFB, 0xFC, 0xFD, 0xFE, 0xFF};
  for (int round = 0; round < 2000; ++round) {
    Bytes in;
    size_t length = random() % 24;
    for (size_t k = 0; k < length; ++k) {
      in += static_cast<char>(random() % 2 ? interesting[random() % sizeof interesting]
                                           : 0x80 + random() % 64);
    }
    ASSERT_EQ(Hex(ToUtf16(in)), Hex(ReferenceUtf8ToUtf16(in))) << Hex(in);
  }
}

}  // namespace
