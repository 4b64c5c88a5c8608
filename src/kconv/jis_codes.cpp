#include "kconv/jis_codes.h"

#include <cstring>

namespace {

struct SjisLeadTable {
  bool lead[256];
  constexpr SjisLeadTable() : lead() {
    for (int b = 0; b < 256; ++b) lead[b] = (b >= 0x81 && b <= 0x9F) || (b >= 0xE0 && b <= 0xFC);
  }
};
constexpr SjisLeadTable kSjis;

inline bool IsHalfWidthKana(BYTE b) { return b >= 0xA0 && b <= 0xDF; }

// A character cut off by the end of the source is completed with 0x00, never read past.
inline BYTE ByteAfter(const BYTE* source, int32_t i, int32_t length) {
  return i + 1 < length ? source[i + 1] : 0;
}

enum JisMode { kSingleByteMode, kTwoByteMode, kKanaMode };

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

inline BYTE* EndInSingleByteMode(BYTE* out, JisMode mode) {
  return EnterMode(out, mode, kSingleByteMode);
}

// Runs of 7-bit bytes are the common case in every code; copy them without per-byte decisions.
inline int32_t CopyAsciiRun(const BYTE* source, int32_t i, int32_t length, BYTE*& out) {
  int32_t start = i;
  while (i < length && source[i] < 0x80) ++i;
  std::memcpy(out, source + start, static_cast<size_t>(i - start));
  out += i - start;
  return i;
}

inline BYTE* Finish(BYTE* buffer, BYTE* end, int32_t* outLength) {
  *end = 0;
  *outLength = static_cast<int32_t>(end - buffer);
  return buffer;
}

inline BYTE* Refuse(int32_t* outLength) {
  *outLength = 0;
  return nullptr;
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

// The decoders share the state machine; only the writing of a two-byte or katakana
// character differs.
template <typename WriteTwoByte, typename WriteKana>
BYTE* DecodeJis(const BYTE* source, int32_t length, BYTE* out, WriteTwoByte writeTwoByte,
                WriteKana writeKana) {
  JisMode mode = kSingleByteMode;
  int32_t i = 0;
  while (i < length) {
    BYTE c = source[i];
    if (c == 0x1B) {
      i += ReadModeSequence(source, i, length, mode) ? 3 : 1;
    } else if (mode == kTwoByteMode) {
      out = writeTwoByte(out, c, ByteAfter(source, i, length));
      i += 2;
    } else if (mode == kKanaMode) {
      out = writeKana(out, c);
      ++i;
    } else {
      *out++ = c;
      ++i;
    }
  }
  return out;
}

}  // namespace

BytePair JisPairToSjis(BYTE j1, BYTE j2) {
  int s1 = ((j1 - 0x21) >> 1) + 0x81;
  if (s1 > 0x9F) s1 += 0x40;
  int s2;
  if (j1 & 1) {
    s2 = j2 + 0x1F;
    if (s2 >= 0x7F) ++s2;
  } else {
    s2 = j2 + 0x7E;
  }
  return {static_cast<BYTE>(s1), static_cast<BYTE>(s2)};
}

BytePair SjisPairToJis(BYTE s1, BYTE s2) {
  int k = s1 <= 0x9F ? 0x70 : 0xB0;
  int j1, j2;
  if (s2 >= 0x9F) {
    j1 = 2 * (s1 - k);
    j2 = s2 - 0x7E;
  } else {
    j1 = 2 * (s1 - k) - 1;
    j2 = s2 >= 0x80 ? s2 - 0x20 : s2 - 0x1F;
  }
  return {static_cast<BYTE>(j1), static_cast<BYTE>(j2)};
}

BYTE* SjisToEuc(const BYTE* source, int32_t length, int32_t* outLength) {
  BYTE* buffer = AllocCodeBuffer(2 * static_cast<uint64_t>(length) + 1);
  if (!buffer) return Refuse(outLength);
  BYTE* out = buffer;
  int32_t i = 0;
  while (i < length) {
    i = CopyAsciiRun(source, i, length, out);
    if (i >= length) break;
    BYTE c = source[i];
    if (kSjis.lead[c]) {
      BytePair j = SjisPairToJis(c, ByteAfter(source, i, length));
      *out++ = j.first | 0x80;
      *out++ = j.second | 0x80;
      i += 2;
    } else if (IsHalfWidthKana(c)) {
      *out++ = 0x8E;
      *out++ = c;
      ++i;
    } else {
      *out++ = c;
      ++i;
    }
  }
  return Finish(buffer, out, outLength);
}

// 4 bytes per source byte (a mode sequence before each alternating character), one more for a
// lead byte cut off at the end (two bytes made from one), the closing sequence and the NUL.
BYTE* SjisToJis(const BYTE* source, int32_t length, int32_t* outLength) {
  BYTE* buffer = AllocCodeBuffer(4 * static_cast<uint64_t>(length) + 5);
  if (!buffer) return Refuse(outLength);
  BYTE* out = buffer;
  JisMode mode = kSingleByteMode;
  int32_t i = 0;
  while (i < length) {
    BYTE c = source[i];
    if (kSjis.lead[c]) {
      out = EnterMode(out, mode, kTwoByteMode);
      BytePair j = SjisPairToJis(c, ByteAfter(source, i, length));
      *out++ = j.first;
      *out++ = j.second;
      i += 2;
    } else if (IsHalfWidthKana(c)) {
      out = EnterMode(out, mode, kKanaMode);
      *out++ = c;
      ++i;
    } else {
      out = EnterMode(out, mode, kSingleByteMode);
      if (c < 0x80) {
        i = CopyAsciiRun(source, i, length, out);
      } else {
        *out++ = 0x20;  // 0x80 and 0xFD to 0xFF have no place in 7-bit JIS
        ++i;
      }
    }
  }
  out = EndInSingleByteMode(out, mode);
  return Finish(buffer, out, outLength);
}

// One byte more than the source: a lead byte cut off at the end still makes two bytes.
BYTE* EucToSjis(const BYTE* source, int32_t length, int32_t* outLength) {
  BYTE* buffer = AllocCodeBuffer(static_cast<uint64_t>(length) + 2);
  if (!buffer) return Refuse(outLength);
  BYTE* out = buffer;
  int32_t i = 0;
  while (i < length) {
    i = CopyAsciiRun(source, i, length, out);
    if (i >= length) break;
    BYTE c = source[i];
    BYTE d = ByteAfter(source, i, length);
    if (c == 0x8E) {
      *out++ = d;
    } else {
      BytePair s = JisPairToSjis(c & 0x7F, d & 0x7F);
      *out++ = s.first;
      *out++ = s.second;
    }
    i += 2;
  }
  return Finish(buffer, out, outLength);
}

BYTE* EucToJis(const BYTE* source, int32_t length, int32_t* outLength) {
  BYTE* buffer = AllocCodeBuffer(3 * static_cast<uint64_t>(length) + 10);
  if (!buffer) return Refuse(outLength);
  BYTE* out = buffer;
  JisMode mode = kSingleByteMode;
  int32_t i = 0;
  while (i < length) {
    BYTE c = source[i];
    if (c < 0x80) {
      out = EnterMode(out, mode, kSingleByteMode);
      i = CopyAsciiRun(source, i, length, out);
      continue;
    }
    BYTE d = ByteAfter(source, i, length);
    if (c == 0x8E) {
      out = EnterMode(out, mode, kKanaMode);
      *out++ = d;
    } else {
      out = EnterMode(out, mode, kTwoByteMode);
      *out++ = c & 0x7F;
      *out++ = d & 0x7F;
    }
    i += 2;
  }
  out = EndInSingleByteMode(out, mode);
  return Finish(buffer, out, outLength);
}

BYTE* JisToSjis(const BYTE* source, int32_t length, int32_t* outLength) {
  BYTE* buffer = AllocCodeBuffer(static_cast<uint64_t>(length) + 1);
  if (!buffer) return Refuse(outLength);
  BYTE* out = DecodeJis(
      source, length, buffer,
      [](BYTE* o, BYTE j1, BYTE j2) {
        BytePair s = JisPairToSjis(j1, j2);
        o[0] = s.first;
        o[1] = s.second;
        return o + 2;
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
      source, length, buffer,
      [](BYTE* o, BYTE j1, BYTE j2) {
        o[0] = j1 | 0x80;
        o[1] = j2 | 0x80;
        return o + 2;
      },
      [](BYTE* o, BYTE kana) {
        o[0] = 0x8E;
        o[1] = kana;
        return o + 2;
      });
  return Finish(buffer, out, outLength);
}
