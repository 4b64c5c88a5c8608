// The single passes through the code page must give, piece by piece and for whole texts,
// exactly what the chain of steps gives; where they cannot, they must give up.
#include <gtest/gtest.h>

#include "../support/wine.h"

#include <random>
#include <vector>

#include "kconv/code_page_tables.h"
#include "kconv/convert_code.h"
#include "kconv/fused_routes.h"
#include "kconv/jis_codes.h"
#include "kconv/utf_converter.h"
#include "kconv_test_support.h"
#include "platform/win.h"

namespace {

#define B(s) Bytes(s, sizeof(s) - 1)

// The route's steps over one piece, as the engine runs them.
Bytes Steps(CharCode from, CharCode to, const Bytes& in) {
  Bytes ansi = from == kCodeEuc ? RunConverter(EucToSjis, in) : from == kCodeJis ? RunConverter(JisToSjis, in) : in;
  if (from <= kCodeJis) {
    Bytes wide = RunConverter(AnsiToWide, ansi);
    return to == kCodeUcs2 ? wide : Utf16ToUtf8Whole(wide);
  }
  Bytes wide = from == kCodeUtf8 ? Utf8ToUtf16Whole(in) : in;
  Bytes toAnsi = RunConverter(WideToAnsi, wide);
  return to == kCodeEuc ? RunConverter(SjisToEuc, toAnsi) : to == kCodeJis ? RunConverter(SjisToJis, toAnsi) : toAnsi;
}

struct Route {
  const char* name;
  CharCode from, to;
};

void PrintTo(const Route& r, std::ostream* os) { *os << r.name; }

const Route kRoutes[] = {
    {"sjis->utf8", kCodeSjis, kCodeUtf8}, {"sjis->ucs2", kCodeSjis, kCodeUcs2},   {"euc->ucs2", kCodeEuc, kCodeUcs2},   {"euc->utf8", kCodeEuc, kCodeUtf8},
    {"jis->ucs2", kCodeJis, kCodeUcs2},   {"jis->utf8", kCodeJis, kCodeUtf8},   {"ucs2->sjis", kCodeUcs2, kCodeSjis},
    {"utf8->sjis", kCodeUtf8, kCodeSjis}, {"ucs2->euc", kCodeUcs2, kCodeEuc},   {"ucs2->jis", kCodeUcs2, kCodeJis},
    {"utf8->euc", kCodeUtf8, kCodeEuc},   {"utf8->jis", kCodeUtf8, kCodeJis},
};

// Shift_JIS of JIS X 0208 characters, ASCII, half-width katakana and line ends, which every
// code can hold; the other codes are made from it by the steps.
Bytes CleanSjis(size_t size, unsigned seed) {
  std::mt19937 random(seed);
  Bytes text;
  while (text.size() < size) {
    unsigned r = random() % 100;
    if (r < 3) {
      text += "\r\n";
    } else if (r < 5) {
      text += '\n';
    } else if (r < 33) {
      text += static_cast<char>(0x20 + random() % 95);
    } else if (r < 41) {
      text += static_cast<char>(0xA1 + random() % 63);
    } else {
      BytePair s = JisPairToSjis(static_cast<BYTE>(0x21 + random() % 84), static_cast<BYTE>(0x21 + random() % 94));
      text += static_cast<char>(s.first);
      text += static_cast<char>(s.second);
    }
  }
  return text;
}

Bytes InCode(CharCode code, const Bytes& sjis) {
  switch (code) {
    case kCodeSjis: return sjis;
    case kCodeEuc: return RunConverter(SjisToEuc, sjis);
    case kCodeJis: return RunConverter(SjisToJis, sjis);
    case kCodeUcs2: return RunConverter(AnsiToWide, sjis);
    default: return Utf16ToUtf8Whole(RunConverter(AnsiToWide, sjis));
  }
}

// Bytes that every reader meets in broken text: NULs, lone lead bytes, invalid pairs, ESC
// sequences (known, unknown and cut off), lone surrogates, broken UTF-8 and byte-order marks.
Bytes RoughBytes(CharCode code, size_t size, std::mt19937& random) {
  static const Bytes kPieces[] = {
      B("\0"),         B("\x81"),         B("\xFF\x40"),     B("\x8E"),          B("\x8E\x41"),
      B("\xA4"),       B("\033"),         B("\033$"),        B("\033$B"),        B("\033(B"),
      B("\033(I"),     B("\033(D"),       B("\033$@\033"),   B("\n"),            B("\x3D\xD8"),
      B("\x00\xDC"),   B("\xFF\xFE"),     B("\xFE\xFF"),     B("\xEF\xBB\xBF"), B("\xE3\x81"),
      B("\xF0\x9F\x98\x80"), B("\xC0\x80"), B("\x80"),       B("\xFC"),          B("\x88\x9F"),
  };
  Bytes text;
  while (text.size() < size) {
    if (random() % 3 == 0) {
      text += static_cast<char>(code == kCodeJis ? 0x21 + random() % 94 : random() % 256);
    } else {
      text += kPieces[random() % (sizeof kPieces / sizeof kPieces[0])];
    }
  }
  return text;
}

// UTF-8 with the forms no fused pass takes: four-, five- and six-byte forms, surrogate values,
// byte-order marks and U+FFFE.
Bytes RoughUtf8(size_t size, std::mt19937& random) {
  static const Bytes kPieces[] = {
      B("\xF0\x9F\x98\x80"), B("\xED\xA0\x80"), B("\xED\xB0\x80"), B("\xEF\xBB\xBF"), B("\xEF\xBF\xBE"),
      B("\xC2\x80"),         B("\xE3\x81\x82"), B("\xF4\x90\x80\x80"), B("\xF8\x88\x80\x80\x80"),
      B("\xEF\xBD\xB1"),     B("\n"),           B("\r\n"),
  };
  Bytes text;
  while (text.size() < size) {
    if (random() % 3 == 0) {
      text += static_cast<char>(1 + random() % 127);
    } else {
      text += kPieces[random() % (sizeof kPieces / sizeof kPieces[0])];
    }
  }
  return text;
}

// The pass over one piece: what it wrote, or "<gave up>"; *read is how far it read. The room
// (by default enough for any pass) is followed by bytes the pass must leave alone.
Bytes RunPass(FusedPass pass, const Bytes& text, int32_t target, int32_t* read, size_t room = 0) {
  const size_t kGuard = 64;
  if (room == 0) room = 4 * text.size() + 256;
  std::vector<BYTE> out(room + kGuard, 0xA5);
  FusedPiece done = pass(BytesOf(text), LengthOf(text), target, out.data(), room);
  *read = done.read;
  for (size_t k = room; k < out.size(); ++k) {
    EXPECT_EQ(out[k], 0xA5) << "written past the room, at " << k - room;
  }
  if (done.read < 0) return "<gave up>";
  EXPECT_LE(static_cast<size_t>(done.written), room);
  return Bytes(reinterpret_cast<char*>(out.data()), static_cast<size_t>(done.written));
}

class FusedRoutes : public testing::TestWithParam<Route> {
protected:
  void SetUp() override {
    pass = FindFusedPass(GetParam().from, GetParam().to, true);
    ASSERT_NE(pass, nullptr) << "code page 932 converts character by character: its tables must be learnt";
  }
  Bytes Engine(const Bytes& in) const {
    int32_t n = 0;
    CodeBuffer out(ConvertCode(BytesOf(in), LengthOf(in), GetParam().from, GetParam().to, &n));
    return out ? Bytes(reinterpret_cast<char*>(out.get()), static_cast<size_t>(n)) : "<null>";
  }
  Bytes WholeSteps(const Bytes& in) const { return Steps(GetParam().from, GetParam().to, in); }

