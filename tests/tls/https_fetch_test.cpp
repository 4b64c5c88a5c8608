// https:// jobs end to end: nginx with TLS directly and through tinyproxy's CONNECT tunnel.
#include "tls_test_support.h"

#include "../http/http_job.h"
#include "http/http_request.h"

#include <chrono>
#include <cstdint>
#include <cstdio>
#include <sstream>
#include <string>

namespace {

using httptest::ReadWhole;
using httptest::TestJob;

// Fixture values come back as text, ports included, so the tests join them straight into URLs and
// expected log lines.
std::string Nginx(const std::string& key) { return PeerValue("nginx_tls", key); }
std::string Proxy(const std::string& key) { return PeerValue("tinyproxy", key); }

// The log lines of one nginx port: request|host|protocol|client subject|proxy credentials.
std::vector<std::string> AccessLines(const std::string& portKey) {
  // The log is read afresh on each call, so lines written since the last call are seen. A log that
  // cannot be opened reads as empty text and gives no lines.
  std::vector<std::string> lines;
  std::istringstream log(FileText(Nginx("ACCESS_LOG_" + portKey)));
  std::string line;
  while (std::getline(log, line)) lines.push_back(line);
  return lines;
}

// The log line of the request for path, or empty.
std::string AccessLineFor(const std::string& portKey, const std::string& path) {
  // The oldest match wins, so a test that looks for its own request gives it a query string no
  // other test uses. The path must run right up to the protocol: "GET /hello.txt" does not match a
  // line holding "GET /hello.txt?tunnelled HTTP/1.0|".
  for (const std::string& line : AccessLines(portKey)) {
    if (line.find(path + " HTTP/1.0|") != std::string::npos) return line;
  }
  return {};
}

// GoogleTest builds a new fixture object for each test, so every test starts with its own
// directory. Trust in the authority is set before the test body runs, because the handshakes that
// should succeed depend on it.
class HttpsFetch : public ::testing::Test {
protected:
  void SetUp() override { TrustFixtureAuthority(); }

  // A job for https://localhost:<port of portKey><path>.
  std::unique_ptr<TestJob> Job(const std::string& portKey, const std::string& path) {
    // The URL is given without a scheme; schemeHttps is what makes the job use TLS. The path is
    // appended directly to the port, so it must begin with a slash. Callers set further fields on
    // the job before they call Fetch.
    auto job = std::make_unique<TestJob>("localhost:" + Nginx(portKey) + path, dir.path());
    job->job.schemeHttps = 1;
    return job;
  }
  std::string Stored(const std::string& name) { return ReadWhole(dir / name); }

