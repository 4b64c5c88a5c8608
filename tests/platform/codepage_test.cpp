#include "platform/win.h"
#include "platform/posix/cp932_table.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstddef>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>
#include <string>
#include <sys/mman.h>
#include <unistd.h>
#include <vector>

namespace {

constexpr char16_t kDefaultUnicode = 0x30FB;  // what code page 932 makes of invalid bytes

std::u16string Decode(const std::string& bytes, UINT codePage = CP_ACP) {
  char16_t out[16] = {};
  int n = win::MultiByteToWideChar(codePage, 0, bytes.data(), static_cast<int>(bytes.size()), out, 16);
  return std::u16string(out, static_cast<size_t>(n > 0 ? n : 0));
}

std::string Encode(const std::u16string& text, UINT codePage = CP_ACP, BOOL* usedDefault = nullptr,
                   const char* defaultChar = nullptr, DWORD flags = 0) {
  char out[64] = {};
  int n = win::WideCharToMultiByte(codePage, flags, text.data(), static_cast<int>(text.size()), out, 64,
                                   defaultChar, usedDefault);
  return std::string(out, static_cast<size_t>(n > 0 ? n : 0));
}

// Python's cp932 codec, dumped once: every single byte, every pair led by a byte that is no
// character alone, every BMP unit that is not a surrogate. -1 marks what the codec rejects.
struct Oracle {
  std::vector<int> single = std::vector<int>(256, -1);
  std::vector<int> pair = std::vector<int>(256 * 256, -1);
  std::vector<int> encoded = std::vector<int>(65536, -1);
};

const char kOracleScript[] = R"(
import sys
def dec(b):
    try:
        t = b.decode('cp932')
    except UnicodeDecodeError:
        return -1
    return ord(t) if len(t) == 1 else -1
out = []
for b in range(256):
    out.append('S %d %d' % (b, dec(bytes([b]))))
    if dec(bytes([b])) < 0:
        for t in range(256):
            out.append('P %d %d' % (b << 8 | t, dec(bytes([b, t]))))
for u in range(65536):
    if 0xD800 <= u <= 0xDFFF:
        continue
    try:
        e = chr(u).encode('cp932')
        code = e[0] if len(e) == 1 else e[0] << 8 | e[1]
    except UnicodeEncodeError:
        code = -1
    out.append('E %d %d' % (u, code))
sys.stdout.write('\n'.join(out) + '\n')
)";

const Oracle& PythonOracle() {
  static const Oracle oracle = [] {
    Oracle o;
    char folder[] = "/tmp/tarvel_cp932_XXXXXX";
    if (mkdtemp(folder) == nullptr) return o;
    std::string script = std::string(folder) + "/oracle.py";
    std::string dump = std::string(folder) + "/oracle.txt";
    std::ofstream(script) << kOracleScript;
    std::string command = "python3 " + script + " > " + dump;
    if (std::system(command.c_str()) == 0) {
      std::ifstream in(dump);
      char kind;
      int key, value;
      while (in >> kind >> key >> value) {
        if (kind == 'S') o.single[key] = value;
        if (kind == 'P') o.pair[key] = value;
        if (kind == 'E') o.encoded[key] = value;
      }
    }
    std::remove(script.c_str());
    std::remove(dump.c_str());
    rmdir(folder);
    return o;
  }();
  return oracle;
}

bool IsTrail(int b) { return b >= 0x40 && b <= 0xFC && b != 0x7F; }

// What a lone byte reads as: its character, or for a lead byte the default character.
char16_t LoneByte(const Oracle& o, int b) {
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
        expected = {kDefaultUnicode, LoneByte(o, trail)};  // no trail byte: the lead stands alone
      }
      EXPECT_EQ(Decode(input), expected) << "pair " << std::hex << (lead << 8 | trail);
    }
  }
  EXPECT_EQ(leads, 60);
}

