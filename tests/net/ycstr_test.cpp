#include "tarvel/ycstr.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

namespace {

std::string Content(const YCStr& s) { return std::string(s.GetBuffer(), static_cast<size_t>(s.GetLength())); }

TEST(YCStr, NewBufferHasNoStorage) {
  YCStr s;
  EXPECT_EQ(s.GetBuffer(), nullptr);
  EXPECT_EQ(s.GetLength(), 0);
  EXPECT_EQ(s.GetSize(), -1);
  EXPECT_EQ(s.GetSpace(), -1);
}

TEST(YCStr, AddOfNothingAllocatesNothing) {
  YCStr s;
  s.Add("x", 0);
  s.Add("x", -5);
  EXPECT_EQ(s.GetBuffer(), nullptr);
  EXPECT_EQ(s.GetSize(), -1);
}

TEST(YCStr, FirstAddAllocatesCountPlusSlack) {
  YCStr s;
  s.Add("hello", 5);
  EXPECT_EQ(s.GetSize(), 5 + 2047);
  EXPECT_EQ(s.GetSpace(), 2047);
  EXPECT_STREQ(s.GetBuffer(), "hello");
}

TEST(YCStr, AddThatExactlyFillsTheBlockGrowsIt) {
  YCStr s;
  s.Add("a", 1);  // allocated 2049
  std::vector<char> fill(2047, 'b');
  s.Add(fill.data(), 2047);  // length 2048 < 2049: fits with its terminator
  EXPECT_EQ(s.GetSize(), 2048);
  EXPECT_EQ(s.GetSpace(), 0);
  const char* before = s.GetBuffer();
  s.Add("c", 1);  // 2048 + 1 >= 2049: grows by 1 + 2048
  EXPECT_EQ(s.GetSize(), 2049 + 1 + 2048 - 1);
  EXPECT_EQ(s.GetLength(), 2049);
  EXPECT_EQ(s.GetBuffer()[2049], '\0');
  EXPECT_NE(before, nullptr);
}

TEST(YCStr, AddByteGrowsBySlackOnlyAndStoresLowByte) {
  YCStr s;
  s.AddByte(0x141);
  EXPECT_EQ(s.GetSize(), 2047);
  EXPECT_EQ(s.GetLength(), 1);
  EXPECT_EQ(s.GetBuffer()[0], 'A');
  EXPECT_EQ(s.GetBuffer()[1], '\0');
}

TEST(YCStr, AppendsOfSmallPiecesReallocateOncePer2048Bytes) {
  YCStr s;
  int growths = 0;
  int32_t size = s.GetSize();
  for (int i = 0; i < 100 * 1024; ++i) {
    s.AddByte('x');
    if (s.GetSize() != size) {
      ++growths;
      size = s.GetSize();
    }
  }
  EXPECT_EQ(growths, (100 * 1024) / 2048 + 1);
}

TEST(YCStr, KeepsEmbeddedNulBytes) {
  YCStr s;
  s.Add("a\0b", 3);
  EXPECT_EQ(s.GetLength(), 3);
  EXPECT_EQ(Content(s), std::string("a\0b", 3));
}

TEST(YCStr, CompactOutsideTheContentChangesNothing) {
  for (int32_t pos : {-1, 3, 4}) {
    YCStr s;
    s.Add("abc", 3);
    s.Compact(pos);
    EXPECT_EQ(Content(s), "abc") << "position " << pos;
  }
  YCStr empty;
  empty.Compact(0);
  EXPECT_EQ(empty.GetBuffer(), nullptr);
}

TEST(YCStr, CompactDropsLeadingBytesAndTerminates) {
  YCStr s;
  s.Add("abc", 3);
  s.Compact(1);
  EXPECT_EQ(s.GetLength(), 2);
  EXPECT_STREQ(s.GetBuffer(), "bc");
  EXPECT_EQ(s.GetBuffer()[2], '\0');
}

TEST(YCStr, ClearKeepsOldBytesUntilTheNextAdd) {
  YCStr s;
  s.Add("abcdef", 6);
  const char* block = s.GetBuffer();
  s.Clear();
  EXPECT_EQ(s.GetLength(), 0);
  EXPECT_EQ(s.GetBuffer(), block);
  EXPECT_EQ(std::memcmp(s.GetBuffer(), "abcdef", 6), 0);
  s.Add("xy", 2);
  EXPECT_EQ(s.GetBuffer(), block);
  EXPECT_STREQ(s.GetBuffer(), "xy");
}

TEST(YCStr, ExpandAddsExactlyCountZeroedBytesAfterTheContent) {
  YCStr s;
  s.Expand(10);  // allocated 10, no slack
  EXPECT_EQ(s.GetSize(), 9);
  s.Add("ab", 2);
  EXPECT_EQ(s.GetSize(), 9);
  std::memset(s.GetBuffer() + 3, 'z', 7);
  s.Expand(5);
  EXPECT_EQ(s.GetSize(), 14);
  EXPECT_EQ(s.GetLength(), 2);
  EXPECT_STREQ(s.GetBuffer(), "ab");
  for (int i = 2; i < 7; ++i) EXPECT_EQ(s.GetBuffer()[i], '\0') << i;
  s.Expand(0);
  s.Expand(-3);
  EXPECT_EQ(s.GetSize(), 14);
}

TEST(YCStr, DetachHandsTheBlockOver) {
  char* block = nullptr;
  {
    YCStr s;
    s.Add("kept", 4);
    block = s.GetBuffer();
    s.Detach();
    EXPECT_EQ(s.GetBuffer(), nullptr);
    EXPECT_EQ(s.GetLength(), 0);
    EXPECT_EQ(s.GetSize(), -1);
  }
  EXPECT_STREQ(block, "kept");
  ::operator delete[](block);
}

TEST(YCStr, ExhaustedAllocationThrowsTheTextAndEmptiesTheBuffer) {
  YCStr s;
  s.Add("abc", 3);
  try {
    s.Expand(0x7FFFFFFF);
    FAIL() << "no exception";
  } catch (char* text) {
    EXPECT_STREQ(text, "YCStr out of space");
  }
  EXPECT_EQ(s.GetBuffer(), nullptr);
  EXPECT_EQ(s.GetLength(), 0);
  EXPECT_EQ(s.GetSize(), -1);
}

}  // namespace
