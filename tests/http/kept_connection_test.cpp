// An http:// job that may take and leave its connection in a KeptConnection, as a list's worker
// threads do: when the connection is kept and reused, when it is not, and a kept connection the
// server closed meanwhile, against scripted servers that count their connections.
#include "http/kept_connection.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstring>
#include <memory>
#include <utility>
#include <string>
#include <vector>

#include "http_job.h"
#include "keep_alive_peer.h"

namespace {

using httptest::KeepAlivePeer;
using httptest::KeptReply;
using httptest::ReadWhole;
using httptest::Reply;
using httptest::TestJob;
using httptest::Then;

// What one fetch left behind, copied out so that it outlives the job: the return value (1 on
// success, negative in the failing rows below), the job's text, and the bytes read back from the
// output file.
struct Outcome {
  int32_t result;
  std::string text;
  std::string stored;
};

class KeptConnectionTest : public ::testing::Test {
protected:
  // One job into name through kept (null: a connection of its own, as a single job has).
  Outcome Fetch(const std::string& url, const std::string& name, KeptConnection* through) {
    TestJob fetch(url, dir.path());
    fetch.job.outputName = fetch.Keep(name);
    fetch.job.keptConnection = through;
    // A braced list is evaluated left to right, so the fetch has run before resultText is copied.
    // As arguments of an ordinary function call the two could swap, and the text would be that of
    // a job not yet run.
    Outcome outcome{fetch.Fetch(), fetch.job.resultText, ""};
    outcome.stored = ReadWhole(dir / name);
    return outcome;
  }
  Outcome Fetch(const std::string& url, const std::string& name) { return Fetch(url, name, &kept); }
  // A server that lives until the test's end, after the kept connection has closed.
  KeepAlivePeer& Serve(std::vector<Reply> replies) {
    // Held by pointer so that the returned reference stays good when a second Serve grows the
    // vector, as in the test with two servers.
    peers_.push_back(std::make_unique<KeepAlivePeer>(std::move(replies)));
    return *peers_.back();
  }

