#include "kconv/jis_codes.h"

#include <algorithm>
#include <cstring>

#include "kconv/byte_kernels.h"
#include "kconv/jis_extension_tables.h"
#include "platform/byte_scan.h"

namespace {

constexpr BytePair JisToSjisArithmetic(int j1, int j2) {
  int s1 = ((j1 - 0x21) >> 1) + 0x81;
  if (s1 > 0x9F) s1 += 0x40;
  int s2 = 0;
  if (j1 & 1) {
    s2 = j2 + 0x1F;
    if (s2 >= 0x7F) ++s2;
  } else {
    s2 = j2 + 0x7E;
  }
  return {static_cast<BYTE>(s1), static_cast<BYTE>(s2)};
}

constexpr BytePair SjisToJisArithmetic(int s1, int s2) {
  int k = s1 <= 0x9F ? 0x70 : 0xB0;
  int j1 = 0, j2 = 0;
  if (s2 >= 0x9F) {
    j1 = 2 * (s1 - k);
    j2 = s2 - 0x7E;
  } else {
    j1 = 2 * (s1 - k) - 1;
    j2 = s2 >= 0x80 ? s2 - 0x20 : s2 - 0x1F;
  }
  return {static_cast<BYTE>(j1), static_cast<BYTE>(j2)};
}

// The pair arithmetic splits into a part of the first byte and a part of the second, so four
// small tables give it without branches. They are filled from the arithmetic itself.
struct ByteTables {
  bool sjisLead[256];
  bool plainSjisLead[256];  // below the IBM rows: the arithmetic takes the pair as it stands
  bool sjisTrail[256];
  BYTE jisToSjisFirst[256];       // by the first JIS byte
  BYTE jisToSjisSecond[2][256];   // by the parity of the first JIS byte, then the second
  BYTE sjisToJisFirst[256];       // by the lead byte, for second bytes of 0x9F and above
  BYTE sjisSecondBelow9F[256];    // 1 where the second byte takes the first JIS byte down by 1
  BYTE sjisToJisSecond[256];  // 0 where the byte is no trail byte
  constexpr ByteTables()
      : sjisLead(), plainSjisLead(), sjisTrail(), jisToSjisFirst(), jisToSjisSecond(), sjisToJisFirst(),
        sjisSecondBelow9F(), sjisToJisSecond() {
    for (int b = 0; b < 256; ++b) {
      sjisLead[b] = (b >= 0x81 && b <= 0x9F) || (b >= 0xE0 && b <= 0xFC);
      plainSjisLead[b] = sjisLead[b] && b < 0xFA;
      sjisTrail[b] = (b >= 0x40 && b <= 0x7E) || (b >= 0x80 && b <= 0xFC);
      jisToSjisFirst[b] = JisToSjisArithmetic(b, 0).first;
      jisToSjisSecond[0][b] = JisToSjisArithmetic(0x22, b).second;
      jisToSjisSecond[1][b] = JisToSjisArithmetic(0x21, b).second;
      sjisToJisFirst[b] = SjisToJisArithmetic(b, 0x9F).first;
      sjisSecondBelow9F[b] = b < 0x9F ? 1 : 0;
      // 0 for a byte that cannot follow a lead byte: the converters' test of the trail.
      sjisToJisSecond[b] = sjisTrail[b] ? SjisToJisArithmetic(0x81, b).second : 0;
    }
  }
};
constexpr ByteTables kTables;

inline BytePair JisToSjisFast(BYTE j1, BYTE j2) {
  return {kTables.jisToSjisFirst[j1], kTables.jisToSjisSecond[j1 & 1][j2]};
}

inline BytePair SjisToJisFast(BYTE s1, BYTE s2) {
  return {static_cast<BYTE>(kTables.sjisToJisFirst[s1] - kTables.sjisSecondBelow9F[s2]),
          kTables.sjisToJisSecond[s2]};
}

inline bool IsSjisLead(BYTE b) { return kTables.sjisLead[b]; }
inline bool IsHalfWidthKana(BYTE b) { return b >= 0xA0 && b <= 0xDF; }

// A lead byte makes a character only with a byte that can follow it; without one it stands for
// no character and the byte after it is read on its own.
inline bool HasSjisTrail(const BYTE* source, int32_t i, int32_t length) {
  return i + 1 < length && kTables.sjisTrail[source[i + 1]];
}

// A character cut off by the end of the source is completed with 0x00, which is no trail byte.
inline BYTE ByteAfter(const BYTE* source, int32_t i, int32_t length) {
  return i + 1 < length ? source[i + 1] : 0;
}

// What a byte that makes no character becomes: the code page's default character.
constexpr BYTE kDefaultChar = 0x3F;

// An IBM extension (lead bytes 0xFA to 0xFC) is written from the code of the same character
// within the JIS rows, which EUC-JP and ISO-2022-JP can carry; a pair there that is no
// character gives {0, 0}.
inline BytePair SeatedPair(BYTE s1, BYTE s2) {
  if (s1 < 0xFA) return {s1, s2};
  uint16_t code = kSeatedIbmCode[(s1 - 0xFA) * 256 + s2];
  return {static_cast<BYTE>(code >> 8), static_cast<BYTE>(code)};
}

// The JIS pair of a lead byte at i that the common case does not take: an IBM extension by its
// seat, or {0, 0} where it makes no character; *taken is the bytes it spans. Kept out of line, so
// that the converters' loops stay as small as the common case needs.
__attribute__((noinline)) BytePair UnusualSjisLead(const BYTE* source, int32_t i, int32_t length, int32_t* taken) {
  bool paired = HasSjisTrail(source, i, length);
  *taken = paired ? 2 : 1;
  BytePair seated = paired ? SeatedPair(source[i], source[i + 1]) : BytePair{0, 0};
  return seated.first ? SjisToJisFast(seated.first, seated.second) : BytePair{0, 0};
}

// The code page 932 code of a JIS X 0212 character (both bytes 0x21 to 0x7E), 0 when it has none.
uint16_t IbmCodeOfJisX0212(BYTE j1, BYTE j2) {
  uint16_t jis = static_cast<uint16_t>(j1 << 8 | j2);
  const JisX0212Ibm* end = kJisX0212Ibm + sizeof kJisX0212Ibm / sizeof kJisX0212Ibm[0];
  const JisX0212Ibm* found =
      std::lower_bound(kJisX0212Ibm, end, jis, [](const JisX0212Ibm& entry, uint16_t key) { return entry.jis < key; });
  return found != end && found->jis == jis ? found->sjis : 0;
}

inline BYTE* PutPair(BYTE* out, BYTE first, BYTE second) {
  out[0] = first;
  out[1] = second;
  return out + 2;
}

constexpr uint64_t kHighBits = 0x8080808080808080ull;
constexpr uint64_t kLowBits = 0x0101010101010101ull;

inline uint64_t LoadWord(const BYTE* p) {
  uint64_t w;
  std::memcpy(&w, p, 8);
  return w;
}

// Copies the 7-bit bytes from i on, eight at a time where it can; returns the new position.
inline int32_t CopyAscii(const BYTE* source, int32_t i, int32_t length, BYTE*& out) {
  while (length - i >= 8) {
    uint64_t w = LoadWord(source + i);
    if (w & kHighBits) break;
    std::memcpy(out, &w, 8);
    out += 8;
    i += 8;
  }
  while (i < length && source[i] < 0x80) *out++ = source[i++];
  return i;
}

// Copies every byte up to the next ESC, eight at a time where none is among them.
inline int32_t CopyUntilEscape(const BYTE* source, int32_t i, int32_t length, BYTE*& out) {
  while (length - i >= 8) {
    uint64_t x = LoadWord(source + i) ^ (0x1B * kLowBits);
    if ((x - kLowBits) & ~x & kHighBits) break;  // some byte equals 0x1B
    std::memcpy(out, source + i, 8);
    out += 8;
    i += 8;
  }
  while (i < length && source[i] != 0x1B) *out++ = source[i++];
  return i;
}

const BYTE kModeSequence[3][3] = {
    {0x1B, 0x28, 0x4A},  // "\033(J"
    {0x1B, 0x24, 0x42},  // "\033$B"
    {0x1B, 0x28, 0x49},  // "\033(I"
};

inline BYTE* EnterMode(BYTE* out, JisMode& mode, JisMode wanted) {
  if (mode != wanted) {
    std::memcpy(out, kModeSequence[wanted], 3);
    out += 3;
    mode = wanted;
  }
  return out;
}

inline BYTE* Refuse(int32_t* outLength) {
  *outLength = 0;
  return nullptr;
}

inline BYTE* Finish(BYTE* buffer, BYTE* end, int32_t* outLength) {
  if (!FitsResultLength(static_cast<uint64_t>(end - buffer))) {
    FreeCodeBuffer(buffer);
    return Refuse(outLength);
  }
  *end = 0;
  *outLength = static_cast<int32_t>(end - buffer);
  return buffer;
}

// Matches the three bytes at i against the sequences the decoders accept.
bool ReadModeSequence(const BYTE* source, int32_t i, int32_t length, JisMode& mode) {
  if (i + 2 >= length) return false;
  BYTE b1 = source[i + 1], b2 = source[i + 2];
  if (b1 == 0x24 && (b2 == 0x42 || b2 == 0x40)) {
    mode = kTwoByteMode;
  } else if (b1 == 0x28 && (b2 == 0x4A || b2 == 0x42)) {
    mode = kSingleByteMode;
  } else if (b1 == 0x28 && b2 == 0x49) {
    mode = kKanaMode;
  } else {
    return false;
  }
  return true;
}

// Between two kernel calls the converters' own loops take about this many bytes: enough to get
// past what stopped the kernel, few enough to hand plain text back to it soon.
constexpr int32_t kScalarSpan = 32;

inline int32_t ScalarStop(int32_t i, int32_t length) {
  return length - i > kScalarSpan ? i + kScalarSpan : length;
}

// The kernel takes what it is sure of, the converter's own loop the span after it, in turn; without
// a kernel that loop takes the whole text. scalarSpan(i, stop) returns the position it reached;
// mode, where the kernel has one, is the converter's.
template <typename Kernel, typename ScalarSpan, typename... Mode>
void AlternateWithKernel(Kernel kernel, const BYTE* source, int32_t length, BYTE*& out, ScalarSpan scalarSpan,
                         Mode&... mode) {
  int32_t i = 0;
  while (i < length) {
    int32_t stop = length;
    if (kernel) {
      i += kernel(source + i, length - i, mode..., out);
      stop = ScalarStop(i, length);
    }
    i = scalarSpan(i, stop);
  }
}

// A byte code's converter: the kernel, then its own loop, which copies a run of ASCII at a time
// (after enterAscii) and gives every other character to putOther(i, stop), which returns the
// position after it.
template <typename Kernel, typename EnterAscii, typename PutOther, typename... Mode>
void ConvertByteCode(Kernel kernel, const BYTE* source, int32_t length, BYTE*& out, EnterAscii enterAscii,
                     PutOther putOther, Mode&... mode) {
  auto scalarSpan = [&](int32_t i, int32_t stop) {
    while (i < stop) {
      if (source[i] < 0x80) {
        enterAscii();
        i = CopyAscii(source, i, stop, out);
      } else {
        i = putOther(i, stop);
      }
    }
    return i;
  };
  AlternateWithKernel(kernel, source, length, out, scalarSpan, mode...);
}

// The decoders share the state machine; only the writing of a two-byte or katakana
// character differs. Each mode runs until the next ESC, or until a character would start at stop.
template <typename WriteTwoByte, typename WriteKana>
int32_t DecodeJisSpan(const BYTE* source, int32_t i, int32_t stop, int32_t length, JisMode& mode,
                      BYTE*& out, WriteTwoByte writeTwoByte, WriteKana writeKana) {
  while (i < stop) {
    if (source[i] == 0x1B) {
      i += ReadModeSequence(source, i, length, mode) ? 3 : 1;
    } else if (mode == kTwoByteMode) {
      // Controls and blanks stand for themselves here too; a first byte without a second one
      // that can follow it makes no character, and that byte is read on its own. Four pairs go
      // at a time while none of their bytes is a control, a blank or an ESC.
      while (stop - i >= 8) {
        uint64_t w = LoadWord(source + i);
        if ((w - 0x21 * kLowBits) & ~w & kHighBits) break;
        for (int k = 0; k < 8; k += 2) out = writeTwoByte(out, source[i + k], source[i + k + 1]);
        i += 8;
      }
      while (i < stop) {
        BYTE c = source[i];
        if (c < 0x21) {
          if (c == 0x1B) break;
          *out++ = c;
          ++i;
          continue;
        }
        BYTE d = ByteAfter(source, i, length);  // 0 past the end: no second byte
        if (__builtin_expect(d < 0x21, 0)) {
          *out++ = kDefaultChar;
          ++i;
          continue;
        }
        out = writeTwoByte(out, c, d);
        i += 2;
      }
    } else if (mode == kKanaMode) {
      for (; i < stop && source[i] != 0x1B; ++i) out = writeKana(out, source[i]);
    } else {
      i = CopyUntilEscape(source, i, stop, out);
    }
  }
  return i;
}

template <typename WriteTwoByte, typename WriteKana>
BYTE* DecodeJis(const BYTE* source, int32_t length, BYTE* out, JisKernel kernel,
                WriteTwoByte writeTwoByte, WriteKana writeKana) {
  JisMode mode = kSingleByteMode;
  AlternateWithKernel(
      kernel, source, length, out,
      [&](int32_t i, int32_t stop) {
        return DecodeJisSpan(source, i, stop, length, mode, out, writeTwoByte, writeKana);
      },
      mode);
  return out;
}

}  // namespace

