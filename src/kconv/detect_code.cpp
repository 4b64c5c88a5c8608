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

}  // namespace

CharCode DetectByteCode(const BYTE* buffer, int32_t size) {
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

CharCode DetectCode(const BYTE* buffer, int32_t size) {
  if (SystemSaysUnicode(buffer, size)) return kCodeUcs2;
  return DetectByteCode(buffer, size);
}
