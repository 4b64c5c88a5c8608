// Long texts go through multi-step routes in pieces; the result must be the whole chain's.
#include <gtest/gtest.h>

#include <random>
#include <vector>

#include "kconv/convert_code.h"
#include "kconv/jis_codes.h"
#include "kconv/utf_converter.h"
#include "kconv_test_support.h"

namespace {

typedef BYTE* (*Converter)(const BYTE*, int32_t, int32_t*);

// Text of about size bytes in which line feeds follow every kind of byte, for the code given.
Bytes RoughText(CharCode code, size_t size, unsigned seed) {
  std::mt19937 random(seed);
  Bytes text;
  const Bytes escapes[] = {"\033$B", "\033(J", "\033(B", "\033(I", "\033$@", "\033(D", "\033"};
  while (text.size() < size) {
    unsigned r = random() % 100;
    if (r < 1) {
      text += "\r\n";
    } else if (r < 6) {
      text += static_cast<char>(0x80 + random() % 128);  // a lead byte, often, before the LF
      text += '\n';
    } else if (code == kCodeJis && r < 18) {
      text += escapes[random() % 7];
    } else if (code == kCodeUcs2 && r < 20) {
      text += (r & 1) ? Bytes("\n\0", 2) : Bytes("\x3D\xD8", 2);  // line feeds and lone surrogates
    } else {
      text += static_cast<char>(code == kCodeUcs2 ? random() % 256 : 0x20 + random() % 224);
    }
  }
  if (code == kCodeEuc) {
    for (char& c : text) c = c == '\x8F' ? '\x90' : c;  // JIS X 0212 takes a way of its own, tested apart
  }
  return text;
}

// UTF-8 from random characters of every length, with CR LF and bare LF line ends.
Bytes ValidUtf8(size_t size, unsigned seed) {
  std::mt19937 random(seed);
  Bytes wide;
  auto unit = [&wide](unsigned u) {
    wide += static_cast<char>(u & 0xFF);
    wide += static_cast<char>(u >> 8);
  };
  while (wide.size() < size) {
    unsigned r = random() % 100;
    if (r < 10) {
      unit('\r'), unit('\n');
    } else if (r < 14) {
      unit('\n');
    } else if (r < 16) {
      unit(0xD83D), unit(0xDE00 + random() % 64);
    } else if (r < 50) {
      unit(0x20 + random() % 95);
    } else {
      unsigned u = 0x80 + random() % 0xFF00;
      unit((u & 0xF800) == 0xD800 ? 0x4E9C : u);
    }
  }
  return Utf16ToUtf8Whole(wide);
}

Bytes Engine(const Bytes& in, CharCode from, CharCode to) {
  int32_t n = 0;
  std::vector<BYTE> exact(in.begin(), in.end());
  CodeBuffer out(ConvertCode(exact.data(), static_cast<int32_t>(exact.size()), from, to, &n));
  return out ? Bytes(reinterpret_cast<char*>(out.get()), static_cast<size_t>(n)) : "<null>";
}

TEST(Pieces, MultiStepRoutesEqualTheWholeChain) {
  const size_t size = 1500 * 1000;  // several pieces
  Bytes sjis = RoughText(kCodeSjis, size, 1);
  Bytes euc = RoughText(kCodeEuc, size, 2);
  Bytes jis = RoughText(kCodeJis, size, 3);
  Bytes wide = RoughText(kCodeUcs2, size, 4);
  Bytes utf8 = ValidUtf8(size, 5);
  auto run = [](Converter c, const Bytes& in) { return RunConverter(c, in); };
  struct Case {
    const char* name;
    Bytes got, expected;
  };
  const Case cases[] = {
      {"sjis->utf8", Engine(sjis, 1, 5), Utf16ToUtf8Whole(run(AnsiToWide, sjis))},
      {"euc->ucs2", Engine(euc, 2, 4), run(AnsiToWide, run(EucToSjis, euc))},
      {"euc->utf8", Engine(euc, 2, 5), Utf16ToUtf8Whole(run(AnsiToWide, run(EucToSjis, euc)))},
      {"jis->ucs2", Engine(jis, 3, 4), run(AnsiToWide, run(JisToSjis, jis))},
      {"jis->utf8", Engine(jis, 3, 5), Utf16ToUtf8Whole(run(AnsiToWide, run(JisToSjis, jis)))},
      {"ucs2->euc", Engine(wide, 4, 2), run(SjisToEuc, run(WideToAnsi, wide))},
      {"ucs2->jis", Engine(wide, 4, 3), run(SjisToJis, run(WideToAnsi, wide))},
      {"utf8->sjis", Engine(utf8, 5, 1), run(WideToAnsi, Utf8ToUtf16Whole(utf8))},
      {"utf8->euc", Engine(utf8, 5, 2), run(SjisToEuc, run(WideToAnsi, Utf8ToUtf16Whole(utf8)))},
      {"utf8->jis", Engine(utf8, 5, 3), run(SjisToJis, run(WideToAnsi, Utf8ToUtf16Whole(utf8)))},
      {"utf8->ucs2", Engine(utf8, 5, 4), Utf8ToUtf16Whole(utf8)},
  };
  for (const Case& c : cases) {
    ASSERT_GT(c.expected.size(), 1000u) << c.name;
    size_t at = 0;
    while (at < c.got.size() && at < c.expected.size() && c.got[at] == c.expected[at]) ++at;
    EXPECT_TRUE(c.got == c.expected) << c.name << ": first difference at " << at << " of "
                                     << c.expected.size();
  }
}

// A piece boundary that some reader would have crossed: a byte or unit before the line feed
// that a converter pairs with what follows, for every code whose routes run in pieces. The
// line feed stands where the first piece would end.
TEST(Pieces, ALineFeedTakenIntoACharacterEndsNoPiece) {
  const size_t pieceSize = 64 * 1024;
  struct Case {
    CharCode from, to;
    Bytes before, after;
  };
  std::vector<Case> cases;
  for (int b = 0x80; b <= 0xFF; ++b) {
    Bytes lead(1, static_cast<char>(b));
    for (const Bytes& after : {Bytes("\xA4\xA2"), Bytes("\x88\x9F"), Bytes("x")}) {
      cases.push_back({kCodeEuc, kCodeUtf8, lead, after});
      cases.push_back({kCodeEuc, kCodeUcs2, lead, after});
      cases.push_back({kCodeSjis, kCodeUtf8, lead, after});
    }
  }
  for (const Bytes& lead : {Bytes("\xE3"), Bytes("\xE3\x81"), Bytes("\xF0\x9F\x98"), Bytes("\xFC\x80\x80")}) {
    for (int to : {kCodeSjis, kCodeEuc, kCodeJis, kCodeUcs2}) cases.push_back({kCodeUtf8, to, lead, Bytes("\xE3\x81\x82")});
  }
  for (const Case& c : cases) {
    Bytes text = Bytes(pieceSize - c.before.size(), 'a') + c.before + "\n" + c.after + Bytes(2 * pieceSize, 'b');
    Bytes whole;
    if (c.from == kCodeUtf8) {
      Bytes wide = Utf8ToUtf16Whole(text);
      Bytes ansi = RunConverter(WideToAnsi, wide);
      whole = c.to == kCodeUcs2   ? wide
              : c.to == kCodeSjis ? ansi
                                  : RunConverter(c.to == kCodeEuc ? SjisToEuc : SjisToJis, ansi);
    } else {
      Bytes ansi = c.from == kCodeEuc ? RunConverter(EucToSjis, text) : text;
      Bytes wide = RunConverter(AnsiToWide, ansi);
      whole = c.to == kCodeUcs2 ? wide : Utf16ToUtf8Whole(wide);
    }
    EXPECT_TRUE(Engine(text, c.from, c.to) == whole)
        << "from " << c.from << " to " << c.to << " before 0x" << std::hex
        << (static_cast<unsigned>(static_cast<unsigned char>(c.before[0])));
  }
}

// A long text without line feeds is cut after two bytes below 0x80 instead (lead bytes before
// ASCII included): still byte for byte the whole chain's, fused passes and steps alike.
TEST(Pieces, TextsWithoutLineFeedsEqualTheWholeChain) {
  const size_t size = 9 << 20;  // past the reach of the line-feed search twice
  auto withoutLineFeeds = [](Bytes text) {
    for (char& c : text) c = c == '\n' ? ' ' : c;
    return text;
  };
  Bytes sjis = withoutLineFeeds(RoughText(kCodeSjis, size, 6));
  Bytes euc = withoutLineFeeds(RoughText(kCodeEuc, size, 7));
  Bytes utf8 = withoutLineFeeds(ValidUtf8(size, 8));
  auto run = [](Converter c, const Bytes& in) { return RunConverter(c, in); };
  struct Case {
    const char* name;
    Bytes got, expected;
  };
  const Case cases[] = {
      {"sjis->utf8", Engine(sjis, 1, 5), Utf16ToUtf8Whole(run(AnsiToWide, sjis))},
      {"euc->utf8", Engine(euc, 2, 5), Utf16ToUtf8Whole(run(AnsiToWide, run(EucToSjis, euc)))},
      {"utf8->sjis", Engine(utf8, 5, 1), run(WideToAnsi, Utf8ToUtf16Whole(utf8))},
      {"utf8->jis", Engine(utf8, 5, 3), run(SjisToJis, run(WideToAnsi, Utf8ToUtf16Whole(utf8)))},
  };
  for (const Case& c : cases) {
    ASSERT_GT(c.expected.size(), size / 2) << c.name;
    size_t at = 0;
    while (at < c.got.size() && at < c.expected.size() && c.got[at] == c.expected[at]) ++at;
    EXPECT_TRUE(c.got == c.expected) << c.name << ": first difference at " << at << " of "
                                     << c.expected.size();
  }
}

// A zero unit in a later piece is a NUL there, and the text goes on after it.
TEST(Pieces, ZeroUnitInALaterPieceIsKept) {
  Bytes wide;
  while (wide.size() < 1200 * 1000) wide += Bytes("a\0b\0\n\0", 6);
  wide += Bytes("\0\0", 2);
  wide += Bytes(600 * 1000, 'c');
  Bytes ansi = RunConverter(WideToAnsi, wide);
  EXPECT_EQ(ansi.size(), wide.size() / 2);
  EXPECT_TRUE(Engine(wide, 4, 3) == RunConverter(SjisToJis, ansi));
  EXPECT_TRUE(Engine(wide, 4, 1) == ansi);
}

TEST(Pieces, JisPieceEndsOnlyInSingleByteMode) {
  Bytes text = Bytes("\033$B") + Bytes(40, '\n') + "\033(Jab\ncd";
  const BYTE* s = BytesOf(text);
  EXPECT_EQ(JisPieceEnd(s, 0, 0, LengthOf(text)), LengthOf(text) - 2);
  EXPECT_EQ(JisPieceEnd(s, 0, LengthOf(text) - 1, LengthOf(text)), LengthOf(text));
}

// The piece search skips from ESC to ESC; it must end pieces where a byte-by-byte walk does.
int32_t PieceEndByBytes(const BYTE* source, int32_t start, int32_t target, int32_t length) {
  int mode = 0;  // 0 single-byte, 1 two-byte, 2 katakana
  int32_t i = start;
  while (i < length) {
    BYTE c = source[i];
    if (c == 0x1B) {
      BYTE b1 = i + 2 < length ? source[i + 1] : 0, b2 = i + 2 < length ? source[i + 2] : 0;
      int wanted = b1 == 0x24 && (b2 == 0x42 || b2 == 0x40) ? 1
                   : b1 == 0x28 && (b2 == 0x4A || b2 == 0x42) ? 0
                   : b1 == 0x28 && b2 == 0x49 ? 2 : -1;
      if (wanted >= 0) mode = wanted;
      i += wanted >= 0 ? 3 : 1;
    } else if (mode == 1) {
      i += c >= 0x21 && i + 1 < length && source[i + 1] >= 0x21 ? 2 : 1;  // a pair, or a byte alone
    } else {
      ++i;
      if (c == 0x0A && mode == 0 && i >= target) return i;
    }
  }
  return length;
}

TEST(Pieces, JisPieceEndMatchesAByteByByteWalk) {
  for (unsigned seed = 1; seed <= 20; ++seed) {
    Bytes text = RoughText(kCodeJis, 3000, seed);
    const BYTE* s = BytesOf(text);
    for (int32_t target = 0; target <= LengthOf(text); target += 7) {
      for (int32_t start : {0, target / 3}) {
        ASSERT_EQ(JisPieceEnd(s, start, target, LengthOf(text)), PieceEndByBytes(s, start, target, LengthOf(text)))
            << "seed " << seed << " start " << start << " target " << target;
      }
    }
  }
}

}  // namespace
