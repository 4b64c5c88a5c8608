/*
 * Tests the small text helpers that must not mistake the second byte of a two-byte Shift_JIS
 * character for a character of its own, and GetFileKind, which tells folders, files and missing
 * names apart.
 */
#include "common/text_utils.h"

#include <gtest/gtest.h>

#include <fstream>

#include "../support/temp_dir.h"

namespace {

TEST(IsSjisLeadTest, LeadByteRangesAndTheirEdges) {
  struct Case {
    int byte;
    int lead;
  };
  // Only the low byte counts: 0x181 and -0x7F both end in 0x81, a lead byte. The negative one is
  // what a signed char gives.
  const Case cases[] = {{0x00, 0}, {0x41, 0}, {0x80, 0}, {0x81, 1}, {0x9F, 1}, {0xA0, 0}, {0xB1, 0},
                        {0xDF, 0}, {0xE0, 1}, {0xFC, 1}, {0xFD, 0}, {0xFF, 0}, {0x181, 1}, {-0x7F, 1}};
  for (const Case& c : cases) EXPECT_EQ(c.lead, IsSjisLead(c.byte)) << std::hex << c.byte;
}

TEST(FindCharTest, SkipsTheSecondByteOfATwoByteCharacter) {
  // 0x81 0x20 is one character, so the first real blank is at index 2, not 1.
  const char text[] = "\x81\x20\x20\x78";
  EXPECT_EQ(text + 2, FindChar(text, 0x20));
  EXPECT_EQ(text + 3, FindChar(text, 'x'));
  EXPECT_EQ(nullptr, FindChar(text, 'y'));
  EXPECT_EQ(nullptr, FindChar("", 'y'));
}

TEST(FindCharTest, ReturnsAPointerIntoAWritableText) {
  char text[] = "host:80";
  char* colon = FindChar(text, ':');
  ASSERT_EQ(text + 4, colon);
  *colon = '\0';
  EXPECT_STREQ("host", text);
}

TEST(FindLastCharTest, FindsTheLastSingleByteOccurrence) {
  const char path[] = "a/b/c";
  EXPECT_EQ(path + 3, FindLastChar(path, '/'));
  EXPECT_EQ(nullptr, FindLastChar("abc", '/'));
  // 0x83 0x5C is one character whose second byte has the value of a backslash.
  const char name[] = "dir\\\x83\x5C";
  EXPECT_EQ(name + 3, FindLastChar(name, '\\'));
  EXPECT_EQ(nullptr, FindLastChar("\x83\x5C", '\\'));
}

TEST(GetFileKindTest, FolderFileAndMissingName) {
  TempDir dir;
  std::ofstream(dir / "file.txt") << "x";
  // 0 is a folder, 1 a file, and -1 a name that leads to nothing, even when its parent folder is
  // missing.
  EXPECT_EQ(0, GetFileKind("/"));
  EXPECT_EQ(0, GetFileKind(dir.path().c_str()));
  EXPECT_EQ(1, GetFileKind((dir / "file.txt").c_str()));
  EXPECT_EQ(-1, GetFileKind((dir / "missing.txt").c_str()));
  EXPECT_EQ(-1, GetFileKind((dir / "missing/file.txt").c_str()));
}

}  // namespace