BytePair JisPairToSjis(BYTE j1, BYTE j2) { return JisToSjisArithmetic(j1, j2); }

uint16_t JisX0212Unit(BYTE b1, BYTE b2) {
  if (b1 < 0xA1 || b1 > 0xFE || b2 < 0xA1 || b2 > 0xFE) return 0;
  return kJisX0212Unicode[(b1 - 0xA1) * 94 + (b2 - 0xA1)];
}

BytePair SjisPairToJis(BYTE s1, BYTE s2) { return SjisToJisArithmetic(s1, s2); }

namespace {

// The run of pairs below the IBM rows that starts at i with the pair j, each pair with its trail
// byte, as JIS bytes with high added (0x80 into EUC-JP); returns the position after it. The run
// ends at a lead at the end, which the caller's loop takes, or at stop.
inline int32_t PutPlainPairs(const BYTE* source, int32_t i, int32_t stop, int32_t length, BytePair j, BYTE high,
                             BYTE*& out) {
  for (;;) {
    out = PutPair(out, j.first | high, j.second | high);
    i += 2;
    if (i >= stop || i + 1 >= length || !kTables.plainSjisLead[source[i]]) return i;
    j = SjisToJisFast(source[i], source[i + 1]);
    if (__builtin_expect(j.second == 0, 0)) return i;  // 0 as JIS: no trail byte
  }
}

}  // namespace

