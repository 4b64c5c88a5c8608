#include "http/encoders.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>

namespace {

std::string Encode(const std::string& input) {
  char buffer[512];
  EXPECT_EQ(0, Base64Encode(static_cast<int32_t>(input.size()), input.data(), buffer, sizeof buffer));
  return buffer;
}

TEST(Base64EncodeTest, Rfc4648Vectors) {
  const char* const vectors[][2] = {{"", ""},         {"f", "Zg=="},         {"fo", "Zm8="},
                                    {"foo", "Zm9v"},  {"foob", "Zm9vYg=="},  {"fooba", "Zm9vYmE="},
                                    {"foobar", "Zm9vYmFy"}, {"user:pass", "dXNlcjpwYXNz"}};
  for (const auto& v : vectors) EXPECT_EQ(v[1], Encode(v[0])) << v[0];
  EXPECT_EQ("/+8A", Encode(std::string("\xFF\xEF\x00", 3))) << "bytes above 0x7F and NUL are data";
}

TEST(Base64EncodeTest, FitsUpTo381BytesIn512) {
  char buffer[512];
  std::string fits(381, 'a');
  ASSERT_EQ(0, Base64Encode(381, fits.data(), buffer, sizeof buffer));
  EXPECT_EQ(508u, std::strlen(buffer));

  std::memset(buffer, 'Z', sizeof buffer);
  std::string tooLong(382, 'a');
  EXPECT_EQ(-1, Base64Encode(382, tooLong.data(), buffer, sizeof buffer));
  EXPECT_EQ('Z', buffer[0]) << "a refused encoding leaves the buffer untouched";
  EXPECT_EQ('Z', buffer[511]);
}

TEST(Base64EncodeTest, ExactSizeAndEmptyInput) {
  char buffer[9];
  EXPECT_EQ(0, Base64Encode(6, "foobar", buffer, 9));
  EXPECT_STREQ("Zm9vYmFy", buffer);
  EXPECT_EQ(-1, Base64Encode(6, "foobar", buffer, 8));
  EXPECT_EQ(0, Base64Encode(-5, "x", buffer, 1));
  EXPECT_STREQ("", buffer);
  EXPECT_EQ(-1, Base64Encode(0, "", buffer, 0));
}

TEST(EscapeUrlTest, EscapesBlanksControlsAndTwoByteCharacters) {
  const char* const cases[][2] = {
      {"host/a b.html", "host/a%20b.html"},
      {"host/a\tb", "host/a%09b"},
      {"host/\x83\x65.html", "host/%83%65.html"},
      {"host/\xB1", "host/\xB1"},
      {"host/a%20b?q=1#f\"<>", "host/a%20b?q=1#f\"<>"},
      {"host/\x81\x20", "host/%81%20"},
      {"host/\x7F\x01", "host/\x7F%01"},
      {"", ""},
  };
  for (const auto& c : cases) {
    char output[64];
    EscapeUrl(c[0], output);
    EXPECT_STREQ(c[1], output) << c[0];
  }
}

TEST(EscapeUrlTest, ALeadByteAtTheEndIsEscapedAlone) {
  char output[16];
  std::memset(output, 'Z', sizeof output);
  EscapeUrl("a\x83", output);
  EXPECT_STREQ("a%83", output);
}

TEST(EscapeUrlTest, BoundedFormRefusesWhatDoesNotFit) {
  char output[8];
  EXPECT_TRUE(EscapeUrl("a bcd", output, 8));  // "a%20bcd" is 7 bytes and the NUL
  EXPECT_STREQ("a%20bcd", output);
  EXPECT_FALSE(EscapeUrl("a bcde", output, 8));
  EXPECT_STREQ("", output);
  EXPECT_FALSE(EscapeUrl("x", output, 0));
}

TEST(SplitHostPortTest, Cases) {
  struct Case {
    const char* text;
    const char* host;
    int32_t port;
    int32_t seconds;
  };
  const Case cases[] = {
      {"host:81:30", "host", 81, 30},
      {"host:81", "host", 81, 120},
      {"host", "host", 80, 120},
      {"host:", "host", 0, 120},
      {"host::15", "host", 0, 15},
      {"127.0.0.1:8080", "127.0.0.1", 8080, 120},
      {"\x83\x3A:99", "\x83\x3A", 99, 120},  // 0x3A as a second byte is no colon
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    char text[64];
    std::strcpy(text, c.text);
    int32_t port = 80;
    int32_t seconds = 120;
    SplitHostPort(text, &port, &seconds);
    EXPECT_STREQ(c.host, text);
    EXPECT_EQ(c.port, port);
    EXPECT_EQ(c.seconds, seconds);
  }
}

}  // namespace
