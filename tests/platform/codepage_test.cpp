/*
 * Checks the layer's code page conversions and its UTF-16 detector, call by call and exhaustively
 * for code page 932. Tests of converted text go through Decode and Encode, which wrap the cp
 * adapters in fixed buffers; tests of counts, last errors and buffer ends call the adapters
 * directly. The Cp932Table tests take their expectations from one table, loaded on first use from
 * a dump that must already exist, and each asserts a known entry first. The detector tests build
 * raw bytes with Utf16Le and Utf16Be, name the wanted tests in a mask and read back the bits that
 * passed.
 */
#include "platform/win.h"

#include <gtest/gtest.h>

#include "../support/peer_state.h"
#include "../support/wine.h"

#include <algorithm>
#include <cstddef>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

namespace {

// The tests hold UTF-16 as char16_t; the system's WCHAR is a 16-bit unit too (wchar_t on Windows).
namespace cp {
// The cast changes only the pointer's type. Input is still counted in bytes and room in 16-bit
// units, and the result and last error come through unchanged.
int MultiByteToWideChar(UINT codePage, DWORD flags, LPCSTR bytes, int count, char16_t* units, int room) {
  return win::MultiByteToWideChar(codePage, flags, bytes, count, reinterpret_cast<LPWSTR>(units), room);
}
int WideCharToMultiByte(UINT codePage, DWORD flags, const char16_t* units, int count, LPSTR bytes, int room,
                        LPCSTR defaultChar, BOOL* usedDefault) {
  return win::WideCharToMultiByte(codePage, flags, reinterpret_cast<LPCWSTR>(units), count, bytes, room,
                                  defaultChar, usedDefault);
}
}  // namespace cp

constexpr char16_t kDefaultUnicode = 0x30FB;  // what code page 932 makes of invalid bytes

// Passes an explicit length, so embedded NULs are converted and no terminator is added. There is
// room for 16 units; a failed call returns 0 and so reads as an empty string, which means a longer
// test text needs a larger buffer here.
std::u16string Decode(const std::string& bytes, UINT codePage = CP_ACP) {
  char16_t out[16] = {};
  int n = cp::MultiByteToWideChar(codePage, 0, bytes.data(), static_cast<int>(bytes.size()), out, 16);
  return std::u16string(out, static_cast<size_t>(n > 0 ? n : 0));
}

// The counterpart of Decode, with room for 64 bytes. The two default-character arguments stay null
// unless a test passes them, which the CP_UTF8 calls depend on, since that code page refuses both.
std::string Encode(const std::u16string& text, UINT codePage = CP_ACP, BOOL* usedDefault = nullptr,
                   const char* defaultChar = nullptr, DWORD flags = 0) {
  char out[64] = {};
  int n = cp::WideCharToMultiByte(codePage, flags, text.data(), static_cast<int>(text.size()), out, 64,
                                   defaultChar, usedDefault);
  return std::string(out, static_cast<size_t>(n > 0 ? n : 0));
}

// Python's cp932 codec, dumped once: every single byte, every pair led by a byte that is no
// character alone, every BMP unit that is not a surrogate. -1 marks what the codec rejects.
struct Oracle {
  // Indexed by the byte, holding its UTF-16 unit. An entry left at -1 is what the table tests
  // treat as a lead byte.
  std::vector<int> single = std::vector<int>(256, -1);
  // Indexed by lead << 8 | trail, holding the unit: the bytes 0x88 0x9F are entry 0x889F, which
  // holds 0x4E9C.
  std::vector<int> pair = std::vector<int>(256 * 256, -1);
  // Indexed by the UTF-16 unit, holding its code: below 0x100 a single byte, otherwise the lead
  // byte in the high half and the trail byte in the low half.
  std::vector<int> encoded = std::vector<int>(65536, -1);
};

// tests/peers/cp932_oracle_peer.py writes the dump before the tests start, so that the Windows
// build under Wine reads the same host Python's codec.
const Oracle& PythonOracle() {
  // The static is filled by the first caller and shared by the later ones, so the dump is parsed
  // once per process.
  static const Oracle oracle = [] {
    Oracle o;
    const char* state = std::getenv("TARVEL_PEERS_STATE");
    std::string dump = PeerValue("cp932_oracle", "DUMP");
    // Without a dump the tables stay at -1 throughout. The ASSERT at the head of each table test
    // turns that into one clear message instead of thousands of mismatches.
    if (state == nullptr || dump.empty()) return o;
    std::ifstream in(std::string(state) + "/" + dump);
    char kind;
    int key, value;
    // A record is a kind letter and two decimal numbers separated by blanks; reading ends at the
    // first record that does not parse. Keys index the vectors unchecked, so the writer must keep
    // them to 0-255 for S and 0-65535 for P and E.
    while (in >> kind >> key >> value) {
      if (kind == 'S') o.single[key] = value;
      if (kind == 'P') o.pair[key] = value;
      if (kind == 'E') o.encoded[key] = value;
    }
    return o;
  }();
  return oracle;
}

// The range 0x40 to 0xFC without 0x7F leaves 188 values. A byte outside it cannot complete a pair,
// so CR (0x0D) is no trail, but the backslash (0x5C) is one.
bool IsTrail(int b) { return b >= 0x40 && b <= 0xFC && b != 0x7F; }

// What a lone byte reads as: its character, or for a lead byte the default character.
char16_t LoneByte(const Oracle& o, int b) {
  // A negative entry must be tested before the cast, because -1 as char16_t would become 0xFFFF.
  return o.single[b] >= 0 ? static_cast<char16_t>(o.single[b]) : kDefaultUnicode;
}

TEST(Cp932Table, EverySingleByteMatchesPython) {
  const Oracle& o = PythonOracle();
  ASSERT_EQ(o.single['A'], 'A') << "the Python oracle did not run";
  for (int b = 0; b < 256; ++b) {
    std::string input(1, static_cast<char>(b));
    EXPECT_EQ(Decode(input), std::u16string(1, LoneByte(o, b))) << "byte " << b;
  }
}

TEST(Cp932Table, EveryLeadAndTrailPairMatchesPython) {
  const Oracle& o = PythonOracle();
  ASSERT_EQ(o.pair[0x889F], 0x4E9C) << "the Python oracle did not run";
  int leads = 0;
  for (int lead = 0; lead < 256; ++lead) {
    // Bytes that are characters alone never start a pair, so only the rejected ones are tried as
    // leads.
    if (o.single[lead] >= 0) continue;
    ++leads;
    for (int trail = 0; trail < 256; ++trail) {
      std::string input{static_cast<char>(lead), static_cast<char>(trail)};
      std::u16string expected;
      int unit = o.pair[lead << 8 | trail];
      if (unit >= 0) {
        expected = std::u16string(1, static_cast<char16_t>(unit));
      } else if (IsTrail(trail)) {
        expected = std::u16string(1, kDefaultUnicode);  // a pair the code page leaves empty
      } else {
        continue;  // no trail byte: the next test
      }
      EXPECT_EQ(Decode(input), expected) << "pair " << std::hex << (lead << 8 | trail);
    }
  }
  // Keeps the loop from passing with too few leads: 0x81 to 0x9F gives 31 and 0xE0 to 0xFC gives
  // 29, together 60.
  EXPECT_EQ(leads, 60);
}

TEST(Cp932Table, ALeadByteBeforeAByteThatIsNoTrailStandsAlone) {
  SKIP_UNDER_WINE("Wine's code page 932 takes any byte after a lead byte as its trail, so a CR or an "
                  "ASCII letter after a stray lead byte is lost; the POSIX layer keeps it, as Python's codec does");
  const Oracle& o = PythonOracle();
  ASSERT_EQ(o.single['A'], 'A') << "the Python oracle did not run";
  for (int lead = 0; lead < 256; ++lead) {
    if (o.single[lead] >= 0) continue;
    for (int trail = 0; trail < 256; ++trail) {
      if (IsTrail(trail)) continue;
      std::string input{static_cast<char>(lead), static_cast<char>(trail)};
      // Both bytes must show in the result: 0x82 0x0D gives U+30FB and then U+000D, not one unit
      // for the two.
      EXPECT_EQ(Decode(input), (std::u16string{kDefaultUnicode, LoneByte(o, trail)}))
          << "pair " << std::hex << (lead << 8 | trail);
    }
  }
}

TEST(Cp932Table, EveryBmpUnitEncodesAsPythonDoes) {
  const Oracle& o = PythonOracle();
  ASSERT_EQ(o.encoded[0x4E9C], 0x889F) << "the Python oracle did not run";
  for (int u = 0; u < 65536; ++u) {
    // The dump has no entries for surrogates; SurrogatesHaveNoCode covers them.
    if (u >= 0xD800 && u <= 0xDFFF) continue;
    // Starts at TRUE so that a conversion that leaves the flag untouched fails for each unit that
    // has a code.
    BOOL used = TRUE;
    // Round trips only: Windows adds best-fit characters by default, which the POSIX layer does not.
    std::string got =
        Encode(std::u16string(1, static_cast<char16_t>(u)), CP_ACP, &used, nullptr, WC_NO_BEST_FIT_CHARS);
    int code = o.encoded[u];
    // Decodes the code again through the same tables. U+4E9C has 0x889F, which reads back as
    // U+4E9C and is kept. A unit whose code reads back as another one, as 0x8191 reads back as
    // U+FFE0 and not U+00A2, is expected to become the default character.
    int back = code < 0 ? -1 : code < 0x100 ? o.single[code] : o.pair[code];
    if (back != u) code = -1;  // a one-way mapping: no round trip
    // A two-byte code is split high half first, 0x889F into 0x88 0x9F. The text alone cannot tell
    // a real question mark from the default one, so the flag is compared as well.
    std::string expected = code < 0 ? std::string("?")
                           : code < 0x100
                               ? std::string(1, static_cast<char>(code))
                               : std::string{static_cast<char>(code >> 8), static_cast<char>(code & 0xFF)};
    EXPECT_EQ(got, expected) << "unit " << std::hex << u;
    EXPECT_EQ(used, code < 0 ? TRUE : FALSE) << "unit " << std::hex << u;
  }
}

// Several codes may read as one character, but encoding has to pick one of them. Changing the pick
// would alter the bytes of a text that is merely read and written again.
TEST(Cp932, DuplicatesEncodeToTheirCanonicalCode) {
  EXPECT_EQ(Decode("\x87\x90"), u"\u2252");  // NEC row 13
  EXPECT_EQ(Decode("\x81\xE0"), u"\u2252");
  EXPECT_EQ(Encode(u"\u2252"), "\x81\xE0");
  EXPECT_EQ(Decode("\xFA\x40"), u"\u2170");  // IBM extension
  EXPECT_EQ(Decode("\xEE\xEF"), u"\u2170");  // NEC-selected IBM extension
  EXPECT_EQ(Encode(u"\u2170"), "\xFA\x40");  // Windows prefers the IBM extension's code
  EXPECT_EQ(Decode("\x88\x9F"), u"\u4E9C");
}

TEST(Cp932, SurrogatesHaveNoCode) {
  // U+1F600 is two UTF-16 units, a high and a low surrogate, and yields two question marks. The
  // flag starts at FALSE so that the call itself has to set it.
  BOOL used = FALSE;
  EXPECT_EQ(Encode(u"a\U0001F600b", CP_ACP, &used), "a??b");  // one default for each unit, as on Windows
  EXPECT_TRUE(used);
  // The units are listed one by one because a string literal cannot hold a lone surrogate.
  EXPECT_EQ(Encode(std::u16string{u'a', 0xD800, u'b', 0xDC00}), "a?b?");
}

TEST(Cp932, BrokenPairsKeepTheFollowingText) {
  SKIP_UNDER_WINE("Wine's code page 932 takes the CR after a stray lead byte as its trail and drops it");
  // CR lies below the trail range, so the lead byte 0x82 becomes the default character by itself
  // and the line end stays whole.
  EXPECT_EQ(Decode("\x82\r\n"), u"\u30FB\r\n");
  EXPECT_EQ(Decode("ab\x82"), u"ab\u30FB");  // a lead byte at the end
  char16_t out[8] = {};
  // With -1 the input is 0x82 and its NUL. The NUL is no trail byte, so it is converted on its own
  // and the count is 2; taking it as a trail would lose the end of the string.
  EXPECT_EQ(cp::MultiByteToWideChar(CP_ACP, 0, "\x82", -1, out, 8), 2);  // the terminator survives
  EXPECT_EQ(std::u16string(out, 2), std::u16string(u"\u30FB\0", 2));
}

// The other tests rely on CP_ACP meaning 932. Here the number is passed explicitly, to show that
// it selects the same table.
TEST(CodePage, AnsiCodePageIs932) {
  EXPECT_EQ(win::GetACP(), 932u);
  EXPECT_EQ(Decode("\x93\xFA\x96\x7B", 932), u"日本");
  EXPECT_EQ(Encode(u"日本", 932), "\x93\xFA\x96\x7B");
}

TEST(CodePage, SizeQueriesCountWithoutWriting) {
  // The literal is split before the letter because a hex escape takes every hex digit that
  // follows, and "a" is one.
  const char* sjis = "\x93\xFA\x96\x7B" "a";
  // Two kanji, the letter and the terminator make 4 units; with the explicit length of 5 bytes the
  // terminator is not counted and 3 remain. In the other direction it is 2 + 2 + 1 + 1 = 6 bytes,
  // and 5 without the terminator.
  EXPECT_EQ(cp::MultiByteToWideChar(CP_ACP, 0, sjis, -1, nullptr, 0), 4);
  EXPECT_EQ(cp::MultiByteToWideChar(CP_ACP, 0, sjis, 5, nullptr, 0), 3);
  const char16_t* wide = u"日本a";
  EXPECT_EQ(cp::WideCharToMultiByte(CP_ACP, 0, wide, -1, nullptr, 0, nullptr, nullptr), 6);
  EXPECT_EQ(cp::WideCharToMultiByte(CP_ACP, 0, wide, 3, nullptr, 0, nullptr, nullptr), 5);
}

TEST(CodePage, MinusOneIncludesTheTerminatorAndAnExplicitLengthDoesNot) {
  char16_t wide[8];
  // The filler shows where writing stopped. With -1 three units are written and the fourth is
  // still '#'; with the length given, the third is still '#', so no terminator was added.
  std::fill(wide, wide + 8, u'#');
  EXPECT_EQ(cp::MultiByteToWideChar(CP_ACP, 0, "\x93\xFA" "b", -1, wide, 8), 3);
  EXPECT_EQ(std::u16string(wide, 4), std::u16string(u"日b\0#", 4));
  std::fill(wide, wide + 8, u'#');
  EXPECT_EQ(cp::MultiByteToWideChar(CP_ACP, 0, "\x93\xFA" "b", 3, wide, 8), 2);
  EXPECT_EQ(std::u16string(wide, 3), u"日b#");

  char bytes[8];
  std::fill(bytes, bytes + 8, '#');
  EXPECT_EQ(cp::WideCharToMultiByte(CP_ACP, 0, u"日b", -1, bytes, 8, nullptr, nullptr), 4);
  EXPECT_EQ(std::string(bytes, 5), std::string("\x93\xFA" "b\0#", 5));
  std::fill(bytes, bytes + 8, '#');
  EXPECT_EQ(cp::WideCharToMultiByte(CP_ACP, 0, u"日b", 2, bytes, 8, nullptr, nullptr), 3);
  EXPECT_EQ(std::string(bytes, 4), "\x93\xFA" "b#");
}

TEST(CodePage, TooSmallBufferFailsWithoutWritingPastIt) {
  // The array has one element more than the room passed to the call, so a write past the end can
  // be seen. "abc" with its terminator needs 4 units and 3 are offered. The elements inside the
  // room are not checked, as a failed call may have written there.
  char16_t wide[4] = {u'#', u'#', u'#', u'#'};
  win::SetLastError(0);
  EXPECT_EQ(cp::MultiByteToWideChar(CP_ACP, 0, "abc", -1, wide, 3), 0);
  EXPECT_EQ(win::GetLastError(), static_cast<DWORD>(ERROR_INSUFFICIENT_BUFFER));
  EXPECT_EQ(wide[3], u'#');

  char bytes[4] = {'#', '#', '#', '#'};
  win::SetLastError(0);
  // The second character needs two bytes where only one is left.
  EXPECT_EQ(cp::WideCharToMultiByte(CP_ACP, 0, u"a日", 2, bytes, 2, nullptr, nullptr), 0);
  EXPECT_EQ(win::GetLastError(), static_cast<DWORD>(ERROR_INSUFFICIENT_BUFFER));
  EXPECT_EQ(bytes[2], '#');
  // The same text fits exactly: one byte for the letter and two for the kanji.
  EXPECT_EQ(cp::WideCharToMultiByte(CP_ACP, 0, u"a日", 2, bytes, 3, nullptr, nullptr), 3);
}

TEST(CodePage, DefaultCharacterAndUsedFlag) {
  // THAI CHARACTER KO KAI: neither a code nor a best-fit look-alike in code page 932.
  BOOL used = TRUE;
  // The flag is left TRUE by its initial value, so FALSE afterwards proves that the call wrote it.
  EXPECT_EQ(Encode(u"日本", CP_ACP, &used), "\x93\xFA\x96\x7B");
  EXPECT_FALSE(used);  // set to FALSE when every character had a code
  EXPECT_EQ(Encode(u"a\u0E01b", CP_ACP, &used), "a?b");
  EXPECT_TRUE(used);
  used = FALSE;
  EXPECT_EQ(Encode(u"a\u0E01b", CP_ACP, &used, "*"), "a*b");
  EXPECT_TRUE(used);
  // The default is a string of bytes, not one char: 0x81 0x45 has to be written whole. A null flag
  // is accepted together with a default of the caller's own.
  EXPECT_EQ(Encode(u"\u0E01", CP_ACP, nullptr, "\x81\x45"), "\x81\x45");  // a two-byte default
  EXPECT_EQ(Encode(u"?"), "?");
  used = TRUE;
  // Each of the two units counts as the single byte of the default character, although there is no
  // output buffer.
  EXPECT_EQ(cp::WideCharToMultiByte(CP_ACP, 0, u"\u0E01\u0E01", 2, nullptr, 0, nullptr, &used), 2);
  EXPECT_TRUE(used);  // a size query reports it too
}

TEST(CodePage, NoBestFitLeavesOnlyRoundTrips) {
  // U+00A2 and U+FFE0 both encode to 0x81 0x91, but those bytes read back only as U+FFE0. With
  // best fit off, the first therefore becomes the default character and the second keeps its code.
  EXPECT_EQ(Encode(u"\u00A2"), "\x81\x91");  // CENT SIGN, read back as the full-width one
  EXPECT_EQ(Encode(u"\u00A2", CP_ACP, nullptr, nullptr, WC_NO_BEST_FIT_CHARS), "?");
  EXPECT_EQ(Encode(u"\uFFE0", CP_ACP, nullptr, nullptr, WC_NO_BEST_FIT_CHARS), "\x81\x91");
}

TEST(CodePage, InvalidArguments) {
  char16_t wide[4];
  char bytes[4];
  // The calls run while the array is being built; the loop only compares their results. One error
  // code could not be tied to one case afterwards, so the last error is checked on a separate call
  // below.
  struct Case {
    const char* name;
    int result;
  } cases[] = {
      {"null input", cp::MultiByteToWideChar(CP_ACP, 0, nullptr, 1, wide, 4)},
      {"empty input", cp::MultiByteToWideChar(CP_ACP, 0, "a", 0, wide, 4)},
      {"null output", cp::MultiByteToWideChar(CP_ACP, 0, "a", 1, nullptr, 4)},
      {"negative size", cp::MultiByteToWideChar(CP_ACP, 0, "a", 1, wide, -2)},
      {"empty wide input", cp::WideCharToMultiByte(CP_ACP, 0, u"a", 0, bytes, 4, nullptr, nullptr)},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(c.result, 0) << c.name;
  }
  win::SetLastError(0);
  EXPECT_EQ(cp::MultiByteToWideChar(CP_ACP, 0, nullptr, 1, wide, 4), 0);
  EXPECT_EQ(win::GetLastError(), static_cast<DWORD>(ERROR_INVALID_PARAMETER));
}

// What Microsoft's documentation of WideCharToMultiByte says: for CP_UTF8 both lpDefaultChar and
// lpUsedDefaultChar must be NULL, and WC_ERR_INVALID_CHARS (0x80) applies to CP_UTF8 and 54936 only.
TEST(CodePage, Utf8TakesNoDefaultAndAnsiNoInvalidCharacterFlag) {
  SKIP_UNDER_WINE("Wine's WideCharToMultiByte accepts a default character and a used flag for CP_UTF8, "
                  "and WC_ERR_INVALID_CHARS for code page 932");
  char bytes[4];
  BOOL used = FALSE;
  // The default character and the flag are passed one at a time, to show that either alone is
  // refused. The last error is cleared before each call so that an earlier failure cannot satisfy
  // the check.
  win::SetLastError(0);
  EXPECT_EQ(cp::WideCharToMultiByte(CP_UTF8, 0, u"a", 1, bytes, 4, "?", nullptr), 0);
  EXPECT_EQ(win::GetLastError(), static_cast<DWORD>(ERROR_INVALID_PARAMETER));
  win::SetLastError(0);
  EXPECT_EQ(cp::WideCharToMultiByte(CP_UTF8, 0, u"a", 1, bytes, 4, nullptr, &used), 0);
  EXPECT_EQ(win::GetLastError(), static_cast<DWORD>(ERROR_INVALID_PARAMETER));
  win::SetLastError(0);
  EXPECT_EQ(cp::WideCharToMultiByte(CP_ACP, 0x80, u"a", 1, bytes, 4, nullptr, nullptr), 0);
  EXPECT_EQ(win::GetLastError(), static_cast<DWORD>(ERROR_INVALID_FLAGS));
}

TEST(CodePage, Utf8BothWays) {
  // Three bytes for the ideograph, a space and four bytes for U+1F600, which decodes to a
  // surrogate pair: 8 bytes, 4 units.
  std::string utf8 = "\xE6\x97\xA5 \xF0\x9F\x98\x80";
  EXPECT_EQ(Decode(utf8, CP_UTF8), u"日 \U0001F600");
  EXPECT_EQ(Encode(u"日 \U0001F600", CP_UTF8), utf8);
  // 0xC0 can never start a sequence, so it and the stray 0x80 get a replacement each. 0xE6 0x97 is
  // the valid start of a three-byte sequence cut short and gets a single one.
  EXPECT_EQ(Decode("a\xC0\x80" "b\xE6\x97", CP_UTF8), u"a\uFFFD\uFFFDb\uFFFD");
  EXPECT_EQ(Encode(std::u16string{u'a', 0xDC00}, CP_UTF8), "a\xEF\xBF\xBD");
}

TEST(CodePage, AnEncodedSurrogateTakesOneReplacementPerByte) {
  SKIP_UNDER_WINE("Wine replaces ED A0 80 with two U+FFFD; this layer follows Unicode's practice of one "
                  "replacement per maximal ill-formed part, three here");
  // After 0xED only 0x80 to 0x9F may follow, so 0xED already ends an ill-formed part before 0xA0,
  // and the two remaining bytes are stray continuations.
  EXPECT_EQ(Decode("\xED\xA0\x80", CP_UTF8), u"\uFFFD\uFFFD\uFFFD");
}

// IsTextUnicode

std::string Utf16Le(const std::u16string& text) {
  std::string bytes;
  for (char16_t unit : text) {
    bytes += static_cast<char>(unit & 0xFF);
    bytes += static_cast<char>(unit >> 8);
  }
  return bytes;
}

std::string Utf16Be(const std::u16string& text) {
  std::string bytes;
  for (char16_t unit : text) {
    bytes += static_cast<char>(unit >> 8);
    bytes += static_cast<char>(unit & 0xFF);
  }
  return bytes;
}

// The int goes in as the mask of tests asked for and comes back as the tests passed. The call's
// own return value is dropped, because these tests compare the single bits.
int Passed(const std::string& bytes, int asked) {
  int result = asked;
  win::IsTextUnicode(bytes.data(), static_cast<int>(bytes.size()), &result);
  return result;
}

// Only forward tests: the reversed ones, odd length, illegal characters and NUL bytes must be
// added where a case wants them.
constexpr int kDetectorMask = IS_TEXT_UNICODE_ASCII16 | IS_TEXT_UNICODE_STATISTICS | IS_TEXT_UNICODE_CONTROLS |
                              IS_TEXT_UNICODE_SIGNATURE;

TEST(IsTextUnicode, ReportsOnlyTheTestsAskedFor) {
  // Several inputs are chosen for what they become when read as little-endian units. "A " is
  // 0x2041, a punctuation mark; 0x41 0x0A is 0x0A41, so no line feed is found; and the leading
  // blank in the out-of-step case shifts each Shift_JIS pair across two units.
  struct Case {
    const char* name;
    std::string bytes;
    int asked;
    // The exact set of bits expected back, not a minimum: a bit too many fails the case just as a
    // missing one does.
    int passed;
  } cases[] = {
      {"only the signature asked", Utf16Le(u"Hello\r\n"), IS_TEXT_UNICODE_SIGNATURE, 0},
      {"UTF-16 with byte-order mark", Utf16Le(u"\uFEFF日本語"), kDetectorMask, IS_TEXT_UNICODE_SIGNATURE},
      {"UTF-16 ideographic space", Utf16Le(u"日本\u3000語"), IS_TEXT_UNICODE_CONTROLS, IS_TEXT_UNICODE_CONTROLS},
      {"UTF-16 tab, no ASCII letters", Utf16Le(u"\u65E5\t\u672C"), IS_TEXT_UNICODE_CONTROLS | IS_TEXT_UNICODE_ASCII16,
       IS_TEXT_UNICODE_CONTROLS},
      {"Shift_JIS Japanese", "\x93\xFA\x96\x7B\x8C\xEA\x82\xCC\x83\x65\x83\x4C\x83\x58\x83\x67", kDetectorMask, 0},
      {"Shift_JIS out of step", " \x83\x65\x83\x58\x83\x67!", kDetectorMask, 0},
      {"Shift_JIS half-width katakana", "\xB1\xB2\xB3\xB4\xB5\xB6", kDetectorMask, 0},
      {"EUC-JP Japanese", "\xC6\xFC\xCB\xDC\xB8\xEC\xA4\xCE\xA5\xC6\xA5\xAD\xA5\xB9\xA5\xC8", kDetectorMask, 0},
      {"UTF-8 Japanese",
       "\xE6\x97\xA5\xE6\x9C\xAC\xE8\xAA\x9E\xE3\x81\xAE\xE3\x83\x86\xE3\x82\xAD\xE3\x82\xB9\xE3\x83\x88",
       kDetectorMask, 0},
      {"7-bit text", "Hello, world\r\n", kDetectorMask, 0},
      {"7-bit text that reads as punctuation", "A B C D E F ", kDetectorMask, 0},
      {"7-bit control bytes", "\x41\x0A\x0D\x1D", kDetectorMask, 0},
      {"one byte", "A", kDetectorMask, 0},
      {"big-endian UTF-16, forward tests", Utf16Be(u"Hello\r\n"), kDetectorMask, 0},
      {"big-endian mark", Utf16Be(u"\uFEFFab"), IS_TEXT_UNICODE_REVERSE_SIGNATURE | IS_TEXT_UNICODE_SIGNATURE,
       IS_TEXT_UNICODE_REVERSE_SIGNATURE},
      {"NUL bytes", std::string("a\0b\0", 4), IS_TEXT_UNICODE_NULL_BYTES, IS_TEXT_UNICODE_NULL_BYTES},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(Passed(c.bytes, c.asked), c.passed) << c.name;
  }
}

// The statistics test's bounds are this layer's own (Windows documents none), as are its answers
// for odd lengths and for CR LF packed in one unit.
TEST(IsTextUnicode, StatisticsAndOddLengthsAsThisLayerJudgesThem) {
  SKIP_UNDER_WINE("Wine's IsTextUnicode has a statistics heuristic of its own and reports odd lengths and "
                  "packed CR LF otherwise; Windows documents no bounds to compare with");
  // "Hi" plus one byte is 5 bytes long, and only the odd-length bit comes back; with a mark in
  // front the signature is still reported. "\r\n" as one unit is 0x0A0D, which counts as an
  // illegal character and not as a line end.
  struct Case {
    const char* name;
    std::string bytes;
    int asked;
    int passed;
  } cases[] = {
      {"UTF-16 ASCII with line end", Utf16Le(u"Hello\r\n"), kDetectorMask,
       IS_TEXT_UNICODE_ASCII16 | IS_TEXT_UNICODE_STATISTICS | IS_TEXT_UNICODE_CONTROLS},
      {"UTF-16 Japanese, no mark, no blanks", Utf16Le(u"日本語のテキスト"), kDetectorMask,
       IS_TEXT_UNICODE_STATISTICS},
      {"big-endian UTF-16, reverse tests", Utf16Be(u"Hello\r\n"), IS_TEXT_UNICODE_REVERSE_MASK,
       IS_TEXT_UNICODE_REVERSE_ASCII16 | IS_TEXT_UNICODE_REVERSE_STATISTICS | IS_TEXT_UNICODE_REVERSE_CONTROLS},
      {"odd length", Utf16Le(u"Hi") + "!", kDetectorMask | IS_TEXT_UNICODE_ODD_LENGTH, IS_TEXT_UNICODE_ODD_LENGTH},
      {"odd length keeps the mark", Utf16Le(u"\uFEFFHi") + "!", kDetectorMask, IS_TEXT_UNICODE_SIGNATURE},
      {"CR LF packed in one unit", "\r\nab", IS_TEXT_UNICODE_ILLEGAL_CHARS, IS_TEXT_UNICODE_ILLEGAL_CHARS},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(Passed(c.bytes, c.asked), c.passed) << c.name;
  }
}

// A text given a piece at a time passes the tests the whole of it passes: units, surrogate pairs
// and marks split between pieces, odd lengths, evidence far from the start.
TEST(TextUnicodeTest, PiecesPassWhatTheWholeTextPasses) {
  // An even length, so that whatever follows the padding still starts on a unit boundary, and
  // longer than the largest piece, so that the evidence arrives only in a later call.
  std::string padding(3000, 'a');
  const std::string texts[] = {
      Utf16Le(u"Hello\r\n"),
      Utf16Le(u"\uFEFF日本語のテキスト"),
      Utf16Le(u"日本語のテキスト"),
      Utf16Le(u"\U0001F600\U0001F601 絵文字") + "\x3D\xD8",  // pairs, then a lone high surrogate
      Utf16Be(u"Hello\r\n"),
      Utf16Le(u"Hi") + "!",
      "\r\nab",
      "\x93\xFA\x96\x7B\x8C\xEA\x82\xCC\x83\x65\x83\x4C\x83\x58\x83\x67",
      padding + std::string("\n\0", 2) + padding,
      padding + Utf16Le(u"日本語のテキスト") + padding,
      "A",
  };
  // The wide mask compares every test at once; the narrower ones check that the outcome does not
  // depend on what else was asked for.
  for (int asked : {0xFFFF, kDetectorMask, IS_TEXT_UNICODE_STATISTICS}) {
    for (size_t t = 0; t < sizeof texts / sizeof texts[0]; ++t) {
      const std::string& text = texts[t];
      // Pieces of 1 and 3 bytes cut units in half, and pieces of 2 cut surrogate pairs between
      // their units.
      for (size_t piece : {1, 2, 3, 1000}) {
        // The object gathers evidence over its Take calls, so each piece size needs a new one.
        win::TextUnicodeTest test(asked);
        for (size_t at = 0; at < text.size(); at += piece) {
          // The last piece is cut to what is left: 5 bytes in pieces of 2 are given as 2, 2 and 1.
          test.Take(text.data() + at, static_cast<int>(std::min(piece, text.size() - at)));
        }
        EXPECT_EQ(test.Passed(), Passed(text, asked)) << "text " << t << ", tests " << asked << ", pieces of " << piece;
      }
    }
  }
}

TEST(IsTextUnicode, ResultWithoutAMaskUsesEveryTest) {
  SKIP_UNDER_WINE("Wine's statistics heuristic does not pass this short katakana text");
  std::string utf16 = Utf16Le(u"テキスト\r\n");
  std::string sjis = "\x83\x65\x83\x4C\x83\x58\x83\x67\r\n";
  EXPECT_TRUE(win::IsTextUnicode(utf16.data(), static_cast<int>(utf16.size()), nullptr));
  EXPECT_FALSE(win::IsTextUnicode(sjis.data(), static_cast<int>(sjis.size()), nullptr));
  int asked = kDetectorMask;
  EXPECT_TRUE(win::IsTextUnicode(utf16.data(), static_cast<int>(utf16.size()), &asked));
  EXPECT_EQ(asked, IS_TEXT_UNICODE_STATISTICS | IS_TEXT_UNICODE_CONTROLS);
  // The added byte makes 13 bytes of the 12. Although the odd-length test is among those asked
  // for, the answer for the whole text is now FALSE.
  asked = kDetectorMask | IS_TEXT_UNICODE_ODD_LENGTH;
  std::string odd = utf16 + "x";
  EXPECT_FALSE(win::IsTextUnicode(odd.data(), static_cast<int>(odd.size()), &asked));
}

}  // namespace