TEST(Cp932Table, EveryBmpUnitEncodesAsPythonDoes) {
  const Oracle& o = PythonOracle();
  ASSERT_EQ(o.encoded[0x4E9C], 0x889F) << "the Python oracle did not run";
  for (int u = 0; u < 65536; ++u) {
    if (u >= 0xD800 && u <= 0xDFFF) continue;
    BOOL used = TRUE;
    std::string got = Encode(std::u16string(1, static_cast<char16_t>(u)), CP_ACP, &used);
    int code = o.encoded[u];
    std::string expected = code < 0 ? std::string("?")
                           : code < 0x100
                               ? std::string(1, static_cast<char>(code))
                               : std::string{static_cast<char>(code >> 8), static_cast<char>(code & 0xFF)};
    EXPECT_EQ(got, expected) << "unit " << std::hex << u;
    EXPECT_EQ(used, code < 0 ? TRUE : FALSE) << "unit " << std::hex << u;
  }
}

TEST(Cp932, DuplicatesEncodeToTheirCanonicalCode) {
  EXPECT_EQ(Decode("\x87\x90"), u"\u2252");  // NEC row 13
  EXPECT_EQ(Decode("\x81\xE0"), u"\u2252");
  EXPECT_EQ(Encode(u"\u2252"), "\x81\xE0");
  EXPECT_EQ(Decode("\xFA\x40"), u"\u2170");  // IBM extension
  EXPECT_EQ(Decode("\xEE\xEF"), u"\u2170");  // NEC-selected IBM extension
  EXPECT_EQ(Encode(u"\u2170"), "\xEE\xEF");
  EXPECT_EQ(Decode("\x88\x9F"), u"\u4E9C");
}

TEST(Cp932, SurrogatesHaveNoCode) {
  BOOL used = FALSE;
  EXPECT_EQ(Encode(u"a\U0001F600b", CP_ACP, &used), "a?b");  // one character, one default
  EXPECT_TRUE(used);
  EXPECT_EQ(Encode(std::u16string{u'a', 0xD800, u'b', 0xDC00}), "a?b?");
}

TEST(Cp932, BrokenPairsKeepTheFollowingText) {
  EXPECT_EQ(Decode("\x82\r\n"), u"\u30FB\r\n");
  EXPECT_EQ(Decode("ab\x82"), u"ab\u30FB");  // a lead byte at the end
  char16_t out[8] = {};
  EXPECT_EQ(win::MultiByteToWideChar(CP_ACP, 0, "\x82", -1, out, 8), 2);  // the terminator survives
  EXPECT_EQ(std::u16string(out, 2), std::u16string(u"\u30FB\0", 2));
}

TEST(CodePage, AnsiCodePageIs932) {
  EXPECT_EQ(win::GetACP(), 932u);
  EXPECT_EQ(Decode("\x93\xFA\x96\x7B", 932), u"日本");
  EXPECT_EQ(Encode(u"日本", 932), "\x93\xFA\x96\x7B");
}

TEST(CodePage, SizeQueriesCountWithoutWriting) {
  const char* sjis = "\x93\xFA\x96\x7B" "a";
  EXPECT_EQ(win::MultiByteToWideChar(CP_ACP, 0, sjis, -1, nullptr, 0), 4);
  EXPECT_EQ(win::MultiByteToWideChar(CP_ACP, 0, sjis, 5, nullptr, 0), 3);
  const char16_t* wide = u"日本a";
  EXPECT_EQ(win::WideCharToMultiByte(CP_ACP, 0, wide, -1, nullptr, 0, nullptr, nullptr), 6);
  EXPECT_EQ(win::WideCharToMultiByte(CP_ACP, 0, wide, 3, nullptr, 0, nullptr, nullptr), 5);
}

