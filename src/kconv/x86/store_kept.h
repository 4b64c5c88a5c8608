// Packing the kept lanes of 16 bytes to the front, shared by the kernels of both instruction sets;
// each file that includes it compiles its own copy for its own instruction set.
#pragma once

#include <tmmintrin.h>

#include <cstdint>

#include "tarvel_platform.h"

namespace {

// For each 8-bit mask of lanes to keep, the shuffle that packs the kept lanes to the front: for
// the low eight lanes of 16 and for the high eight.
struct PackTable {
  alignas(8) uint8_t index[2][256][8];
  uint8_t count[256];
  constexpr PackTable() : index(), count() {
    for (int mask = 0; mask < 256; ++mask) {
      int kept = 0;
      for (int lane = 0; lane < 8; ++lane) {
        if (mask & (1 << lane)) {
          index[0][mask][kept] = static_cast<uint8_t>(lane);
          index[1][mask][kept++] = static_cast<uint8_t>(8 + lane);
        }
      }
      count[mask] = static_cast<uint8_t>(kept);
      for (; kept < 8; ++kept) index[0][mask][kept] = index[1][mask][kept] = 0x80;
    }
  }
};
constexpr PackTable kPack;

// Writes the lanes of keep (its low 16 bits) in order, 16 bytes in all, and returns the position
// after the kept ones. No branch: whether lanes drop out varies too often.
inline BYTE* StoreKept16(__m128i bytes, uint32_t keep, BYTE* out) {
  uint32_t low = keep & 0xFF, high = (keep >> 8) & 0xFF;
  __m128i lowIndex = _mm_loadl_epi64(reinterpret_cast<const __m128i*>(kPack.index[0][low]));
  __m128i highIndex = _mm_loadl_epi64(reinterpret_cast<const __m128i*>(kPack.index[1][high]));
  _mm_storel_epi64(reinterpret_cast<__m128i*>(out), _mm_shuffle_epi8(bytes, lowIndex));
  out += kPack.count[low];
  _mm_storel_epi64(reinterpret_cast<__m128i*>(out), _mm_shuffle_epi8(bytes, highIndex));
  return out + kPack.count[high];
}

// The eight low bits of x at the even bits of 16.
inline uint32_t SpreadToEvenBits(uint32_t x) {
  x &= 0xFF;
  x = (x | x << 4) & 0x0F0F;
  x = (x | x << 2) & 0x3333;
  return (x | x << 1) & 0x5555;
}

// Like StoreKept16, where each lane of prefixed (kept or not) is written after the byte 0x8E, the
// single shift of EUC-JP: up to 32 bytes. Each half of the lanes is interleaved with the shifts and
// packed.
inline BYTE* StoreExpanded16(__m128i bytes, uint32_t keep, uint32_t prefixed, BYTE* out) {
  __m128i shifts = _mm_set1_epi8(static_cast<char>(0x8E));
  uint32_t keptBytes = keep | prefixed;
  uint32_t low = SpreadToEvenBits(prefixed) | SpreadToEvenBits(keptBytes) << 1;
  uint32_t high = SpreadToEvenBits(prefixed >> 8) | SpreadToEvenBits(keptBytes >> 8) << 1;
  out = StoreKept16(_mm_unpacklo_epi8(shifts, bytes), low, out);
  return StoreKept16(_mm_unpackhi_epi8(shifts, bytes), high, out);
}

}  // namespace
