// One UTF-8 character written from two small tables without a branch, or read with its bytes
// tested in one word: the loops of the UtfConverter and of the fused passes share them. Both
// targets are little endian, so packed bytes are stored with memcpy as they lie.
#pragma once

#include <cstdint>
#include <cstring>

#include "kconv/code_buffer.h"

// The UTF-8 bytes of a unit split into a part from its high byte and a part from its low byte,
// as they lie, so that a unit takes two loads from 4 KB of tables and no branch. The high
// byte's part carries the byte count (bits 24-25) and which low-byte part to add (bits 26-27).
struct Utf8Parts {
  uint32_t high[256];
  uint32_t low[3][256];  // for units below 0x100, for two-byte forms, for three-byte forms
};

constexpr Utf8Parts MakeUtf8Parts() {
  Utf8Parts parts{};
  for (uint32_t hi = 1; hi < 256; ++hi) {
    parts.high[hi] = hi < 8 ? ((0xC0 | hi << 2) | 0x80 << 8 | 2u << 24 | 1u << 26)
                            : ((0xE0 | hi >> 4) | (0x80 | (hi & 0xF) << 2) << 8 | 0x80 << 16 | 3u << 24 | 2u << 26);
  }
  for (uint32_t lo = 0; lo < 256; ++lo) {
    parts.low[0][lo] = lo < 0x80 ? (lo | 1u << 24) : ((0xC0 | lo >> 6) | (0x80 | (lo & 0x3F)) << 8 | 2u << 24);
    parts.low[1][lo] = (lo >> 6) | (lo & 0x3F) << 8;
    parts.low[2][lo] = (lo >> 6) << 8 | (lo & 0x3F) << 16;
  }
  return parts;
}

inline constexpr Utf8Parts kUtf8Parts = MakeUtf8Parts();

// A unit below 0x10000 as one to three bytes, laid out as PutUtf8Char lays them out; four
// bytes are always stored, so the buffer needs one byte of room beyond the character.
inline BYTE* PutUtf8Unit(BYTE* out, uint32_t unit) {
  uint32_t high = kUtf8Parts.high[unit >> 8];
  uint32_t packed = (high & 0x03FFFFFF) | kUtf8Parts.low[high >> 26][unit & 0xFF];
  std::memcpy(out, &packed, 4);
  return out + (packed >> 24);
}

// A unit that a UTF-8 form of three bytes may carry: no overlong form, no surrogate.
inline bool IsThreeByteUnit(uint32_t unit) { return unit >= 0x800 && (unit & 0xF800) != 0xD800; }

// One complete UTF-8 sequence of one to three bytes from the left bytes at text, decoded as
// ReadUtf8Char decodes it into one UTF-16LE unit at unit; returns the bytes it takes, or 0 for
// anything else (overlong forms and surrogate values among it).
inline int32_t DecodeBasicUtf8(const BYTE* text, int32_t left, BYTE* unit) {
  if (left <= 0) return 0;
  uint32_t b = text[0];
  uint32_t value;
  int32_t taken;
  if (b < 0x80) {
    value = b;
    taken = 1;
  } else if (b >= 0xC2 && b <= 0xDF && left >= 2 && (text[1] & 0xC0) == 0x80) {
    value = ((b & 0x1F) << 6) | (text[1] & 0x3F);
    taken = 2;
  } else if (b >= 0xE0 && b <= 0xEF && left >= 3 && (text[1] & 0xC0) == 0x80 && (text[2] & 0xC0) == 0x80) {
    value = ((b & 0x0F) << 12) | ((text[1] & 0x3F) << 6) | (text[2] & 0x3F);
    taken = 3;
    if (!IsThreeByteUnit(value)) return 0;
  } else {
    return 0;
  }
  unit[0] = static_cast<BYTE>(value);
  unit[1] = static_cast<BYTE>(value >> 8);
  return taken;
}

// As DecodeBasicUtf8, where four bytes can be read at text: the bytes after the first are
// tested in one word, the three-byte form, the common one, first.
inline int32_t DecodeBasicUtf8Within(const BYTE* text, uint32_t* unit) {
  uint32_t b = text[0];
  if (b < 0x80) {
    *unit = b;
    return 1;
  }
  uint32_t word;
  std::memcpy(&word, text, 4);
  if ((b & 0xF0) == 0xE0 && (word & 0xC0C000) == 0x808000) {
    *unit = (b & 0x0F) << 12 | (word >> 2 & 0xFC0) | (word >> 16 & 0x3F);
    return IsThreeByteUnit(*unit) ? 3 : 0;
  }
  if ((b & 0xE0) == 0xC0 && b >= 0xC2 && (word & 0xC000) == 0x8000) {
    *unit = (b & 0x1F) << 6 | (word >> 8 & 0x3F);
    return 2;
  }
  return 0;
}
