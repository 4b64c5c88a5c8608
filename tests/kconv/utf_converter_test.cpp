#include <gtest/gtest.h>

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
