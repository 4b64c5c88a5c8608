// Sockets counted by the process's open descriptors, which only POSIX lists (/proc/self/fd).
#include "tarvel/ysocket.h"

#include "../ysocket_load.h"

#include <gtest/gtest.h>

#include <filesystem>

namespace {

int OpenDescriptors() {
  int count = 0;
  for (const auto& entry : std::filesystem::directory_iterator("/proc/self/fd")) {
    (void)entry;
    ++count;
  }
  return count;
}

TEST(YSocketOpen, ASecondOpenClosesTheSocketItReplaces) {
  int before = OpenDescriptors();
  {
    YSocket socket;
    SOCKET first = socket.Open();
    ASSERT_NE(first, INVALID_SOCKET);
    ASSERT_NE(socket.Open(), INVALID_SOCKET);
    EXPECT_EQ(OpenDescriptors(), before + 1);
  }
  EXPECT_EQ(OpenDescriptors(), before);
}

int Threads() {
  int count = 0;
  for (const auto& entry : std::filesystem::directory_iterator("/proc/self/task")) {
    (void)entry;
    ++count;
  }
  return count;
}

TEST(YSocketLoad, ThreeHundredObjectsLeaveNoDescriptorOrThreadBehind) {
  sockettest::ExchangeALineEach(1);  // the thread's own queue and the socket layer come first
  int descriptors = OpenDescriptors();
  int threads = Threads();
  sockettest::ExchangeALineEach(300);
  EXPECT_EQ(OpenDescriptors(), descriptors);
  EXPECT_EQ(Threads(), threads);
}

}  // namespace
