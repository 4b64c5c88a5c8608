/*
 * Runs a DownloadSink through Open, Write and Complete in a fresh temporary folder and then looks
 * at two things: the bytes of the output and the names left in the folder. The body gathers in a
 * temporary file beside the output, so a listing with one name too many shows a file left behind.
 * Complete(0) stores the bytes as they came, and a code as argument converts them first. A success
 * gives 1; a failure gives kSinkCannotCreate with a text that tells what failed, and an output
 * that existed before must keep its old content.
 */
#include "common/download_sink.h"

#include "kconv/char_code.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "../support/temp_dir.h"

namespace {

// The marker keeps a missing file apart from an empty one, which would otherwise both read as "".
std::string ReadWhole(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return "<missing>";
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// Sorted because directory_iterator promises no order, while the tests compare whole lists.
std::vector<std::string> Names(const std::string& folder) {
  std::vector<std::string> names;
  for (const auto& entry : std::filesystem::directory_iterator(folder)) names.push_back(entry.path().filename().string());
  std::sort(names.begin(), names.end());
  return names;
}

using Strings = std::vector<std::string>;

TEST(DownloadSink, CompleteBodyReplacesTheOutput) {
  TempDir dir;
  std::ofstream(dir / "out.txt") << "older";
  std::string big(600 * 1024, 'x');  // more than one gathered piece
  {
    // The inner scope destroys the sink before the folder is listed again.
    DownloadSink sink;
    ASSERT_TRUE(sink.Open(dir.path().c_str(), (dir / "out.txt").c_str()));
    ASSERT_TRUE(sink.Write("head", 4));
    ASSERT_TRUE(sink.Write(big.data(), static_cast<int>(big.size())));
    // 1 + 1 = 2 names: the older output, still untouched, and the temporary file that holds the
    // body.
    EXPECT_EQ(Strings{"out.txt"}.size() + 1, Names(dir.path()).size()) << "the body goes into a file of its own";
    EXPECT_EQ(ReadWhole(dir / "out.txt"), "older");
    EXPECT_EQ(sink.Complete(0), 1);
  }
  EXPECT_EQ(ReadWhole(dir / "out.txt"), "head" + big);
  EXPECT_EQ(Names(dir.path()), Strings{"out.txt"});
}

TEST(DownloadSink, BodyNeverCompletedLeavesNothing) {
  TempDir dir;
  std::ofstream(dir / "out.txt") << "older";
  {
    // Leaving this scope without Complete is the case under test: the destructor alone has to
    // remove the temporary file.
    DownloadSink sink;
    ASSERT_TRUE(sink.Open(dir.path().c_str(), (dir / "out.txt").c_str()));
    ASSERT_TRUE(sink.Write("partial", 7));
  }
  EXPECT_EQ(ReadWhole(dir / "out.txt"), "older");
  EXPECT_EQ(Names(dir.path()), Strings{"out.txt"});
}

TEST(DownloadSink, ConversionIntoTheOutput) {
  TempDir dir;
  DownloadSink sink;
  ASSERT_TRUE(sink.Open(dir.path().c_str(), (dir / "out.txt").c_str()));
  // Eight two-byte Shift_JIS characters and CR LF, 18 bytes. In UTF-8 each of the eight takes
  // three bytes, so 26 bytes are expected, with the line end unchanged. Complete is told only the
  // target code, not the code of the body.
  const std::string sjis = "\x93\xfa\x96\x7b\x8c\xea\x82\xcc\x95\xb6\x8f\xcd\x82\xc5\x82\xb7\r\n";
  ASSERT_TRUE(sink.Write(sjis.data(), static_cast<int>(sjis.size())));
  EXPECT_EQ(sink.Complete(kCodeUtf8), 1) << sink.text();
  EXPECT_EQ(ReadWhole(dir / "out.txt"), "\xe6\x97\xa5\xe6\x9c\xac\xe8\xaa\x9e\xe3\x81\xae\xe6\x96\x87\xe7\xab\xa0\xe3\x81"
                                        "\xa7\xe3\x81\x99\r\n");
  EXPECT_EQ(Names(dir.path()), Strings{"out.txt"});
}

// A body of one byte converts like any other text.
TEST(DownloadSink, OneByteBodyIsConverted) {
  TempDir dir;
  DownloadSink sink;
  ASSERT_TRUE(sink.Open(dir.path().c_str(), (dir / "out.txt").c_str()));
  ASSERT_TRUE(sink.Write("x", 1));
  EXPECT_EQ(sink.Complete(kCodeUcs2), 1) << sink.text();
  // The length is given because a plain literal would end at the NUL. The expected bytes are 0x78
  // 0x00: low byte first and no byte order mark in front.
  EXPECT_EQ(ReadWhole(dir / "out.txt"), std::string("x\0", 2));
  EXPECT_EQ(Names(dir.path()), Strings{"out.txt"});
}

TEST(DownloadSink, FailedConversionKeepsTheOlderOutput) {
  TempDir dir;
  std::ofstream(dir / "out.txt") << "older";
  DownloadSink sink;
  ASSERT_TRUE(sink.Open(dir.path().c_str(), (dir / "out.txt").c_str()));
  ASSERT_TRUE(sink.Write("x", 1));
  EXPECT_EQ(sink.Complete(9), kSinkCannotCreate);  // no code: the conversion is refused
  EXPECT_EQ(sink.text(), "cannot convert into " + (dir / "out.txt"));
  EXPECT_EQ(ReadWhole(dir / "out.txt"), "older");
  // The sink is still alive here, so Complete itself must have removed its temporary files; the
  // destructor has not run yet.
  EXPECT_EQ(Names(dir.path()), Strings{"out.txt"});
}

TEST(DownloadSink, RenameThatFailsLeavesNothing) {
  TempDir dir;
  DownloadSink sink;
  ASSERT_TRUE(sink.Open(dir.path().c_str(), (dir / "out.txt").c_str()));
  ASSERT_TRUE(sink.Write("body", 4));
  // The output's name is taken by a folder while the body arrives.
  std::filesystem::create_directory(dir / "out.txt");
  // Open succeeded while the name was still free, so the clash comes up only when the finished
  // body is moved to its place.
  EXPECT_EQ(sink.Complete(0), kSinkCannotCreate);
  EXPECT_EQ(sink.text(), "cannot replace " + (dir / "out.txt"));
  EXPECT_TRUE(std::filesystem::is_directory(dir / "out.txt"));
  EXPECT_EQ(Names(dir.path()), Strings{"out.txt"});
}

TEST(DownloadSink, OutputsThatCannotBeMade) {
  TempDir dir;
  std::filesystem::create_directory(dir / "folder");
  struct Case {
    std::string directory;
    std::string output;
    std::string text;  // the start of the sink's text
  };
  // The rows fail for different reasons: the output is a folder, the output's parent folder is
  // missing, and the folder for the temporary file is missing. The last text is only a beginning,
  // as the temporary file's name follows the separator; that is why the check below compares
  // prefixes.
  const Case cases[] = {{dir.path(), dir / "folder", "cannot replace " + (dir / "folder")},
                        {dir.path(), dir / "missing/out.txt", "cannot create " + (dir / "missing/out.txt")},
                        {dir / "missing", dir / "out.txt", "cannot create tempfile " + (dir / "missing") + "\\"}};
  for (const Case& c : cases) {
    DownloadSink sink;
    EXPECT_FALSE(sink.Open(c.directory.c_str(), c.output.c_str())) << c.output;
    EXPECT_EQ(sink.result(), kSinkCannotCreate);
    EXPECT_EQ(std::string(sink.text()).substr(0, c.text.size()), c.text);
    // A failed Open is final for the sink: Write refuses, and Complete reports the same result
    // again instead of making an output.
    EXPECT_FALSE(sink.Write("x", 1));
    EXPECT_EQ(sink.Complete(0), kSinkCannotCreate);
  }
  EXPECT_EQ(Names(dir.path()), Strings{"folder"});
}

}  // namespace