  FusedPass pass = nullptr;
};

size_t FirstDifference(const Bytes& a, const Bytes& b) {
  size_t at = 0;
  while (at < a.size() && at < b.size() && a[at] == b[at]) ++at;
  return at;
}

// Clean text is the fused passes' own: one piece of it must not be given up.
TEST_P(FusedRoutes, ConvertsACleanPieceAsTheStepsDo) {
  Bytes text = InCode(GetParam().from, CleanSjis(20000, 7));
  int32_t read = 0;
  Bytes got = RunPass(pass, text, LengthOf(text) + 1, &read);
  ASSERT_EQ(read, LengthOf(text));
  Bytes expected = WholeSteps(text);
  EXPECT_TRUE(got == expected) << "first difference at " << FirstDifference(got, expected);
}

// Shift_JIS characters of every kind, with runs of ASCII shorter and longer than the eight
// bytes the passes copy at once.
const char* const kMixedChars[] = {
    "a", "bcdefghijklmnopqrstu", "\x82\xA0", "\x88\x9F", "\xB1", "xyz", "\x83\x41", "\xB2\xB3", "\n",
    "\x84\x40", "0123456", "\x81\x40", "\x89\x40", "\x82\xA2", "ABCDEFGH", "\xDF", "!", "\x88\xA0",
};

// Every text of whole characters, of every length up to some dozens of bytes, converts as the
// steps convert it: where the passes stop taking eight bytes at a time and where they start
// their last characters, nothing is lost or given up.
TEST_P(FusedRoutes, ConvertsEveryWholeCharacterPrefix) {
  Bytes sjis;
  for (const char* c : kMixedChars) {
    sjis += c;
    Bytes text = InCode(GetParam().from, sjis);
    int32_t read = 0;
    Bytes got = RunPass(pass, text, LengthOf(text) + 1, &read);
    ASSERT_EQ(read, LengthOf(text)) << Hex(text);
    ASSERT_EQ(Hex(got), Hex(WholeSteps(text))) << "input " << Hex(text);
  }
}

// With the least room a pass takes, nothing is written past it; with less, the pass gives up.
TEST_P(FusedRoutes, KeepsWithinTheRoomItIsGiven) {
  Bytes text = InCode(GetParam().from, CleanSjis(3000, 13));
  Bytes expected = WholeSteps(text);
  size_t least = 0;
  for (size_t room = expected.size(); room <= 4 * text.size() + 256; ++room) {
    int32_t read = 0;
    Bytes got = RunPass(pass, text, LengthOf(text) + 1, &read, room);
    if (read < 0) continue;
    ASSERT_EQ(read, LengthOf(text));
    ASSERT_TRUE(got == expected) << "room " << room;
    least = room;
    break;
  }
  ASSERT_GT(least, 0u) << "no room was enough";
  int32_t read = 0;
  RunPass(pass, text, LengthOf(text) + 1, &read, least - 1);
  EXPECT_EQ(read, -1);
}

// Any piece at all: the pass either gives up or gives the steps' result for what it read.
TEST_P(FusedRoutes, GivesUpOrMatchesTheStepsOnRoughPieces) {
  std::mt19937 random(11);
  Bytes clean = InCode(GetParam().from, CleanSjis(400, 3));
  int gaveUp = 0, matched = 0;
  for (int round = 0; round < 3000; ++round) {
    Bytes text = RoughBytes(GetParam().from, random() % 200, random);
    if (round % 2) text = clean.substr(0, random() % clean.size()) + text;  // rough after clean
    if (text.empty()) continue;
    int32_t read = 0;
    Bytes got = RunPass(pass, text, LengthOf(text) + 1, &read);
    if (read < 0) {
      ++gaveUp;
      continue;
    }
    ASSERT_EQ(read, LengthOf(text)) << Hex(text);
    ASSERT_EQ(Hex(got), Hex(WholeSteps(text))) << "input " << Hex(text);
    ++matched;
  }
  // Both outcomes must occur, or the cases do not reach the pass's limits.
  EXPECT_GT(gaveUp, 0);
  EXPECT_GT(matched, 0);
}

struct GiveUpCase {
  const char* name;
  CharCode from, to;
  Bytes text;
};

void PrintTo(const GiveUpCase& c, std::ostream* os) { *os << c.name; }

// What the tables do not make certain, or the steps treat apart.
const GiveUpCase kGiveUps[] = {
    {"Shift_JIS lead byte at the end", kCodeSjis, kCodeUtf8, B("ab\x88")},
    {"Shift_JIS pair that is no character", kCodeSjis, kCodeUtf8, B("a\x81\x20z")},
    {"EUC lead byte at the end", kCodeEuc, kCodeUcs2, B("ab\xB0")},
    {"EUC katakana shift with a lead byte", kCodeEuc, kCodeUcs2, B("\x8E\x88" "a")},
    {"EUC pair whose Shift_JIS first byte is no lead byte", kCodeEuc, kCodeUtf8, B("\x80\xA1")},
    {"JIS pair cut off by the end", kCodeJis, kCodeUcs2, B("\033$B0!0")},
    {"JIS ESC as the second byte of a pair", kCodeJis, kCodeUcs2, B("\033$B0\033$B0!")},
    {"JIS single byte that is a lead byte", kCodeJis, kCodeUtf8, B("a\x88\x9F")},
    {"UTF-16 zero unit", kCodeUcs2, kCodeSjis, B("a\0\0\0b\0")},
    {"UTF-16 surrogate", kCodeUcs2, kCodeSjis, B("a\0\x3D\xD8\x00\xDE")},
    {"UTF-16 odd length", kCodeUcs2, kCodeSjis, B("a\0b")},
    {"UTF-8 four-byte form", kCodeUtf8, kCodeSjis, B("a\xF0\x9F\x98\x80")},
    {"UTF-8 lone continuation byte", kCodeUtf8, kCodeSjis, B("a\x80z")},
    {"UTF-8 cut off at the end", kCodeUtf8, kCodeSjis, B("a\xE3\x81")},
    {"UTF-8 overlong zero", kCodeUtf8, kCodeSjis, B("a\xC0\x80z")},
};

class FusedGivesUp : public testing::TestWithParam<GiveUpCase> {};

TEST_P(FusedGivesUp, LeavesThePieceToTheSteps) {
  const GiveUpCase& c = GetParam();
  if (std::string(c.name) == "Shift_JIS pair that is no character") {
    // The passes learn the code page from the system, so they follow Wine where it reads such a pair.
    SKIP_UNDER_WINE("Wine's code page 932 reads a lead byte and any byte after it as one character");
  }
  FusedPass pass = FindFusedPass(c.from, c.to, true);
  ASSERT_NE(pass, nullptr);
  int32_t read = 0;
  RunPass(pass, c.text, LengthOf(c.text) + 1, &read);
  EXPECT_EQ(read, -1) << c.name;
}

INSTANTIATE_TEST_SUITE_P(Table, FusedGivesUp, testing::ValuesIn(kGiveUps));

// What must be given up wherever it stands, here amid long runs of ASCII, where the passes
// read many bytes at once.
const GiveUpCase kGiveUpsWithin[] = {
    {"Shift_JIS pair that is no character", kCodeSjis, kCodeUtf8, B("a\x81\x20z")},
    {"EUC katakana shift with a lead byte", kCodeEuc, kCodeUcs2, B("\x8E\x88" "a")},
    {"EUC pair whose Shift_JIS first byte is no lead byte", kCodeEuc, kCodeUtf8, B("\x80\xA1")},
    {"JIS ESC as the second byte of a pair", kCodeJis, kCodeUcs2, B("\033$B0\033$B0!\033(B")},
    {"JIS single byte that is a lead byte", kCodeJis, kCodeUtf8, B("a\x88\x9F")},
    {"UTF-16 zero unit", kCodeUcs2, kCodeSjis, B("a\0\0\0b\0")},
    {"UTF-16 surrogate", kCodeUcs2, kCodeSjis, B("a\0\x3D\xD8\x00\xDE")},
    {"UTF-8 zero byte", kCodeUtf8, kCodeSjis, B("a\0z")},
    {"UTF-8 four-byte form", kCodeUtf8, kCodeSjis, B("a\xF0\x9F\x98\x80")},
    {"UTF-8 lone continuation byte", kCodeUtf8, kCodeSjis, B("a\x80z")},
    {"UTF-8 three-byte form cut short", kCodeUtf8, kCodeSjis, B("a\xE3\x81z")},
    {"UTF-8 two-byte form cut short", kCodeUtf8, kCodeSjis, B("a\xC3z")},
    {"UTF-8 overlong zero", kCodeUtf8, kCodeSjis, B("a\xC0\x80z")},
    {"UTF-8 surrogate value", kCodeUtf8, kCodeSjis, B("a\xED\xA0\x80z")},
};

class FusedGivesUpWithin : public testing::TestWithParam<GiveUpCase> {};

TEST_P(FusedGivesUpWithin, LeavesTheLongPieceToTheSteps) {
  const GiveUpCase& c = GetParam();
  if (std::string(c.name) == "Shift_JIS pair that is no character") {
    // The passes learn the code page from the system, so they follow Wine where it reads such a pair.
    SKIP_UNDER_WINE("Wine's code page 932 reads a lead byte and any byte after it as one character");
  }
  FusedPass pass = FindFusedPass(c.from, c.to, true);
  ASSERT_NE(pass, nullptr);
  Bytes ascii = c.from == kCodeUcs2 ? InCode(kCodeUcs2, "abcdefghijklmnopq") : "abcdefghijklmnopq";
  for (size_t before = 0; before <= ascii.size(); before += c.from == kCodeUcs2 ? 2 : 1) {
    Bytes text = ascii.substr(0, before) + c.text + ascii;
    int32_t read = 0;
    RunPass(pass, text, LengthOf(text) + 1, &read);
    EXPECT_EQ(read, -1) << c.name << " after " << before << " bytes";
  }
}

INSTANTIATE_TEST_SUITE_P(Table, FusedGivesUpWithin, testing::ValuesIn(kGiveUpsWithin));

// Whole texts of several pieces through the engine: clean, rough, and clean with rough places
// in some pieces only.
TEST_P(FusedRoutes, WholeTextsEqualTheWholeChain) {
  const size_t size = 900 * 1000;
  std::mt19937 random(5);
  Bytes clean = InCode(GetParam().from, CleanSjis(size, 1));
  Bytes rough = GetParam().from == kCodeUtf8 ? RoughUtf8(size, random) : RoughBytes(GetParam().from, size, random);
  Bytes mixed = clean;
  for (size_t at = 100 * 1000; at + 100 < mixed.size(); at += 300 * 1000) {
    at &= ~static_cast<size_t>(1);  // keeps UTF-16 units whole
    Bytes spot = GetParam().from == kCodeUtf8 ? RoughUtf8(40, random) : RoughBytes(GetParam().from, 40, random);
    if (GetParam().from == kCodeUcs2) spot = B("\x3D\xD8" "a\0");
    mixed.replace(at, spot.size(), spot);
  }
  if (GetParam().from == kCodeEuc) {
    // JIS X 0212 reaches Unicode by a way of its own, beside the steps (tested apart).
    for (Bytes* text : {&rough, &mixed}) {
      for (char& c : *text) c = c == '\x8F' ? '\x90' : c;
    }
  }
  const struct {
    const char* kind;
    const Bytes& text;
  } texts[] = {{"clean", clean}, {"rough", rough}, {"mixed", mixed}};
  for (const auto& t : texts) {
    Bytes got = Engine(t.text), expected = WholeSteps(t.text);
    ASSERT_GT(expected.size(), 1000u) << t.kind;
    EXPECT_TRUE(got == expected) << t.kind << ": first difference at " << FirstDifference(got, expected)
                                 << " of " << expected.size();
  }
}

INSTANTIATE_TEST_SUITE_P(Table, FusedRoutes, testing::ValuesIn(kRoutes));

// The JIS passes end their pieces where JisPieceEnd does, and what they read converts as the
// steps convert it.
TEST(FusedJisPieces, EndWhereJisPieceEndDoes) {
  FusedPass pass = FindFusedPass(kCodeJis, kCodeUcs2, true);
  ASSERT_NE(pass, nullptr);
  Bytes text = InCode(kCodeJis, CleanSjis(30000, 9));
  text.insert(1000, "\033(Iab\ncd\033(J");  // a line feed in katakana mode ends no piece
  int ended = 0;
  for (int32_t target = 1; target < 20000; target += 997) {
    int32_t read = 0;
    Bytes got = RunPass(pass, text, target, &read);
    ASSERT_GT(read, 0) << "target " << target;
    EXPECT_EQ(read, JisPieceEnd(BytesOf(text), 0, target, LengthOf(text))) << "target " << target;
    EXPECT_EQ(Hex(got), Hex(Steps(kCodeJis, kCodeUcs2, text.substr(0, static_cast<size_t>(read)))));
    ended += read < LengthOf(text);
  }
  EXPECT_GT(ended, 0);
}

// The tables learnt a row or all units at a time must hold what one conversion per character
// gives.
TEST(CodePageTables, EveryCertainEntryIsWhatTheSystemConverts) {
  const UnitTable* sjis = SharedUnitTable(Reader::kSjis, true);
  const WideCodes* wide = SharedWideCodes(true);
  ASSERT_NE(sjis, nullptr);
  ASSERT_NE(wide, nullptr);
  EXPECT_EQ(sjis->Pair(0x9F << 8 | 0x88), 0x4E9C);
  EXPECT_FALSE(sjis->lead[0x41]);
  EXPECT_TRUE(sjis->lead[0x88]);
  for (int b = 0; b < 256; ++b) {
    for (int t = 0; t < 256; ++t) {
      WCHAR unit = sjis->Pair(t << 8 | b);
      if (IsSurrogateUnit(unit)) continue;
      char bytes[2] = {static_cast<char>(b), static_cast<char>(t)};
      WCHAR got[4] = {};
      int count = win::MultiByteToWideChar(CP_ACP, 0, bytes, sjis->lead[b] ? 2 : 1, got, 4);
      ASSERT_EQ(count, 1) << std::hex << b << " " << t;
      ASSERT_EQ(got[0], unit) << std::hex << b << " " << t;
    }
  }
  for (uint32_t u = 1; u < 65536; ++u) {
    uint16_t code = wide->code[u];
    if (code == 0) continue;
    WCHAR unit = static_cast<WCHAR>(u);
    char got[4] = {};
    int count = win::WideCharToMultiByte(CP_ACP, 0, &unit, 1, got, 4, nullptr, nullptr);
    ASSERT_EQ(count, code > 0xFF ? 2 : 1) << std::hex << u;
    ASSERT_EQ(static_cast<BYTE>(got[0]), code & 0xFF) << std::hex << u;
    if (count == 2) {
      ASSERT_EQ(static_cast<BYTE>(got[1]), code >> 8) << std::hex << u;
    }
  }
}

}  // namespace