TEST(CodePage, MinusOneIncludesTheTerminatorAndAnExplicitLengthDoesNot) {
  char16_t wide[8];
  std::fill(wide, wide + 8, u'#');
  EXPECT_EQ(win::MultiByteToWideChar(CP_ACP, 0, "\x93\xFA" "b", -1, wide, 8), 3);
  EXPECT_EQ(std::u16string(wide, 4), std::u16string(u"日b\0#", 4));
  std::fill(wide, wide + 8, u'#');
  EXPECT_EQ(win::MultiByteToWideChar(CP_ACP, 0, "\x93\xFA" "b", 3, wide, 8), 2);
  EXPECT_EQ(std::u16string(wide, 3), u"日b#");

  char bytes[8];
  std::fill(bytes, bytes + 8, '#');
  EXPECT_EQ(win::WideCharToMultiByte(CP_ACP, 0, u"日b", -1, bytes, 8, nullptr, nullptr), 4);
  EXPECT_EQ(std::string(bytes, 5), std::string("\x93\xFA" "b\0#", 5));
  std::fill(bytes, bytes + 8, '#');
  EXPECT_EQ(win::WideCharToMultiByte(CP_ACP, 0, u"日b", 2, bytes, 8, nullptr, nullptr), 3);
  EXPECT_EQ(std::string(bytes, 4), "\x93\xFA" "b#");
}

TEST(CodePage, TooSmallBufferFailsWithoutWritingPastIt) {
  char16_t wide[4] = {u'#', u'#', u'#', u'#'};
  win::SetLastError(0);
  EXPECT_EQ(win::MultiByteToWideChar(CP_ACP, 0, "abc", -1, wide, 3), 0);
  EXPECT_EQ(win::GetLastError(), static_cast<DWORD>(ERROR_INSUFFICIENT_BUFFER));
  EXPECT_EQ(wide[3], u'#');

  char bytes[4] = {'#', '#', '#', '#'};
  win::SetLastError(0);
  // The second character needs two bytes where only one is left.
  EXPECT_EQ(win::WideCharToMultiByte(CP_ACP, 0, u"a日", 2, bytes, 2, nullptr, nullptr), 0);
  EXPECT_EQ(win::GetLastError(), static_cast<DWORD>(ERROR_INSUFFICIENT_BUFFER));
  EXPECT_EQ(bytes[2], '#');
  EXPECT_EQ(win::WideCharToMultiByte(CP_ACP, 0, u"a日", 2, bytes, 3, nullptr, nullptr), 3);
}

TEST(CodePage, DefaultCharacterAndUsedFlag) {
  BOOL used = TRUE;
  EXPECT_EQ(Encode(u"日本", CP_ACP, &used), "\x93\xFA\x96\x7B");
  EXPECT_FALSE(used);  // set to FALSE when every character had a code
  EXPECT_EQ(Encode(u"a\u00E9b", CP_ACP, &used), "a?b");
  EXPECT_TRUE(used);
  used = FALSE;
  EXPECT_EQ(Encode(u"a\u00E9b", CP_ACP, &used, "*"), "a*b");
  EXPECT_TRUE(used);
  EXPECT_EQ(Encode(u"\u00E9", CP_ACP, nullptr, "\x81\x45"), "\x81\x45");  // a two-byte default
  EXPECT_EQ(Encode(u"?"), "?");
  used = TRUE;
  EXPECT_EQ(win::WideCharToMultiByte(CP_ACP, 0, u"\u00E9\u00E9", 2, nullptr, 0, nullptr, &used), 2);
  EXPECT_TRUE(used);  // a size query reports it too
}

TEST(CodePage, NoBestFitLeavesOnlyRoundTrips) {
  EXPECT_EQ(Encode(u"\u00A2"), "\x81\x91");  // CENT SIGN, read back as the full-width one
  EXPECT_EQ(Encode(u"\u00A2", CP_ACP, nullptr, nullptr, WC_NO_BEST_FIT_CHARS), "?");
  EXPECT_EQ(Encode(u"\uFFE0", CP_ACP, nullptr, nullptr, WC_NO_BEST_FIT_CHARS), "\x81\x91");
}

