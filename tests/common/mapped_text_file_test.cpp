/*
 * Writes small files byte by byte and reads them back through MappedTextFile, whose ReadLine hands
 * out one line after another and then null for good. The line rules are checked as a table: what
 * ends a line, which blanks go, and where a long line is cut. The other tests are about the life
 * of the object: Open on a missing or second file, Close called twice or without Open, and the
 * destructor. Whether a file is still held is seen from outside, by trying to delete it or to open
 * it for writing.
 */
#include "common/mapped_text_file.h"

#include <gtest/gtest.h>

#include <fstream>
#include <string>
#include <vector>

#include "../support/temp_dir.h"

namespace {

class MappedTextFileTest : public ::testing::Test {
protected:
  // Binary, so that CR and LF reach the file exactly as given; truncating, because the cases of
  // one test reuse the same path.
  std::string Write(const std::string& bytes) {
    std::string path = dir / "list.txt";
    std::ofstream(path, std::ios::binary | std::ios::trunc) << bytes;
    return path;
  }

  // Each line is copied into a string at once, so the list does not depend on how long ReadLine's
  // pointer stays good. Open's outcome is not looked at: a missing file simply shows as no lines.
  std::vector<std::string> ReadAll(const std::string& path) {
    MappedTextFile file;
    file.Open(path.c_str());
    std::vector<std::string> lines;
    while (const char* line = file.ReadLine()) lines.push_back(line);
    EXPECT_EQ(nullptr, file.ReadLine()) << "the end stays the end";
    file.Close();
    return lines;
  }

  TempDir dir;
};

struct LinesCase {
  const char* name;
  std::string bytes;
  std::vector<std::string> lines;
};

TEST_F(MappedTextFileTest, LineRules) {
  const std::string longLine(600, 'x');
  const LinesCase cases[] = {
      {"CR LF, LF and a lone CR end lines", "a\r\nb\nc\rd", {"a", "b", "c", "d"}},
      {"the last line needs no line end", "first\r\nno end", {"first", "no end"}},
      {"a final line end adds no line", "one\r\n", {"one"}},
      {"leading blanks are dropped, inner ones and tabs kept", "   x y\n   \n\tz", {"x y", "", "\tz"}},
      {"an empty line between two", "a\n\nb", {"a", "", "b"}},
      {"long lines are cut at 511 bytes, the rest dropped", longLine + "\ny", {longLine.substr(0, 511), "y"}},
      {"dropped blanks do not count toward the cut", "   " + longLine, {longLine.substr(0, 511)}},
  };
  for (const LinesCase& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(c.lines, ReadAll(Write(c.bytes)));
  }
}

TEST_F(MappedTextFileTest, ACutLineIsMarkedAsCut) {
  MappedTextFile file;
  // 512 bytes are one too many, so the first line is cut. 511 just fit. The third line is 514
  // bytes in the file, but its three leading blanks are dropped before counting, which leaves 511
  // and no cut. LineWasCut speaks of the line read last, so it is asked after each ReadLine.
  file.Open(Write(std::string(512, 'x') + "\n" + std::string(511, 'y') + "\n   " + std::string(511, 'z')).c_str());
  std::vector<bool> cut;
  while (file.ReadLine() != nullptr) cut.push_back(file.LineWasCut());
  EXPECT_EQ((std::vector<bool>{true, false, false}), cut);
}

TEST_F(MappedTextFileTest, MissingOrEmptyFilesHaveNoLines) {
  EXPECT_TRUE(ReadAll(dir / "missing.txt").empty());
  EXPECT_TRUE(ReadAll(Write("")).empty());
  // An object without a file must bear reading and closing too.
  MappedTextFile neverOpened;
  EXPECT_EQ(nullptr, neverOpened.ReadLine());
  neverOpened.Close();
}

TEST_F(MappedTextFileTest, CloseReleasesTheFileAndTheMapping) {
  std::string path = Write("a\nb\n");
  MappedTextFile file;
  file.Open(path.c_str());
  ASSERT_STREQ("a", file.ReadLine());
  // While the file is mapped, it cannot be deleted: it is open without delete sharing.
  EXPECT_FALSE(win::DeleteFileA(path.c_str()));
  file.Close();
  // The second Close must do nothing, and a read after it must give null instead of touching the
  // view that is gone.
  file.Close();
  EXPECT_EQ(nullptr, file.ReadLine());
  EXPECT_TRUE(win::DeleteFileA(path.c_str()));
}

TEST_F(MappedTextFileTest, DestructorAndReopenReleaseWhatWasOpen) {
  std::string first = dir / "first.txt";
  std::string second = dir / "second.txt";
  std::ofstream(first) << "one";
  std::ofstream(second) << "two";
  {
    MappedTextFile file;
    file.Open(first.c_str());
    file.Open(second.c_str());
    EXPECT_TRUE(win::DeleteFileA(first.c_str())) << "opening again closes the first file";
    EXPECT_STREQ("two", file.ReadLine());
  }
  EXPECT_TRUE(win::DeleteFileA(second.c_str())) << "the destructor closes the file";
}

TEST_F(MappedTextFileTest, OthersMayReadAndWriteTheFileMeanwhile) {
  std::string path = Write("line\n");
  MappedTextFile file;
  file.Open(path.c_str());
  // The writer shares reading and writing itself, since it must agree with the handle already
  // open. That it opens at all shows that MappedTextFile lets others write.
  HANDLE writer = win::CreateFileA(path.c_str(), GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                                   OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
  EXPECT_NE(INVALID_HANDLE_VALUE, writer);
  win::CloseHandle(writer);
  EXPECT_STREQ("line", file.ReadLine());
}

}  // namespace
