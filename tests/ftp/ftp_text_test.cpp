// The text rules of the FTP client: joining reply lines, PASV numbers, listing names, patterns and
// the local names a listing may give.
#include "common/safe_file_name.h"
#include "ftp/ftp_listing.h"
#include "ftp/ftp_reply.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

// Table-driven tests hand fixed texts to the FTP client's parsing functions and compare the
// results; they open no socket or file themselves. Each parameterized suite has a row struct, an
// empty fixture and one test body, and its instantiation supplies the rows. State passes between
// calls only in the reply tests: the code left by one line goes into the next call, and one buffer
// collects several appended lines.
struct ReplyCase {
  const char* name;
  std::vector<std::string> lines;  // the lines the server sends
  size_t linesTaken;               // how many of them belong to the reply
  int32_t code;                    // the reply's code afterwards
};

class ReplyLines : public testing::TestWithParam<ReplyCase> {};

TEST_P(ReplyLines, EndWhereTheReplyEnds) {
  const ReplyCase& c = GetParam();
  int32_t code = 331;  // left over from an earlier reply
  size_t taken = 0;
  bool goesOn = true;
  // The size check keeps the index inside the row when a reply asks for more lines than there are.
  // In a row with a spare line, such as "500 next", taken must stop at 1 of 2.
  while (goesOn && taken < c.lines.size()) {
    // Line numbers start at 1, and code is both input and output: later lines are judged against
    // the code the first one set.
    goesOn = TakeReplyLine(c.lines[taken].c_str(), static_cast<int>(taken) + 1, false, &code);
    ++taken;
  }
  EXPECT_EQ(taken, c.linesTaken);
  EXPECT_EQ(code, c.code);
}

// In FourLineGreeting "220-" opens the reply, the two free texts carry no code, and "220 ready"
// ends it, so 4 of 5 lines are taken. "200 inner too" has the closing form but not the opening
// code 230, so it ends nothing. A bare "150" does end a reply, while 600 and 099 neither end it
// nor replace 226.
INSTANTIATE_TEST_SUITE_P(
    Replies, ReplyLines,
    testing::Values(
        ReplyCase{"OneLine", {"200 ok", "500 next"}, 1, 200},
        ReplyCase{"FourLineGreeting", {"220-Welcome", "free text", "more text", "220 ready", "331 next"}, 4, 220},
        ReplyCase{"InnerOtherCodes", {"230-Hello", "200-inner", "200 inner too", "230 done", "x"}, 4, 230},
        ReplyCase{"SameCodeWithHyphenGoesOn", {"211-a", "211-b", "211 end"}, 3, 211},
        ReplyCase{"ShortLinesCarryOn", {"150-x", "15", "", "150"}, 4, 150},
        // A first line without a code keeps the earlier code, and the reply runs to a line with it.
        ReplyCase{"NoCodeKeepsEarlierCode", {"hello", "200 other", "331 end"}, 3, 331},
        ReplyCase{"CodeOutOfRangeCarriesOn", {"226-a", "600 far", "099 low", "226 end"}, 4, 226}),
    [](const testing::TestParamInfo<ReplyCase>& param) { return std::string(param.param.name); });

// The true flag overrides the text: "220-" would otherwise ask for another line. The parameterized
// suite registers as Replies/ReplyLines, so these plain tests can share its name without sharing
// its fixture.
TEST(ReplyLines, AfterCloseOrTimeOutEveryLineIs421AndLast) {
  int32_t code = 0;
  EXPECT_FALSE(TakeReplyLine("220-more to come", 1, true, &code));
  EXPECT_EQ(code, 421);
  EXPECT_EQ(ReplyClass(code), 4);
}

// The number is read from the front of the line: a leading blank and a sign are accepted, reading
// stops at the first other character, and no digits give 0. The class is the hundreds digit, with
// 0 for codes outside the valid range, as 99 and 600 show.
TEST(ReplyLines, CodesAndClasses) {
  EXPECT_EQ(ReplyLineCode("226 done"), 226);
  EXPECT_EQ(ReplyLineCode(" 42x"), 42);
  EXPECT_EQ(ReplyLineCode("-12"), -12);
  EXPECT_EQ(ReplyLineCode("abc"), 0);
  EXPECT_EQ(ReplyLineCode("22"), 22);
  EXPECT_EQ(ReplyClass(599), 5);
  EXPECT_EQ(ReplyClass(99), 0);
  EXPECT_EQ(ReplyClass(600), 0);
}

