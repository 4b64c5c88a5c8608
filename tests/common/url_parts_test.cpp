/*
 * Checks how a URL without its scheme is split into login, host, port, seconds and path, and how
 * percent escapes become bytes. Two tables drive parameterised tests, each row copied into a
 * std::string before the call and compared with its expected parts afterwards. Plain tests add
 * overlong parts and the length of a login.
 */
#include "common/url_parts.h"

#include <gtest/gtest.h>

#include <string>

namespace {

struct SplitCase {
  const char* url;
  const char* refusal;  // null when the split succeeds
  const char* login;
  const char* host;
  int32_t port;
  int32_t seconds;
  const char* path;
};

// GoogleTest finds this overload by argument-dependent lookup and shows the URL for a failed row
// instead of the struct's raw bytes.
void PrintTo(const SplitCase& c, std::ostream* out) { *out << c.url; }

class UrlSplits : public testing::TestWithParam<SplitCase> {};

TEST_P(UrlSplits, GiveTheirParts) {
  const SplitCase& c = GetParam();
  std::string text = c.url;
  UrlParts parts;
  // 21 and 120 are the defaults for port and seconds: "host" yields both, while "host:2121:30/x"
  // replaces both.
  const char* refusal = SplitUrl(text.data(), 21, 120, &parts);
  if (c.refusal != nullptr) {
    ASSERT_NE(refusal, nullptr);
    EXPECT_STREQ(refusal, c.refusal);
    // Refusal rows leave out their remaining members, which are then null or 0; going on would
    // read c.path through a null pointer.
    return;
  }
  ASSERT_EQ(refusal, nullptr) << refusal;
  EXPECT_STREQ(parts.login, c.login);
  EXPECT_STREQ(parts.host, c.host);
  EXPECT_EQ(parts.port, c.port);
  EXPECT_EQ(parts.seconds, c.seconds);
  EXPECT_STREQ(parts.path, c.path);
  EXPECT_EQ(parts.hasPath, c.path[0] == '/');
}

// The last "@" before the first slash ends the login, so "u:p@ss@host" has the login "u:p@ss".
// 4294967317 is 2^32 + 21 and would pass as port 21 if it wrapped in 32 bits.
INSTANTIATE_TEST_SUITE_P(
    Urls, UrlSplits,
    testing::Values(SplitCase{"host/pub/a.txt", nullptr, "", "host", 21, 120, "/pub/a.txt"},
                    SplitCase{"host", nullptr, "", "host", 21, 120, ""},
                    SplitCase{"host:2121:30/x", nullptr, "", "host", 2121, 30, "/x"},
                    SplitCase{"host:/x", nullptr, "", "host", 21, 120, "/x"},
                    SplitCase{"u:p@host/x", nullptr, "u:p", "host", 21, 120, "/x"},
                    SplitCase{"u:p@ss@host:99/x", nullptr, "u:p@ss", "host", 99, 120, "/x"},
                    SplitCase{"h1/pub/a@h2:2121/file.txt", nullptr, "", "h1", 21, 120, "/pub/a@h2:2121/file.txt"},
                    SplitCase{"host/a.html#part/more", nullptr, "", "host", 21, 120, "/a.html"},
                    SplitCase{"host#frag", nullptr, "", "host", 21, 120, ""},
                    // 0x40 after a lead byte is the second byte of a character, no "@".
                    SplitCase{"\x82\x40host/x", nullptr, "", "\x82\x40host", 21, 120, "/x"},
                    SplitCase{"host:65535/x", nullptr, "", "host", 65535, 120, "/x"},
                    SplitCase{"host:65536/x", "bad port"}, SplitCase{"host:0/x", "bad port"},
                    SplitCase{"host:-21/x", "bad port"}, SplitCase{"host:21x/x", "bad port"},
                    SplitCase{"host:4294967317/x", "bad port"}));

TEST(UrlSplit, OverlongPartsAreRefused) {
  std::string login = std::string(300, 'u') + "@host/x";
  UrlParts parts;
  EXPECT_STREQ(SplitUrl(login.data(), 21, 1, &parts), "login too long");
  std::string host = std::string(600, 'h') + "/x";
  EXPECT_STREQ(SplitUrl(host.data(), 21, 1, &parts), "host name too long");
}

TEST(UrlSplit, LoginLengthFollowsTheSameRule) {
  // The first "@" of the password is counted in "u:p@ss"; -1 means no login, 0 an empty one.
  EXPECT_EQ(LoginLength("u:p@ss@host/x@y"), 6);
  EXPECT_EQ(LoginLength("host/pub/a@b"), -1);
  EXPECT_EQ(LoginLength("@host/"), 0);
}

struct DecodeCase {
  const char* text;
  bool decoded;
  const char* result;
};

class PercentEscapes : public testing::TestWithParam<DecodeCase> {};

TEST_P(PercentEscapes, StandForTheirBytes) {
  std::string text = GetParam().text;
  // The text is decoded in place and the string's size does not follow, so the result is compared
  // as a C string.
  EXPECT_EQ(DecodePercent(text.data()), GetParam().decoded) << GetParam().text;
  EXPECT_STREQ(text.c_str(), GetParam().result);
}

// One pass only: "%2541" becomes "%41", not "A". Incomplete escapes stay as they are, and an
// escaped CR, LF or zero byte refuses the text unchanged.
INSTANTIATE_TEST_SUITE_P(Paths, PercentEscapes,
                         testing::Values(DecodeCase{"pub/c%20d.txt", true, "pub/c d.txt"},
                                         DecodeCase{"%41%62%2a", true, "Ab*"}, DecodeCase{"100%", true, "100%"},
                                         DecodeCase{"%zz%4", true, "%zz%4"}, DecodeCase{"%2541", true, "%41"},
                                         DecodeCase{"%%41", true, "%A"}, DecodeCase{"a%0Db", false, "a%0Db"},
                                         DecodeCase{"a%0a", false, "a%0a"}, DecodeCase{"a%00", false, "a%00"}));

}  // namespace
