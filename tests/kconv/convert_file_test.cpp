/*
 * Drives ConvertFileCode, and in one test KconvFile, on real files, checking both the returned
 * number and what is on disk afterwards. The number is the output's length in bytes after a
 * conversion, the code found when the target is 0, or a kFile constant on failure. The fixture
 * writes the input and names an output path; the tests then read the output back or check that
 * none was created. Codes are mostly plain numbers: 0 leaves the source to detection, 1 is
 * Shift_JIS, 2 EUC, 3 JIS, 4 UTF-16 and 5 UTF-8.
 */
#include <gtest/gtest.h>

#include "kconv/convert_file.h"
#include "tarvel/kconv.h"
#include "kconv_files.h"

namespace {

// Takes the length from the literal's size less its terminator, so NULs inside survive: B("a\0")
// is two bytes. It needs a literal, since a pointer would give the pointer's own size.
#define B(s) Bytes(s, sizeof(s) - 1)

// googletest builds a new fixture for each test. Within one test Input reuses the same name, so a
// second call replaces the first content.
class ConvertFile : public testing::Test {
protected:
  std::string Input(const Bytes& content) {
    std::string name = folder / "in.txt";
    WriteWholeFile(name, content);
    return name;
  }
  // Only builds the path and creates nothing, so a test can check that a refused call left no
  // file.
  std::string Output() const { return folder / "out.txt"; }

  ScratchFolder folder;
};

// A short text converts like any other (a download of one byte with -j too); only detection
// wants two bytes.
TEST_F(ConvertFile, ShortInputsConvert) {
  // The single byte B1 is half-width katakana, which grows to three bytes in UTF-8 and two in EUC.
  // With a source of 0, "a" still converts, to 61 00: low byte first and no mark.
  struct Short {
    Bytes content;
    CharCode from, to;
    Bytes expected;
  } cases[] = {
      {B(""), 1, 2, B("")},
      {B(""), 0, 5, B("")},
      {B("\xB1"), 1, 5, B("\xEF\xBD\xB1")},
      {B("\xB1"), 1, 2, B("\x8E\xB1")},
      {B("a"), 0, 4, B("a\0")},
  };
  for (const Short& c : cases) {
    std::string in = Input(c.content);
    EXPECT_EQ(ConvertFileCode(in.c_str(), Output().c_str(), c.from, c.to), LengthOf(c.expected)) << Hex(c.content);
    EXPECT_EQ(Hex(ReadWholeFile(Output())), Hex(c.expected)) << Hex(c.content);
    EXPECT_EQ(ReadWholeFile(in), c.content);
  }
}

TEST_F(ConvertFile, ShortInputsAreNotDetected) {
  for (const Bytes& content : {B(""), B("\x88")}) {
    std::string in = Input(content);
    std::string out = Output() + ".unused";
    EXPECT_EQ(ConvertFileCode(in.c_str(), out.c_str(), 0, 0), kFileInputTooShort);
    EXPECT_FALSE(FileExists(out));
  }
}

TEST_F(ConvertFile, TwoBytesConvert) {
  std::string in = Input(B("\x88\x9F"));
  EXPECT_EQ(ConvertFileCode(in.c_str(), Output().c_str(), 1, 2), 2);
  EXPECT_EQ(Hex(ReadWholeFile(Output())), Hex(B("\xB0\xA1")));
  // Eight bytes: three for the escape into kanji, two for the character, three for the escape
  // back. The pair 30 21 is the EUC pair B0 A1 with its high bits cleared.
  EXPECT_EQ(ConvertFileCode(in.c_str(), Output().c_str(), 1, 3), 8);
  EXPECT_EQ(ReadWholeFile(Output()), B("\033$B\x30\x21\033(J"));
}

TEST_F(ConvertFile, MissingInput) {
  std::string missing = folder / "missing.txt";
  EXPECT_EQ(ConvertFileCode(missing.c_str(), Output().c_str(), 0, 2), kFileInputNotOpened);
  EXPECT_FALSE(FileExists(Output()));
}

TEST_F(ConvertFile, SameFileAsInputAndOutputLeavesTheInputIntact) {
  const Bytes content = B("\x88\x9F\x88\x9F\r\n");
  std::string in = Input(content);
  // The refusal has to come before the file is emptied for writing, or the text still to be read
  // would be lost.
  EXPECT_EQ(ConvertFileCode(in.c_str(), in.c_str(), 1, 2), kFileOutputNotCreated);
  EXPECT_EQ(ReadWholeFile(in), content);
}

TEST_F(ConvertFile, OutputThatCannotBeCreated) {
  std::string in = Input(B("ab"));
  std::string nowhere = folder / "no/such/folder/out.txt";
  EXPECT_EQ(ConvertFileCode(in.c_str(), nowhere.c_str(), 1, 2), kFileOutputNotCreated);
}

TEST_F(ConvertFile, DetectionWritesNothing) {
  std::string in = Input(B("\xC6\xFC\xCB\xDC\xB8\xEC"));
  EXPECT_EQ(ConvertFileCode(in.c_str(), Output().c_str(), 0, 0), kCodeEuc);
  EXPECT_FALSE(FileExists(Output()));
  // A null output name is refused even here, where nothing would be written.
  EXPECT_EQ(ConvertFileCode(in.c_str(), nullptr, 0, 0), kFileBadArgument);
}

TEST_F(ConvertFile, BadCodesAreRefusedBeforeAnyFileIsOpened) {
  // The input does not exist, so opening it first would give kFileInputNotOpened; kFileBadArgument
  // shows that the codes are checked earlier. 6 and -1 lie just outside the range 0 to 5.
  std::string missing = folder / "missing.txt";
  for (CharCode bad : {6, -1}) {
    EXPECT_EQ(ConvertFileCode(missing.c_str(), Output().c_str(), bad, 1), kFileBadArgument);
    EXPECT_EQ(ConvertFileCode(missing.c_str(), Output().c_str(), 1, bad), kFileBadArgument);
  }
  EXPECT_EQ(ConvertFileCode(nullptr, Output().c_str(), 1, 2), kFileBadArgument);
}

TEST_F(ConvertFile, UndecidedAndEqualCodesCopy) {
  const Bytes ascii = B("plain text\r\n");
  std::string in = Input(ascii);
  // ASCII gives detection nothing to decide on, and its bytes are the same in EUC and JIS, so a
  // plain copy is the right result.
  for (CharCode to : {2, 3}) {
    EXPECT_EQ(ConvertFileCode(in.c_str(), Output().c_str(), 0, to), LengthOf(ascii));
    EXPECT_EQ(ReadWholeFile(Output()), ascii);
  }
  const Bytes sjis = B("\x88\x9F\xB1\x80");
  in = Input(sjis);
  EXPECT_EQ(ConvertFileCode(in.c_str(), Output().c_str(), 1, 1), LengthOf(sjis));
  EXPECT_EQ(ReadWholeFile(Output()), sjis);
}

TEST_F(ConvertFile, BigEndianUtf16ToUtf8) {
  // The mark FE FF means high byte first and does not reach the output: 4E 9C becomes E4 BA 9C and
  // 00 41 becomes 41, four bytes in total.
  std::string in = Input(B("\xFE\xFF\x4E\x9C\x00\x41"));
  EXPECT_EQ(ConvertFileCode(in.c_str(), Output().c_str(), 4, 5), 4);
  EXPECT_EQ(Hex(ReadWholeFile(Output())), Hex(B("\xE4\xBA\x9C\x41")));
}

TEST_F(ConvertFile, AnOlderOutputIsReplacedWhole) {
  // Without truncation, 997 of these bytes would remain behind the three that are written.
  WriteWholeFile(Output(), Bytes(1000, 'x'));
  std::string in = Input(B("\x88\x9F"));
  EXPECT_EQ(ConvertFileCode(in.c_str(), Output().c_str(), 1, 5), 3);
  EXPECT_EQ(Hex(ReadWholeFile(Output())), Hex(B("\xE4\xBA\x9C")));
}

TEST_F(ConvertFile, KconvFilePassesItsArgumentsInTheirOrder) {
  std::string in = Input(B("\x88\x9F"));
  std::string out = Output();
  const char* inName = in.c_str();
  const char* outName = out.c_str();
  // KconvFile takes pointers and wants the target before the source, the reverse of
  // ConvertFileCode. The two values differ, so a swap would change the result.
  int32_t to = 2, from = 1;
  EXPECT_EQ(KconvFile(&inName, &outName, &to, &from), 2);
  EXPECT_EQ(Hex(ReadWholeFile(out)), Hex(B("\xB0\xA1")));
  int32_t detect = 0;
  // With a target of 0 the result is a code, 1 for Shift_JIS, and not the length 2, although from
  // is still set.
  EXPECT_EQ(KconvFile(&inName, &outName, &detect, &from), kCodeSjis);
}

}  // namespace