TEST(CodePage, InvalidArguments) {
  char16_t wide[4];
  char bytes[4];
  struct Case {
    const char* name;
    int result;
    DWORD error;
  } cases[] = {
      {"unknown code page", win::MultiByteToWideChar(1252, 0, "a", 1, wide, 4), ERROR_INVALID_PARAMETER},
      {"null input", win::MultiByteToWideChar(CP_ACP, 0, nullptr, 1, wide, 4), ERROR_INVALID_PARAMETER},
      {"empty input", win::MultiByteToWideChar(CP_ACP, 0, "a", 0, wide, 4), ERROR_INVALID_PARAMETER},
      {"null output", win::MultiByteToWideChar(CP_ACP, 0, "a", 1, nullptr, 4), ERROR_INVALID_PARAMETER},
      {"negative size", win::MultiByteToWideChar(CP_ACP, 0, "a", 1, wide, -2), ERROR_INVALID_PARAMETER},
      {"flags", win::MultiByteToWideChar(CP_ACP, 0x8, "a", 1, wide, 4), ERROR_INVALID_FLAGS},
      {"empty wide input", win::WideCharToMultiByte(CP_ACP, 0, u"a", 0, bytes, 4, nullptr, nullptr),
       ERROR_INVALID_PARAMETER},
      {"UTF-8 default", win::WideCharToMultiByte(CP_UTF8, 0, u"a", 1, bytes, 4, "?", nullptr),
       ERROR_INVALID_PARAMETER},
      {"wide flags", win::WideCharToMultiByte(CP_ACP, 0x80, u"a", 1, bytes, 4, nullptr, nullptr),
       ERROR_INVALID_FLAGS},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(c.result, 0) << c.name;
  }
  // Each call's error, checked one at a time.
  win::SetLastError(0);
  EXPECT_EQ(win::MultiByteToWideChar(1252, 0, "a", 1, wide, 4), 0);
  EXPECT_EQ(win::GetLastError(), static_cast<DWORD>(ERROR_INVALID_PARAMETER));
  win::SetLastError(0);
  EXPECT_EQ(win::MultiByteToWideChar(CP_ACP, 0x8, "a", 1, wide, 4), 0);
  EXPECT_EQ(win::GetLastError(), static_cast<DWORD>(ERROR_INVALID_FLAGS));
  win::SetLastError(0);
  BOOL used = FALSE;
  EXPECT_EQ(win::WideCharToMultiByte(CP_UTF8, 0, u"a", 1, bytes, 4, nullptr, &used), 0);
  EXPECT_EQ(win::GetLastError(), static_cast<DWORD>(ERROR_INVALID_PARAMETER));
}

TEST(CodePage, Utf8BothWays) {
  std::string utf8 = "\xE6\x97\xA5 \xF0\x9F\x98\x80";
  EXPECT_EQ(Decode(utf8, CP_UTF8), u"日 \U0001F600");
  EXPECT_EQ(Encode(u"日 \U0001F600", CP_UTF8), utf8);
  EXPECT_EQ(Decode("a\xC0\x80" "b\xE6\x97", CP_UTF8), u"a\uFFFD\uFFFDb\uFFFD");
  EXPECT_EQ(Decode("\xED\xA0\x80", CP_UTF8), u"\uFFFD\uFFFD\uFFFD");  // an encoded surrogate
  EXPECT_EQ(Encode(std::u16string{u'a', 0xDC00}, CP_UTF8), "a\xEF\xBF\xBD");
}