BYTE* SjisToEuc(const BYTE* source, int32_t length, int32_t* outLength) {
  BYTE* buffer = AllocCodeBuffer(2 * static_cast<uint64_t>(length) + 1);
  if (!buffer) return Refuse(outLength);
  BYTE* out = buffer;
  auto putOther = [&](int32_t i, int32_t stop) {
    BYTE c = source[i];
    if (BytePair j = SjisToJisFast(c, ByteAfter(source, i, length)); kTables.plainSjisLead[c] && j.second != 0) {
      return PutPlainPairs(source, i, stop, length, j, 0x80, out);
    }
    if (IsSjisLead(c)) {
      // An IBM extension by its seat, or a lead byte that makes no character.
      int32_t taken = 0;
      BytePair seat = UnusualSjisLead(source, i, length, &taken);
      if (seat.first) {
        out = PutPair(out, seat.first | 0x80, seat.second | 0x80);
      } else {
        *out++ = kDefaultChar;
      }
      return i + taken;
    }
    if (IsHalfWidthKana(c)) {
      out = PutPair(out, 0x8E, c);
    } else {
      *out++ = c;
    }
    return i + 1;
  };
  ConvertByteCode(UsableByteKernels().sjisToEuc, source, length, out, [] {}, putOther);
  return Finish(buffer, out, outLength);
}

