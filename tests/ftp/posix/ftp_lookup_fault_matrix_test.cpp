// The look-up rows of the ftp:// fault matrix: the resolver falls silent, refuses or fails the
// look-up of the server's name, or of the gateway's; each gives its result and text, the older
// file stays and nothing is left behind.
#include "../../peers/loopback_peer.h"
#include "../../support/posix/lookup_faults.h"
#include "../../support/temp_dir.h"
#include "../ftp_test_support.h"
#include "ftp/ftp_fetch.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

using lookupfaults::LookupFault;

struct LookupRow {
  LookupFault fault;
  bool viaGateway;
};

// The job's own text names the socket's result.
std::string JobText(int32_t result) {
  switch (result) {
    case TARVEL_TIMED_OUT: return "cannot connect: timed out";
    case TARVEL_PEER_CLOSED: return "cannot connect: error -3";
    case -11002: return "cannot connect: error 11002";
    case -11003: return "cannot connect: error 11003";
    case -10055: return "cannot connect: error 10055";
    default: return "(no row expects " + std::to_string(result) + ")";
  }
}

class FtpLookupFaultMatrix : public ::testing::TestWithParam<LookupRow> {};

TEST_P(FtpLookupFaultMatrix, EachLookUpFaultHasItsResult) {
  const LookupRow& row = GetParam();
  TempDir dir;
  ftptest::WriteBytes(dir / "a.txt", "older");
  std::string port = std::to_string(peers::RefusedPort());
  ftptest::Job job((row.viaGateway ? "origin.invalid" : "localhost:" + port) + "/pub/a.txt", dir.path());
  job.job.ftpPassive = 1;
  job.job.timeoutSec = 1;
  if (row.viaGateway) job.SetGateway("localhost:" + port);
  int32_t result = lookupfaults::FetchUnder(row.fault, [&job] { return FtpFetch(job.job); });
  EXPECT_EQ(row.fault.result, result) << job.job.resultText;
  EXPECT_EQ(JobText(row.fault.result), job.job.resultText);
  EXPECT_STREQ(row.fault.text, TarvelResultText(result));
  EXPECT_EQ(ftptest::FileBytes(dir / "a.txt"), "older");
  EXPECT_EQ(ftptest::Names(dir.path()), std::vector<std::string>{"a.txt"}) << "no temporary file is left";
}

std::vector<LookupRow> Rows() {
  std::vector<LookupRow> rows;
  for (const LookupFault& fault : lookupfaults::Faults()) {
    rows.push_back({fault, false});
    rows.push_back({fault, true});
  }
  return rows;
}

INSTANTIATE_TEST_SUITE_P(LookUp, FtpLookupFaultMatrix, ::testing::ValuesIn(Rows()),
                         [](const ::testing::TestParamInfo<LookupRow>& row) {
                           return std::string(row.param.viaGateway ? "Gateway" : "") + lookupfaults::Name(row.param.fault);
                         });

}  // namespace
