// HttpFetch against scripted loopback servers: the exact request bytes, and the replies a real
// server would not send (malformed status lines, short bodies, resets, silence).
#include "http/http_fetch.h"
#include "tarvel/ysocket.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstring>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "../peers/loopback_peer.h"
#include "../support/wine.h"
#include "http_job.h"

namespace {

using httptest::Names;
using httptest::ProgressRecorder;
using httptest::ReadWhole;
using httptest::TestJob;
using httptest::WriteWhole;
using Strings = std::vector<std::string>;

enum class End { kClose, kReset, kHoldOpen, kSilent };

// Reads one request up to its empty line, answers with reply and ends as told.
class HttpPeer {
public:
  HttpPeer(std::string reply, End end = End::kClose)
      : state_(std::make_shared<State>()),
        server_([state = state_, reply = std::move(reply), end](peers::Socket& peer) {
          while (state->request.find("\r\n\r\n") == std::string::npos) {
            std::string piece = peer.Receive();
            if (piece.empty()) break;
            state->request += piece;
          }
          if (end == End::kSilent) {
            peer.Receive();  // until the client gives up
            return;
          }
          peer.Send(reply);
          if (end == End::kReset) {
            peers::Pause(std::chrono::milliseconds(50));
            peer.Reset();
          } else if (end == End::kHoldOpen) {
            auto start = std::chrono::steady_clock::now();
            peer.Receive();
            state->clientClosedFirst = std::chrono::steady_clock::now() - start < std::chrono::seconds(4);
          }
        }) {}