namespace {

// Files of 2 GB and more: from 2 GB a signed 32-bit length turns negative, from 4 GB an unsigned one wraps.
class ConvertFileTooLarge : public testing::TestWithParam<unsigned long long> {};

TEST_P(ConvertFileTooLarge, IsRefusedWithoutAnOutput) {
  ScratchFolder folder;
  std::string big = folder / "big.txt";
  // resize_file needs an existing file, so a short one is written first and then extended.
  WriteWholeFile(big, "ab");
  std::error_code error;
  std::filesystem::resize_file(big, GetParam(), error);  // sparse: takes no space
  // Stops where the file system cannot hold such a size; the checks below would otherwise run on
  // the wrong length.
  ASSERT_FALSE(error) << error.message();
  std::string out = folder / "out.txt";
  EXPECT_EQ(ConvertFileCode(big.c_str(), out.c_str(), 1, 2), kFileNoMapping);
  EXPECT_FALSE(FileExists(out));
}

// The edges matter most: (4 << 30) - 1 reads as -1 in a signed 32-bit number, and (4 << 30) + 2
// cut to 32 bits is 2, which would pass for an ordinary two-byte file.
INSTANTIATE_TEST_SUITE_P(Sizes, ConvertFileTooLarge,
                         testing::Values(2ull << 30, (2ull << 30) + 2, 3ull << 30, (4ull << 30) - 1, (4ull << 30) + 2));

}  // namespace
