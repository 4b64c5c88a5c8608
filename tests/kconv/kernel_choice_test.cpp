// The conversion kernels chosen for this processor: the same set on Linux and under Wine.
#include "kconv/byte_kernels.h"

#include <gtest/gtest.h>

#include "../support/peer_state.h"

namespace {

TEST(KernelChoice, FollowsTheProcessorsOwnReport) {
  std::string avx2 = PeerValue("cpu_flags", "AVX2");
  std::string ssse3 = PeerValue("cpu_flags", "SSSE3");
  ASSERT_FALSE(ssse3.empty() || avx2.empty()) << "the cpu_flags fixture wrote no report";
  const ByteKernels& kernels = UsableByteKernels();
  if (avx2 == "1") {
    EXPECT_EQ(kernels.eucToSjis, Avx2ByteKernels().eucToSjis);
    EXPECT_EQ(kernels.utf8ToUtf16, Avx2ByteKernels().utf8ToUtf16);
  } else if (ssse3 == "1") {
    EXPECT_EQ(kernels.eucToSjis, Ssse3ByteKernels().eucToSjis);
    EXPECT_EQ(kernels.utf8ToUtf16, Ssse3ByteKernels().utf8ToUtf16);
  } else {
    EXPECT_EQ(kernels.eucToSjis, nullptr);
  }
}

}  // namespace