  TempDir dir;
};

TEST_F(HttpsFetch, GetStoresTheBodyAndSendsHostWithThePort) {
  auto fetch = Job("PORT", "/lines.txt?host-line");
  ASSERT_EQ(fetch->Fetch(), 1) << fetch->job.resultText;
  EXPECT_EQ(Stored("lines.txt"), FileText(Nginx("DOCS") + "/lines.txt"));
  std::string line = AccessLineFor("PORT", "GET /lines.txt?host-line");
  // The prefix stops at "TLSv1.", so the test does not depend on which 1.x version was negotiated.
  EXPECT_EQ(line.rfind("GET /lines.txt?host-line HTTP/1.0|localhost:" + Nginx("PORT") + "|TLSv1.", 0), 0u) << line;
  // The last two fields are the client subject and the proxy credentials; a dash in both means
  // that neither was sent.
  EXPECT_EQ(line.substr(line.size() - 4), "|-|-") << line;
}

TEST_F(HttpsFetch, HostLineOfTheDefaultPortNamesPort443) {
  // Nothing is fetched here: the request is only built in memory, so no server has to listen on
  // port 443. PrepareTarget goes first because BuildRequest takes the target it fills.
  TestJob fetch("localhost/index.html", dir.path());
  fetch.job.schemeHttps = 1;
  HttpTarget target;
  ASSERT_EQ(PrepareTarget(fetch.job, target), 0);
  char request[kRequestSize];
  ASSERT_GT(BuildRequest(fetch.job, target, request), 0);
  EXPECT_NE(std::string(request).find("\r\nHost: localhost:443\r\n"), std::string::npos) << request;
  EXPECT_EQ(target.port, 443);
}

TEST_F(HttpsFetch, ShiftJisBodyConvertedToUtf8) {
  auto fetch = Job("PORT", "/sjis.txt");
  fetch->job.charCode = 5;
  ASSERT_EQ(fetch->Fetch(), 1) << fetch->job.resultText;
  std::string expected;
  // The u8 prefix fixes the expected bytes as UTF-8 whatever the compiler's execution character
  // set. All fifty lines are compared, with their CRLF ends.
  for (int i = 0; i < 50; ++i) expected += u8"日本語のテキスト\r\n";
  EXPECT_EQ(Stored("sjis.txt"), expected);
}

TEST_F(HttpsFetch, HeaderStoredInTheOutputFile) {
  auto fetch = Job("PORT", "/hello.txt");
  fetch->job.headMode = 2;
  fetch->job.outputName = fetch->Keep("header.txt");
  ASSERT_EQ(fetch->Fetch(), 1) << fetch->job.resultText;
  std::string header = Stored("header.txt");
  EXPECT_EQ(header.rfind("HTTP/1.1 200 OK\r\n", 0), 0u) << header;
  // 16 is the size of the body the other tests read from this page: "hello over tls" is 14
  // characters, and CRLF adds 2.
  EXPECT_NE(header.find("Content-Length: 16\r\n"), std::string::npos) << header;
}

TEST_F(HttpsFetch, BigBodyArrivesWhole) {
  auto fetch = Job("PORT", "/big.bin");
  ASSERT_EQ(fetch->Fetch(), 1) << fetch->job.resultText;
  EXPECT_EQ(Stored("big.bin"), FileText(Nginx("DOCS") + "/big.bin"));
}

TEST_F(HttpsFetch, EndsTheConnectionWithCloseNotify) {
  // A path of its own: the other tests' connections to this port end in their own ways.
  std::string path = "/close-" + std::to_string(std::chrono::steady_clock::now().time_since_epoch().count());
  auto fetch = std::make_unique<TestJob>("localhost:" + PeerValue("tls_script", "COALESCE_PORT") + path, dir.path());
  fetch->job.schemeHttps = 1;
  ASSERT_EQ(fetch->Fetch(), 1) << fetch->job.resultText;
  // The server notes how the connection ended, with its request line, once it is gone.
  std::string request = "GET " + path + " HTTP/1.0";
  std::string ending;
  // At most 200 rounds of 50 ms, so about ten seconds, before the missing entry fails the
  // comparison below.
  for (int i = 0; i < 200 && ending.empty(); ++i) {
    for (const std::string& line : Received("COALESCE_PORT_CLOSE")) {
      // An entry is the way the connection ended, a space and the request line. Matching on the
      // tail finds this test's own connection by its unique path whatever the ending was, so a
      // wrong ending shows up in the failure text.
      if (line.size() > request.size() && line.compare(line.size() - request.size(), request.size(), request) == 0) {
        ending = line;
      }
    }
    if (ending.empty()) win::Sleep(50);
  }
  EXPECT_EQ(ending, "notify " + request);
}

TEST_F(HttpsFetch, ProxyCredentialsWithoutAProxyGoNowhere) {
  auto fetch = Job("PORT", "/hello.txt?lonely-credentials");
  fetch->job.proxyBasicAuth = fetch->Keep("someone:secret");
  ASSERT_EQ(fetch->Fetch(), 1) << fetch->job.resultText;
  std::string line = AccessLineFor("PORT", "GET /hello.txt?lonely-credentials");
  ASSERT_FALSE(line.empty());
  // Only the last field, the proxy credentials, is checked here.
  EXPECT_EQ(line.substr(line.size() - 2), "|-") << line;
}

struct RefusedCase {
  const char* portKey;
  const char* path;
};

// The port key selects both the server and its access log, so each row is checked against the log
// of the server it contacted.
class HttpsRefused : public HttpsFetch, public ::testing::WithParamInterface<RefusedCase> {};

TEST_P(HttpsRefused, CertificateRefusedBeforeTheRequest) {
  auto fetch = Job(GetParam().portKey, GetParam().path);
  EXPECT_LT(fetch->Fetch(), 0);
  EXPECT_STREQ(fetch->job.resultText, "cannot connect");
  EXPECT_TRUE(httptest::Names(dir.path()).empty());
  // The whole log must be empty, not just free of this path. A port listed in these rows therefore
  // cannot also serve a test whose request gets through.
  EXPECT_TRUE(AccessLines(GetParam().portKey).empty());
}

INSTANTIATE_TEST_SUITE_P(Servers, HttpsRefused,
                         ::testing::Values(RefusedCase{"OTHER_PORT", "/hello.txt"},
                                           RefusedCase{"EXPIRED_PORT", "/hello.txt"},
                                           RefusedCase{"STRANGER_PORT", "/hello.txt"},
                                           RefusedCase{"OLD_PORT", "/hello.txt"}),
                         [](const ::testing::TestParamInfo<RefusedCase>& param) {
                           return std::string(param.param.portKey);
                         });

TEST_F(HttpsFetch, ClientCertificateNamedBySubject) {
  auto fetch = Job("VERIFY_PORT", "/hello.txt");
  fetch->job.clientCertSubject = fetch->Keep(Nginx("CLIENT_SUBJECT"));
  ASSERT_EQ(fetch->Fetch(), 1) << fetch->job.resultText;
  EXPECT_EQ(Stored("hello.txt"), "hello over tls\r\n");

  auto unknown = Job("VERIFY_PORT", "/hello.txt?unknown-subject");
  unknown->job.clientCertSubject = unknown->Keep("Subject Nobody Has");
  // The result is a negative int32_t; the cast lets it be compared with the unsigned literal bit
  // for bit.
  EXPECT_EQ(static_cast<uint32_t>(unknown->Fetch()), 0x8009030Eu);
  EXPECT_STREQ(unknown->job.resultText, "cannot connect");
  EXPECT_EQ(AccessLineFor("VERIFY_PORT", "GET /hello.txt?unknown-subject"), "");

  auto without = Job("VERIFY_PORT", "/hello.txt?no-subject");
  // An HTTP error status comes back negated, so -400 is the server's own answer: the connection
  // was made and the server turned the request down.
  EXPECT_EQ(without->Fetch(), -400);
}

std::string Hex(uint32_t value) {
  // Eight digits and the terminator; smaller values are padded with zeros.
  char digits[9];
  std::snprintf(digits, sizeof digits, "%08X", static_cast<unsigned>(value));
  return digits;
}

// A body without a length over TLS: only close notify ends it; any other end (a damaged record
// among them) keeps the older file.
struct BodyEndCase {
  // For the failing rows resultText is only the start of the expected message, and the test
  // appends the rest. The successful row leaves it null, because that branch never reads it.
  const char* portKey;
  int32_t result;
  const char* resultText;
};

class HttpsBodyEnds : public HttpsFetch, public ::testing::WithParamInterface<BodyEndCase> {};

TEST_P(HttpsBodyEnds, OnlyCloseNotifyCompletesTheBody) {
  if (GetParam().result == -10054) SKIP_UNDER_WINE("an FD_CLOSE after a reset carries no WSAECONNRESET there");
  if (GetParam().result == 1) SKIP_UNDER_WINE(kWineHidesCloseNotify);
  httptest::WriteWhole(dir / "unsized", "older");
  auto fetch = std::make_unique<TestJob>(
      "localhost:" + PeerValue("tls_script", GetParam().portKey) + "/unsized", dir.path());
  fetch->job.schemeHttps = 1;
  // The stalled server's row ends only through this time-out, so the value also sets how long that
  // row takes.
  fetch->job.timeoutSec = 2;
  int32_t result = GetParam().result;
  // Wine's provider reports a record that fails its check as an internal error.
  if (WineVersion() != nullptr && result == static_cast<int32_t>(SEC_E_DECRYPT_FAILURE)) {
    // The replacement is made before the fetch because the same value is used twice: as the
    // expected result and as the hex status in the expected message.
    result = static_cast<int32_t>(SEC_E_INTERNAL_ERROR);
  }
  EXPECT_EQ(fetch->Fetch(), result) << fetch->job.resultText;
  if (GetParam().result == 1) {
    EXPECT_EQ(Stored("unsized").size(), static_cast<size_t>(std::stoi(PeerValue("tls_script", "BODY_SIZE"))));
    EXPECT_STREQ(fetch->job.resultText, "");
  } else {
    EXPECT_TRUE(Stored("unsized") == "older");
    std::string expected = GetParam().resultText;
    // A record the provider could not open is named by the provider's status, which differs under Wine.
    if (expected == "TLS error") expected += " 0x" + Hex(static_cast<uint32_t>(result));
    // Every failing row expects the full body size here: the data had all arrived, and the older
    // file must still stay. The cut record's row, for example, expects "TLS error 0x80090304 after
    // N bytes", N being BODY_SIZE.
    expected += " after " + PeerValue("tls_script", "BODY_SIZE") + " bytes";
    EXPECT_STREQ(fetch->job.resultText, expected.c_str());
  }
  EXPECT_EQ(httptest::Names(dir.path()), std::vector<std::string>{"unsized"});
}

INSTANTIATE_TEST_SUITE_P(
    Servers, HttpsBodyEnds,
    ::testing::Values(BodyEndCase{"NOTIFY_END_PORT", 1, nullptr},
                      BodyEndCase{"BARE_CLOSE_PORT", kTlsTruncated, "connection closed without close notify"},
                      BodyEndCase{"CUT_RECORD_PORT", static_cast<int32_t>(0x80090304u), "TLS error"},
                      BodyEndCase{"RESET_PORT", -10054, "socket error 10054"},
                      BodyEndCase{"STALL_PORT", -2, "timed out"},
                      // A record that fails its check is the provider's status, never an end.
                      BodyEndCase{"DAMAGED_RECORD_PORT", static_cast<int32_t>(SEC_E_DECRYPT_FAILURE), "TLS error"}),
    [](const ::testing::TestParamInfo<BodyEndCase>& param) {
      std::string key = param.param.portKey;
      // Drops the five characters of "_PORT", so NOTIFY_END_PORT becomes NOTIFY_END. Each key must
      // end that way, and what remains must be unique among the rows.
      return key.substr(0, key.size() - 5);
    });

TEST_F(HttpsFetch, HeaderLineThatNeverEndsFailsAtItsCap) {
  httptest::WriteWhole(dir / "endless", "older");
  auto fetch = std::make_unique<TestJob>("localhost:" + PeerValue("tls_script", "ENDLESS_PORT") + "/endless",
                                         dir.path());
  fetch->job.schemeHttps = 1;
  // The line goes on past any cap and then the server falls silent: only the cap ends the job
  // before its time-out.
  fetch->job.timeoutSec = 30;
  auto start = std::chrono::steady_clock::now();
  EXPECT_EQ(fetch->Fetch(), TARVEL_LINE_TOO_LONG);
  EXPECT_STREQ(fetch->job.resultText, "header line too long");
  // Half the job's time-out: a job that ended by timing out could not pass, while a slow machine
  // still has room.
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(15));
  EXPECT_TRUE(Stored("endless") == "older");
}

