// DetectCode: guesses the character code of a buffer in one pass, without allocating.
#pragma once

#include "kconv/char_code.h"
#include "platform/win.h"
#include "tarvel_platform.h"

// The system's Unicode tests that count as evidence of UTF-16.
constexpr int kDetectedUnicodeTests = IS_TEXT_UNICODE_ASCII16 | IS_TEXT_UNICODE_STATISTICS |
                                      IS_TEXT_UNICODE_CONTROLS | IS_TEXT_UNICODE_SIGNATURE;

// 0 undecided (7-bit text or nothing), 1 Shift_JIS, 2 EUC-JP, 3 ISO-2022-JP, 4 UTF-16, 5 UTF-8.
CharCode DetectCode(const BYTE* buffer, int32_t size);

// The UTF-8 test and the byte scan, without the system's Unicode test.
CharCode DetectByteCode(const BYTE* buffer, int32_t size);

// The UTF-8 test and the byte scan over a text given a piece at a time: the answer is the one
// DetectByteCode gives the whole text, in a few bytes of state.
class ByteCodeDetector {
public:
  void Take(const BYTE* piece, int32_t size);
  // The text so far opens with the UTF-8 mark, which decides it whatever follows.
  bool Marked() const { return marked; }
  // Whether the rest of the text may still make it UTF-8.
  bool MayBeUtf8() const { return marked || utf8.valid; }
  bool IsUtf8() const;
  CharCode ScanAnswer() const;
  CharCode Answer() const { return IsUtf8() ? kCodeUtf8 : ScanAnswer(); }

private:
  void ReadUtf8(const BYTE* piece, int32_t size);
  void Scan(const BYTE* piece, int32_t size);

  int64_t taken = 0;
  BYTE opening[3] = {};
  bool marked = false;
  // The UTF-8 test: whether every sequence so far is well formed, the character being read
  // (followers still to come, the bounds of the next one) and the characters counted.
  struct Utf8Reading {
    bool valid = true;
    int followersLeft = 0;
    int characterLength = 0;
    BYTE nextLowest = 0x80, nextHighest = 0xBF;
    int64_t twoByteChars = 0, longerChars = 0;
  };
  // The byte scan: an ESC seen where a character starts, a high byte whose partner is still to
  // come, and the counts.
  struct ByteVotes {
    bool escape = false;
    bool pairOpen = false;
    BYTE pairLead = 0;
    int64_t nulBytes = 0, eucVotes = 0, sjisVotes = 0;
  };

  bool leading = true;  // still among the followers a cut-out piece may open with
  Utf8Reading utf8;
  ByteVotes votes;
};

// DetectCode over a text given a piece at a time: the same answer as DetectCode of the whole
// text, in memory that does not grow with it.
class CodeDetector {
public:
  void Take(const BYTE* piece, int32_t size);
  // Whatever follows cannot change the answer.
  bool Decided() const {
    return bytes.Marked() || (!bytes.MayBeUtf8() && (unicode.PassedForGood() & kDetectedUnicodeTests) != 0);
  }
  CharCode Answer() const;

private:
  ByteCodeDetector bytes;
  win::TextUnicodeTest unicode{kDetectedUnicodeTests};
  int64_t taken = 0;
};
