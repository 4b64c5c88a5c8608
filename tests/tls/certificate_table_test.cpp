// The server certificate's check, case by case, against `openssl s_server` serving certificates
// of the fixtures' authority over TLS 1.2 and 1.3: each case's verdict is curl's, and on a refusal
// no request byte reaches the server.
#include "tls_test_support.h"

#include <cctype>
#include <chrono>
#include <cstring>
#include <string>

namespace {

struct CertificateCase {
  const char* name;  // the fixture's case
  const char* host;  // the name the certificate must carry
  bool accepted;
  const char* wineGap = nullptr;  // why Wine's chain engine cannot judge the case, if it cannot
};

constexpr const char* kWineTakesWeakCrypto = "its chain engine takes keys under 2048 bits and SHA-1 or MD5 signatures";
constexpr const char* kWineNoTls13 = "its provider negotiates no TLS 1.3";

std::string HostKey(const std::string& host) {
  std::string key = host;
  for (char& c : key) {
    if (!std::isalnum(static_cast<unsigned char>(c))) c = '_';
  }
  return key;
}

class CertificateTable : public TlsClient,
                         public ::testing::WithParamInterface<std::tuple<CertificateCase, const char*>> {
protected:
  const CertificateCase& Case() const { return std::get<0>(GetParam()); }
  std::string Server() const { return std::string(Case().name) + "_" + std::get<1>(GetParam()); }

  bool ServerSaw(const std::string& marker) {
    return FileText(PeerValue("tls_certs", "LOG_" + Server())).find(marker) != std::string::npos;
  }
};

TEST_P(CertificateTable, VerdictIsCurlsAndARefusalSendsNothing) {
  if (std::string(std::get<1>(GetParam())) == "TLS13") SKIP_UNDER_WINE(kWineNoTls13);
  if (Case().wineGap != nullptr) SKIP_UNDER_WINE(Case().wineGap);
  std::string curl = PeerValue("tls_certs", "CURL_" + Server() + "_" + HostKey(Case().host));
  ASSERT_EQ(curl, Case().accepted ? "accept" : "refuse") << "curl's verdict differs from the table's";

  // The server is always on loopback; the name the certificate must carry is the row's own.
  ASSERT_EQ(ssl.Connect("127.0.0.1", PeerPort("tls_certs", Server()), 10), 0);
  ASSERT_LT(std::strlen(Case().host), sizeof ssl.targetHost);
  std::strcpy(ssl.targetHost, Case().host);
  SECURITY_STATUS status = ssl.Handshake();
  std::string verdictText = ssl.lastMessage;

  // Unique to this run: the server's log keeps the requests of earlier runs.
  std::string run = std::to_string(std::chrono::system_clock::now().time_since_epoch().count());
  std::string marker = "GET /table-" + Server() + "-" + HostKey(Case().host) + "-" + run + " ";
  std::string request = marker + "HTTP/1.0\r\n\r\n";
  int sent = ssl.Send(request.data(), static_cast<int32_t>(request.size()));
  if (Case().accepted) {
    EXPECT_EQ(status, 0) << verdictText;
    EXPECT_EQ(sent, 0);
    for (int i = 0; i < 100 && !ServerSaw(marker); ++i) win::Sleep(20);
    EXPECT_TRUE(ServerSaw(marker));
  } else {
    EXPECT_NE(status, 0);
    EXPECT_EQ(verdictText, "Error authenticating server credentials!");
    EXPECT_NE(sent, 0);
    socket.Close();
    win::Sleep(100);
    EXPECT_FALSE(ServerSaw(marker));
  }
}

const CertificateCase kCases[] = {
    {"GOOD", "localhost", true},
    {"GOOD", "localhost.", true},
    {"EXPIRED", "localhost", false},
    {"NOT_YET_VALID", "localhost", false},
    {"OTHER_HOST", "localhost", false},
    {"UNKNOWN_ROOT", "localhost", false},
    {"NO_INTERMEDIATE", "localhost", false},
    {"WITH_INTERMEDIATE", "localhost", true},
    {"WILDCARD", "www.wild.test", true},
    {"WILDCARD", "wild.test", false},
    {"WILDCARD", "a.b.wild.test", false},
    {"PARTIAL_WILDCARD", "www.wild.test", false},
    {"TOP_WILDCARD", "wild.test", false, "its SSL policy takes a wildcard over a top-level domain"},
    {"CLIENT_AUTH_ONLY", "localhost", false},
    {"RSA1024", "localhost", false, kWineTakesWeakCrypto},
    {"SHA1", "localhost", false, kWineTakesWeakCrypto},
    {"MD5", "localhost", false, kWineTakesWeakCrypto},
    {"WEAK_INTERMEDIATE", "localhost", false, kWineTakesWeakCrypto},
    {"SHA1_INTERMEDIATE", "localhost", false, kWineTakesWeakCrypto},
    {"CN_ONLY", "localhost", true},
    {"TWO_CN", "localhost", false, "its SSL policy takes any of the common names"},
    {"IP_ONLY_SAN", "localhost", false},
};

INSTANTIATE_TEST_SUITE_P(Certificates, CertificateTable,
                         ::testing::Combine(::testing::ValuesIn(kCases), ::testing::Values("TLS12", "TLS13")),
                         [](const ::testing::TestParamInfo<CertificateTable::ParamType>& param) {
                           const CertificateCase& c = std::get<0>(param.param);
                           return std::string(c.name) + "_" + HostKey(c.host) + "_" + std::get<1>(param.param);
                         });

// A TLS 1.2 server that renegotiates to the case's certificate before it answers: the new
// certificate is judged as the first was, and the answer is taken only when it passes.
struct RenegotiationCase {
  const char* name;
  bool accepted;
};

class RenegotiatedCertificate : public TlsClient, public ::testing::WithParamInterface<RenegotiationCase> {};

TEST_P(RenegotiatedCertificate, IsJudgedBeforeTheAnswerIsTaken) {
  SKIP_UNDER_WINE("its provider cannot step a TLS 1.2 renegotiation the server asks for");
  std::string name = GetParam().name;
  ASSERT_EQ(PeerValue("tls_certs", "CURL_RENEGOTIATE_" + name), GetParam().accepted ? "accept" : "refuse");
  std::string log = PeerValue("tls_certs", "RENEGOTIATE_LOG_" + name);
  size_t before = FileText(log).size();
  ASSERT_EQ(ssl.Connect("localhost", PeerPort("tls_certs", "RENEGOTIATE_" + name), 10), 0);
  ASSERT_EQ(ssl.Handshake(), 0) << ssl.lastMessage;
  const char request[] = "GET /renegotiate HTTP/1.0\r\n\r\n";
  ASSERT_EQ(ssl.Send(request, sizeof request - 1), 0);
  int length = 0;
  int error = 0;
  char* block = ssl.Read(&length, &error, 0);
  std::string answer = block != nullptr ? std::string(block, static_cast<size_t>(length)) : std::string();
  socket.Free(block);
  // The server notes the new handshake once it is done on its side, which may come a moment later.
  for (int i = 0; i < 100 && FileText(log).find("renegotiated", before) == std::string::npos; ++i) win::Sleep(20);
  EXPECT_NE(FileText(log).find("renegotiated", before), std::string::npos);
  if (GetParam().accepted) {
    EXPECT_EQ(error, 0) << ssl.lastMessage;
    EXPECT_EQ(answer.rfind("HTTP/1.0 200 OK\r\n", 0), 0u) << answer;
  } else {
    EXPECT_EQ(answer, "");
    EXPECT_NE(error, 0);
    EXPECT_STREQ(ssl.lastMessage, "Error authenticating server credentials!");
    EXPECT_EQ(ssl.connected, 0);
  }
}

INSTANTIATE_TEST_SUITE_P(Certificates, RenegotiatedCertificate,
                         ::testing::Values(RenegotiationCase{"GOOD", true}, RenegotiationCase{"EXPIRED", false},
                                           RenegotiationCase{"UNKNOWN_ROOT", false}),
                         [](const ::testing::TestParamInfo<RenegotiationCase>& param) {
                           return std::string(param.param.name);
                         });

// A server that asks for a client certificate and then fails its own check never gets it, and
// the handshake ends with a fatal alert rather than an orderly close.
class ClientCertificate : public TlsClient {};

TEST_F(ClientCertificate, NeverGoesToAServerThatFails) {
  SKIP_UNDER_WINE("its provider sends the client certificate before it judges the server");
  std::string log = PeerValue("tls_certs", "LOG_CLIENT_AUTH_EXPIRED");
  size_t before = FileText(log).size();
  std::strcpy(ssl.certSubject, PeerValue("nginx_tls", "CLIENT_SUBJECT").c_str());
  ASSERT_EQ(ssl.Connect("localhost", PeerPort("tls_certs", "CLIENT_AUTH_EXPIRED"), 10), 0);
  EXPECT_NE(ssl.Handshake(), 0);
  EXPECT_EQ(ssl.handshakeDone, 0);
  socket.Close();
  std::string seen;
  for (int i = 0; i < 50 && seen.find("alert") == std::string::npos; ++i) {
    win::Sleep(20);
    seen = FileText(log).substr(before);
  }
  EXPECT_EQ(seen.find("Tarvel Test Client"), std::string::npos) << seen;
  EXPECT_NE(seen.find("alert certificate expired"), std::string::npos) << seen;
}

}  // namespace