  int port() const { return server_.port(); }
  std::string Url(const std::string& path) const { return "127.0.0.1:" + std::to_string(port()) + path; }
  const std::string& request() {
    server_.Join();
    return state_->request;
  }
  bool clientClosedFirst() {
    server_.Join();
    return state_->clientClosedFirst;
  }

private:
  struct State {
    std::string request;
    bool clientClosedFirst = false;
  };
  std::shared_ptr<State> state_;
  peers::ScriptedServer server_;
};

const char kShortOk[] = "HTTP/1.0 200 OK\r\nContent-Length: 2\r\n\r\nok";

// Header lines of 100 bytes with their CR LF, about size bytes of them.
std::string ManyLines(size_t size) {
  std::string lines;
  while (lines.size() < size) lines += "X-Filler: " + std::string(88, 'f') + "\r\n";
  return lines;
}

// --- the request ---

struct RequestCase {
  const char* label;
  std::function<void(TestJob&, const std::string& port)> setUp;
  // The request expected; PORT stands for the peer's port.
  std::string expected;
};

class RequestTest : public ::testing::TestWithParam<RequestCase> {};

std::string WithPort(std::string text, const std::string& port) {
  for (size_t at = text.find("PORT"); at != std::string::npos; at = text.find("PORT")) text.replace(at, 4, port);
  return text;
}

TEST_P(RequestTest, SendsTheseBytes) {
  TempDir dir;
  HttpPeer peer(kShortOk);
  const std::string port = std::to_string(peer.port());
  TestJob fetch("", dir.path());
  GetParam().setUp(fetch, port);
  EXPECT_EQ(1, fetch.Fetch()) << fetch.job.resultText;
  EXPECT_EQ(WithPort(GetParam().expected, port), peer.request());
}

INSTANTIATE_TEST_SUITE_P(
    Requests, RequestTest,
    ::testing::Values(
        RequestCase{"GetWithEveryLine",
                    [](TestJob& j, const std::string& port) {
                      j.job.url = j.Keep("127.0.0.1:" + port + "/dir/a b\r\nInjected 1\x7F.html");
                      j.job.cookie = j.Keep("c=1");
                      std::strcpy(j.job.extraHeaders, "X-One: 1\r\nX-Two: 2\r\n");
                      j.job.basicAuth = j.Keep("user:pass");
                      j.job.proxyBasicAuth = j.Keep("p:q");  // no proxy: never sent
                    },
                    "GET /dir/a%20b%0D%0AInjected%201%7F.html HTTP/1.0\r\nCookie: c=1\r\nX-One: 1\r\nX-Two: 2\r\n"
                    "Authorization: Basic dXNlcjpwYXNz\r\nHost: 127.0.0.1:PORT\r\nUser-Agent: Tarvel/1.0\r\n\r\n"},
        RequestCase{"HeadWithItsOwnAgent",
                    [](TestJob& j, const std::string& port) {
                      j.job.url = j.Keep("127.0.0.1:" + port + ":3/x.html");
                      j.job.headMode = 4;
                      j.job.userAgent = j.Keep("Agent/2");
                    },
                    "HEAD /x.html HTTP/1.0\r\nHost: 127.0.0.1:PORT\r\nUser-Agent: Agent/2\r\n\r\n"},
        RequestCase{"ProxyWithoutPortAtTheUrlsPort",
                    [](TestJob& j, const std::string& port) {
                      j.job.url = j.Keep("origin.invalid:" + port + "/x y\r\n");
                      j.job.proxy = j.Keep("127.0.0.1");
                      j.job.proxyBasicAuth = j.Keep("p:q");
                    },
                    "GET http://origin.invalid:PORT/x%20y%0D%0A HTTP/1.0\r\nProxy-Authorization: Basic cDpx\r\n"
                    "Host: origin.invalid:PORT\r\nUser-Agent: Tarvel/1.0\r\n\r\n"},
        // Half-width katakana (0xA0 to 0xDF), two-byte characters and DEL as %XX, as no proxy takes them raw.
        RequestCase{"ProxyGetsEveryByteOutsideAsciiEscaped",
                    [](TestJob& j, const std::string& port) {
                      j.job.url = j.Keep("origin.invalid/\xB1\x93\xfa\x7F\x01.html");
                      j.job.proxy = j.Keep("127.0.0.1:" + port);
                    },
                    "GET http://origin.invalid/%B1%93%FA%7F%01.html HTTP/1.0\r\nHost: origin.invalid\r\n"
                    "User-Agent: Tarvel/1.0\r\n\r\n"},
        RequestCase{"FragmentStaysWithTheClient",
                    [](TestJob& j, const std::string& port) {
                      j.job.url = j.Keep("127.0.0.1:" + port + "/x.html#part?q=1");
                    },
                    "GET /x.html HTTP/1.0\r\nHost: 127.0.0.1:PORT\r\nUser-Agent: Tarvel/1.0\r\n\r\n"},
        RequestCase{"FragmentNeverReachesTheProxy",
                    [](TestJob& j, const std::string& port) {
                      j.job.url = j.Keep("origin.invalid:" + port + "/x#part");
                      j.job.proxy = j.Keep("127.0.0.1");
                    },
                    "GET http://origin.invalid:PORT/x HTTP/1.0\r\nHost: origin.invalid:PORT\r\n"
                    "User-Agent: Tarvel/1.0\r\n\r\n"},
        RequestCase{"ProxyAtItsOwnPort",
                    [](TestJob& j, const std::string& port) {
                      j.job.url = j.Keep("origin.invalid/x");
                      j.job.proxy = j.Keep("127.0.0.1:" + port);
                    },
                    "GET http://origin.invalid/x HTTP/1.0\r\nHost: origin.invalid\r\nUser-Agent: Tarvel/1.0\r\n\r\n"}),
    [](const ::testing::TestParamInfo<RequestCase>& row) { return std::string(row.param.label); });

// Through a proxy the local name comes from the URL as given, blanks and all, but never its fragment.
TEST(HttpExchange, NameThroughAProxyKeepsItsBlanksAndLosesTheFragment) {
  TempDir dir;
  HttpPeer proxy(kShortOk);
  TestJob fetch("origin.invalid/a b.html#part", dir.path());
  fetch.job.proxy = fetch.Keep("127.0.0.1:" + std::to_string(proxy.port()));
  EXPECT_EQ(1, fetch.Fetch()) << fetch.job.resultText;
  EXPECT_EQ(0u, proxy.request().find("GET http://origin.invalid/a%20b.html HTTP/1.0\r\n"));
  EXPECT_EQ(Strings{"a b.html"}, Names(dir.path()));
}

// --- the reply ---

struct ReplyCase {
  const char* label;
  std::string reply;
  End end;
  int32_t result;
  std::string resultText;
  // What the output file holds afterwards; it held "older" before.
  std::string stored;
};

class ReplyTest : public ::testing::TestWithParam<ReplyCase> {};

TEST_P(ReplyTest, EndsTheJobSo) {
  const ReplyCase& c = GetParam();
  if (c.end == End::kReset) {
    SKIP_UNDER_WINE("Wine's FD_CLOSE after a reset carries no error, and its recv then reports an end of stream");
  }
  TempDir dir;
  WriteWhole(dir / "doc.html", "older");
  HttpPeer peer(c.reply, c.end);
  TestJob fetch(peer.Url("/doc.html"), dir.path());
  EXPECT_EQ(c.result, fetch.Fetch());
  EXPECT_EQ(c.resultText, fetch.job.resultText);
  EXPECT_EQ(c.stored, ReadWhole(dir / "doc.html"));
  EXPECT_EQ(Strings{"doc.html"}, Names(dir.path())) << "no temporary file is left";
}

INSTANTIATE_TEST_SUITE_P(
    Replies, ReplyTest,
    ::testing::Values(
        ReplyCase{"StatusLineWithoutBlank", "HTTP/1.0\r\n\r\n", End::kClose, -100, "HTTP/1.0", "older"},
        ReplyCase{"Status100", "HTTP/1.1 100 Continue\r\n\r\n", End::kClose, -100, "HTTP/1.1 100 Continue", "older"},
        ReplyCase{"NegativeStatus", "HTTP/1.0 -200 OK\r\n\r\nbody", End::kClose, -100, "HTTP/1.0 -200 OK", "older"},
        ReplyCase{"StatusReadsAsZero", "HTTP/1.0 abc\r\n\r\nbody", End::kClose, 0, "HTTP/1.0 abc", "older"},
        ReplyCase{"BeginsWithAnEmptyLine", "\r\nHTTP/1.0 200 OK\r\n\r\nbody", End::kClose, 0, "", "older"},
        ReplyCase{"ServerError", "HTTP/1.0 503 Busy\r\n\r\nbody", End::kClose, -503, "HTTP/1.0 503 Busy", "older"},
        ReplyCase{"RedirectInAnyCase", "HTTP/1.0 302 Found\r\nlOcAtIoN: http://x/y\r\n\r\n", End::kClose, -302,
                  "http://x/y", "older"},
        ReplyCase{"LocationTooLongIsNotTaken",
                  "HTTP/1.0 302 Found\r\nLocation: http://x/" + std::string(1020, 'y') + "\r\n\r\n", End::kClose,
                  -302, "", "older"},
        ReplyCase{"EmptyLocationTakesNothing", "HTTP/1.0 200 OK\r\nLocation:\r\n\r\nbody", End::kClose, 1, "",
                  "body"},
        ReplyCase{"LocationWithSuccess", "HTTP/1.0 200 OK\r\nLocation: http://x/\r\n\r\nbody", End::kClose, 1,
                  "http://x/", "body"},
        ReplyCase{"CloseEndsABodyWithoutLength", "HTTP/1.0 200 OK\r\n\r\nno length", End::kClose, 1, "",
                  "no length"},
        ReplyCase{"ResetCutsABodyWithoutLength", "HTTP/1.0 200 OK\r\n\r\npartial", End::kReset, -10054,
                  "socket error 10054 after 7 bytes", "older"},
        ReplyCase{"NoContent", "HTTP/1.0 204 No Content\r\n\r\n", End::kClose, 1, "", ""},
        ReplyCase{"HeaderCutShort", "HTTP/1.0 200 OK\r\nContent-Length: 4\r\n", End::kClose, -3,
                  "the server closed the connection in the header", "older"},
        ReplyCase{"ShortBodyThenClose", "HTTP/1.0 200 OK\r\nContent-Length: 10\r\n\r\nhalf.", End::kClose, -3,
                  "connection closed after 5 of 10 bytes", "older"},
        ReplyCase{"HeaderLineBeyondTheLimit",
                  "HTTP/1.0 200 OK\r\nX-Long: " + std::string(YSocket::MaxLineLength, 'v') + "\r\n\r\nbody",
                  End::kClose, -YSocket::LineTooLong, "header line too long", "older"},
        ReplyCase{"HeaderBeyondTheLimit", "HTTP/1.0 200 OK\r\n" + ManyLines(110 * 1024) + "\r\nbody", End::kClose,
                  -YSocket::LineTooLong, "header too long", "older"},
        ReplyCase{"HeaderJustUnderTheLimit", "HTTP/1.0 200 OK\r\n" + ManyLines(90 * 1024) + "\r\nbody", End::kClose, 1,
                  "", "body"},
        ReplyCase{"OnlyTheAnnouncedLengthIsStored",
                  "HTTP/1.0 200 OK\r\nContent-Length: 10\r\n\r\n0123456789and twenty more bytes", End::kClose,
                  1, "", "0123456789"}),
    [](const ::testing::TestParamInfo<ReplyCase>& row) { return std::string(row.param.label); });

TEST(HttpExchange, AnnouncedLengthEndsTheBodyOnAnOpenConnection) {
  struct Case {
    std::string reply;
    std::string stored;
  };
  const Case cases[] = {{"HTTP/1.0 200 OK\r\nContent-Length: 4\r\n\r\nbody", "body"},
                        {"HTTP/1.0 200 OK\r\nContent-Length: 0\r\n\r\n", ""}};
  for (const Case& c : cases) {
    TempDir dir;
    HttpPeer peer(c.reply, End::kHoldOpen);
    TestJob fetch(peer.Url("/doc.html"), dir.path());
    fetch.job.timeoutSec = 8;
    EXPECT_EQ(1, fetch.Fetch()) << c.reply;
    EXPECT_EQ(c.stored, ReadWhole(dir / "doc.html"));
    EXPECT_TRUE(peer.clientClosedFirst()) << "the job did not wait for the server: " << c.reply;
  }
}

TEST(HttpExchange, ShortBodyThenResetFails) {
  SKIP_UNDER_WINE("Wine's FD_CLOSE after a reset carries no error, and its recv then reports an end of stream");
  TempDir dir;
  WriteWhole(dir / "doc.html", "older");
  HttpPeer peer("HTTP/1.0 200 OK\r\nContent-Length: 10\r\n\r\nhalf.", End::kReset);
  TestJob fetch(peer.Url("/doc.html"), dir.path());
  EXPECT_EQ(-10054, fetch.Fetch());
  EXPECT_STREQ("socket error 10054 after 5 of 10 bytes", fetch.job.resultText);
  EXPECT_EQ("older", ReadWhole(dir / "doc.html"));
  EXPECT_EQ(Strings{"doc.html"}, Names(dir.path()));
}

TEST(HttpExchange, TimeOutInABodyWithoutLengthFails) {
  TempDir dir;
  HttpPeer peer("HTTP/1.0 200 OK\r\n\r\npartial", End::kHoldOpen);
  TestJob fetch(peer.Url("/doc.html"), dir.path());
  fetch.job.timeoutSec = 1;
  EXPECT_EQ(-2, fetch.Fetch());
  EXPECT_STREQ("timed out after 7 bytes", fetch.job.resultText);
  EXPECT_TRUE(Names(dir.path()).empty());
}

// A server that never ends its header, with one endless line or with lines for ever: the job ends
// at the limit, long before its time-out, with nothing stored.
TEST(HttpExchange, EndlessHeaderEndsAtTheLimit) {
  struct Case {
    const char* name;
    std::string start;
    std::string piece;
    std::string resultText;
  };
  const Case cases[] = {{"endless status line", "HTTP/1.0 200 ", std::string(4096, 'x'), "header line too long"},
                        {"endless field line", "HTTP/1.0 200 OK\r\nX-Endless: ", std::string(4096, 'x'),
                         "header line too long"},
                        {"lines for ever", "HTTP/1.0 200 OK\r\n", ManyLines(4096), "header too long"}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TempDir dir;
    WriteWhole(dir / "doc.html", "older");
    peers::ScriptedServer server([&c](peers::Socket& peer) {
      peer.Receive();
      auto start = std::chrono::steady_clock::now();
      bool sent = peer.Send(c.start);
      while (sent && std::chrono::steady_clock::now() - start < std::chrono::seconds(20)) sent = peer.Send(c.piece);
    });
    TestJob fetch("127.0.0.1:" + std::to_string(server.port()) + "/doc.html", dir.path());
    fetch.job.timeoutSec = 30;
    auto start = std::chrono::steady_clock::now();
    EXPECT_EQ(-YSocket::LineTooLong, fetch.Fetch());
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(5));
    EXPECT_EQ(c.resultText, fetch.job.resultText);
    EXPECT_EQ("older", ReadWhole(dir / "doc.html"));
    EXPECT_EQ(Strings{"doc.html"}, Names(dir.path()));
  }
}