  TempDir dir;
  std::vector<std::unique_ptr<KeepAlivePeer>> peers_;
  // Declared last and so destroyed first: its connection closes while the servers in peers_ still
  // run, and the directory goes last of all. Keep this order when adding members.
  KeptConnection kept;
};

TEST_F(KeptConnectionTest, TheNextJobToTheSameServerTakesTheKeptConnection) {
  KeepAlivePeer& peer = Serve({KeptReply("one"), KeptReply("two"), KeptReply("three")});
  {
    KeptConnection through;
    for (const char* body : {"one", "two", "three"}) {
      Outcome outcome = Fetch(peer.Url("/") + body, body, &through);
      EXPECT_EQ(1, outcome.result) << outcome.text;
      EXPECT_EQ(body, outcome.stored);
      EXPECT_EQ("", outcome.text);
    }
  }
  EXPECT_EQ(1, peer.connections());
  std::vector<KeepAlivePeer::Request> requests = peer.requests();
  ASSERT_EQ(3u, requests.size());
  // requests[1] went out on the connection the first job left, so this pins the full text of a
  // reusing request: still HTTP/1.0, with keep-alive asked for by header.
  EXPECT_EQ("GET /two HTTP/1.0\r\nHost: 127.0.0.1:" + std::to_string(peer.port()) +
                "\r\nUser-Agent: Tarvel/1.0\r\nConnection: keep-alive\r\n\r\n",
            requests[1].bytes);
  EXPECT_TRUE(peer.ClientClosedEveryConnection()) << "the connection ends with its KeptConnection";
}

// The second job runs on the connection the first one kept; its reply leaves nothing to keep, so
// the third job connects afresh. The second job's result is what a job of its own would get.
struct UnkeptCase {
  const char* label;
  Reply second;
  int32_t result;
  const char* text;
  const char* stored;
};

class UnkeptTest : public KeptConnectionTest, public ::testing::WithParamInterface<UnkeptCase> {};

TEST_P(UnkeptTest, TheNextJobConnectsAfresh) {
  const UnkeptCase& c = GetParam();
  KeepAlivePeer& peer = Serve({KeptReply("first"), c.second, KeptReply("third")});
  EXPECT_EQ(1, Fetch(peer.Url("/first"), "first").result);
  Outcome second = Fetch(peer.Url("/second"), "second");
  EXPECT_EQ(c.result, second.result);
  EXPECT_EQ(c.text, second.text);
  EXPECT_EQ(c.stored, second.stored);
  Outcome third = Fetch(peer.Url("/third"), "third");
  EXPECT_EQ(1, third.result) << third.text;
  EXPECT_EQ("third", third.stored);
  // The first two jobs share connection 0 and the third opens connection 1. Three would mean that
  // the second job did not take the kept connection, one that its reply was wrongly thought
  // reusable.
  EXPECT_EQ(2, peer.connections());
  std::vector<KeepAlivePeer::Request> requests = peer.requests();
  ASSERT_EQ(3u, requests.size());
  EXPECT_EQ(0, requests[1].connection);
  EXPECT_EQ(1, requests[2].connection);
  // The third reply may be kept, so kept still holds connection 1; without this Drop the client's
  // end would stay open until the fixture goes, and the check below would see it.
  kept.Drop();
  EXPECT_TRUE(peer.ClientClosedEveryConnection());
}

// Each row blocks reuse for its own reason: no length, so the body ends with the close; a close in
// the Connection line, even beside Keep-Alive; no such line on an HTTP/1.0 reply; bytes past the 4
// announced; a body cut off; or a status other than 200. Failures show in the result: 3 of 10
// bytes gives -3, while 404 and 302 come back negated, the redirect with its Location as text.
INSTANTIATE_TEST_SUITE_P(
    Replies, UnkeptTest,
    ::testing::Values(
        UnkeptCase{"WithoutALength", {"HTTP/1.0 200 OK\r\nConnection: keep-alive\r\n\r\nuntil the close", Then::kClose},
                   1, "", "until the close"},
        UnkeptCase{"ConnectionClose",
                   {"HTTP/1.1 200 OK\r\nContent-Length: 4\r\nConnection: close\r\n\r\nbody", Then::kKeepOpen},
                   1, "", "body"},
        UnkeptCase{"KeepAliveThenClose",
                   {"HTTP/1.0 200 OK\r\nContent-Length: 4\r\nConnection: Keep-Alive, close\r\n\r\nbody", Then::kKeepOpen},
                   1, "", "body"},
        UnkeptCase{"NoConnectionLine", {"HTTP/1.0 200 OK\r\nContent-Length: 4\r\n\r\nbody", Then::kKeepOpen}, 1, "",
                   "body"},
        UnkeptCase{"BytesBehindTheBody",
                   {"HTTP/1.0 200 OK\r\nContent-Length: 4\r\nConnection: keep-alive\r\n\r\nbodyHTTP/1.0 200 OK\r\n",
                    Then::kKeepOpen},
                   1, "", "body"},
        UnkeptCase{"BodyCutShort",
                   {"HTTP/1.0 200 OK\r\nContent-Length: 10\r\nConnection: keep-alive\r\n\r\nabc", Then::kClose}, -3,
                   "connection closed after 3 of 10 bytes", ""},
        UnkeptCase{"NotFound",
                   {"HTTP/1.0 404 Not Found\r\nContent-Length: 9\r\nConnection: keep-alive\r\n\r\nnot found",
                    Then::kKeepOpen},
                   -404, "HTTP/1.0 404 Not Found", ""},
        UnkeptCase{"Redirect",
                   {"HTTP/1.0 302 Found\r\nLocation: http://elsewhere/\r\nContent-Length: 0\r\nConnection: keep-alive\r\n\r\n",
                    Then::kKeepOpen},
                   -302, "http://elsewhere/", ""}),
    [](const ::testing::TestParamInfo<UnkeptCase>& row) { return std::string(row.param.label); });

// A kept connection that the server closed or reset before any byte of the next reply: the
// request goes again once, on a fresh connection.
class ClosedMeanwhileTest : public KeptConnectionTest, public ::testing::WithParamInterface<Then> {};

TEST_P(ClosedMeanwhileTest, TheRequestGoesAgainOnAFreshConnection) {
  // The parameter decides how the server ends the first connection after its complete reply, so
  // the first job succeeds either way and the second finds the connection dead.
  KeepAlivePeer& peer = Serve({KeptReply("first", GetParam()), KeptReply("second")});
  EXPECT_EQ(1, Fetch(peer.Url("/first"), "first").result);
  // Time for the close to reach the client before its next request.
  peers::Pause(std::chrono::milliseconds(50));
  Outcome second = Fetch(peer.Url("/second"), "second");
  EXPECT_EQ(1, second.result) << second.text;
  EXPECT_EQ("", second.text);
  EXPECT_EQ("second", second.stored);
  EXPECT_EQ(2, peer.connections());
  std::vector<KeepAlivePeer::Request> requests = peer.requests();
  // Only the last request is pinned: the server may or may not have recorded the first attempt on
  // the old connection, so their number is left open.
  ASSERT_FALSE(requests.empty());
  EXPECT_EQ(1, requests.back().connection);
  EXPECT_NE(std::string::npos, requests.back().bytes.find("GET /second "));
}

INSTANTIATE_TEST_SUITE_P(Ends, ClosedMeanwhileTest, ::testing::Values(Then::kClose, Then::kResetAtNextRequest),
                         [](const ::testing::TestParamInfo<Then>& row) {
                           return std::string(row.param == Then::kClose ? "Close" : "Reset");
                         });

// Once some of the reply came, the job ends as a job of its own would: nothing is sent again.
TEST_F(KeptConnectionTest, HalfAStatusLineIsNeverAskedAgain) {
  Reply half{"HTTP/1.0 20", Then::kClose};
  Outcome alone;
  {
    KeepAlivePeer peer({half});
    alone = Fetch(peer.Url("/alone"), "alone", nullptr);
  }
  // The third reply is bait: a request sent again would be answered with it, and the result would
  // turn to success and the request count to 3.
  KeepAlivePeer& peer = Serve({KeptReply("first"), half, KeptReply("never")});
  EXPECT_EQ(1, Fetch(peer.Url("/first"), "first").result);
  Outcome second = Fetch(peer.Url("/second"), "second");
  EXPECT_EQ(alone.result, second.result);
  EXPECT_EQ(alone.text, second.text);
  // Comparing with alone is not enough, as both jobs could wrongly succeed alike.
  EXPECT_LT(second.result, 0);
  EXPECT_EQ(1, peer.connections());
  EXPECT_EQ(2u, peer.requests().size());
}

// Jobs that never keep their connection also do not ask for it, so their requests are what a
// job of its own sends.
struct NeverKeptCase {
  const char* label;
  // Runs after the test has filled in the job, so a row can replace its URL; port is the peer's,
  // for rows that build an address themselves.
  void (*setUp)(TestJob& fetch, const std::string& port);
  // Has a length and keep-alive in each row, so the server would allow reuse and what prevents it
  // is the job.
  const char* reply;
};

class NeverKeptTest : public KeptConnectionTest, public ::testing::WithParamInterface<NeverKeptCase> {};

TEST_P(NeverKeptTest, AsksForNoKeptConnectionAndKeepsNone) {
  const NeverKeptCase& c = GetParam();
  KeepAlivePeer& peer = Serve({{c.reply, Then::kKeepOpen}, KeptReply("next")});
  TestJob fetch(peer.Url("/first"), dir.path());
  fetch.job.keptConnection = &kept;
  fetch.job.outputName = fetch.Keep("first");
  c.setUp(fetch, std::to_string(peer.port()));
  EXPECT_EQ(1, fetch.Fetch()) << fetch.job.resultText;
  Outcome next = Fetch(peer.Url("/next"), "next");
  EXPECT_EQ(1, next.result) << next.text;
  EXPECT_EQ("next", next.stored);
  EXPECT_EQ(2, peer.connections());
  std::vector<KeepAlivePeer::Request> requests = peer.requests();
  ASSERT_EQ(2u, requests.size());
  EXPECT_EQ(std::string::npos, requests[0].bytes.find("keep-alive")) << requests[0].bytes;
  EXPECT_NE(std::string::npos, requests[1].bytes.find("Connection: keep-alive\r\n"));
}

INSTANTIATE_TEST_SUITE_P(
    Jobs, NeverKeptTest,
    ::testing::Values(
        NeverKeptCase{"CallersConnectionHeader",
                      [](TestJob& fetch, const std::string&) { std::strcpy(fetch.job.extraHeaders, "connection: close\r\n"); },
                      "HTTP/1.0 200 OK\r\nContent-Length: 4\r\nConnection: keep-alive\r\n\r\nbody"},
        NeverKeptCase{"HeadMode", [](TestJob& fetch, const std::string&) { fetch.job.headMode = 4; },
                      "HTTP/1.0 200 OK\r\nContent-Length: 4\r\nConnection: keep-alive\r\n\r\n"},
        NeverKeptCase{"Proxy",
                      [](TestJob& fetch, const std::string& port) {
                        // Names under .invalid never resolve, so the job can succeed only by way
                        // of the proxy. The proxy value carries no port; the peer's port stands in
                        // the URL.
                        fetch.job.url = fetch.Keep("origin.invalid:" + port + "/first");
                        fetch.job.proxy = fetch.Keep("127.0.0.1");
                      },
                      "HTTP/1.0 200 OK\r\nContent-Length: 4\r\nConnection: keep-alive\r\n\r\nbody"}),
    [](const ::testing::TestParamInfo<NeverKeptCase>& row) { return std::string(row.param.label); });

TEST_F(KeptConnectionTest, AJobToAnotherServerClosesTheKeptConnection) {
  KeepAlivePeer& a = Serve({KeptReply("a1"), KeptReply("a2"), KeptReply("a3")});
  KeepAlivePeer& b = Serve({KeptReply("b1")});
  // With one kept slot, a1 opens a's connection 0, b1 displaces it, a2 displaces b's and opens a's
  // connection 1, and a3 reuses that: two connections for a, one for b.
  for (const auto& [peer, body] : std::vector<std::pair<KeepAlivePeer*, std::string>>{
           {&a, "a1"}, {&b, "b1"}, {&a, "a2"}, {&a, "a3"}}) {
    Outcome outcome = Fetch(peer->Url("/" + body), body);
    EXPECT_EQ(1, outcome.result) << body << ": " << outcome.text;
    EXPECT_EQ(body, outcome.stored);
  }
  EXPECT_EQ(2, a.connections());
  EXPECT_EQ(1, b.connections());
  EXPECT_TRUE(b.ClientClosedEveryConnection()) << "the job to a closed b's connection";
}

TEST_F(KeptConnectionTest, AConnectionIdleBeyondTheLimitIsNotTaken) {
  KeepAlivePeer peer({KeptReply("one"), KeptReply("two")});
  // An idle limit of 30 ms against a pause of 100 ms puts the second job well past it. Declared
  // after peer, so it closes its connection before the server goes.
  KeptConnection brief(std::chrono::milliseconds(30));
  EXPECT_EQ(1, Fetch(peer.Url("/one"), "one", &brief).result);
  peers::Pause(std::chrono::milliseconds(100));
  Outcome two = Fetch(peer.Url("/two"), "two", &brief);
  EXPECT_EQ(1, two.result) << two.text;
  EXPECT_EQ(2, peer.connections());
  EXPECT_EQ(1, peer.requests().back().connection);
}

}  // namespace
