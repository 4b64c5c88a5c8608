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

constexpr int32_t kUtf8Window = 64;
// A window reads up to three bytes past its 64 (the rest of a character that starts in it).
constexpr int32_t kUtf8WindowReach = kUtf8Window + 3;

// Bit k set where byte k of the 64 is not a continuation byte (10xxxxxx).
inline uint64_t Utf8StartBits(const BYTE* window) {
  uint64_t continuations = 0;
  for (int k = 0; k < 8; ++k) {
    uint64_t word;
    std::memcpy(&word, window + 8 * k, 8);
    uint64_t high = word & ~(word << 1) & 0x8080808080808080ull;
    continuations |= (high * 0x0002040810204081ull >> 56) << (8 * k);
  }
  return ~continuations;
}

struct Utf8Window {
  int32_t taken;  // bytes read, -1 when the window holds some other sequence
  int32_t units;  // units written
};

// Decodes the characters that start at the positions of the window marked in inside (bit k
// for byte k), which must all be complete sequences of one to three bytes that follow each
// other from the window's first byte; they decode as ReadUtf8Char decodes them (overlong
// forms and surrogate values included), each into one UTF-16LE unit at units.
inline Utf8Window DecodeUtf8Window(const BYTE* window, uint64_t inside, BYTE* units) {
  uint64_t starts = Utf8StartBits(window) & inside;
  if (!(starts & 1)) return {-1, 0};
  uint32_t wrong = 0, taken = 0, end = 0;
  BYTE* next = units;
  for (; starts; starts &= starts - 1) {
    uint32_t k = static_cast<uint32_t>(__builtin_ctzll(starts));
    uint32_t bytes;
    std::memcpy(&bytes, window + k, 4);
    uint32_t b0 = bytes & 0xFF, b1 = (bytes >> 8) & 0x3F, b2 = (bytes >> 16) & 0x3F;
    uint32_t two = b0 >= 0xC0, three = b0 >= 0xE0;
    uint32_t length = 1 + two + three;
    wrong |= b0 >= 0xF0;
    // Bytes 1 and 2 of the character must read 10xxxxxx.
    wrong |= ((bytes ^ 0x808080u) & 0xC0C000u) & ((1u << (8 * length)) - 1);
    uint32_t unit = b0;
    unit ^= (unit ^ ((b0 & 0x1F) << 6 | b1)) & (0u - two);
    unit ^= (unit ^ ((b0 & 0x0F) << 12 | b1 << 6 | b2)) & (0u - three);
    std::memcpy(next, &unit, 2);
    next += 2;
    taken += length;
    end = k + length;
  }
  // Each character's length adds up to where the last one ends only when no byte is left over.
  if (wrong || taken != end) return {-1, 0};
  return {static_cast<int32_t>(end), static_cast<int32_t>((next - units) / 2)};
}

// Every character of the text through put, a window's units at a time (put(units, count));
// false when some character is not a complete sequence of one to three bytes. No byte past
// the text is read.
template <typename Put>
inline bool ForEachBasicUtf8Window(const BYTE* text, int32_t length, Put& put) {
  BYTE units[2 * kUtf8Window];
  int32_t at = 0;
  while (length - at >= kUtf8WindowReach) {
    Utf8Window window = DecodeUtf8Window(text + at, ~0ull, units);
    if (window.taken < 0) return false;
    put(units, window.units);
    at += window.taken;
  }
  BYTE padded[2 * kUtf8WindowReach + 8] = {};
  int32_t size = length - at;
  std::memcpy(padded, text + at, static_cast<size_t>(size));
  for (int32_t off = 0; off < size;) {
    int32_t left = size - off;
    Utf8Window window = DecodeUtf8Window(padded + off, left >= 64 ? ~0ull : (1ull << left) - 1, units);
    if (window.taken < 0) return false;
    put(units, window.units);
    off += window.taken;
  }
  return true;
}