TEST(ReplyText, KeepsWhatFitsAndLaterShorterLines) {
  char resp[1024] = "";
  std::string first(600, 'a'), second(600, 'b');
  AddReplyText(resp, sizeof resp, first.c_str());
  // The first line takes 602 bytes with its CR LF. The second would need 602 + 602 + 1 = 1205 of
  // 1024, so it is dropped whole rather than cut, and the short line after it still fits.
  AddReplyText(resp, sizeof resp, second.c_str());
  AddReplyText(resp, sizeof resp, "226 end");
  EXPECT_EQ(std::string(resp), first + "\r\n226 end\r\n");
  // Exactly at the bound: text, CR LF and NUL fill the buffer, one more byte would not.
  char small[10] = "";
  // Eight characters need 8 + 2 + 1 = 11 bytes and leave the buffer untouched; seven need exactly
  // 10.
  AddReplyText(small, sizeof small, "12345678");
  EXPECT_STREQ(small, "");
  AddReplyText(small, sizeof small, "1234567");
  EXPECT_STREQ(small, "1234567\r\n");
}

// The numbers are compared only when parsed is true, so rows that must fail leave them empty.
struct PasvCase {
  const char* text;
  bool parsed;
  int numbers[6];
};

class PasvReplies : public testing::TestWithParam<PasvCase> {};

TEST_P(PasvReplies, GiveSixByteNumbers) {
  const PasvCase& c = GetParam();
  int numbers[6] = {};
  // A wrong verdict stops the test here, before numbers that may never have been filled are
  // compared.
  ASSERT_EQ(ParsePasvNumbers(c.text, numbers), c.parsed) << c.text;
  if (c.parsed) {
    for (int i = 0; i < 6; ++i) EXPECT_EQ(numbers[i], c.numbers[i]) << c.text << " number " << i;
  }
}

// Blanks after commas are accepted, but the parentheses are required. Values over 255 must fail
// instead of wrapping, even when they overflow an int, and so must an empty or negative field.
INSTANTIATE_TEST_SUITE_P(Replies, PasvReplies,
                         testing::Values(PasvCase{"227 Entering Passive Mode (10,0,0,1,4,1).\r\n", true, {10, 0, 0, 1, 4, 1}},
                                         PasvCase{"227 =(127, 0, 0, 1, 255,0)", true, {127, 0, 0, 1, 255, 0}},
                                         PasvCase{"227 (1,2,3,4,5)", false, {}},
                                         PasvCase{"227 Entering Passive Mode 1,2,3,4,5,6", false, {}},
                                         PasvCase{"227 (1,2,3,4,5,256)", false, {}},
                                         PasvCase{"227 (1,2,3,4,5,99999999999999999999)", false, {}},
                                         PasvCase{"227 (1,2,,3,4,5,6)", false, {}},
                                         PasvCase{"227 (-1,2,3,4,5,6)", false, {}}));

struct ListingCase {
  const char* line;
  const char* name;
};

class ListingLines : public testing::TestWithParam<ListingCase> {};

TEST_P(ListingLines, NameFollowsTheFixedFields) {
  // ListingName is given a mutable char pointer, so the row's literal is copied first; the copy
  // also outlives the comparison.
  std::string line = GetParam().line;
  EXPECT_STREQ(ListingName(line.data()), GetParam().name);
}

// The first date ends the fixed fields, so a second one, as in "Jan 1 00:00 dated name", belongs
// to the name. Lines that lack the fields fall back to the text after the last blank, or after a
// tab when there is no blank: "12 Dec 25 06:04 not long enough" gives "enough".
INSTANTIATE_TEST_SUITE_P(
    Lines, ListingLines,
    testing::Values(ListingCase{"-rw-r--r--    1 ftp  ftp   19 Dec 25 06:04 a.txt\r\n", "a.txt"},
                    ListingCase{"-rw-r--r--    1 ftp  ftp   20 Dec 25 06:04 with blank.txt", "with blank.txt"},
                    ListingCase{"-rw-r--r--    1 ftp  ftp   20 Jan  2  2020 two  blanks", "two  blanks"},
                    ListingCase{"-rw-r--r--    1 1000   20 Dec 25  6:04 no group here", "no group here"},
                    ListingCase{"-rw-r--r--    1 ftp  ftp   20 Dec 25 06:04 Jan 1 00:00 dated name",
                                "Jan 1 00:00 dated name"},
                    ListingCase{"01-01-20  10:00AM                  12 dated.txt \t ", "dated.txt"},
                    ListingCase{"01-01-2020  10:00PM       <DIR>          a folder", "a folder"},
                    ListingCase{"01-01-20  10:00AM   12 dos name.txt", "dos name.txt"},
                    ListingCase{"12 Dec 25 06:04 not long enough", "enough"},
                    ListingCase{"-rw-r--r-- 1 u g 5 Jan 1\tname.tab", "1\tname.tab"},
                    ListingCase{"single\tname", "name"}, ListingCase{"plain", "plain"},
                    ListingCase{"a \n", ""}, ListingCase{"ab", "ab"}, ListingCase{"x\r\n", "x\r"}));