class HttpsThroughProxy : public HttpsFetch {
protected:
  void SetUp() override {
    // This override replaces the base SetUp, so the authority would not be trusted without the
    // call. If the assertion after it fails, GoogleTest skips the test body.
    HttpsFetch::SetUp();
    ASSERT_FALSE(Proxy("TINYPROXY_PORT").empty()) << "the tinyproxy fixture did not run";
  }
  std::unique_ptr<TestJob> ProxiedJob(const std::string& path) {
    auto job = Job("PORT", path);
    job->job.proxy = job->Keep("127.0.0.1:" + Proxy("TINYPROXY_PORT"));
    return job;
  }
};

TEST_F(HttpsThroughProxy, TunnelToTheUrlsPortWithCredentials) {
  auto fetch = ProxiedJob("/hello.txt?tunnelled");
  fetch->job.proxyBasicAuth = fetch->Keep(Proxy("TINYPROXY_USER") + ":" + Proxy("TINYPROXY_PASSWORD"));
  ASSERT_EQ(fetch->Fetch(), 1) << fetch->job.resultText;
  EXPECT_EQ(Stored("hello.txt"), "hello over tls\r\n");
  // Inside the tunnel the request names the whole URL, and the proxy's credentials stay outside.
  std::string url = "http://localhost:" + Nginx("PORT") + "/hello.txt?tunnelled";
  std::string line = AccessLineFor("PORT", "GET " + url);
  EXPECT_EQ(line.rfind("GET " + url + " HTTP/1.0|localhost:" + Nginx("PORT") + "|TLSv1.", 0), 0u) << line;
  // The final dash shows that the credentials given to the proxy did not reach nginx.
  EXPECT_EQ(line.substr(line.size() - 4), "|-|-") << line;
}

