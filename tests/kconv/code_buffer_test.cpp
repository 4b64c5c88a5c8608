// Large conversion buffers: the last one a thread releases serves its next large one.
#include <gtest/gtest.h>

#include <cstring>
#include <thread>

#include "kconv/code_buffer.h"

namespace {

constexpr uint64_t kLarge = 8u << 20;

// A block larger than any kept one is still given, and holds all its bytes.
void TakeABlockBeyondTheKeptOnes(uint64_t size) {
  BYTE* beyond = AllocCodeBuffer(size);
  ASSERT_NE(beyond, nullptr);
  beyond[size - 1] = 1;
  FreeCodeBuffer(beyond);
}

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
  ASSERT_NO_FATAL_FAILURE(TakeABlockBeyondTheKeptOnes(2 * kLarge));
  FreeCodeBuffer(again);
}

// The pieces of a file conversion take the blocks the pieces before them released, the smallest
// that holds what is asked, and find none kept once the conversion is over.
TEST(CodeBuffers, PiecesOfAFileConversionTakeTheBlocksOfThePiecesBefore) {
  if (win::kGuardedBlocks) GTEST_SKIP() << "the sanitizer's guard needs every block at its own end";
  constexpr uint64_t kPiece = 128u << 10;
  BYTE* big = nullptr;
  {
    SmallPageBuffers smallPages;
    big = AllocCodeBuffer(2 * kPiece);
    BYTE* small = AllocCodeBuffer(kPiece);
    ASSERT_TRUE(big && small);
    big[2 * kPiece - 1] = 1;
    FreeCodeBuffer(big);
    FreeCodeBuffer(small);
    BYTE* next = AllocCodeBuffer(kPiece - 100);
    EXPECT_EQ(next, small);
    BYTE* larger = AllocCodeBuffer(kPiece + 100);
    EXPECT_EQ(larger, big);
    ASSERT_NO_FATAL_FAILURE(TakeABlockBeyondTheKeptOnes(4 * kPiece));
    FreeCodeBuffer(larger);
    FreeCodeBuffer(next);
  }
  size_t size = kPiece;
  EXPECT_EQ(KeptSmallBlocks::OfThisThread().Take(&size), nullptr);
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