struct MatchCase {
  const char* pattern;
  const char* name;
  int match;
};

class Patterns : public testing::TestWithParam<MatchCase> {};

TEST_P(Patterns, MatchAsTheFirstStarSays) {
  const MatchCase& c = GetParam();
  EXPECT_EQ(MatchName(c.pattern, c.name), c.match) << c.pattern << " ~ " << c.name;
}

// Only the first star is a wildcard: "*a*" matches "xa*" but not "xab", and a question mark stands
// for itself. The parts around the star may not overlap, so "ab*bc" needs at least four characters
// and "abc" fails. The names "d" to "data" are shorter than the fixed parts of "data*.csv" and
// must fail too.
INSTANTIATE_TEST_SUITE_P(
    Names, Patterns,
    testing::Values(MatchCase{"*", "anything", 1}, MatchCase{"*", "", 1}, MatchCase{"*.txt", "a.txt", 1},
                    MatchCase{"*.txt", "a.TXT", 0}, MatchCase{"*.txt", "txt", 0}, MatchCase{"a*", "abc", 1},
                    MatchCase{"a*c", "abc", 1}, MatchCase{"a*c", "abd", 0}, MatchCase{"ab*bc", "abc", 0},
                    MatchCase{"*a*", "xa*", 1}, MatchCase{"*a*", "xab", 0}, MatchCase{"a?c", "abc", 0},
                    MatchCase{"abc", "abcdef", 0}, MatchCase{"abcdef", "abc", 0}, MatchCase{"abc", "abd", 0},
                    MatchCase{"abc", "abc", 1}, MatchCase{"b*", "abc", 0}, MatchCase{"data*.csv", "d", 0},
                    MatchCase{"data*.csv", "da", 0}, MatchCase{"data*.csv", "dat", 0},
                    MatchCase{"data*.csv", "data", 0}, MatchCase{"data*.csv", "data.csv", 1},
                    MatchCase{"data*.csv", "data-1.csv", 1}, MatchCase{"data*", "data", 1},
                    MatchCase{"data*", "dat", 0}, MatchCase{"a*c", "a", 0}));

struct NameCase {
  const char* name;
  bool safe;
};

class LocalNames : public testing::TestWithParam<NameCase> {};

TEST_P(LocalNames, StayInTheirDirectory) {
  EXPECT_EQ(IsSafeFileComponent(GetParam().name), GetParam().safe) << GetParam().name;
}

// Device names are refused in either case and with an extension, but "com0" and "COMPANY.txt" only
// resemble them. Trailing dots and blanks are refused because Win32 strips them, which would make
// the name refer to another file. A leading dot is fine.
INSTANTIATE_TEST_SUITE_P(
    Names, LocalNames,
    testing::Values(NameCase{"a.txt", true}, NameCase{"with blank.txt", true}, NameCase{"COMPANY.txt", true},
                    NameCase{"con", false}, NameCase{"Nul.txt", false}, NameCase{"com7.log", false},
                    NameCase{"lpt1", false}, NameCase{"com0", true}, NameCase{"", false}, NameCase{".", false},
                    NameCase{"..", false}, NameCase{"...", false}, NameCase{"a/b.txt", false},
                    NameCase{"a\\b.txt", false}, NameCase{"c:x", false}, NameCase{"tab\tname", false},
                    NameCase{"cr\rname", false}, NameCase{"trailing ", false}, NameCase{"trailing.", false},
                    NameCase{".hidden", true}));

}  // namespace
