// The fault matrix of an https:// job: a close, a reset and silence during the TLS handshake and
// in the proxy's reply to CONNECT (the ends of a body's records are HttpsBodyEnds' in
// https_fetch_test.cpp). None passes for a download: the older output stays and nothing is left.
#include "tls_test_support.h"

#include "../http/http_job.h"
#include "../peers/loopback_peer.h"
#include "../support/wine.h"

#include <chrono>
#include <string>
#include <vector>

namespace {

using httptest::Names;
using httptest::ReadWhole;
using httptest::TestJob;
using httptest::WriteWhole;
using peers::Fault;
using peers::FaultName;

// Where the scripted peer strikes: after the client's hello, or as the proxy after CONNECT
// (having sent the part of a reply given).
struct PeerCase {
  const char* phase;
  bool proxy;
  std::string sent;
  Fault fault;
};

class HttpsFaultMatrix : public ::testing::TestWithParam<PeerCase> {
protected:
  void SetUp() override { TrustFixtureAuthority(); }
};

TEST_P(HttpsFaultMatrix, NoFaultPassesForADownload) {
  const PeerCase& c = GetParam();
  if (c.fault == Fault::kReset) {
    SKIP_UNDER_WINE("Wine's FD_CLOSE after a reset carries no error, and its recv then reports an end of stream");
  }
  peers::ScriptedServer server([c](peers::Socket& peer) {
    std::string received = peer.Receive();  // the client's hello, or the CONNECT request
    if (c.proxy) {
      while (!received.empty() && received.find("\r\n\r\n") == std::string::npos) received += peer.Receive();
    }
    if (!c.sent.empty()) peer.Send(c.sent);
    peer.Strike(c.fault);
  });
  TempDir dir;
  WriteWhole(dir / "doc.html", "older");
  std::string port = std::to_string(server.port());
  TestJob fetch(c.proxy ? "localhost/doc.html" : "localhost:" + port + "/doc.html", dir.path());
  fetch.job.schemeHttps = 1;
  fetch.job.timeoutSec = 1;
  if (c.proxy) fetch.job.proxy = fetch.Keep("127.0.0.1:" + port + ":1");
  int32_t result = fetch.Fetch();
  EXPECT_LT(result, 0) << fetch.job.resultText;
  EXPECT_EQ("older", ReadWhole(dir / "doc.html"));
  EXPECT_EQ(std::vector<std::string>{"doc.html"}, Names(dir.path()));
}

std::vector<PeerCase> PeerCases() {
  std::vector<PeerCase> cases;
  for (Fault fault : {Fault::kClose, Fault::kReset, Fault::kSilence}) {
    cases.push_back({"Handshake", false, "", fault});
    cases.push_back({"ProxyReply", true, "", fault});
    cases.push_back({"ProxyStatusLine", true, "HTTP/1.0 200", fault});
    cases.push_back({"ProxyHeader", true, "HTTP/1.0 200 Connection established\r\n", fault});
  }
  return cases;
}

INSTANTIATE_TEST_SUITE_P(Phases, HttpsFaultMatrix, ::testing::ValuesIn(PeerCases()),
                         [](const ::testing::TestParamInfo<PeerCase>& row) {
                           return std::string(row.param.phase) + FaultName(row.param.fault);
                         });

}  // namespace
