/*
 * Checks the six converters between Shift_JIS, EUC-JP and ISO-2022-JP from four sides. A table
 * fixes the output for chosen inputs, broken ones included; round trips show that no cell is lost;
 * a bounds test compares result lengths with the buffer sizes the converters are expected to
 * allocate; and exhaustive loops compare the converters with JisPairToSjis and SjisPairToJis.
 * Those two pair functions are the reference, so the round trips also check them against each
 * other.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "kconv/jis_codes.h"
#include "kconv_test_support.h"

namespace {

// Takes the input and its length, stores the output length through the last pointer and returns a
// buffer the caller must release, which the bounds test leaves to CodeBuffer.
typedef BYTE* (*Converter)(const BYTE*, int32_t, int32_t*);

struct ByteCase {
  const char* name;
  Converter convert;
  Bytes input;
  Bytes expected;
};

// Names the case in test output (the struct's padding bytes are no part of it).
void PrintTo(const ByteCase& c, std::ostream* os) { *os << c.name; }

// Built with explicit lengths: several cases hold NUL or ESC bytes.
#define B(s) Bytes(s, sizeof(s) - 1)

// A character changes its bytes with the code: 88 9F is 30 21 in JIS, and B0 A1 in EUC-JP, the
// same pair with both high bits set. A lead whose next byte cannot follow it becomes ? and that
// byte is kept, so 88 31 gives ?1, whereas FC FC is taken as a pair without a character and yields
// a single ?. Literals are split, as in "\xB1" "a", because a hex escape would otherwise take the
// a as a further digit.
const ByteCase kByteCases[] = {
    {"sjis kanji to jis", SjisToJis, B("\x88\x9F"), B("\033$B\x30\x21\033(J")},
    {"sjis kanji to euc", SjisToEuc, B("\x88\x9F"), B("\xB0\xA1")},
    {"sjis kana to euc", SjisToEuc, B("a\xB1z"), B("a\x8E\xB1z")},
    {"sjis kana to jis then single", SjisToJis, B("\xB1z"), B("\033(I\xB1\033(Jz")},
    {"sjis kana to jis at end", SjisToJis, B("z\xB1"), B("z\033(I\xB1\033(J")},
    {"ascii to jis unchanged", SjisToJis, B("plain text\r\n"), B("plain text\r\n")},
    {"alternating classes each get a sequence", SjisToJis, B("\x88\x9F" "a\x88\x9F" "b"),
     B("\033$B\x30\x21\033(Ja\033$B\x30\x21\033(Jb")},
    {"line end after two-byte text", SjisToJis, B("\x88\x9F\r\n"), B("\033$B\x30\x21\033(J\r\n")},
    {"bytes without a jis form become spaces", SjisToJis, B("\x80\xFD\xFE\xFF"), B("    ")},
    {"sjis stray bytes pass to euc", SjisToEuc, B("\x80\xFD\xFE\xFF"), B("\x80\xFD\xFE\xFF")},
    {"sjis lead at the end is the default character", SjisToEuc, B("a\x88"), B("a?")},
    {"sjis lead at the end to jis", SjisToJis, B("a\x88"), B("a?")},
    {"kana, lead at the end to jis", SjisToJis, B("\xB1\x88"), B("\033(I\xB1\033(J?")},
    {"sjis lead before CR keeps it", SjisToEuc, B("\x82\r\n"), B("?\r\n")},
    {"sjis lead before LF keeps it, to jis", SjisToJis, B("\x88\x9F\x82\n"), B("\033$B\x30\x21\033(J?\n")},
    {"sjis lead before ascii below 0x40", SjisToEuc, B("\x88\x31\x88\x9F"), B("?1\xB0\xA1")},
    {"sjis lead before 0x7F", SjisToJis, B("\x88\x7F"), B("?\x7F")},
    {"nec row 13 to euc", SjisToEuc, B("\x87\x40"), B("\xAD\xA1")},
    {"ibm extension takes its nec-selected seat", SjisToEuc, B("\xFA\x40"), B("\xFC\xF1")},
    {"ibm extension seated in jis x 0208", SjisToEuc, B("\xFA\x54"), B("\xA2\xCC")},
    {"ibm extension to jis", SjisToJis, B("\xFA\x40"), B("\033$B\x7C\x71\033(J")},
    {"ibm pair that is no character", SjisToEuc, B("\xFC\xFC" "a"), B("?a")},
    {"euc kanji to sjis", EucToSjis, B("\xB0\xA1"), B("\x88\x9F")},
    {"euc kana to sjis", EucToSjis, B("\x8E\xB1" "a"), B("\xB1" "a")},
    {"jis x 0212 char without a code page form", EucToSjis, B("\x8F\xB0\xA1" "and"), B("?and")},
    {"jis x 0212 char that is an ibm extension", EucToSjis, B("\x8F\xA2\xF1" "a"), B("\xFA\x59" "a")},
    {"jis x 0212 ibm extension to jis", EucToJis, B("\x8F\xA2\xF1" "a"), B("\033$B\x2D\x62\033(Ja")},
    {"jis x 0212 char to jis", EucToJis, B("\x8F\xAB\xD7" "a"), B("?a")},
    {"jis x 0212 lead before ascii", EucToSjis, B("\x8F\xA2" "A"), B("??A")},
    {"euc lead at the end is the default character", EucToSjis, B("a\xB0"), B("a?")},
    {"euc lead before CR keeps it", EucToSjis, B("\xA5\r\n"), B("?\r\n")},
    {"euc single shift at the end", EucToSjis, B("a\x8E"), B("a?")},
    {"euc single shift before LF", EucToJis, B("\x8E\n"), B("?\n")},
    {"euc to jis", EucToJis, B("\xB0\xA1\x8E\xB1z"), B("\033$B\x30\x21\033(I\xB1\033(Jz")},
    {"euc lead at the end to jis", EucToJis, B("\xB0"), B("?")},
    {"euc lead before CR to jis", EucToJis, B("\xB0\xA1\xB0\r"), B("\033$B\x30\x21\033(J?\r")},
    {"jis with ESC ( B to sjis", JisToSjis, B("\033$B\x30\x21\033(B"), B("\x88\x9F")},
    {"jis with ESC $ @ to sjis", JisToSjis, B("\033$@\x30\x21\033(J"), B("\x88\x9F")},
    {"jis kana to sjis", JisToSjis, B("\033(I\xB1\033(Ja"), B("\xB1" "a")},
    {"jis kana to euc", JisToEuc, B("\033(I\xB1\033(Ja"), B("\x8E\xB1" "a")},
    {"jis kanji to euc", JisToEuc, B("\033$B\x30\x21\033(J"), B("\xB0\xA1")},
    {"unknown sequence loses only ESC", JisToSjis, B("a\033(Db"), B("a(Db")},
    {"cut-off sequence loses only ESC", JisToSjis, B("a\033("), B("a(")},
    {"line end inside two-byte mode stands for itself", JisToSjis, B("\033$B\x30\x21\r\n\x30\x21"),
     B("\x88\x9F\r\n\x88\x9F")},
    {"first byte before CR in two-byte mode", JisToEuc, B("\033$B\x30\r\n"), B("?\r\n")},
    {"first byte before ESC in two-byte mode", JisToSjis, B("\033$B\x30\033(Ja"), B("?a")},
    {"two-byte mode cut off at the end", JisToEuc, B("\033$B\x30"), B("?")},
    {"SO and SI are plain bytes", JisToSjis, B("\x0E" "a\x0F"), B("\x0E" "a\x0F")},
};

class ByteCodeCases : public testing::TestWithParam<ByteCase> {};

TEST_P(ByteCodeCases, ConvertsAsTheRulesSay) {
  const ByteCase& c = GetParam();
  bool terminated = false;
  Bytes out = RunConverter(c.convert, c.input, &terminated);
  EXPECT_EQ(Hex(out), Hex(c.expected)) << c.name;
  EXPECT_TRUE(terminated) << c.name;
}

INSTANTIATE_TEST_SUITE_P(Table, ByteCodeCases, testing::ValuesIn(kByteCases));

// Each JIS X 0208 cell, and the NEC and IBM rows beyond it, survives every round trip.
TEST(BytePairs, RoundTripThroughEveryCode) {
  // All 94 by 94 cells, 8,836 in number, go through the pair functions and then through the
  // converters by both routes, EUC-JP and ISO-2022-JP.
  for (int j1 = 0x21; j1 <= 0x7E; ++j1) {
    for (int j2 = 0x21; j2 <= 0x7E; ++j2) {
      BytePair s = JisPairToSjis(static_cast<BYTE>(j1), static_cast<BYTE>(j2));
      BytePair back = SjisPairToJis(s.first, s.second);
      ASSERT_EQ(back.first, j1) << j1 << "," << j2;
      ASSERT_EQ(back.second, j2) << j1 << "," << j2;
      Bytes sjis{static_cast<char>(s.first), static_cast<char>(s.second)};
      Bytes viaEuc = RunConverter(EucToSjis, RunConverter(SjisToEuc, sjis));
      Bytes viaJis = RunConverter(JisToSjis, RunConverter(SjisToJis, sjis));
      ASSERT_EQ(Hex(viaEuc), Hex(sjis));
      ASSERT_EQ(Hex(viaJis), Hex(sjis));
    }
  }
  // For these leads only the pair functions are compared. The converters leave the plain
  // arithmetic in the IBM rows: by the table, SjisToEuc moves FA 40 to its NEC-selected seat FC
  // F1, so a trip through them need not end where it began.
  for (int s1 : {0xED, 0xEE, 0xFA, 0xFB, 0xFC}) {
    BytePair j = SjisPairToJis(static_cast<BYTE>(s1), 0x40);
    BytePair back = JisPairToSjis(j.first, j.second);
    EXPECT_EQ(back.first, s1);
    EXPECT_EQ(back.second, 0x40);
  }
}

// The worst cases of every converter stay inside the buffer it sized: under AddressSanitizer
// or valgrind any overrun is reported, and the result length is checked against the bound.
TEST(ByteCodeBounds, WorstCaseInputsFitTheirBuffers) {
  struct Worst {
    Converter convert;
    Bytes unit;
    Bytes last;
    uint64_t perByte, extra;  // the buffer the converter allocates: perByte * n + extra
  };
  // Each unit is followed by last, an unfinished character. For SjisToJis, B1 61 becomes ESC ( I
  // B1 ESC ( J a, 8 bytes from 2; seven units and the lone 88, which becomes ?, give 57 bytes from
  // 15, and with the NUL 58 against a bound of 4 * 15 + 5 = 65.
  const Worst worst[] = {
      {SjisToJis, B("\xB1" "a"), B("\x88"), 4, 5},
      {SjisToEuc, B("\xB1"), B("\x88"), 2, 1},
      {EucToJis, B("\xB0\xA1" "a"), B("\xB0"), 3, 10},
      {EucToSjis, B("a"), B("\xB0"), 1, 2},
      {JisToEuc, B("\033(I\xB1\xB2"), B("\033$B\x30"), 2, 1},
      {JisToSjis, B("\033$B\x30\x21"), B("\033$B\x30"), 1, 1},
  };
  for (const Worst& w : worst) {
    // Zero repeats leaves the unfinished ending alone, where the fixed part of the bound counts
    // most.
    for (int repeats : {0, 1, 7}) {
      Bytes input;
      for (int r = 0; r < repeats; ++r) input += w.unit;
      input += w.last;
      int32_t length = 0;
      // An exact-size heap copy, so that a read past the end is caught by the checkers.
      std::vector<BYTE> exact(input.begin(), input.end());
      CodeBuffer out(w.convert(exact.data(), static_cast<int32_t>(exact.size()), &length));
      ASSERT_TRUE(out);
      // The added 1 is the terminating NUL, which length leaves out.
      EXPECT_LE(static_cast<uint64_t>(length) + 1, w.perByte * exact.size() + w.extra) << Hex(input);
      EXPECT_EQ(out.get()[length], 0);
    }
  }
}

}  // namespace

namespace {

Bytes Pair(int a, int b) { return Bytes{static_cast<char>(a), static_cast<char>(b)}; }

// The converters give exactly the pair arithmetic for every pair of bytes, in and out of range.
TEST(BytePairs, ConvertersFollowTheArithmeticForEveryPair) {
  for (int a = 0x80; a <= 0xFF; ++a) {
    for (int b = 0x80; b <= 0xFF; ++b) {
      // 8E and 8F are single shifts, which start a katakana byte or a three-byte JIS X 0212
      // character, so the two-byte arithmetic does not apply.
      if (a != 0x8E && a != 0x8F) {
        BytePair s = JisPairToSjis(static_cast<BYTE>(a & 0x7F), static_cast<BYTE>(b & 0x7F));
        ASSERT_EQ(Hex(RunConverter(EucToSjis, Pair(a, b))), Hex(Pair(s.first, s.second)));
      }
    }
    for (int b = 0x40; b <= 0xFC; ++b) {
      BytePair j = SjisPairToJis(static_cast<BYTE>(a), static_cast<BYTE>(b));
      // 80 and A0 to DF begin no pair: A1 to DF are half-width katakana by themselves.
      bool lead = (a >= 0x81 && a <= 0x9F) || (a >= 0xE0 && a < 0xFA);  // 0xFA on: the IBM rows
      // 7F is the gap in the trail range: the converter gives ? and keeps the 7F, as in the table.
      if (lead && b != 0x7F) {
        ASSERT_EQ(Hex(RunConverter(SjisToEuc, Pair(a, b))), Hex(Pair(j.first | 0x80, j.second | 0x80)));
      }
    }
  }
  // Starts at 21 to stay clear of ESC and the line ends, which would break the pair or the mode.
  // High bytes go to JisPairToSjis unmasked, unlike in the EUC loop.
  for (int a = 0x21; a <= 0xFF; ++a) {
    for (int b = 0x21; b <= 0xFF; ++b) {
      Bytes jis = Bytes("\033$B") + Pair(a, b);
      BytePair s = JisPairToSjis(static_cast<BYTE>(a), static_cast<BYTE>(b));
      ASSERT_EQ(Hex(RunConverter(JisToSjis, jis)), Hex(Pair(s.first, s.second)));
    }
  }
}

}  // namespace
