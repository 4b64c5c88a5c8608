// Damaged and less common text on every route: Python's codecs where they define the answer
// (files of tests/peers/kconv_oracle_peer.py), the library's own choices elsewhere.
#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "kconv/convert_code.h"
#include "kconv/jis_codes.h"
#include "kconv_files.h"
#include "../support/peer_state.h"
#include "../support/wine.h"

namespace {

#define B(s) Bytes(s, sizeof(s) - 1)

std::string OracleFile(const std::string& name) {
  const char* state = std::getenv("TARVEL_PEERS_STATE");
  std::string folder = PeerValue("kconv_oracle", "DIR");
  return state == nullptr || folder.empty() ? std::string() : std::string(state) + "/" + folder + "/" + name;
}

Bytes Convert(const Bytes& input, CharCode from, CharCode to) {
  std::vector<BYTE> exact(input.begin(), input.end());  // nothing may be read past its end
  int32_t length = -1;
  CodeBuffer out(ConvertCode(exact.data(), static_cast<int32_t>(exact.size()), from, to, &length));
  return out ? Bytes(reinterpret_cast<const char*>(out.get()), static_cast<size_t>(length)) : "<null>";
}

Bytes FromHex(const std::string& hex) {
  Bytes bytes;
  for (size_t i = 0; i + 1 < hex.size(); i += 2) bytes += static_cast<char>(std::stoi(hex.substr(i, 2), nullptr, 16));
  return bytes;
}

// Damaged UTF-8 and UTF-16 at the start, in the middle and at the end of Japanese text: each
// invalid sequence is one replacement, the rest converts, and a mark goes nowhere it has no place.
TEST(DamagedText, EveryRouteFromUnicodeMatchesPythonCodecs) {
  std::ifstream cases(OracleFile("damaged.txt"));
  ASSERT_TRUE(cases) << "the kconv_oracle fixture wrote no damaged.txt";
  std::string line;
  int count = 0;
  while (std::getline(cases, line)) {
    std::istringstream fields(line);
    int from = 0, to = 0;
    std::string input, expected;
    fields >> from >> to >> input >> expected;
    Bytes got = Convert(FromHex(input), from, to);
    Bytes wanted = FromHex(expected);
    EXPECT_EQ(Hex(got), Hex(wanted)) << from << "->" << to << " of " << input;
    ++count;
  }
  EXPECT_GT(count, 200);
}

// The same damage inside a long text, where the fused passes and the pieces run: the result is
// the damaged part's, put where it stands in the text.
TEST(DamagedText, LongTextsKeepTheirRest) {
  Bytes line = B("\xE6\x97\xA5\xE6\x9C\xAC\xE8\xAA\x9E\xE3\x81\xAE\xE6\x96\x87 text\r\n");
  Bytes sjisLine = B("\x93\xFA\x96\x7B\x8C\xEA\x82\xCC\x95\xB6 text\r\n");
  Bytes utf8, sjis;
  while (utf8.size() < (9u << 20)) utf8 += line, sjis += sjisLine;
  size_t middle = utf8.size() / line.size() / 2 + 7;  // a line in the middle
  for (const Bytes& damage : {B("\x80"), B("\xE3\x81"), B("\xC0\xAF"), B("\xED\xA0\x80"), B("\0")}) {
    Bytes damaged = utf8;
    damaged.insert(middle * line.size(), damage);
    Bytes expected = sjis;
    expected.insert(middle * sjisLine.size(), Convert(damage, kCodeUtf8, kCodeSjis));
    Bytes got = Convert(damaged, kCodeUtf8, kCodeSjis);
    EXPECT_EQ(got.size(), expected.size()) << Hex(damage);
    EXPECT_TRUE(got == expected) << Hex(damage);
  }
}

// A lead byte whose next byte cannot follow it makes no character, and that byte stays: before
// CR, LF, ASCII below 0x40 and at the end, on every route out of the byte code.
TEST(DamagedText, LeadBytesKeepTheByteAfterThem) {
  struct Lead {
    CharCode code;
    Bytes lead;
  } leads[] = {{kCodeSjis, B("\x82")}, {kCodeSjis, B("\xE0")}, {kCodeEuc, B("\xA5")}, {kCodeEuc, B("\x8E")},
               {kCodeEuc, B("\x8F")}, {kCodeEuc, B("\x8F\xA2")}, {kCodeJis, B("\033$B\x30")}};
  for (const Lead& l : leads) {
    // "1" would pair with a JIS first byte; "" leaves the lead at the end of the text.
    for (const Bytes& after : {B("\r\n"), B("\n"), B("1"), B(" "), B("")}) {
      if (l.code == kCodeJis && after == "1") continue;
      Bytes text = B("a") + l.lead + after;
      if (!after.empty()) text += l.code == kCodeJis ? B("\033(Jz") : B("z");
      Bytes plain = B("a") + Bytes(l.lead == B("\x8F\xA2") ? 2 : 1, '?') + after + (after.empty() ? "" : "z");
      for (CharCode to = kCodeSjis; to <= kCodeUtf8; ++to) {
        if (to == l.code) continue;
        if (l.code == kCodeSjis && to >= kCodeUcs2) continue;  // the code page's own, below
        Bytes got = Convert(text, l.code, to);
        // ASCII and '?' stand for themselves in every target; UTF-16 widens them.
        Bytes expected = to == kCodeUcs2 ? Convert(plain, kCodeSjis, kCodeUcs2) : plain;
        EXPECT_EQ(Hex(got), Hex(expected))
            << "lead " << Hex(l.lead) << " before " << Hex(after) << " from " << l.code << " to " << to;
      }
    }
  }
}

// Shift_JIS reaches Unicode through the system's code page, which decides what a lone lead byte
// becomes; the bytes after it stay.
TEST(DamagedText, CodePageKeepsTheByteAfterALoneLead) {
  SKIP_UNDER_WINE("Wine's code page 932 reads a lead byte and any byte after it as one character");
  for (const Bytes& after : {B("\r\n"), B("\n"), B("1"), B(" ")}) {
    for (CharCode to : {kCodeUcs2, kCodeUtf8}) {
      Bytes got = Convert(B("a\x82") + after + "z", kCodeSjis, to);
      Bytes rest = Convert(after + "z", kCodeSjis, to);
      ASSERT_GE(got.size(), rest.size());
      EXPECT_EQ(Hex(got.substr(got.size() - rest.size())), Hex(rest)) << "before " << Hex(after) << " to " << to;
    }
  }
}

// JIS X 0212 (EUC-JP 0x8F and two bytes) is one character: into Unicode always, as Python's
// euc_jp codec reads it, into code page 932 where it is an IBM extension, else the default
// character; the text after it is untouched.
TEST(JisX0212, EveryCharacterIntoUnicodeMatchesPython) {
  Bytes euc = ReadWholeFile(OracleFile("x0212.euc"));
  Bytes utf8 = ReadWholeFile(OracleFile("x0212.utf8"));
  ASSERT_GT(euc.size(), 6000u * 6) << "the kconv_oracle fixture wrote no x0212.euc";
  Bytes got = Convert(euc, kCodeEuc, kCodeUtf8);
  size_t at = 0;
  while (at < got.size() && at < utf8.size() && got[at] == utf8[at]) ++at;
  EXPECT_TRUE(got == utf8) << "first difference at " << at;
  EXPECT_TRUE(Convert(euc, kCodeEuc, kCodeUcs2) == Convert(utf8, kCodeUtf8, kCodeUcs2));
}

TEST(JisX0212, IntoCodePage932OnlyAsIbmExtensions) {
  Bytes euc = ReadWholeFile(OracleFile("x0212.euc"));
  ASSERT_FALSE(euc.empty());
  // 280 of them are IBM extensions of the code page; the others are '?'.
  Bytes sjis = Convert(euc, kCodeEuc, kCodeSjis);
  int ibm = 0, defaults = 0;
  for (size_t i = 0; i + 1 < sjis.size(); ++i) {
    unsigned char b = static_cast<unsigned char>(sjis[i]);
    if (b >= 0xFA && b <= 0xFC) ++ibm, ++i;
    if (b == '?') ++defaults;
  }
  EXPECT_EQ(ibm, 280);
  EXPECT_EQ(defaults, 6067 - 280);
  // "Tokaido" with its two long o's: the text around them is untouched on every route.
  Bytes tokaido = B("T\x8F\xAB\xD7kaid\x8F\xAB\xD7 and");
  EXPECT_EQ(Convert(tokaido, kCodeEuc, kCodeUtf8), B("T\xC5\x8Dkaid\xC5\x8D and"));
  EXPECT_EQ(Convert(tokaido, kCodeEuc, kCodeSjis), B("T?kaid? and"));
  EXPECT_EQ(Convert(tokaido, kCodeEuc, kCodeJis), B("T?kaid? and"));
  EXPECT_EQ(Hex(Convert(tokaido, kCodeEuc, kCodeUcs2)), Hex(B("T\0\x4D\x01k\0a\0i\0d\0\x4D\x01 \0a\0n\0d\0")));
}

// Every IBM extension of code page 932 gives one EUC-JP form, whatever the source: its seat in
// JIS X 0208, NEC row 13 or the NEC-selected rows, which reads back as the same character.
TEST(IbmExtensions, TheSameCharacterGivesTheSameEucFromEverySource) {
  int characters = 0;
  for (int lead = 0xFA; lead <= 0xFC; ++lead) {
    for (int trail = 0x40; trail <= 0xFC; ++trail) {
      Bytes sjis{static_cast<char>(lead), static_cast<char>(trail)};
      Bytes wide = Convert(sjis, kCodeSjis, kCodeUcs2);
      if (trail == 0x7F || wide == Convert(B("\xFC\xFC"), kCodeSjis, kCodeUcs2)) continue;  // no character
      ++characters;
      Bytes euc = Convert(sjis, kCodeSjis, kCodeEuc);
      ASSERT_EQ(euc.size(), 2u) << Hex(sjis);
      for (unsigned char b : euc) ASSERT_TRUE(b >= 0xA1 && b <= 0xFE) << Hex(sjis) << " gave " << Hex(euc);
      EXPECT_EQ(Hex(Convert(euc, kCodeEuc, kCodeUcs2)), Hex(wide)) << Hex(sjis);
      EXPECT_EQ(Hex(Convert(wide, kCodeUcs2, kCodeEuc)), Hex(euc)) << Hex(sjis);
      EXPECT_EQ(Hex(Convert(Convert(wide, kCodeUcs2, kCodeUtf8), kCodeUtf8, kCodeEuc)), Hex(euc)) << Hex(sjis);
      Bytes jis = Convert(sjis, kCodeSjis, kCodeJis);
      EXPECT_EQ(Hex(Convert(jis, kCodeJis, kCodeEuc)), Hex(euc)) << Hex(sjis);
      EXPECT_EQ(Hex(Convert(Convert(euc, kCodeEuc, kCodeSjis), kCodeSjis, kCodeEuc)), Hex(euc)) << Hex(sjis);
    }
  }
  EXPECT_EQ(characters, 388);
  // The two named in the report: 髙 and 﨑.
  EXPECT_EQ(Hex(Convert(B("\xE9\xAB\x99"), kCodeUtf8, kCodeEuc)), Hex(Convert(B("\xFB\xFC"), kCodeSjis, kCodeEuc)));
  EXPECT_EQ(Hex(Convert(B("\xEF\xA8\x91"), kCodeUtf8, kCodeEuc)), Hex(Convert(B("\xFA\xB1"), kCodeSjis, kCodeEuc)));
}

}  // namespace
