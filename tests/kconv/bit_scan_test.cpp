// The lowest set bit of a 64-bit mask, in either half, with any bits above it.
#include "kconv/bit_scan.h"

#include <gtest/gtest.h>

namespace {

TEST(BitScan, FindsTheLowestSetBitInEitherHalf) {
  const uint64_t kAbove[] = {0, ~0ull, 0x8000000000000000ull, 0x5555555555555555ull, 0x100000000ull};
  for (int bit = 0; bit < 64; ++bit) {
    for (uint64_t above : kAbove) {
      uint64_t mask = (1ull << bit) | (bit < 63 ? above << (bit + 1) : 0);
      ASSERT_EQ(LowestSetBit(mask), bit) << std::hex << mask;
    }
  }
}

}  // namespace