TEST_F(HttpsThroughProxy, CredentialsTooLongForTheTunnelAreRefusedNotDropped) {
  auto fetch = ProxiedJob("/hello.txt?long-proxy-credentials");
  // 100 characters take 136 in Base64, more than the tunnel's field holds.
  fetch->job.proxyBasicAuth = fetch->Keep(Proxy("TINYPROXY_USER") + ":" + std::string(100, 'p'));
  // The code tells refusal from silent dropping: a tunnel request without credentials would end in
  // -407, as in the next test.
  EXPECT_EQ(fetch->Fetch(), -101);
  EXPECT_STREQ(fetch->job.resultText, "cannot connect");
  // The lookup needs the whole URL, because that is how a proxied request appears in nginx's log.
  // Searching for the bare path would find nothing even if the request had arrived.
  EXPECT_EQ(AccessLineFor("PORT", "GET http://localhost:" + Nginx("PORT") + "/hello.txt?long-proxy-credentials"), "");
}

TEST_F(HttpsThroughProxy, ProxyWantingCredentialsGives407) {
  auto fetch = ProxiedJob("/hello.txt?no-proxy-credentials");
  // The proxy's status, negated in the same way as a server's. It ends the job before the tunnel
  // exists, so nginx logs no request.
  EXPECT_EQ(fetch->Fetch(), -407);
  EXPECT_STREQ(fetch->job.resultText, "cannot connect");
  EXPECT_EQ(AccessLineFor("PORT", "GET http://localhost:" + Nginx("PORT") + "/hello.txt?no-proxy-credentials"), "");
}

}  // namespace
