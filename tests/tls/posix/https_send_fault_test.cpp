// An https:// job whose request never reaches the wire: each allocation of the job is refused in
// turn (the TLS record the request is sealed into among them). The job must end at once with the
// reason, never wait for a reply that cannot come; the older output stays and nothing is left.
#include "http/http_fetch.h"
#include "tarvel/result.h"

#include "../tls_test_support.h"

#include "../../http/http_job.h"
#include "platform/posix/fault_seam.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <string>
#include <vector>

namespace {

using httptest::Names;
using httptest::ReadWhole;
using httptest::TestJob;
using httptest::WriteWhole;
using win::faults::Kind;

constexpr int32_t kTimedOut = -2;
// Long enough that a job waiting for its time-out could not pass for one that ended at once.
constexpr int32_t kJobSeconds = 30;

struct Outcome {
  int32_t result;
  std::string text;
  bool struck;
};

class HttpsSendFaults : public ::testing::Test {
protected:
  void SetUp() override { TrustFixtureAuthority(); }

  // One job for the fixture's page with the nth allocation refused (0: none refused, calls counted).
  Outcome Run(unsigned long nth) {
    TempDir dir;
    WriteWhole(dir / "lines.txt", "older");
    TestJob fetch("localhost:" + PeerValue("nginx_tls", "PORT") + "/lines.txt", dir.path());
    fetch.job.schemeHttps = 1;
    fetch.job.timeoutSec = kJobSeconds;
    Outcome outcome{};
    {
      win::faults::Scope restore;
      if (nth == 0) win::faults::StartCounting();
      else win::faults::FailCall(Kind::Allocate, nth, ENOMEM);
      outcome.result = fetch.Fetch();
      outcome.struck = win::faults::Struck();
      if (nth == 0) allocations = win::faults::Calls(Kind::Allocate);
    }
    outcome.text = fetch.job.resultText;
    std::string trace = "allocation " + std::to_string(nth) + ": " + std::to_string(outcome.result) + " \"" +
                        outcome.text + "\"";
    EXPECT_NE(outcome.result, kTimedOut) << trace << " waited for its time-out";
    if (outcome.result != 1) {
      EXPECT_LT(outcome.result, 0) << trace;
      EXPECT_EQ("older", ReadWhole(dir / "lines.txt")) << trace;
    }
    EXPECT_EQ(std::vector<std::string>{"lines.txt"}, Names(dir.path())) << trace << ": no temporary file is left";
    return outcome;
  }

  unsigned long allocations = 0;
};

TEST_F(HttpsSendFaults, ARefusedAllocationNeverWaitsForAReply) {
  ASSERT_EQ(Run(0).result, 1);
  ASSERT_GT(allocations, 0u);
  std::vector<Outcome> unsent;
  for (unsigned long nth = 1; nth <= allocations; ++nth) {
    Outcome outcome = Run(nth);
    if (outcome.text.rfind("cannot send the request", 0) == 0) unsent.push_back(outcome);
  }
  // The request's record is among the refused blocks: that refusal is memory running out.
  ASSERT_FALSE(unsent.empty()) << "no refusal stopped the request";
  for (const Outcome& outcome : unsent) {
    EXPECT_EQ(outcome.result, -10055);
    EXPECT_EQ(outcome.text, "cannot send the request: socket error 10055");
    EXPECT_STREQ(TarvelResultText(outcome.result), "out of buffer space");
  }
}

}  // namespace
