/*
 * Checks how NextLine and CutLine take complete lines out of a YCStr that may fill piece by piece.
 * The caller keeps the position between calls; it moves past each line cut and stays put when no
 * line is complete. CutLine also holds the line's text to a limit and tells a cut line, an
 * incomplete one and one too long apart.
 */
#include "net/next_line.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

struct LineCase {
  const char* name;
  std::string content;
  int32_t start;
  std::vector<std::string> lines;  // the complete lines NextLine cuts, in order
  int32_t endPosition;             // the position after the last of them
  int32_t endLength;               // the buffer's length then
};

class NextLineCases : public testing::TestWithParam<LineCase> {};

TEST_P(NextLineCases, CutsTheCompleteLines) {
  const LineCase& c = GetParam();
  YCStr buffer;
  buffer.Add(c.content.data(), static_cast<int32_t>(c.content.size()));
  int32_t position = c.start;
  for (const std::string& expected : c.lines) {
    const char* line = NextLine(buffer, &position);
    ASSERT_NE(line, nullptr) << expected;
    EXPECT_EQ(std::string(line), expected);
  }
  EXPECT_EQ(NextLine(buffer, &position), nullptr);
  EXPECT_EQ(position, c.endPosition);
  EXPECT_EQ(buffer.GetLength(), c.endLength);
}

// In the first row "one" ends at 5 and "two" at 9, leaving "thr" in a buffer of 12. When a cut
// line uses up the content, position and length both go back to 0; a call that cuts nothing resets
// neither, as the last row shows with 5 and 5.
INSTANTIATE_TEST_SUITE_P(
    Lines, NextLineCases,
    testing::Values(LineCase{"CrLfAndLf", "one\r\ntwo\nthr", 0, {"one", "two"}, 9, 12},
                    LineCase{"LoneCrIsText", "a\rb\r\n", 0, {"a\rb"}, 0, 0},
                    LineCase{"CrAtTheEndWaits", "abc\r", 0, {}, 0, 4},
                    LineCase{"EmptyLines", "\r\n\n", 0, {"", ""}, 0, 0},
                    LineCase{"FromAPosition", "skip\nkeep\r\nrest", 5, {"keep"}, 11, 15},
                    LineCase{"LastLineResetsBoth", "x\ny\n", 0, {"x", "y"}, 0, 0},
                    LineCase{"NothingAfterThePosition", "done\n", 5, {}, 5, 5}),
    [](const testing::TestParamInfo<LineCase>& p) { return p.param.name; });

// The first call must leave the CR in place, as its LF may still come. Once it does, the line end
// spans indexes 3 and 4, and the position lands on "def" at 5.
TEST(NextLine, LfArrivingAfterALoneCrEndsTheLineWithoutTheCr) {
  YCStr buffer;
  int32_t position = 0;
  buffer.Add("abc\r", 4);
  EXPECT_EQ(NextLine(buffer, &position), nullptr);
  buffer.Add("\ndef", 4);
  const char* line = NextLine(buffer, &position);
  ASSERT_NE(line, nullptr);
  EXPECT_STREQ(line, "abc");
  EXPECT_EQ(position, 5);
}

}  // namespace

struct LimitCase {
  const char* name;
  std::string content;
  // Counts the line's text without its CR LF or LF.
  int32_t limit;
  LineCut result;
  std::string line;  // the line cut, for kLine
};

class CutLineCases : public testing::TestWithParam<LimitCase> {};

TEST_P(CutLineCases, HoldsEveryLineToTheLimit) {
  const LimitCase& c = GetParam();
  YCStr buffer;
  buffer.Add(c.content.data(), static_cast<int32_t>(c.content.size()));
  int32_t position = 0;
  char* line = nullptr;
  EXPECT_EQ(CutLine(buffer, &position, c.limit, &line), c.result);
  if (c.result == LineCut::kLine) {
    ASSERT_NE(line, nullptr);
    EXPECT_EQ(std::string(line), c.line);
  } else {
    EXPECT_EQ(line, nullptr);
    EXPECT_EQ(position, 0) << "nothing is consumed";
    EXPECT_EQ(buffer.GetLength(), static_cast<int32_t>(c.content.size()));
  }
}

// With a limit of 4, "abcd\r" waits because the CR may belong to the line end, but "abcd\re" is
// too long, since the CR has turned out to be a fifth character of text. "abcde" is refused
// without waiting for an end, so a line that never ends is caught early.
INSTANTIATE_TEST_SUITE_P(
    Limits, CutLineCases,
    testing::Values(LimitCase{"AtTheLimitWithCrLf", "abcd\r\n", 4, LineCut::kLine, "abcd"},
                    LimitCase{"AtTheLimitWithLf", "abcd\n", 4, LineCut::kLine, "abcd"},
                    LimitCase{"AtTheLimitItsCrWaits", "abcd\r", 4, LineCut::kIncomplete, ""},
                    LimitCase{"UnderTheLimitWaits", "abc", 4, LineCut::kIncomplete, ""},
                    LimitCase{"AtTheLimitWaits", "abcd", 4, LineCut::kIncomplete, ""},
                    LimitCase{"OneMoreWithItsEnd", "abcde\r\n", 4, LineCut::kTooLong, ""},
                    LimitCase{"OneMoreWithoutAnEnd", "abcde", 4, LineCut::kTooLong, ""},
                    LimitCase{"ALoneCrCountsAsText", "abc\rd\n", 4, LineCut::kTooLong, ""},
                    LimitCase{"ALoneCrBeforeTheEndOfTheLimit", "ab\rd\r\n", 4, LineCut::kLine, "ab\rd"},
                    LimitCase{"CrAtTheLimitThenText", "abcd\re", 4, LineCut::kTooLong, ""}),
    [](const testing::TestParamInfo<LimitCase>& p) { return p.param.name; });
