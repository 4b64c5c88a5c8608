/*
 * Feeds IsSafeFileComponent a table of names, each with the expected verdict, and separately a
 * null pointer. A good name is one single path component that stays an ordinary file on Windows.
 */
#include "common/safe_file_name.h"

#include <gtest/gtest.h>

#include <string>

namespace {

struct NameCase {
  const char* name;
  bool safe;
};

class SafeFileComponentTest : public ::testing::TestWithParam<NameCase> {};

TEST_P(SafeFileComponentTest, JudgesTheName) {
  EXPECT_EQ(GetParam().safe, IsSafeFileComponent(GetParam().name)) << "name: " << GetParam().name;
}

// Device names are matched whole, in either case, and on the part before the first dot:
// "aux.tar.gz" is refused as AUX, while "CONSOLE.txt" and "con-x" are different words. The
// numbered ones here show the range: COM1 and LPT9 are refused, COM0 and LPT10 pass. A final dot
// or blank is refused because Windows drops it, so that the file would get another name.
INSTANTIATE_TEST_SUITE_P(
    Names, SafeFileComponentTest,
    ::testing::Values(
        NameCase{"index.html", true}, NameCase{"a%20b.html", true}, NameCase{"a.cgi", true},
        NameCase{"...x", true}, NameCase{".profile", true}, NameCase{"CONSOLE.txt", true},
        NameCase{"COM0", true}, NameCase{"LPT10.txt", true}, NameCase{"con-x", true},
        // 0x95 0x5C is one character whose second byte is the backslash's value.
        NameCase{"\x95\x5C.txt", true}, NameCase{"\xB1\xB2.txt", true},
        NameCase{"", false}, NameCase{".", false}, NameCase{"..", false},
        NameCase{"a/b", false}, NameCase{"..\\..\\x", false}, NameCase{"a\\b", false},
        NameCase{"c:x", false}, NameCase{"file.txt:stream", false},
        NameCase{"a\rb", false}, NameCase{"a\nb", false}, NameCase{"a\tb", false}, NameCase{"a\x7F", false},
        NameCase{"\x1B[2J", false},
        // A lead byte before a byte that cannot end its character leaves that byte as it is.
        NameCase{"\x81/x", false}, NameCase{"\x81\r", false}, NameCase{"x\x81", true},
        NameCase{"CON", false}, NameCase{"con", false}, NameCase{"Nul.txt", false}, NameCase{"aux.tar.gz", false},
        NameCase{"PRN.", false}, NameCase{"com1", false}, NameCase{"LPT9.log", false},
        NameCase{"name.", false}, NameCase{"name ", false}));

// Null must give false without being read as a text.
TEST(SafeFileComponent, NullIsNoName) { EXPECT_FALSE(IsSafeFileComponent(nullptr)); }

}  // namespace
