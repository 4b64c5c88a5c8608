// An https:// job whose request never reaches the wire: each allocation of the job is refused in
// turn (the TLS record the request is sealed into among them), each of its socket sends fails, or
// the provider fails to seal it.
// The job must end at once with the reason in its end line, never wait for a reply that cannot
// come; the older output stays and nothing is left behind.
#include "tarvel/fetch.h"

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
using httptest::WriteWhole;
using win::faults::Kind;

constexpr int32_t kTimedOut = -2;
// Long enough that a job waiting for its time-out could not pass for one that ended at once.
constexpr int kJobSeconds = 30;

struct SendRow {
  const char* name;
  Kind kind;
  int error;
  int32_t result;  // of the run that could not send the request
  const char* endLine;
};

void PrintTo(const SendRow& row, std::ostream* out) { *out << row.name; }

struct Outcome {
  int32_t result;
  std::string endLine;  // without its time stamp
};

// The job log's last line, its date and time cut off.
std::string EndLine(const std::string& log) {
  std::string last;
  for (size_t start = 0, end; (end = log.find("\r\n", start)) != std::string::npos; start = end + 2) {
    last = log.substr(start, end - start);
  }
  size_t second = last.find(' ', last.find(' ') + 1);
  return second == std::string::npos ? last : last.substr(second + 1);
}

class HttpsSendFaults : public ::testing::TestWithParam<SendRow> {
protected:
  void SetUp() override { TrustFixtureAuthority(); }

  // One job for the fixture's page with the nth call of the row's kind failed (0: none, calls counted).
  Outcome Run(unsigned long nth) {
    TempDir dir;
    TempDir logDir;
    WriteWhole(dir / "lines.txt", "older");
    std::string command = "-d " + dir.path() + " -l " + (logDir / "job.log") + " -t " + std::to_string(kJobSeconds) +
                          " https://localhost:" + PeerValue("nginx_tls", "PORT") + "/lines.txt";
    Outcome outcome{};
    {
      win::faults::Scope restore;
      if (nth == 0) win::faults::StartCounting();
      else win::faults::FailCall(GetParam().kind, nth, GetParam().error);
      outcome.result = D3evo(command.c_str(), nullptr);
      if (nth == 0) calls = win::faults::Calls(GetParam().kind);
    }
    outcome.endLine = EndLine(ReadWhole(logDir / "job.log"));
    std::string trace = std::string(GetParam().name) + " call " + std::to_string(nth) + ": " +
                        std::to_string(outcome.result) + ", \"" + outcome.endLine + "\"";
    EXPECT_NE(outcome.result, kTimedOut) << trace << " waited for its time-out";
    if (outcome.result != 1) {
      EXPECT_LT(outcome.result, 0) << trace;
      EXPECT_EQ("older", ReadWhole(dir / "lines.txt")) << trace;
    }
    EXPECT_EQ(std::vector<std::string>{"lines.txt"}, Names(dir.path())) << trace << ": no temporary file is left";
    return outcome;
  }

  unsigned long calls = 0;
};

TEST_P(HttpsSendFaults, AFailedCallNeverWaitsForAReply) {
  const SendRow& row = GetParam();
  Outcome clean = Run(0);
  ASSERT_EQ(clean.result, 1) << clean.endLine;
  ASSERT_GT(calls, 0u);
  std::vector<Outcome> unsent;
  // The handshake's calls shift a little with the timing of the server's records, so the
  // request's own call may slip past one sweep; a few sweeps meet it.
  for (int sweep = 0; sweep < 3 && unsent.empty(); ++sweep) {
    for (unsigned long nth = 1; nth <= calls; ++nth) {
      Outcome outcome = Run(nth);
      if (outcome.endLine.find("cannot send the request") != std::string::npos) unsent.push_back(outcome);
    }
  }
  // Some call of the trace is the request's own: its failure names the cause.
  ASSERT_FALSE(unsent.empty()) << "no failed call stopped the request";
  for (const Outcome& outcome : unsent) {
    EXPECT_EQ(outcome.result, row.result);
    EXPECT_EQ(outcome.endLine, row.endLine);
  }
}

INSTANTIATE_TEST_SUITE_P(
    Posix, HttpsSendFaults,
    testing::Values(
        // The request's record block, or the socket's queue for it: memory ran out.
        SendRow{"Allocate", Kind::Allocate, ENOMEM, -10055, "end -10055 cannot send the request: socket error 10055"},
        SendRow{"SendReset", Kind::Send, ECONNRESET, -10054, "end -10054 cannot send the request: socket error 10054"},
        // The provider cannot seal the request into a record (EncryptMessage fails): its status.
        SendRow{"Seal", Kind::Seal, EIO, static_cast<int32_t>(SEC_E_ENCRYPT_FAILURE),
                "end -2146893015 cannot send the request"}),
    [](const testing::TestParamInfo<SendRow>& param) { return std::string(param.param.name); });

}  // namespace
