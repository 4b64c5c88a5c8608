#include "kconv/detect_code.h"

namespace {

bool SystemSaysUnicode(const BYTE* buffer, int32_t size) {
  if (size <= 0) return false;  // nothing to test, and no negative size goes to the system
  int tests = kDetectedUnicodeTests;
  win::IsTextUnicode(buffer, size, &tests);  // its BOOL answers more than these four tests
  return (tests & kDetectedUnicodeTests) != 0;
}

inline bool IsEucVote(BYTE b, BYTE c) { return (b >= 0xA0 && b <= 0xDF) || c >= 0xFD; }

inline bool IsFollower(BYTE b) { return (b & 0xC0) == 0x80; }

// The followers a UTF-8 lead byte takes and the range of the first one (RFC 3629); 0 followers
// for a byte that leads nothing.
struct Utf8Lead {
  int followers;
  BYTE lowest;
  BYTE highest;
};

Utf8Lead Utf8LeadOf(BYTE b) {
  if (b >= 0xC2 && b <= 0xDF) return {1, 0x80, 0xBF};
  if (b >= 0xE0 && b <= 0xEF) {
    return {2, static_cast<BYTE>(b == 0xE0 ? 0xA0 : 0x80), static_cast<BYTE>(b == 0xED ? 0x9F : 0xBF)};
  }
  if (b >= 0xF0 && b <= 0xF4) {
    return {3, static_cast<BYTE>(b == 0xF0 ? 0x90 : 0x80), static_cast<BYTE>(b == 0xF4 ? 0x8F : 0xBF)};
  }
  return {0, 0, 0};
}

}  // namespace

void ByteCodeDetector::Take(const BYTE* piece, int32_t size) {
  if (!piece || size <= 0) return;
  for (int32_t i = 0; i < size && taken + i < 3; ++i) opening[taken + i] = piece[i];
  ReadUtf8(piece, size);
  Scan(piece, size);
  taken += size;
  marked = taken >= 3 && opening[0] == 0xEF && opening[1] == 0xBB && opening[2] == 0xBF;
}

// Valid UTF-8 is strong evidence: Shift_JIS and EUC-JP text breaks its rules within a few
// characters (their second bytes run past 0xBF, their leads stand before bytes below 0x80, and
// Shift_JIS leads of 0x81 to 0x9F are followers). The text is UTF-8 when every sequence is
// valid (a piece cut out of a text may start with followers and end inside a character), it
// holds no NUL or ESC, which belong to UTF-16 and ISO-2022-JP, and its characters look like
// Japanese rather than a chance run of pairs: a character of three or four bytes, or at least
// three of two bytes, the only kind a short Shift_JIS or EUC-JP text can pass for.
void ByteCodeDetector::ReadUtf8(const BYTE* piece, int32_t size) {
  int32_t i = 0;
  for (; leading && i < size; ++i) {
    leading = taken + i < 3 && IsFollower(piece[i]);
    if (!leading) break;
  }
  Utf8Reading r = utf8;  // a local copy stays in registers; the members are written back once
  for (; r.valid && i < size; ++i) {
    BYTE b = piece[i];
    if (r.followersLeft > 0) {
      r.valid = b >= r.nextLowest && b <= r.nextHighest;
      r.nextLowest = 0x80;
      r.nextHighest = 0xBF;
      if (--r.followersLeft > 0) continue;
      ++(r.characterLength == 2 ? r.twoByteChars : r.longerChars);
      continue;
    }
    if (b < 0x80) {
      r.valid = b != 0x00 && b != 0x1B;
      continue;
    }
    Utf8Lead lead = Utf8LeadOf(b);
    r.valid = lead.followers > 0;
    r.followersLeft = lead.followers;
    r.characterLength = lead.followers + 1;
    r.nextLowest = lead.lowest;
    r.nextHighest = lead.highest;
  }
  utf8 = r;
}

// A character cut off by the end of the text counts for nothing either way.
bool ByteCodeDetector::IsUtf8() const {
  if (taken <= 0) return false;
  return marked || (utf8.valid && (utf8.longerChars > 0 || utf8.twoByteChars >= 3));
}

// The byte votes: a high byte and the one after it are one character, whose lead says EUC-JP when
// it is a half-width katakana code or its partner is 0xFD and up, Shift_JIS otherwise; an ESC
// where a character starts says ISO-2022-JP at once.
void ByteCodeDetector::Scan(const BYTE* piece, int32_t size) {
  if (votes.escape) return;
  ByteVotes v = votes;  // as in ReadUtf8
  int32_t i = 0;
  if (v.pairOpen) {
    ++(IsEucVote(v.pairLead, piece[0]) ? v.eucVotes : v.sjisVotes);
    v.pairOpen = false;
    i = 1;
  }
  while (i < size) {
    BYTE b = piece[i];
    if (b < 0x80) {
      if (b == 0x1B) {
        v.escape = true;
        break;
      }
      if (b == 0x00) ++v.nulBytes;
      ++i;
      continue;
    }
    if (i + 1 == size) {
      v.pairOpen = true;  // its partner opens the next piece
      v.pairLead = b;
      break;
    }
    ++(IsEucVote(b, piece[i + 1]) ? v.eucVotes : v.sjisVotes);
    i += 2;
  }
  votes = v;
}

CharCode ByteCodeDetector::ScanAnswer() const {
  if (taken <= 0) return kCodeAuto;
  if (votes.escape) return kCodeJis;
  if (votes.nulBytes >= 2) return kCodeUcs2;
  int64_t euc = votes.eucVotes, sjis = votes.sjisVotes;
  if (votes.pairOpen) ++(IsEucVote(votes.pairLead, 0) ? euc : sjis);  // the last high byte pairs with 0x00
  if (euc == 0 && sjis == 0) return kCodeAuto;
  return euc > sjis ? kCodeEuc : kCodeSjis;
}

void CodeDetector::Take(const BYTE* piece, int32_t size) {
  if (!piece || size <= 0) return;
  bytes.Take(piece, size);
  unicode.Take(piece, size);
  taken += size;
}

// UTF-8 is tested before the system's Unicode test, whose statistics may claim any text.
CharCode CodeDetector::Answer() const {
  if (bytes.IsUtf8()) return kCodeUtf8;
  if (taken > 0 && (unicode.Passed() & kDetectedUnicodeTests) != 0) return kCodeUcs2;
  return bytes.ScanAnswer();
}

CharCode DetectByteCode(const BYTE* buffer, int32_t size) {
  ByteCodeDetector detector;
  detector.Take(buffer, size);
  return detector.Answer();
}

// In memory the system tests the whole buffer, as it always did.
CharCode DetectCode(const BYTE* buffer, int32_t size) {
  ByteCodeDetector detector;
  detector.Take(buffer, size);
  if (detector.IsUtf8()) return kCodeUtf8;
  if (SystemSaysUnicode(buffer, size)) return kCodeUcs2;
  return detector.ScanAnswer();
}