TEST(Cp932ToUtf8, ConvertsAnsiFileNames) {
  EXPECT_EQ(posix::Cp932ToUtf8("\x93\xFA\x96\x7B\x8C\xEA.txt", 10), "\xE6\x97\xA5\xE6\x9C\xAC\xE8\xAA\x9E.txt");
  EXPECT_EQ(posix::Cp932ToUtf8("\xB6\xC5\\", 3), "\xEF\xBD\xB6\xEF\xBE\x85\\");
  EXPECT_EQ(posix::Cp932ToUtf8("\x95\x5C", 2), "\xE8\xA1\xA8");  // the trail byte 0x5C is no separator
  EXPECT_EQ(posix::Cp932ToUtf8("a\x82", 2), "a\xE3\x83\xBB");
  EXPECT_EQ(posix::Cp932ToUtf8("", 0), "");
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

int Passed(const std::string& bytes, int asked) {
  int result = asked;
  win::IsTextUnicode(bytes.data(), static_cast<int>(bytes.size()), &result);
  return result;
}

constexpr int kDetectorMask = IS_TEXT_UNICODE_ASCII16 | IS_TEXT_UNICODE_STATISTICS | IS_TEXT_UNICODE_CONTROLS |
                              IS_TEXT_UNICODE_SIGNATURE;

TEST(IsTextUnicode, ReportsOnlyTheTestsAskedFor) {
  struct Case {
    const char* name;
    std::string bytes;
    int asked;
    int passed;
  } cases[] = {
      {"UTF-16 ASCII with line end", Utf16Le(u"Hello\r\n"), kDetectorMask,
       IS_TEXT_UNICODE_ASCII16 | IS_TEXT_UNICODE_STATISTICS | IS_TEXT_UNICODE_CONTROLS},
      {"only the signature asked", Utf16Le(u"Hello\r\n"), IS_TEXT_UNICODE_SIGNATURE, 0},
      {"UTF-16 with byte-order mark", Utf16Le(u"\uFEFF日本語"), kDetectorMask, IS_TEXT_UNICODE_SIGNATURE},
      {"UTF-16 Japanese, no mark, no blanks", Utf16Le(u"日本語のテキスト"), kDetectorMask,
       IS_TEXT_UNICODE_STATISTICS},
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
      {"big-endian UTF-16, reverse tests", Utf16Be(u"Hello\r\n"), IS_TEXT_UNICODE_REVERSE_MASK,
       IS_TEXT_UNICODE_REVERSE_ASCII16 | IS_TEXT_UNICODE_REVERSE_STATISTICS | IS_TEXT_UNICODE_REVERSE_CONTROLS},
      {"big-endian mark", Utf16Be(u"\uFEFFab"), IS_TEXT_UNICODE_REVERSE_SIGNATURE | IS_TEXT_UNICODE_SIGNATURE,
       IS_TEXT_UNICODE_REVERSE_SIGNATURE},
      {"odd length", Utf16Le(u"Hi") + "!", kDetectorMask | IS_TEXT_UNICODE_ODD_LENGTH, IS_TEXT_UNICODE_ODD_LENGTH},
      {"odd length keeps the mark", Utf16Le(u"\uFEFFHi") + "!", kDetectorMask, IS_TEXT_UNICODE_SIGNATURE},
      {"CR LF packed in one unit", "\r\nab", IS_TEXT_UNICODE_ILLEGAL_CHARS, IS_TEXT_UNICODE_ILLEGAL_CHARS},
      {"NUL bytes", std::string("a\0b\0", 4), IS_TEXT_UNICODE_NULL_BYTES, IS_TEXT_UNICODE_NULL_BYTES},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(Passed(c.bytes, c.asked), c.passed) << c.name;
  }
}

TEST(IsTextUnicode, ResultWithoutAMaskUsesEveryTest) {
  std::string utf16 = Utf16Le(u"テキスト\r\n");
  std::string sjis = "\x83\x65\x83\x4C\x83\x58\x83\x67\r\n";
  EXPECT_TRUE(win::IsTextUnicode(utf16.data(), static_cast<int>(utf16.size()), nullptr));
  EXPECT_FALSE(win::IsTextUnicode(sjis.data(), static_cast<int>(sjis.size()), nullptr));
  int asked = kDetectorMask;
  EXPECT_TRUE(win::IsTextUnicode(utf16.data(), static_cast<int>(utf16.size()), &asked));
  EXPECT_EQ(asked, IS_TEXT_UNICODE_STATISTICS | IS_TEXT_UNICODE_CONTROLS);
  asked = kDetectorMask | IS_TEXT_UNICODE_ODD_LENGTH;
  std::string odd = utf16 + "x";
  EXPECT_FALSE(win::IsTextUnicode(odd.data(), static_cast<int>(odd.size()), &asked));
}

// The buffer conversions against the character readers they must agree with, on random bytes
// and units weighted toward lead bytes, broken pairs, surrogates and the default's corner cases,
// up to lengths that take the block reads.
std::u16string DecodeByCharacters(const std::string& bytes) {
  std::u16string text;
  const auto* p = reinterpret_cast<const unsigned char*>(bytes.data());
  for (size_t i = 0; i < bytes.size();) {
    posix::cp932::Decoded decoded = posix::cp932::DecodeCharacter(p + i, bytes.size() - i);
    text += decoded.unit;
    i += static_cast<size_t>(decoded.length);
  }
  return text;
}

std::string EncodeByUnits(const std::u16string& text, bool roundTripOnly, bool* usedDefault) {
  std::string bytes;
  for (size_t i = 0; i < text.size(); ++i) {
    char16_t unit = text[i];
    uint16_t code = 0;
    if ((unit & 0xF800) != 0xD800 && posix::cp932::EncodeUnit(unit, roundTripOnly, &code)) {
      if (code >= 0x100) bytes += static_cast<char>(code >> 8);
      bytes += static_cast<char>(code);
      continue;
    }
    if (unit >= 0xD800 && unit <= 0xDBFF && i + 1 < text.size() && text[i + 1] >= 0xDC00 && text[i + 1] <= 0xDFFF) ++i;
    bytes += '?';
    *usedDefault = true;
  }
  return bytes;
}

TEST(CodePage, BufferConversionsAgreeWithTheCharacterReaders) {
  std::srand(932);
  for (int round = 0; round < 300; ++round) {
    std::string bytes(static_cast<size_t>(std::rand() % 700 + 1), '\0');
    for (char& b : bytes) {
      int kind = std::rand() % 4;
      b = static_cast<char>(kind == 0 ? std::rand() % 0x80 : kind == 1 ? 0x81 + std::rand() % 0x1F : std::rand() % 256);
    }
    std::vector<WCHAR> wide(bytes.size() + 1);
    int units = win::MultiByteToWideChar(CP_ACP, 0, bytes.data(), static_cast<int>(bytes.size()), wide.data(),
                                         static_cast<int>(wide.size()));
    ASSERT_EQ(std::u16string(wide.data(), static_cast<size_t>(units > 0 ? units : 0)), DecodeByCharacters(bytes));
    EXPECT_EQ(win::MultiByteToWideChar(CP_ACP, 0, bytes.data(), static_cast<int>(bytes.size()), nullptr, 0), units);

    std::u16string text(static_cast<size_t>(std::rand() % 700 + 1), u'\0');
    for (char16_t& unit : text) {
      int kind = std::rand() % 5;
      unit = static_cast<char16_t>(kind == 0 ? std::rand() % 0x100 : kind == 1 ? 0xD800 + std::rand() % 0x800
                                   : kind == 2 ? 0xFF00 + std::rand() % 0x100 : std::rand() % 0x10000);
    }
    for (DWORD flags : {DWORD{0}, DWORD{WC_NO_BEST_FIT_CHARS}}) {
      bool expectedUsed = false;
      std::string expected = EncodeByUnits(text, flags != 0, &expectedUsed);
      std::vector<char> ansi(2 * text.size());
      BOOL used = FALSE;
      int length = win::WideCharToMultiByte(CP_ACP, flags, text.data(), static_cast<int>(text.size()), ansi.data(),
                                            static_cast<int>(ansi.size()), nullptr, &used);
      ASSERT_EQ(std::string(ansi.data(), static_cast<size_t>(length > 0 ? length : 0)), expected);
      EXPECT_EQ(used != FALSE, expectedUsed);
    }
  }
}

}  // namespace

