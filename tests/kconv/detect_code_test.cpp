/*
 * Checks how the encoding of a text is guessed, both by scanning its bytes alone and with the
 * system's Unicode test ahead of that scan. A table of short inputs holds the scan's expected
 * answers, and each input is tried whole and cut into pieces. The piecewise detectors keep their
 * state between Take calls and are asked for the Answer once, after the last piece. Where the
 * system's test takes part, the pieces are compared with what DetectCode says of the whole text.
 */
#include <gtest/gtest.h>

#include <algorithm>

#include "kconv/detect_code.h"
#include "kconv_test_support.h"

namespace {

#define B(s) Bytes(s, sizeof(s) - 1)

struct DetectCase {
  const char* name;
  Bytes input;
  // The byte scan's answer; DetectCode asks the system first and may say otherwise.
  CharCode expected;
};

// Names the case in test output (the struct's padding bytes are no part of it).
void PrintTo(const DetectCase& c, std::ostream* os) { *os << c.name; }

// Must stay above kCases, which copies it: both are built at start-up in the order of their
// definitions.
const Bytes kSjisKanji = B("\x93\xFA\x96\x7B\x8C\xEA");  // three kanji, leads below 0xA0

// The rows fix an order of evidence: ESC wins over two NULs, two NULs over valid UTF-8, and UTF-8
// over the votes that byte pairs cast for Shift_JIS or EUC. In "tied votes", 88 9F counts for
// Shift_JIS and B0 A1 for EUC, and the tie goes to Shift_JIS. An ESC taken as the second byte of a
// pair, as in 88 1B, does not count. Some literals are split after a hex escape because a
// following "a" to "f" would be read as part of it.
const DetectCase kCases[] = {
    {"empty", B(""), kCodeAuto},
    {"7-bit text", B("plain text, no high bytes"), kCodeAuto},
    {"7-bit text with one NUL", B("plain\0text"), kCodeAuto},
    {"escape after many high bytes", kSjisKanji + kSjisKanji + B("\033$B\x30\x21"), kCodeJis},
    {"escape as second byte of a pair", B("\x88\x1B" "abc"), kCodeSjis},
    {"two NULs in shift_jis text", kSjisKanji + B("\0x\0"), kCodeUcs2},
    {"one NUL in shift_jis text", kSjisKanji + B("\0x"), kCodeSjis},
    {"escape beats two NULs", B("\0\0\033"), kCodeJis},
    {"tied votes", B("\x88\x9F\xB0\xA1"), kCodeSjis},
    {"euc kanji", B("\xC6\xFC\xCB\xDC\xB8\xEC"), kCodeEuc},
    {"euc second byte 0xFD and up", B("\xF4\xFE\xE0\xFD\x88\x9F"), kCodeEuc},
    {"half-width katakana only", B("\xB1\xB2\xB3\xB4"), kCodeEuc},
    {"last high byte pairs with 0x00", B("abc\x88"), kCodeSjis},
    {"last kana byte pairs with 0x00", B("abc\xB1"), kCodeEuc},
    {"euc single shift is a shift_jis vote", B("\x8E\xB1\x8E\xB2"), kCodeSjis},
    {"utf-8 kanji", B("\xE6\x97\xA5\xE6\x9C\xAC\xE8\xAA\x9E"), kCodeUtf8},
    {"utf-8 kana", B("\xE3\x81\x82\xE3\x81\x84"), kCodeUtf8},
    {"utf-8 mark alone", B("\xEF\xBB\xBF"), kCodeUtf8},
    {"utf-8 mark before 7-bit text", B("\xEF\xBB\xBF" "abc"), kCodeUtf8},
    {"utf-8 cut at both ends", B("\x97\xA5\xE6\x9C\xAC" "a\xE8\xAA"), kCodeUtf8},
    {"utf-8 with one bad byte votes", B("\xE6\x97\xA5\xFF\xE6\x9C\xAC"), kCodeSjis},
    {"overlong utf-8 is no utf-8", B("\xE0\x80\xAF\xE6\x97\xA5"), kCodeSjis},
    {"encoded surrogate is no utf-8", B("\xED\xA0\x80\xE6\x97\xA5"), kCodeSjis},
    {"three two-byte characters are utf-8", B("caf\xC3\xA9 na\xC3\xAFve \xC3\xA0"), kCodeUtf8},
    {"one two-byte character may be euc", B("\xCA\xB8"), kCodeEuc},
    {"shift_jis kana that pass for two-byte utf-8", B("\xC3\xBD\xC4"), kCodeEuc},
    {"utf-8 with ESC is jis", B("\033$B\x30\x21\xE6\x97\xA5"), kCodeJis},
    {"utf-8 with NULs is utf-16", B("a\0b\0\xE6\x97\xA5"), kCodeUcs2},
};

class DetectCases : public testing::TestWithParam<DetectCase> {};

TEST_P(DetectCases, ByteScan) {
  const DetectCase& c = GetParam();
  EXPECT_EQ(DetectByteCode(BytesOf(c.input), LengthOf(c.input)), c.expected) << c.name;
}

// The text a piece of `piece` bytes at a time, the last one shorter.
template <typename Detector>
CharCode InPieces(const Bytes& text, size_t piece) {
  Detector detector;
  // An empty text makes no Take call, so Answer must also work on a fresh detector.
  for (size_t at = 0; at < text.size(); at += piece) {
    // Seven bytes in pieces of three go in as 3, 3 and 1.
    detector.Take(BytesOf(text) + at, static_cast<int32_t>(std::min(piece, text.size() - at)));
  }
  return detector.Answer();
}

// Cut anywhere, a text gets the answer the whole of it gets: a pair, a UTF-8 character, a mark
// or a 16-bit unit may be split between two pieces.
TEST_P(DetectCases, InPiecesAsWhole) {
  const DetectCase& c = GetParam();
  CharCode whole = DetectCode(BytesOf(c.input), LengthOf(c.input));
  // Pieces of 1 split every multi-byte character, and pieces of 2 cut three-byte UTF-8 at changing
  // places: E6 97, then A5 E6, then 9C AC.
  for (size_t piece : {1, 2, 3, 5}) {
    EXPECT_EQ(InPieces<ByteCodeDetector>(c.input, piece), c.expected) << c.name << ", pieces of " << piece;
    EXPECT_EQ(InPieces<CodeDetector>(c.input, piece), whole) << c.name << ", pieces of " << piece;
  }
}

// Runs both tests above on each row of the table.
INSTANTIATE_TEST_SUITE_P(Table, DetectCases, testing::ValuesIn(kCases));

// Texts that the system's Unicode test decides, and texts whose evidence lies far from the start.
TEST(CodeDetector, PiecesOfLongTextsAsWhole) {
  Bytes kana16;
  // Three hiragana and a line feed, low byte first, 24000 bytes in the end. The explicit length
  // keeps the NUL that ends the line feed unit.
  for (int i = 0; i < 3000; ++i) kana16 += Bytes("\x42\x30\x44\x30\x46\x30\x0A\x00", 8);
  // Longer than three of the largest pieces below, so what follows it arrives only in the fourth.
  // In "two NULs far apart" the NULs stand at 200006 and 400007, and their count must carry over
  // from piece to piece.
  Bytes ascii(200000, 'a');
  const struct {
    const char* name;
    Bytes text;
  } cases[] = {
      {"utf-16 with a mark", B("\xFF\xFE") + kana16},
      {"utf-16 without a mark", kana16},
      {"utf-16 cut to an odd length", kana16 + B("x")},
      {"ascii then euc kanji", ascii + B("\xC6\xFC\xCB\xDC")},
      {"ascii then an escape", ascii + B("\033$B\x30\x21")},
      {"utf-8 then one bad byte far on", B("\xE6\x97\xA5") + ascii + B("\xFF")},
      {"utf-8 mark then shift_jis", B("\xEF\xBB\xBF") + ascii + kSjisKanji},
      {"two NULs far apart", kSjisKanji + ascii + B("\0") + ascii + B("\0")},
      {"a line feed unit far on", ascii + Bytes("\n\0", 2) + ascii},
  };
  for (const auto& c : cases) {
    CharCode whole = DetectCode(BytesOf(c.text), LengthOf(c.text));
    // The odd sizes 1 and 7 also cut 16-bit units in half; the even ones keep them whole.
    for (size_t piece : {1, 7, 4096, 65536}) {
      EXPECT_EQ(InPieces<CodeDetector>(c.text, piece), whole) << c.name << ", pieces of " << piece;
    }
  }
}

TEST(DetectCode, SystemUnicodeTestComesFirst) {
  // These six bytes hold no NUL, so the rule of two NULs cannot be what finds UTF-16 here.
  const Bytes marked = B("\xFF\xFE\x42\x30\x44\x30");  // mark, then two hiragana
  EXPECT_EQ(DetectCode(BytesOf(marked), LengthOf(marked)), kCodeUcs2);
  // No mark here. The literal is split before "1" and "6" because a digit right after \0 would
  // join the octal escape.
  const Bytes ascii16 = B("T\0e\0x\0t\0 \0i\0n\0 \0U\0T\0F\0-\0" "1\0" "6\0");
  EXPECT_EQ(DetectCode(BytesOf(ascii16), LengthOf(ascii16)), kCodeUcs2);
  // The system's test must not claim this text, so that the scan gets to see its ESC.
  const Bytes jis = B("\033$B\x30\x21\033(J");
  EXPECT_EQ(DetectCode(BytesOf(jis), LengthOf(jis)), kCodeJis);
}

TEST(DetectCode, NothingToScan) {
  EXPECT_EQ(DetectCode(nullptr, 0), kCodeAuto);
  // A negative length counts as empty, even though the buffer holds kanji that would otherwise be
  // recognised.
  EXPECT_EQ(DetectCode(BytesOf(kSjisKanji), -5), kCodeAuto);
}

}  // namespace