// 4 bytes per source byte (a mode sequence before each alternating character), one more for a
// lead byte cut off at the end (two bytes made from one), the closing sequence and the NUL.
BYTE* SjisToJis(const BYTE* source, int32_t length, int32_t* outLength) {
  BYTE* buffer = AllocCodeBuffer(4 * static_cast<uint64_t>(length) + 5);
  if (!buffer) return Refuse(outLength);
  BYTE* out = buffer;
  JisMode mode = kSingleByteMode;
  auto putOther = [&](int32_t i, int32_t stop) {
    BYTE c = source[i];
    if (BytePair j = SjisToJisFast(c, ByteAfter(source, i, length)); kTables.plainSjisLead[c] && j.second != 0) {
      out = EnterMode(out, mode, kTwoByteMode);
      return PutPlainPairs(source, i, stop, length, j, 0, out);
    }
    if (IsSjisLead(c)) {
      // An IBM extension by its seat, or a lead byte that makes no character.
      int32_t taken = 0;
      BytePair seat = UnusualSjisLead(source, i, length, &taken);
      out = EnterMode(out, mode, seat.first ? kTwoByteMode : kSingleByteMode);
      if (seat.first) {
        out = PutPair(out, seat.first, seat.second);
      } else {
        *out++ = kDefaultChar;
      }
      return i + taken;
    }
    if (IsHalfWidthKana(c)) {
      out = EnterMode(out, mode, kKanaMode);
      do {
        *out++ = source[i++];
      } while (i < stop && IsHalfWidthKana(source[i]));
      return i;
    }
    out = EnterMode(out, mode, kSingleByteMode);
    *out++ = 0x20;  // 0x80 and 0xFD to 0xFF have no place in 7-bit JIS
    return i + 1;
  };
  ConvertByteCode(
      UsableByteKernels().sjisToJis, source, length, out, [&] { out = EnterMode(out, mode, kSingleByteMode); },
      putOther, mode);
  out = EnterMode(out, mode, kSingleByteMode);
  return Finish(buffer, out, outLength);
}