namespace {

// Long texts are read 256 bytes at a time, and written two bytes a unit while the buffer has
// room to spare: pairs and broken pairs at those bounds, the text's end and buffers that end just
// before, at or just after the result.
std::string LongText(size_t length, size_t at, const std::string& piece, const std::string& filler) {
  std::string text;
  while (text.size() < length) text += filler;
  text.resize(length);
  if (at < length) text.replace(at, std::min(piece.size(), length - at), piece.substr(0, length - at));
  return text;
}

// Bytes that end where an unreadable page begins, so that reading one byte past them faults.
class GuardedBytes {
public:
  explicit GuardedBytes(const std::string& bytes) {
    size_t page = static_cast<size_t>(sysconf(_SC_PAGESIZE));
    size_ = (bytes.size() + page - 1) / page * page + page;
    void* map = mmap(nullptr, size_, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    if (map == MAP_FAILED) return;
    base_ = static_cast<char*>(map);
    mprotect(base_ + size_ - page, page, PROT_NONE);
    data_ = base_ + size_ - page - bytes.size();
    std::memcpy(data_, bytes.data(), bytes.size());
  }
  ~GuardedBytes() {
    if (base_ != nullptr) munmap(base_, size_);
  }
  GuardedBytes(const GuardedBytes&) = delete;
  GuardedBytes& operator=(const GuardedBytes&) = delete;
  const char* data() const { return data_; }

private:
  char* base_ = nullptr;
  char* data_ = nullptr;
  size_t size_ = 0;
};

template <typename Unit>
bool UntouchedFrom(const std::vector<Unit>& buffer, size_t from, Unit mark) {
  return std::all_of(buffer.begin() + static_cast<std::ptrdiff_t>(from), buffer.end(), [&](Unit u) { return u == mark; });
}

struct LongDecodeCase {
  const char* name;
  size_t at;
  std::string piece;
  std::string filler;
};

TEST(CodePage, LongTextsDecodeAsTheCharacterReadersAtEveryBound) {
  const std::string kana = "\x93\xFA\x96\x7B" "\xB6\xC5" "\x82\xA9\x82\xC8" "abc";
  const LongDecodeCase cases[] = {
      {"pair across the first block's end", 63, "\x93\xFA", "a"},
      {"pair across the first chunk's end", 255, "\x93\xFA", "a"},
      {"odd run of leads up to a block's end", 61, "\x81\x81\x81", "a"},
      {"even run of leads up to a chunk's end", 252, "\x81\x81\x81\x81", "a"},
      {"lead before a line feed at a chunk's end", 255, "\x82\n", "a"},
      {"lead before a byte 0 at a block's end", 127, std::string("\x82\0", 2), "a"},
      {"pair with an ASCII trail into an ASCII chunk", 255, "\x81\x40", "a"},
      {"lead of a row without characters at a chunk's end", 255, "\x85\x40", "a"},
      {"trail byte that is no character at a chunk's end", 255, "\x81\xFD", "a"},
      {"half-width katakana across a chunk", 250, "\xB1\xB2\xB3\xB4\xB5\xB6\xB7\xB8", "\x82\xA0"},
      {"mixed text throughout", 0, "", kana},
      {"leads throughout", 0, "", "\x81"},
      {"lead at the text's end", ~size_t{0}, "", "a"},
  };
  for (const LongDecodeCase& c : cases) {
    for (size_t length : {size_t{300}, size_t{512}, size_t{513}, size_t{700}}) {
      std::string text = LongText(length, c.at, c.piece, c.filler);
      if (c.at == ~size_t{0}) text.back() = '\x93';
      SCOPED_TRACE(std::string(c.name) + ", " + std::to_string(length) + " bytes");
      std::u16string expected = DecodeByCharacters(text);
      GuardedBytes guarded(text);
      ASSERT_NE(guarded.data(), nullptr);
      for (size_t capacity : {expected.size() + 1, expected.size(), expected.size() - 1, size_t{256}}) {
        std::vector<WCHAR> wide(capacity + 8, u'#');
        win::SetLastError(0);
        int units = win::MultiByteToWideChar(CP_ACP, 0, guarded.data(), static_cast<int>(text.size()), wide.data(),
                                             static_cast<int>(capacity));
        if (capacity < expected.size()) {
          EXPECT_EQ(units, 0) << capacity;
          EXPECT_EQ(win::GetLastError(), static_cast<DWORD>(ERROR_INSUFFICIENT_BUFFER));
          EXPECT_EQ(std::u16string(wide.data(), capacity), expected.substr(0, capacity));  // as far as it went
          EXPECT_TRUE(UntouchedFrom(wide, capacity, u'#')) << capacity;
          continue;
        }
        ASSERT_EQ(units, static_cast<int>(expected.size())) << capacity;
        EXPECT_EQ(std::u16string(wide.data(), expected.size()), expected);
        EXPECT_TRUE(UntouchedFrom(wide, expected.size(), u'#')) << capacity;
      }
    }
  }
}

struct LongEncodeCase {
  const char* name;
  std::u16string tail;  // the text's last units, after a long mixed text
  const char* defaultChar;
};

TEST(CodePage, LongTextsEncodeAsTheUnitReadersAndWriteNothingPastTheResult) {
  const std::u16string body = u"日本ｶﾅかなabc\u00E9\u3000x";
  const LongEncodeCase cases[] = {
      {"ends with a single byte", u"a", nullptr},
      {"ends with a pair", u"日", nullptr},
      {"ends with half-width katakana", u"ｶ", nullptr},
      {"ends with a character the code page lacks", u"\u00E9", nullptr},
      {"ends with a two-byte default", u"\u00E9", "\x81\x45"},
      {"ends with a surrogate pair", u"a\U0001F600", nullptr},
      {"ends with a high surrogate alone", std::u16string(1, u'\xD83D'), nullptr},
      {"ends with the unit 0", std::u16string(1, u'\0'), nullptr},
  };
  for (const LongEncodeCase& c : cases) {
    for (size_t length : {size_t{2}, size_t{3}, size_t{40}, size_t{301}}) {
      std::u16string text;
      while (text.size() + c.tail.size() < length) text += body;
      text.resize(length > c.tail.size() ? length - c.tail.size() : 0);
      text += c.tail;
      SCOPED_TRACE(std::string(c.name) + ", " + std::to_string(text.size()) + " units");
      bool expectedUsed = false;
      std::string expected = EncodeByUnits(text, false, &expectedUsed);
      if (c.defaultChar != nullptr) {
        std::string withDefault;
        for (char b : expected) withDefault += b == '?' ? std::string(c.defaultChar) : std::string(1, b);
        expected = withDefault;
      }
      // What fits when the last character does not: the text without it.
      size_t n = text.size();
      bool endsInPair = n >= 2 && text[n - 1] >= 0xDC00 && text[n - 1] <= 0xDFFF && text[n - 2] >= 0xD800 &&
                        text[n - 2] <= 0xDBFF;
      size_t lastLength = endsInPair ? 2 : 1;
      bool ignored = false;
      std::string beforeLast = EncodeByUnits(text.substr(0, text.size() - lastLength), false, &ignored);
      if (c.defaultChar != nullptr) {
        std::string withDefault;
        for (char b : beforeLast) withDefault += b == '?' ? std::string(c.defaultChar) : std::string(1, b);
        beforeLast = withDefault;
      }
      std::vector<size_t> capacities = {2 * text.size() + 1};
      for (size_t k = 0; k < 8 && k < expected.size() + 3; ++k) capacities.push_back(expected.size() + 3 - k);
      for (size_t capacity : capacities) {
        std::vector<char> ansi(capacity + 8, '#');
        BOOL used = FALSE;
        win::SetLastError(0);
        int bytes = win::WideCharToMultiByte(CP_ACP, 0, text.data(), static_cast<int>(text.size()), ansi.data(),
                                             static_cast<int>(capacity), c.defaultChar, &used);
        if (capacity < expected.size()) {
          EXPECT_EQ(bytes, 0) << capacity;
          EXPECT_EQ(win::GetLastError(), static_cast<DWORD>(ERROR_INSUFFICIENT_BUFFER));
          if (capacity + 1 >= expected.size()) {  // all but the last character fit
            EXPECT_EQ(std::string(ansi.data(), beforeLast.size()), beforeLast);
            EXPECT_TRUE(UntouchedFrom(ansi, beforeLast.size(), '#')) << capacity;
          }
          EXPECT_TRUE(UntouchedFrom(ansi, capacity, '#')) << capacity;
          continue;
        }
        ASSERT_EQ(bytes, static_cast<int>(expected.size())) << capacity;
        EXPECT_EQ(std::string(ansi.data(), expected.size()), expected);
        EXPECT_TRUE(UntouchedFrom(ansi, expected.size(), '#')) << capacity;
        EXPECT_EQ(used != FALSE, expectedUsed);
      }
    }
  }
}

}  // namespace
