// The processor's own report of the instruction sets, against what the Linux kernel reports of the
// same machine (written before the tests by tests/peers/cpu_flags_peer.py): under Wine and natively
// alike, so that both builds choose the same conversion kernels.
#include "platform/cpu_features.h"

#include <gtest/gtest.h>

#include "../support/peer_state.h"

namespace {

TEST(CpuFeatures, MatchWhatTheKernelReportsOfThisProcessor) {
  std::string ssse3 = PeerValue("cpu_flags", "SSSE3");
  std::string avx2 = PeerValue("cpu_flags", "AVX2");
  ASSERT_FALSE(ssse3.empty() || avx2.empty()) << "the cpu_flags fixture wrote no report";
  EXPECT_EQ(cpu::HasSsse3(), ssse3 == "1");
  EXPECT_EQ(cpu::HasAvx2(), avx2 == "1");
}

}  // namespace