// One byte more than the source: a lead byte cut off at the end still makes two bytes.
BYTE* EucToSjis(const BYTE* source, int32_t length, int32_t* outLength) {
  BYTE* buffer = AllocCodeBuffer(static_cast<uint64_t>(length) + 2);
  if (!buffer) return Refuse(outLength);
  BYTE* out = buffer;
  auto putOther = [&](int32_t i, int32_t) {
    BYTE c = source[i];
    int32_t taken = EucCharLength(source, i, length);
    if (taken == 3) {
      uint16_t code = IbmCodeOfJisX0212(source[i + 1] & 0x7F, source[i + 2] & 0x7F);
      if (code) {
        out = PutPair(out, static_cast<BYTE>(code >> 8), static_cast<BYTE>(code));
      } else {
        *out++ = kDefaultChar;
      }
    } else if (taken == 1) {
      *out++ = kDefaultChar;
    } else if (c == 0x8E) {
      *out++ = source[i + 1];
    } else {
      BytePair s = JisToSjisFast(c & 0x7F, source[i + 1] & 0x7F);
      out = PutPair(out, s.first, s.second);
    }
    return i + taken;
  };
  ConvertByteCode(UsableByteKernels().eucToSjis, source, length, out, [] {}, putOther);
  return Finish(buffer, out, outLength);
}

// A pair of JIS X 0208 (or beyond it, by the same arithmetic): no single shift, and a second byte.
inline bool IsPlainEucPair(const BYTE* source, int32_t i, int32_t length) {
  return source[i] >= 0x80 && source[i] != 0x8E && source[i] != 0x8F && i + 1 < length && source[i + 1] >= 0x80;
}

// ISO-2022-JP carries a JIS X 0212 character (three bytes taken) only where it is an IBM
// extension, in the seat of that character within the JIS rows; {0, 0} where it cannot.
BytePair JisPairOfJisX0212(const BYTE* source, int32_t i, int32_t taken) {
  uint16_t code = taken == 3 ? IbmCodeOfJisX0212(source[i + 1] & 0x7F, source[i + 2] & 0x7F) : 0;
  BytePair seated = code ? SeatedPair(static_cast<BYTE>(code >> 8), static_cast<BYTE>(code)) : BytePair{0, 0};
  return seated.first ? SjisToJisFast(seated.first, seated.second) : BytePair{0, 0};
}

