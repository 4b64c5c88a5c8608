// UTF-8 read and written without branching on the length of each character: the loops over
// mixed text of the UtfConverter and the fused passes share them. Both targets are little
// endian, so packed bytes are stored with memcpy as they lie.
#pragma once

#include <cstdint>
#include <cstring>

#include "kconv/code_buffer.h"

// A unit below 0x10000 as one to three bytes, laid out as PutUtf8Char lays them out; four
// bytes are always stored, so the buffer needs one byte of room beyond the character.
inline BYTE* PutUtf8Unit(BYTE* out, uint32_t unit) {
  uint32_t two = unit >= 0x80, three = unit >= 0x800;
  uint32_t last = 0x80 | (unit & 0x3F);
  uint32_t middle = 0x80 | ((unit >> 6) & 0x3F);
  uint32_t one = unit;
  uint32_t pair = (0xC0 | unit >> 6) | last << 8;
  uint32_t triple = (0xE0 | unit >> 12) | middle << 8 | last << 16;
  uint32_t packed = one ^ ((one ^ pair) & (0u - two));
  packed ^= (packed ^ triple) & (0u - three);
  std::memcpy(out, &packed, 4);
  return out + 1 + two + three;
}

// One complete UTF-8 sequence of one to three bytes from the left bytes at text, decoded as
// ReadUtf8Char decodes it (overlong forms and surrogate values included) into one UTF-16LE
// unit at unit; returns the bytes it takes, or 0 for anything else.
inline int32_t DecodeBasicUtf8(const BYTE* text, int32_t left, BYTE* unit) {
  if (left <= 0) return 0;
  uint32_t b = text[0];
  uint32_t value;
  int32_t taken;
  if (b < 0x80) {
    value = b;
    taken = 1;
  } else if (b >= 0xC0 && b <= 0xDF && left >= 2 && (text[1] & 0xC0) == 0x80) {
    value = ((b & 0x1F) << 6) | (text[1] & 0x3F);
    taken = 2;
  } else if (b >= 0xE0 && b <= 0xEF && left >= 3 && (text[1] & 0xC0) == 0x80 && (text[2] & 0xC0) == 0x80) {
    value = ((b & 0x0F) << 12) | ((text[1] & 0x3F) << 6) | (text[2] & 0x3F);
    taken = 3;
  } else {
    return 0;
  }
  unit[0] = static_cast<BYTE>(value);
  unit[1] = static_cast<BYTE>(value >> 8);
  return taken;
}

