// File conversion reads the input through views that slide along it and writes the result as it
// goes; whatever the views' size, the file must hold what the in-memory conversion gives.
#include <gtest/gtest.h>

#include <filesystem>
#include <random>
#include <vector>

#include "kconv/convert_code.h"
#include "kconv/convert_file.h"
#include "kconv/detect_code.h"
#include "kconv_files.h"

namespace {

// Pieces of text that put line feeds, ASCII pairs, marks and mode sequences next to every kind
// of character of the code, so that pieces end in all the places they can.
const std::vector<Bytes>& Tokens(CharCode code) {
  static const std::vector<Bytes> tokens[6] = {
      {},
      {"\r\n", "\n", "ab", "\x88\x9F", "\x88\n", "\xB1", "\x81\x40", "\x82\xA0\n", "x", "\x9F"},
      {"\r\n", "\n", "ab", "\xB0\xA1", "\xB0\n", "\x8E\xB1", "\x8F\xB0\xA1", "\xA4\xA2\n", "x"},
      {"\r\n", "\n", "ab", "\033$B\x30\x21\x30\n", "\033(B", "\033(I\x31", "\033(J~", "\033$@\x30\x21", "\033",
       "\x88\x9F", "x"},
      {Bytes("\r\0\n\0", 4), Bytes("\n\0", 2), Bytes("a\0b\0", 4), Bytes("\x9C\x4E", 2), Bytes("\xFF\xFE", 2),
       Bytes("\xFE\xFF", 2), Bytes("\x3D\xD8\x00\xDE", 4), Bytes("\x3D\xD8", 2), Bytes("\x42\x30\n\0", 4)},
      {"\r\n", "\n", "ab", "\xE4\xBA\x9C", "\xEF\xBB\xBF", "\xE4\xBA\n", "\xF0\x9F\x98\x80", "\xC0\xAF", "\xFF",
       "\xEF\xBD\xB1", "x"},
  };
  return tokens[code];
}

Bytes RoughText(CharCode code, size_t size, unsigned seed) {
  std::mt19937 random(seed);
  const std::vector<Bytes>& tokens = Tokens(code);
  Bytes text;
  while (text.size() < size) text += tokens[random() % tokens.size()];
  return text;
}

// One kind of two-byte character and nothing else: no line feed, no ASCII pair, no place to cut.
Bytes UncutText(CharCode code, size_t size) {
  Bytes character = code == kCodeEuc ? "\xB0\xA1" : code == kCodeUcs2 ? "\x9C\x4E" : "\x88\x9F";
  Bytes text;
  while (text.size() < size) text += character;
  return text;
}

Bytes InMemory(const Bytes& text, CharCode from, CharCode to) {
  int32_t length = 0;
  CodeBuffer out(ConvertCode(BytesOf(text), LengthOf(text), from, to, &length));
  return out ? Bytes(reinterpret_cast<char*>(out.get()), static_cast<size_t>(length)) : "<null>";
}

size_t FirstDifference(const Bytes& a, const Bytes& b) {
  size_t at = 0;
  while (at < a.size() && at < b.size() && a[at] == b[at]) ++at;
  return at;
}

class StreamedFile : public testing::Test {
protected:
  // Every target, through views of each size, against the conversion of the whole text.
  void ExpectEveryTargetAsInMemory(const Bytes& text, CharCode from) {
    std::string in = folder / "in.txt";
    std::string out = folder / "out.txt";
    WriteWholeFile(in, text);
    for (CharCode to = kCodeSjis; to <= kCodeUtf8; ++to) {
      Bytes expected = InMemory(text, from, to);
      for (uint64_t window : {64u << 10, 192u << 10, 4u << 20}) {
        SCOPED_TRACE(testing::Message() << from << "->" << to << " through views of " << window << " bytes");
        int32_t result = ConvertFileCodeInWindows(in.c_str(), out.c_str(), from, to, window);
        Bytes written = ReadWholeFile(out);
        EXPECT_EQ(result, LengthOf(expected));
        ASSERT_EQ(written.size(), expected.size());
        ASSERT_TRUE(written == expected) << "from byte " << FirstDifference(written, expected);
      }
    }
    EXPECT_EQ(std::distance(std::filesystem::directory_iterator(folder.Path()), {}), 2);  // no temporary left
  }

