// The platform's search for one byte answers as memchr does, wherever the byte lies against the
// sixteen- and sixty-four-byte steps of the Windows form, and never finds a byte past the count.
#include "platform/byte_scan.h"

#include <gtest/gtest.h>

#include <cstring>
#include <vector>

namespace {

// A text of length bytes at offset within a larger buffer, none of them the wanted byte, the
// buffer around them full of it.
struct Placed {
  std::vector<unsigned char> buffer;
  const unsigned char* text;
};

Placed Place(size_t offset, size_t length, unsigned char wanted) {
  Placed placed{std::vector<unsigned char>(offset + length + 80, wanted), nullptr};
  for (size_t k = 0; k < length; ++k) placed.buffer[offset + k] = static_cast<unsigned char>(wanted ^ (1 + k % 200));
  placed.text = placed.buffer.data() + offset;
  return placed;
}

const unsigned char kWanted[] = {0x0A, 0x1B, 0x00, 0x8F, 0xFF};

TEST(ByteScan, FindsTheFirstWhereverItLies) {
  for (unsigned char wanted : kWanted) {
    for (size_t offset = 0; offset < 17; offset += 5) {
      for (size_t length = 1; length <= 200; ++length) {
        Placed placed = Place(offset, length, wanted);
        unsigned char* text = placed.buffer.data() + offset;
        for (size_t at = 0; at < length; ++at) {
          text[at] = wanted;
          if (at + 7 < length) text[at + 7] = wanted;  // a later one is not the answer
          ASSERT_EQ(scan::FindByte(text, wanted, length), text + at)
              << "byte " << int(wanted) << " offset " << offset << " length " << length << " at " << at;
          ASSERT_EQ(scan::FindByte(text, wanted, length), std::memchr(text, wanted, length));
          text[at] = static_cast<unsigned char>(wanted ^ 1);
          if (at + 7 < length) text[at + 7] = static_cast<unsigned char>(wanted ^ 1);
        }
      }
    }
  }
}

TEST(ByteScan, FindsNothingPastTheCount) {
  for (unsigned char wanted : kWanted) {
    for (size_t length : {size_t(0), size_t(1), size_t(15), size_t(16), size_t(63), size_t(64), size_t(65),
                          size_t(130), size_t(4099)}) {
      Placed placed = Place(3, length, wanted);
      EXPECT_EQ(scan::FindByte(placed.text, wanted, length), nullptr) << "byte " << int(wanted) << " length " << length;
    }
  }
}

// The value is taken as an unsigned char, as memchr takes it: a char of 0x8F passed as -113 is
// the byte 0x8F.
TEST(ByteScan, TakesTheValueAsAnUnsignedChar) {
  const unsigned char text[] = {'a', 0x8F, 'b', 0xFF};
  EXPECT_EQ(scan::FindByte(text, static_cast<char>(0x8F), sizeof text), text + 1);
  EXPECT_EQ(scan::FindByte(text, 0x18F, sizeof text), text + 1);
  EXPECT_EQ(scan::FindByte(text, -1, sizeof text), text + 3);
}

}  // namespace
