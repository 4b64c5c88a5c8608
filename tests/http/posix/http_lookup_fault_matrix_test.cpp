// The look-up rows of the http:// and https:// fault matrices: the resolver falls silent, refuses
// or fails the look-up of the server's name, or of the proxy's (for https:// the one that would
// carry the tunnel); each gives its result and text before any byte is sent, the older output
// stays and nothing is left behind.
#include "http/http_fetch.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "../../peers/loopback_peer.h"
#include "../../support/posix/lookup_faults.h"
#include "../http_job.h"

namespace {

using httptest::Names;
using httptest::ReadWhole;
using httptest::TestJob;
using httptest::WriteWhole;
using lookupfaults::LookupFault;

struct LookupRow {
  LookupFault fault;
  bool viaProxy;
  bool https;
};

class HttpLookupFaultMatrix : public ::testing::TestWithParam<LookupRow> {};

TEST_P(HttpLookupFaultMatrix, EachLookUpFaultHasItsResult) {
  const LookupRow& row = GetParam();
  TempDir dir;
  WriteWhole(dir / "doc.html", "older");
  // Nothing listens there: a look-up that wrongly went on would end in a refused connection.
  std::string port = std::to_string(peers::RefusedPort());
  TestJob fetch(row.viaProxy ? "origin.invalid/doc.html" : "localhost:" + port + "/doc.html", dir.path());
  fetch.job.timeoutSec = 1;
  fetch.job.schemeHttps = row.https ? 1 : 0;
  if (row.viaProxy) fetch.job.proxy = fetch.Keep("localhost:" + port + ":1");
  int32_t result = lookupfaults::FetchUnder(row.fault, [&fetch] { return fetch.Fetch(); });
  EXPECT_EQ(row.fault.result, result);
  EXPECT_STREQ("cannot connect", fetch.job.resultText);
  EXPECT_STREQ(row.fault.text, TarvelResultText(result));
  EXPECT_EQ("older", ReadWhole(dir / "doc.html"));
  EXPECT_EQ(std::vector<std::string>{"doc.html"}, Names(dir.path())) << "no temporary file is left";
}

std::vector<LookupRow> Rows() {
  std::vector<LookupRow> rows;
  for (bool https : {false, true}) {
    for (const LookupFault& fault : lookupfaults::Faults()) {
      rows.push_back({fault, false, https});
      rows.push_back({fault, true, https});
    }
  }
  return rows;
}

INSTANTIATE_TEST_SUITE_P(LookUp, HttpLookupFaultMatrix, ::testing::ValuesIn(Rows()),
                         [](const ::testing::TestParamInfo<LookupRow>& row) {
                           return std::string(row.param.https ? "Https" : "") + (row.param.viaProxy ? "Proxy" : "") +
                                  lookupfaults::Name(row.param.fault);
                         });

}  // namespace