BYTE* EucToJis(const BYTE* source, int32_t length, int32_t* outLength) {
  BYTE* buffer = AllocCodeBuffer(3 * static_cast<uint64_t>(length) + 10);
  if (!buffer) return Refuse(outLength);
  BYTE* out = buffer;
  JisMode mode = kSingleByteMode;
  auto putOther = [&](int32_t i, int32_t stop) {
    BYTE c = source[i];
    if (IsPlainEucPair(source, i, length)) {
      out = EnterMode(out, mode, kTwoByteMode);
      do {
        out = PutPair(out, source[i] & 0x7F, source[i + 1] & 0x7F);
        i += 2;
      } while (i < stop && IsPlainEucPair(source, i, length));
      return i;
    }
    // A single shift, JIS X 0212, or a byte that makes no character (the default character in
    // single-byte mode, which ISO-2022-JP has).
    int32_t taken = EucCharLength(source, i, length);
    if (c == 0x8E && taken == 2) {
      out = EnterMode(out, mode, kKanaMode);
      *out++ = source[i + 1];
    } else if (BytePair pair = JisPairOfJisX0212(source, i, taken); pair.first != 0) {
      out = EnterMode(out, mode, kTwoByteMode);
      out = PutPair(out, pair.first, pair.second);
    } else {
      out = EnterMode(out, mode, kSingleByteMode);
      *out++ = kDefaultChar;
    }
    return i + taken;
  };
  ConvertByteCode(
      UsableByteKernels().eucToJis, source, length, out, [&] { out = EnterMode(out, mode, kSingleByteMode); },
      putOther, mode);
  out = EnterMode(out, mode, kSingleByteMode);
  return Finish(buffer, out, outLength);
}

BYTE* JisToSjis(const BYTE* source, int32_t length, int32_t* outLength) {
  BYTE* buffer = AllocCodeBuffer(static_cast<uint64_t>(length) + 1);
  if (!buffer) return Refuse(outLength);
  BYTE* out = DecodeJis(
      source, length, buffer, UsableByteKernels().jisToSjis,
      [](BYTE* o, BYTE j1, BYTE j2) {
        BytePair s = JisToSjisFast(j1, j2);
        return PutPair(o, s.first, s.second);
      },
      [](BYTE* o, BYTE kana) {
        *o = kana;
        return o + 1;
      });
  return Finish(buffer, out, outLength);
}

BYTE* JisToEuc(const BYTE* source, int32_t length, int32_t* outLength) {
  BYTE* buffer = AllocCodeBuffer(2 * static_cast<uint64_t>(length) + 1);
  if (!buffer) return Refuse(outLength);
  BYTE* out = DecodeJis(
      source, length, buffer, UsableByteKernels().jisToEuc,
      [](BYTE* o, BYTE j1, BYTE j2) { return PutPair(o, j1 | 0x80, j2 | 0x80); },
      [](BYTE* o, BYTE kana) { return PutPair(o, 0x8E, kana); });
  return Finish(buffer, out, outLength);
}

// Only an ESC changes the mode, so the search jumps from one to the next.
int32_t JisPieceEnd(const BYTE* source, int32_t start, int32_t target, int32_t length) {
  JisMode mode = kSingleByteMode;
  int32_t i = start;
  while (i < length) {
    if (source[i] == 0x1B) {
      i += ReadModeSequence(source, i, length, mode) ? 3 : 1;
    } else if (mode == kTwoByteMode) {
      // No pair takes an ESC: the next one starts a sequence.
      const void* escape = scan::FindByte(source + i, 0x1B, static_cast<size_t>(length - i));
      if (!escape) return length;
      i = static_cast<int32_t>(static_cast<const BYTE*>(escape) - source);
    } else {
      const void* escape = scan::FindByte(source + i, 0x1B, static_cast<size_t>(length - i));
      int32_t next = escape ? static_cast<int32_t>(static_cast<const BYTE*>(escape) - source) : length;
      // A line feed at p ends a piece when p + 1 reaches the target.
      int32_t from = i > target - 1 ? i : target - 1;
      if (mode == kSingleByteMode && from < next) {
        const void* lineFeed = scan::FindByte(source + from, 0x0A, static_cast<size_t>(next - from));
        if (lineFeed) return static_cast<int32_t>(static_cast<const BYTE*>(lineFeed) - source) + 1;
      }
      i = next;
    }
  }
  return length;
}