TEST(HttpExchange, SetCookieIsCaptured) {
  TempDir dir;
  HttpPeer peer("HTTP/1.0 200 OK\r\nSet-Cookie: old=1\r\nset-cookie: id=42; path=/\r\nSet-Cookie: " +
                std::string(512, 'c') + "\r\n\r\nx");
  TestJob fetch(peer.Url("/doc.html"), dir.path());
  EXPECT_EQ(1, fetch.Fetch());
  EXPECT_STREQ("id=42; path=/", fetch.job.setCookie) << "the last line that fits wins";
}

TEST(HttpExchange, SilentServerTimesOut) {
  TempDir dir;
  HttpPeer peer("", End::kSilent);
  TestJob fetch(peer.Url("/doc.html"), dir.path());
  fetch.job.timeoutSec = 1;
  EXPECT_EQ(-2, fetch.Fetch());
  EXPECT_TRUE(Names(dir.path()).empty());
}

TEST(HttpExchange, UnreachableServers) {
  TempDir dir;
  TestJob refused("127.0.0.1:" + std::to_string(peers::RefusedPort()) + "/doc.html", dir.path());
  EXPECT_EQ(-10061, refused.Fetch());
  EXPECT_STREQ("cannot connect", refused.job.resultText);

  TestJob tls("127.0.0.1:" + std::to_string(peers::RefusedPort()) + "/doc.html", dir.path());
  tls.job.schemeHttps = 1;
  EXPECT_GT(0, tls.Fetch());
  EXPECT_STREQ("cannot connect", tls.job.resultText);
  EXPECT_TRUE(Names(dir.path()).empty());
}

