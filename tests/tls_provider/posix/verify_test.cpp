// Judging the server's certificate with the store functions, as a caller that asks for manual
// validation does: the remote certificate, its chain and the TLS server policy.
#include "provider_support.h"
#include "../../support/peer_state.h"

#include <cstdlib>
#include <memory>

namespace {

int Port(const char* key) { return std::atoi(PeerValue("tls_server", key).c_str()); }

class RemoteCertificateTest : public ::testing::Test {
protected:
  void SetUp() override {
    ASSERT_FALSE(PeerValue("tls_server", "CA_FILE").empty()) << "the tls_server fixture is not running";
    setenv("SSL_CERT_FILE", PeerValue("tls_server", "CA_FILE").c_str(), 1);
  }
  // The server certificate of a completed handshake; null on failure.
  PCCERT_CONTEXT ServerCertificate(const char* port) {
    client_ = std::make_unique<TlsClient>(Port(port), ClientOptions{});
    if (client_->Handshake() != SEC_E_OK) return nullptr;
    PCCERT_CONTEXT certificate = nullptr;
    client_->table()->QueryContextAttributesA(client_->context(), SECPKG_ATTR_REMOTE_CERT_CONTEXT, &certificate);
    return certificate;
  }
  Crypt32 crypt_;
  std::unique_ptr<TlsClient> client_;
};

TEST_F(RemoteCertificateTest, NamesAndTheChainTheServerSent) {
  PCCERT_CONTEXT server = ServerCertificate("TLS13_PORT");
  ASSERT_NE(server, nullptr);
  EXPECT_EQ(crypt_.Subject(server), "CN=localhost");
  EXPECT_EQ(crypt_.Issuer(server), "CN=Tarvel Test CA");
  char name[64];
  EXPECT_EQ(crypt_.GetNameString(server, CERT_NAME_DNS_TYPE, 0, nullptr, name, sizeof name), 10u);
  EXPECT_STREQ(name, "localhost");

  // This server sends the CA behind its certificate; the walk ends at the self-signed root.
  DWORD flags = 0;
  PCCERT_CONTEXT issuer = crypt_.GetIssuer(server->hCertStore, server, nullptr, &flags);
  ASSERT_NE(issuer, nullptr);
  EXPECT_EQ(crypt_.Subject(issuer), "CN=Tarvel Test CA");
  EXPECT_EQ(crypt_.GetIssuer(server->hCertStore, issuer, nullptr, &flags), nullptr);
  EXPECT_EQ(win::GetLastError(), CRYPT_E_SELF_SIGNED);
  EXPECT_TRUE(crypt_.FreeCertificate(issuer));
  // The context outlives the connection it came from.
  client_.reset();
  EXPECT_EQ(crypt_.Subject(server), "CN=localhost");
  EXPECT_TRUE(crypt_.FreeCertificate(server));
}

TEST_F(RemoteCertificateTest, ANameBufferTooSmallIsCutAndTheSizeIsReported) {
  PCCERT_CONTEXT server = ServerCertificate("TLS12_PORT");
  ASSERT_NE(server, nullptr);
  PCERT_NAME_BLOB issuer = &server->pCertInfo->Issuer;
  DWORD strType = CERT_X500_NAME_STR | CERT_NAME_STR_NO_PLUS_FLAG;
  EXPECT_EQ(crypt_.NameToStr(X509_ASN_ENCODING, issuer, strType, nullptr, 0), 18u);
  char small[8];
  EXPECT_EQ(crypt_.NameToStr(X509_ASN_ENCODING, issuer, strType, small, sizeof small), 8u);
  EXPECT_STREQ(small, "CN=Tarv");
  // This server sends no chain: there is no issuer in the certificate's store.
  EXPECT_EQ(crypt_.GetIssuer(server->hCertStore, server, nullptr, nullptr), nullptr);
  EXPECT_EQ(win::GetLastError(), CRYPT_E_NOT_FOUND);
  crypt_.FreeCertificate(server);
}

struct Verdict {
  const char* port;
  const char* host;
  DWORD error;
};

class ServerPolicyTest : public RemoteCertificateTest, public ::testing::WithParamInterface<Verdict> {};

TEST_P(ServerPolicyTest, JudgesTheCertificate) {
  PCCERT_CONTEXT server = ServerCertificate(GetParam().port);
  ASSERT_NE(server, nullptr);
  EXPECT_EQ(crypt_.ServerPolicyError(server, GetParam().host), GetParam().error);
  crypt_.FreeCertificate(server);
}

INSTANTIATE_TEST_SUITE_P(Certificates, ServerPolicyTest,
                         ::testing::Values(Verdict{"TLS13_PORT", "localhost", 0},
                                           Verdict{"TLS12_PORT", "LOCALHOST", 0},
                                           Verdict{"TLS13_PORT", "127.0.0.1", 0},
                                           Verdict{"TLS13_PORT", "127.0.0.2", CERT_E_CN_NO_MATCH},
                                           Verdict{"TLS13_PORT", "other.example", CERT_E_CN_NO_MATCH},
                                           Verdict{"TLS13_PORT", "evil.localhost", CERT_E_CN_NO_MATCH},
                                           Verdict{"OTHER_HOST_PORT", "localhost", CERT_E_CN_NO_MATCH},
                                           Verdict{"OTHER_HOST_PORT", "other.example", 0},
                                           Verdict{"EXPIRED_PORT", "localhost", CERT_E_EXPIRED},
                                           Verdict{"UNKNOWN_ROOT_PORT", "localhost", CERT_E_CHAINING}));

TEST_F(RemoteCertificateTest, AnUntrustedRootSentByTheServerIsNamedAsSuch) {
  // Trusting only the unknown CA makes the real CA, sent by the server, an untrusted root.
  setenv("SSL_CERT_FILE", PeerValue("tls_server", "UNKNOWN_CA_FILE").c_str(), 1);
  PCCERT_CONTEXT server = ServerCertificate("TLS13_PORT");
  ASSERT_NE(server, nullptr);
  EXPECT_EQ(crypt_.ServerPolicyError(server, "localhost"), CERT_E_UNTRUSTEDROOT);
  crypt_.FreeCertificate(server);
}

}  // namespace
