// The fault matrix of an http:// job: at each phase the server (or the proxy the job goes through)
// resets, falls silent or closes in order, and each gives its own result and text; the older output
// stays and nothing is left behind.
#include "http/http_fetch.h"

#include <gtest/gtest.h>

#include <chrono>
#include <memory>
#include <string>
#include <vector>

#include "../peers/loopback_peer.h"
#include "../support/wine.h"
#include "http_job.h"

namespace {

using httptest::Names;
using httptest::ReadWhole;
using httptest::TestJob;
using httptest::Fault;
using httptest::FaultName;
using httptest::WriteWhole;

struct MatrixCase {
  bool viaProxy;  // the server is an http:// proxy, the URL names another host
  const char* phase;
  std::string sent;  // what the server sends after the request before the fault
  Fault fault;
  int32_t result;
  std::string resultText;
  std::string stored;  // the output afterwards; "older" before
};

// Reads the request, sends what the case says, then closes, resets or stays silent until the
// client goes (bounded by the peers' step limit).
peers::ScriptedServer::Script Faulty(const MatrixCase& c) {
  return [sent = c.sent, fault = c.fault](peers::Socket& peer) {
    std::string request;
    while (request.find("\r\n\r\n") == std::string::npos) {
      std::string piece = peer.Receive();
      if (piece.empty()) return;
      request += piece;
    }
    if (!sent.empty()) peer.Send(sent);
    if (fault == Fault::kReset) {
      peers::Pause(std::chrono::milliseconds(50));
      peer.Reset();
    } else if (fault == Fault::kSilence) {
      peer.Receive();
    }
  };
}

class HttpFaultMatrix : public ::testing::TestWithParam<MatrixCase> {};

TEST_P(HttpFaultMatrix, EachFaultHasItsResult) {
  const MatrixCase& c = GetParam();
  if (c.fault == Fault::kReset) {
    SKIP_UNDER_WINE("Wine's FD_CLOSE after a reset carries no error, and its recv then reports an end of stream");
  }
  TempDir dir;
  WriteWhole(dir / "doc.html", "older");
  peers::ScriptedServer server(Faulty(c));
  std::string port = std::to_string(server.port());
  TestJob fetch(c.viaProxy ? "origin.invalid/doc.html" : "127.0.0.1:" + port + "/doc.html", dir.path());
  fetch.job.timeoutSec = 1;
  if (c.viaProxy) fetch.job.proxy = fetch.Keep("127.0.0.1:" + port + ":1");
  EXPECT_EQ(c.result, fetch.Fetch());
  EXPECT_EQ(c.resultText, fetch.job.resultText);
  EXPECT_EQ(c.stored, ReadWhole(dir / "doc.html"));
  EXPECT_EQ(std::vector<std::string>{"doc.html"}, Names(dir.path())) << "no temporary file is left";
}

const char kHeader[] = "HTTP/1.0 200 OK\r\nContent-Length: 10\r\n";

std::vector<MatrixCase> Cases() {
  std::vector<MatrixCase> cases;
  auto add = [&](const char* phase, const std::string& sent, Fault fault, int32_t result, const std::string& text,
                 const std::string& stored = "older") {
    cases.push_back({false, phase, sent, fault, result, text, stored});
    cases.push_back({true, phase, sent, fault, result, text, stored});
  };
  add("BeforeTheStatus", "", Fault::kClose, -3, "the server closed the connection before the status line");
  add("BeforeTheStatus", "", Fault::kReset, -10054, "socket error 10054 before the status line");
  add("BeforeTheStatus", "", Fault::kSilence, -2, "timed out before the status line");
  add("InTheStatusLine", "HTTP/1.0 200", Fault::kClose, -3, "the server closed the connection before the status line");
  add("InTheStatusLine", "HTTP/1.0 200", Fault::kReset, -10054, "socket error 10054 before the status line");
  add("InTheStatusLine", "HTTP/1.0 200", Fault::kSilence, -2, "timed out before the status line");
  add("InTheHeader", kHeader, Fault::kClose, -3, "the server closed the connection in the header");
  add("InTheHeader", kHeader, Fault::kReset, -10054, "socket error 10054 in the header");
  add("InTheHeader", kHeader, Fault::kSilence, -2, "timed out in the header");
  add("InABodyWithLength", std::string(kHeader) + "\r\nhalf.", Fault::kClose, -3, "connection closed after 5 of 10 bytes");
  add("InABodyWithLength", std::string(kHeader) + "\r\nhalf.", Fault::kReset, -10054, "socket error 10054 after 5 of 10 bytes");
  add("InABodyWithLength", std::string(kHeader) + "\r\nhalf.", Fault::kSilence, -2, "timed out after 5 of 10 bytes");
  add("InABodyWithoutLength", "HTTP/1.0 200 OK\r\n\r\npartial", Fault::kClose, 1, "", "partial");
  add("InABodyWithoutLength", "HTTP/1.0 200 OK\r\n\r\npartial", Fault::kReset, -10054, "socket error 10054 after 7 bytes");
  add("InABodyWithoutLength", "HTTP/1.0 200 OK\r\n\r\npartial", Fault::kSilence, -2, "timed out after 7 bytes");
  return cases;
}

INSTANTIATE_TEST_SUITE_P(Phases, HttpFaultMatrix, ::testing::ValuesIn(Cases()),
                         [](const ::testing::TestParamInfo<MatrixCase>& row) {
                           return std::string(row.param.viaProxy ? "Proxy" : "") + row.param.phase +
                                  FaultName(row.param.fault);
                         });

// Before any byte: a name that does not resolve, a refused connection and one that never
// completes. An https:// job fails each the same way as an http:// job, with the same result.
TEST(HttpFaultMatrixConnect, EachSchemeGivesTheSocketsResult) {
  struct Case {
    const char* label;
    std::string host;
    int32_t result;
  };
  peers::FullBacklogListener full;
  // A label longer than DNS allows: no query for it leaves the machine.
  const Case cases[] = {{"unknown host", std::string(64, 'a') + ".invalid", -WSAHOST_NOT_FOUND},
                        {"refused", "127.0.0.1:" + std::to_string(peers::RefusedPort()), -WSAECONNREFUSED},
                        {"silent", "127.0.0.1:" + std::to_string(full.port()), -2}};
  for (bool https : {false, true}) {
    for (const Case& c : cases) {
      std::string label = std::string(https ? "https " : "http ") + c.label;
      TempDir dir;
      WriteWhole(dir / "doc.html", "older");
      TestJob fetch(c.host + "/doc.html", dir.path());
      fetch.job.schemeHttps = https ? 1 : 0;
      fetch.job.timeoutSec = c.result == -2 ? 1 : 5;  // only the silent one is meant to run out of time
      EXPECT_EQ(c.result, fetch.Fetch()) << label;
      EXPECT_STREQ("cannot connect", fetch.job.resultText) << label;
      EXPECT_EQ("older", ReadWhole(dir / "doc.html")) << label;
      EXPECT_EQ(std::vector<std::string>{"doc.html"}, Names(dir.path())) << label;
    }
  }
}

}  // namespace