// --- refused before anything is sent ---

struct RefusalCase {
  const char* label;
  std::function<void(TestJob&)> setUp;
  std::string resultText;
};

class RefusalTest : public ::testing::TestWithParam<RefusalCase> {};

TEST_P(RefusalTest, RefusedWithoutConnecting) {
  TempDir dir;
  // Nothing listens there: a job that connected would fail with "cannot connect" instead.
  TestJob fetch("127.0.0.1:" + std::to_string(peers::RefusedPort()) + "/doc.html", dir.path());
  GetParam().setUp(fetch);
  EXPECT_EQ(-101, fetch.Fetch());
  EXPECT_EQ(GetParam().resultText, fetch.job.resultText);
  EXPECT_TRUE(Names(dir.path()).empty());
}

void SetPath(TestJob& j, const std::string& path) {
  std::string url = j.job.url;
  j.job.url = j.Keep(url.substr(0, url.find('/')) + path);
}

INSTANTIATE_TEST_SUITE_P(
    Refusals, RefusalTest,
    ::testing::Values(
        RefusalCase{"ParentFolder", [](TestJob& j) { SetPath(j, "/dir/.."); }, "unsafe file name .."},
        RefusalCase{"Backslashes", [](TestJob& j) { SetPath(j, "/..\\..\\evil"); }, "unsafe file name ..\\..\\evil"},
        RefusalCase{"DeviceName", [](TestJob& j) { SetPath(j, "/con.txt"); }, "unsafe file name con.txt"},
        RefusalCase{"Colon", [](TestJob& j) { SetPath(j, "/c:evil"); }, "unsafe file name c:evil"},
        RefusalCase{"ParentFolderThroughProxy",
                    [](TestJob& j) {
                      SetPath(j, "/a/..");
                      j.job.proxy = j.Keep("127.0.0.1");
                    },
                    "unsafe file name .."},
        RefusalCase{"ControlBytesInHost", [](TestJob& j) { j.job.url = j.Keep("127.0.0.1\r\nX: 1/doc.html"); },
                    "control bytes in host name"},
        RefusalCase{"LongUrl", [](TestJob& j) { SetPath(j, "/" + std::string(1400, ' ') + "x"); }, "URL too long"},
        RefusalCase{"LongHost", [](TestJob& j) { j.job.url = j.Keep(std::string(502, 'h') + "/doc.html"); },
                    "host name too long"},
        RefusalCase{"PortOutOfRange", [](TestJob& j) { j.job.url = j.Keep("127.0.0.1:70000/doc.html"); },
                    "bad port"},
        RefusalCase{"LongRequest", [](TestJob& j) { j.job.userAgent = j.Keep(std::string(8200, 'u')); },
                    "request too long"},
        RefusalCase{"LongCredentials", [](TestJob& j) { j.job.basicAuth = j.Keep(std::string(382, 'c')); },
                    "credentials too long"},
        RefusalCase{"LongProxy", [](TestJob& j) { j.job.proxy = j.Keep(std::string(512, 'p')); },
                    "proxy name too long"},
        RefusalCase{"LongOutputPath", [](TestJob& j) { j.job.outputName = j.Keep(std::string(600, 'o')); },
                    "output path too long"}),
    [](const ::testing::TestParamInfo<RefusalCase>& row) { return std::string(row.param.label); });

