// Large conversion buffers: the last one a thread releases serves its next large one.
#include <gtest/gtest.h>

#include <cstring>
#include <thread>

#include "kconv/code_buffer.h"

namespace {

constexpr uint64_t kLarge = 8u << 20;

TEST(CodeBuffers, TheLastLargeBlockServesTheNextOneOfItsSizeOrLess) {
  if (win::kGuardedBlocks) GTEST_SKIP() << "the sanitizer's guard needs every block at its own end";
  BYTE* first = AllocCodeBuffer(kLarge);
  ASSERT_NE(first, nullptr);
  std::memset(first, 0xA5, kLarge);
  FreeCodeBuffer(first);
  BYTE* smaller = AllocCodeBuffer(kLarge / 2);
  EXPECT_EQ(smaller, first);
  BYTE* second = AllocCodeBuffer(kLarge / 2);  // the kept block is in use: a fresh one
  EXPECT_NE(second, first);
  FreeCodeBuffer(second);
  FreeCodeBuffer(smaller);  // the larger one stays kept
  BYTE* again = AllocCodeBuffer(kLarge);
  EXPECT_EQ(again, first);
  BYTE* larger = AllocCodeBuffer(2 * kLarge);  // more than any kept block holds
  ASSERT_NE(larger, nullptr);
  larger[2 * kLarge - 1] = 1;
  FreeCodeBuffer(larger);
  FreeCodeBuffer(again);
}

TEST(CodeBuffers, EachThreadKeepsItsOwn) {
  BYTE* mine = AllocCodeBuffer(kLarge);
  ASSERT_NE(mine, nullptr);
  FreeCodeBuffer(mine);
  BYTE* theirs = nullptr;
  std::thread other([&theirs] {
    BYTE* block = AllocCodeBuffer(kLarge);
    theirs = block;
    FreeCodeBuffer(block);  // kept by that thread, released when it ends
  });
  other.join();
  EXPECT_NE(theirs, nullptr);
  if (!win::kGuardedBlocks) {
    EXPECT_NE(theirs, mine);  // the block this thread keeps is not the other's to take
  }
}

}  // namespace