  ScratchFolder folder;
};

TEST_F(StreamedFile, EveryRouteEqualsTheWholeConversion) {
  for (CharCode from = kCodeAuto; from <= kCodeUtf8; ++from) {
    CharCode code = from == kCodeAuto ? kCodeEuc : from;
    ExpectEveryTargetAsInMemory(RoughText(code, 700 << 10, 23 + from), from);
  }
}

// Large enough that the fused passes learn their tables and convert pieces of their own.
TEST_F(StreamedFile, FusedPassesGiveTheSameFile) {
  for (CharCode from : {kCodeSjis, kCodeJis, kCodeUtf8}) ExpectEveryTargetAsInMemory(RoughText(from, 9 << 20, 5), from);
}

// Without a place to cut, a view grows until it holds the rest of the text.
TEST_F(StreamedFile, TextsWithoutAPlaceToCutConvertWhole) {
  for (CharCode from : {kCodeSjis, kCodeEuc, kCodeUcs2}) ExpectEveryTargetAsInMemory(UncutText(from, 300 << 10), from);
}

// Zero units at the start and late in UTF-16, and a NUL opening UTF-8, which the results carry as
// NULs; a big-endian mark at the start rules the whole text on its way to UTF-8.
TEST_F(StreamedFile, UnitsThatRuleTheWholeText) {
  ExpectEveryTargetAsInMemory(Bytes("\0\0", 2) + RoughText(kCodeUcs2, 100 << 10, 6), kCodeUcs2);
  ExpectEveryTargetAsInMemory(Bytes("\0", 1) + RoughText(kCodeUtf8, 100, 6), kCodeUtf8);
  Bytes zeroLate = RoughText(kCodeUcs2, 400 << 10, 7);
  zeroLate += Bytes("\0\0", 2) + RoughText(kCodeUcs2, 100 << 10, 8);
  ExpectEveryTargetAsInMemory(zeroLate, kCodeUcs2);
  Bytes bigEndian = "\xFE\xFF" + RoughText(kCodeUcs2, 300 << 10, 9);
  ExpectEveryTargetAsInMemory(bigEndian, kCodeUcs2);
}

// A mark at the start stays out of the byte codes; EUC-JP with JIS X 0212 characters (the rough
// text has them) goes into Unicode its own way; files of no byte or one convert too.
TEST_F(StreamedFile, MarksAndShortFilesAsInMemory) {
  ExpectEveryTargetAsInMemory("\xEF\xBB\xBF" + RoughText(kCodeUtf8, 300 << 10, 11), kCodeUtf8);
  ExpectEveryTargetAsInMemory(Bytes("\xFF\xFE", 2) + RoughText(kCodeUcs2, 300 << 10, 12), kCodeUcs2);
  for (const Bytes& tiny : {Bytes(), Bytes("a"), Bytes("\xB1"), Bytes("\x88")}) {
    for (CharCode from = kCodeAuto; from <= kCodeUtf8; ++from) ExpectEveryTargetAsInMemory(tiny, from);
  }
}

// Detection reads the file a view at a time: its answer is the one the whole text gets in memory,
// wherever the evidence lies and whatever a view's end cuts.
TEST_F(StreamedFile, DetectionThroughViewsAsInMemory) {
  constexpr size_t kView = 64 << 10;
  Bytes ascii(kView - 1, 'a');  // the next byte is a view's last
  Bytes kana16;
  for (int i = 0; i < 20000; ++i) kana16 += Bytes("\x42\x30\x44\x30\x0A\x00", 6);
  const struct {
    const char* name;
    Bytes text;
    CharCode expected;
  } cases[] = {
      {"euc pair across a view's end", ascii + "\xC6\xFC\xCB\xDC", kCodeEuc},
      {"euc vote from a partner in the next view", ascii + "\x88\xFD", kCodeEuc},
      {"shift_jis pair across a view's end", ascii + "\x88\x9F\x88\x9F", kCodeSjis},
      {"utf-8 character across a view's end", ascii + "\xE6\x97\xA5\xE6\x9C\xAC", kCodeUtf8},
      {"utf-8 broken in the third view", "\xE6\x97\xA5" + ascii + ascii + "\xE6\x97", kCodeUtf8},
      {"utf-8 then a bad byte in the third view", "\xE6\x97\xA5" + ascii + ascii + "\xFF\xB1", kCodeSjis},
      {"an escape in the fourth view", ascii + ascii + ascii + "\x88\x9F\033$B\x30\x21", kCodeJis},
      {"two NULs in different views", "\x88\x9F" + ascii + Bytes("\0", 1) + ascii + Bytes("\0", 1), kCodeUcs2},
      {"utf-16 kana over many views", kana16, kCodeUcs2},
      {"utf-8 mark before shift_jis", "\xEF\xBB\xBF" + ascii + ascii + "\x88\x9F", kCodeUtf8},
      {"7-bit text over three views", ascii + ascii + ascii, kCodeAuto},
  };
  std::string in = folder / "in.txt";
  for (const auto& c : cases) {
    WriteWholeFile(in, c.text);
    EXPECT_EQ(DetectCode(BytesOf(c.text), LengthOf(c.text)), c.expected) << c.name;
    for (uint64_t window : {uint64_t{kView}, uint64_t{3 * kView}, uint64_t{4} << 20}) {
      EXPECT_EQ(ConvertFileCodeInWindows(in.c_str(), "unused", kCodeAuto, kCodeAuto, window), c.expected)
          << c.name << " through views of " << window << " bytes";
    }
  }
  EXPECT_EQ(std::distance(std::filesystem::directory_iterator(folder.Path()), {}), 1);  // nothing written
}

TEST_F(StreamedFile, AFailedConversionLeavesTheOlderOutput) {
  std::string in = folder / "in.txt";
  std::string out = folder / "out.txt";
  WriteWholeFile(in, RoughText(kCodeSjis, 200 << 10, 3));
  WriteWholeFile(out, "older");
  // The input itself is the output: it is held open for reading only.
  EXPECT_EQ(ConvertFileCodeInWindows(in.c_str(), in.c_str(), 1, 2, 64 << 10), kFileOutputNotCreated);
  std::string folderAsOutput = folder / "sub";
  std::filesystem::create_directory(folderAsOutput);
  EXPECT_EQ(ConvertFileCodeInWindows(in.c_str(), folderAsOutput.c_str(), 1, 2, 64 << 10), kFileOutputNotCreated);
  EXPECT_EQ(ReadWholeFile(out), "older");
  EXPECT_EQ(std::distance(std::filesystem::directory_iterator(folder.Path()), {}), 3);
}

}  // namespace