// --- storing ---

// A body of one byte converts like any other text.
TEST(HttpStore, OneByteBodyIsConverted) {
  TempDir dir;
  HttpPeer peer("HTTP/1.0 200 OK\r\nContent-Length: 1\r\n\r\nx");
  TestJob fetch(peer.Url("/doc.html"), dir.path());
  fetch.job.charCode = 4;
  EXPECT_EQ(1, fetch.Fetch());
  EXPECT_EQ(std::string("x\0", 2), ReadWhole(dir / "doc.html"));
  EXPECT_EQ(Strings{"doc.html"}, Names(dir.path()));
}

TEST(HttpStore, FailedConversionKeepsTheOlderFile) {
  TempDir dir;
  WriteWhole(dir / "doc.html", "older");
  HttpPeer peer("HTTP/1.0 200 OK\r\nContent-Length: 1\r\n\r\nx");
  TestJob fetch(peer.Url("/doc.html"), dir.path());
  fetch.job.charCode = 9;  // no code: the conversion is refused
  EXPECT_EQ(-104, fetch.Fetch());
  EXPECT_EQ("cannot convert into " + dir.path() + win::kFolderSeparator + "doc.html", fetch.job.resultText);
  EXPECT_EQ("older", ReadWhole(dir / "doc.html"));
  EXPECT_EQ(Strings{"doc.html"}, Names(dir.path()));
}

