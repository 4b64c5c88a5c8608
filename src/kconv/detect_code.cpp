#include "kconv/detect_code.h"

#include "platform/win.h"

namespace {

constexpr int kUnicodeTests = IS_TEXT_UNICODE_ASCII16 | IS_TEXT_UNICODE_STATISTICS |
                              IS_TEXT_UNICODE_CONTROLS | IS_TEXT_UNICODE_SIGNATURE;

bool SystemSaysUnicode(const BYTE* buffer, int32_t size) {
  if (size <= 0) return false;  // nothing to test, and no negative size goes to the system
  int tests = kUnicodeTests;
  win::IsTextUnicode(buffer, size, &tests);  // its BOOL answers more than these four tests
  return (tests & kUnicodeTests) != 0;
}

inline bool IsEucVote(BYTE b, BYTE c) { return (b >= 0xA0 && b <= 0xDF) || c >= 0xFD; }

bool HasUtf8Mark(const BYTE* buffer, int32_t size) {
  return size >= 3 && buffer[0] == 0xEF && buffer[1] == 0xBB && buffer[2] == 0xBF;
}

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

// Valid UTF-8 is strong evidence: Shift_JIS and EUC-JP text breaks its rules within a few
// characters (their second bytes run past 0xBF, their leads stand before bytes below 0x80, and
// Shift_JIS leads of 0x81 to 0x9F are followers). The text is UTF-8 when every sequence is
// valid (a piece cut out of a text may start with followers and end inside a character), it
// holds no NUL or ESC, which belong to UTF-16 and ISO-2022-JP, and its characters look like
// Japanese rather than a chance run of pairs: a character of three or four bytes, or at least
// three of two bytes, the only kind a short Shift_JIS or EUC-JP text can pass for.
bool IsUtf8Text(const BYTE* buffer, int32_t size) {
  int32_t twoByteChars = 0, longerChars = 0;
  int32_t i = 0;
  while (i < size && i < 3 && (buffer[i] & 0xC0) == 0x80) ++i;
  while (i < size) {
    BYTE b = buffer[i];
    if (b < 0x80) {
      if (b == 0x00 || b == 0x1B) return false;
      ++i;
      continue;
    }
    Utf8Lead lead = Utf8LeadOf(b);
    if (lead.followers == 0) return false;
    for (int k = 1; k <= lead.followers && i + k < size; ++k) {
      BYTE c = buffer[i + k];
      if (c < (k == 1 ? lead.lowest : 0x80) || c > (k == 1 ? lead.highest : 0xBF)) return false;
    }
    if (i + lead.followers >= size) break;  // cut off by the end
    if (lead.followers == 1) {
      ++twoByteChars;
    } else {
      ++longerChars;
    }
    i += 1 + lead.followers;
  }
  return longerChars > 0 || twoByteChars >= 3;
}

bool IsUtf8(const BYTE* buffer, int32_t size) {
  return size > 0 && (HasUtf8Mark(buffer, size) || IsUtf8Text(buffer, size));
}

CharCode ScanBytes(const BYTE* buffer, int32_t size) {
  if (size <= 0) return kCodeAuto;
  int32_t nulBytes = 0, eucVotes = 0, sjisVotes = 0;
  int32_t i = 0;
  while (i < size) {
    BYTE b = buffer[i];
    if (b < 0x80) {
      if (b == 0x1B) return kCodeJis;
      if (b == 0x00) ++nulBytes;
      ++i;
      continue;
    }
    BYTE c = i + 1 < size ? buffer[i + 1] : 0;
    if (IsEucVote(b, c)) {
      ++eucVotes;
    } else {
      ++sjisVotes;
    }
    i += 2;
  }
  if (nulBytes >= 2) return kCodeUcs2;
  if (eucVotes == 0 && sjisVotes == 0) return kCodeAuto;
  return eucVotes > sjisVotes ? kCodeEuc : kCodeSjis;
}

}  // namespace

CharCode DetectByteCode(const BYTE* buffer, int32_t size) {
  return IsUtf8(buffer, size) ? kCodeUtf8 : ScanBytes(buffer, size);
}

// UTF-8 is tested before the system's Unicode test, whose statistics may claim any text.
CharCode DetectCode(const BYTE* buffer, int32_t size) {
  if (IsUtf8(buffer, size)) return kCodeUtf8;
  if (SystemSaysUnicode(buffer, size)) return kCodeUcs2;
  return ScanBytes(buffer, size);
}
