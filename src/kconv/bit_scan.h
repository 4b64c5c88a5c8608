// The lowest set bit of a 64-bit lane mask. A 32-bit build has no 64-bit scan, and the compiler
// calls a library routine there for __builtin_ctzll (a call per character in the ISO-2022-JP
// passes); scanning the two halves keeps it inline.
#pragma once

#include <cstdint>

// bits must not be 0.
inline int LowestSetBit(uint64_t bits) {
  if constexpr (sizeof(void*) >= sizeof(uint64_t)) {
    return __builtin_ctzll(bits);
  } else {
    uint32_t low = static_cast<uint32_t>(bits);
    return low != 0 ? __builtin_ctz(low) : 32 + __builtin_ctz(static_cast<uint32_t>(bits >> 32));
  }
}