TEST(HttpStore, OutputThatCannotBeReplaced) {
  TempDir dir;
  std::filesystem::create_directory(dir / "doc.html");
  HttpPeer peer(kShortOk);
  TestJob fetch(peer.Url("/doc.html"), dir.path());
  EXPECT_EQ(-104, fetch.Fetch());
  EXPECT_EQ("cannot replace " + dir.path() + win::kFolderSeparator + "doc.html", fetch.job.resultText);
  EXPECT_EQ(Strings{"doc.html"}, Names(dir.path()));
}

TEST(HttpStore, MissingDownloadDirectory) {
  TempDir dir;
  HttpPeer peer(kShortOk);
  TestJob fetch(peer.Url("/doc.html"), dir / "missing");
  EXPECT_EQ(-104, fetch.Fetch());
  EXPECT_EQ(0u, std::string(fetch.job.resultText).find("cannot create tempfile " + dir.path() + "/missing" + win::kFolderSeparator))
      << fetch.job.resultText;
}

TEST(HttpStore, LongHeaderIsCutInTheLog) {
  TempDir dir;
  std::string header = "HTTP/1.0 200 OK\r\n";
  for (int i = 0; i < 100; ++i) header += "X-Line-" + std::to_string(i) + ": " + std::string(30, 'v') + "\r\n";
  HttpPeer peer(header + "\r\nbody");
  HANDLE log = win::CreateFileA((dir / "job.log").c_str(), GENERIC_WRITE, FILE_SHARE_READ, nullptr, CREATE_ALWAYS,
                                FILE_ATTRIBUTE_NORMAL, nullptr);
  ASSERT_NE(INVALID_HANDLE_VALUE, log);
  TestJob fetch(peer.Url("/doc.html"), dir.path());
  fetch.job.headMode = 1;
  fetch.job.jobLogHandle = log;
  EXPECT_EQ(1, fetch.Fetch());
  win::CloseHandle(log);
  EXPECT_EQ(header.substr(0, 2047), ReadWhole(dir / "job.log"));
  EXPECT_EQ(Strings{"job.log"}, Names(dir.path())) << "-h 1 stores nothing";
}

// The header text of -h 2 is the one -h 1 logs: lines with CR LF between them and nothing else
// that could break a line.
TEST(HttpStore, StoredHeaderShowsControlBytes) {
  TempDir dir;
  HttpPeer peer("HTTP/1.0 200 OK\r\nX-A: a\rb\x01\r\n\r\n");
  TestJob fetch(peer.Url("/doc.html"), dir.path());
  fetch.job.headMode = 2;
  EXPECT_EQ(1, fetch.Fetch());
  EXPECT_EQ("HTTP/1.0 200 OK\r\nX-A: a\\x0Db\\x01\r\n", ReadWhole(dir / "doc.html"));
}

TEST(HttpStore, AnnouncingCallStopsTheJob) {
  const std::string replies[] = {"HTTP/1.0 200 OK\r\nContent-Length: 4\r\n\r\nbody",
                                 "HTTP/1.0 200 OK\r\nContent-Length: 0\r\n\r\n", "HTTP/1.0 200 OK\r\n\r\nbody"};
  for (const std::string& reply : replies) {
    TempDir dir;
    WriteWhole(dir / "doc.html", "older");
    HttpPeer peer(reply);
    ProgressRecorder progress([](const httptest::ProgressCall&, size_t index) { return index == 0 ? 1 : 0; });
    TestJob fetch(peer.Url("/doc.html"), dir.path());
    progress.Install(fetch.job);
    EXPECT_EQ(-100, fetch.Fetch()) << reply;
    EXPECT_EQ(1u, progress.calls().size()) << reply;
    EXPECT_EQ("older", ReadWhole(dir / "doc.html")) << reply;
    EXPECT_EQ(Strings{"doc.html"}, Names(dir.path())) << reply;
  }
}

}  // namespace
