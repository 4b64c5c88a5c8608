// The provider against real `openssl s_server` peers on loopback (tests/peers/tls_server_peer.py).
#include "provider_support.h"
#include "../../support/peer_state.h"

#include <cstdlib>

namespace {

int Port(const char* key) { return std::atoi(PeerValue("tls_server", key).c_str()); }

const char kGet[] = "GET / HTTP/1.0\r\n\r\n";

class ProviderTest : public ::testing::Test {
protected:
  void SetUp() override {
    ASSERT_NE(Provider(), nullptr);
    ASSERT_FALSE(PeerValue("tls_server", "CA_FILE").empty()) << "the tls_server fixture is not running";
    setenv("SSL_CERT_FILE", PeerValue("tls_server", "CA_FILE").c_str(), 1);
    setenv("TARVEL_MY_STORE", PeerValue("tls_server", "MY_STORE").c_str(), 1);
  }
};

// Fetches the status page of a -www server; the page, and the status that ended the reading.
SECURITY_STATUS FetchPage(TlsClient& client, std::string& page) {
  SECURITY_STATUS status = client.Send(kGet);
  if (status != SEC_E_OK) return status;
  return client.ReadUntilClosed(page);
}

struct Negotiation {
  const char* port;
  DWORD protocol;
  ALG_ID cipher;
  DWORD cipherBits;
};

class NegotiationTest : public ProviderTest, public ::testing::WithParamInterface<Negotiation> {};

TEST_P(NegotiationTest, CompletesAndReportsTheConnection) {
  const Negotiation& expected = GetParam();
  TlsClient client(Port(expected.port), {});
  ASSERT_EQ(client.Handshake(), SEC_E_OK);
  EXPECT_TRUE(client.attributes() & ISC_RET_ALLOCATED_MEMORY);

  SecPkgContext_ConnectionInfo info{};
  ASSERT_EQ(client.table()->QueryContextAttributesA(client.context(), SECPKG_ATTR_CONNECTION_INFO, &info), SEC_E_OK);
  EXPECT_EQ(info.dwProtocol, expected.protocol);
  EXPECT_EQ(info.aiCipher, expected.cipher);
  EXPECT_EQ(info.dwCipherStrength, expected.cipherBits);
  EXPECT_EQ(info.aiExch, CALG_ECDH_EPHEM);
  EXPECT_GT(info.dwExchStrength, 0u);
  EXPECT_EQ(info.aiHash, expected.cipherBits == 256 ? CALG_SHA_384 : CALG_SHA_256);

  SecPkgContext_StreamSizes sizes{};
  ASSERT_EQ(client.table()->QueryContextAttributesA(client.context(), SECPKG_ATTR_STREAM_SIZES, &sizes), SEC_E_OK);
  EXPECT_EQ(sizes.cbMaximumMessage, 16384u);
  EXPECT_GE(sizes.cbHeader, 5u);
  EXPECT_GE(sizes.cbHeader + sizes.cbTrailer, 29u);  // the largest expansion of an AES-GCM record

  std::string page;
  EXPECT_EQ(FetchPage(client, page), SEC_I_CONTEXT_EXPIRED);  // -www ends with close notify
  EXPECT_EQ(page.rfind("HTTP/1.0 200 ok", 0), 0u) << page;
  EXPECT_NE(page.find("no client certificate available"), std::string::npos);
}

INSTANTIATE_TEST_SUITE_P(Servers, NegotiationTest,
                         ::testing::Values(Negotiation{"TLS13_PORT", SP_PROT_TLS1_3_CLIENT, CALG_AES_256, 256},
                                           Negotiation{"TLS12_PORT", SP_PROT_TLS1_2_CLIENT, CALG_AES_128, 128}));

// The two credentials layouts, answered as Windows answers them: only SCH_CREDENTIALS gives
// TLS 1.3 (NegotiationTest); SCHANNEL_CRED gives TLS 1.2 and refuses a request for 1.3.
TEST_F(ProviderTest, TheOlderCredentialsLayoutNeverGivesTls13) {
  ClientOptions older;
  older.olderLayout = true;
  TlsClient twelve(Port("TLS12_PORT"), older);
  EXPECT_EQ(twelve.Handshake(), SEC_E_OK);
  TlsClient thirteenOnly(Port("TLS13_PORT"), older);
  EXPECT_EQ(thirteenOnly.Handshake(), SEC_E_UNSUPPORTED_FUNCTION);
  older.olderProtocols = SP_PROT_TLS1_2_CLIENT | SP_PROT_TLS1_3_CLIENT;
  TlsClient askingForThirteen(Port("TLS12_PORT"), older);
  EXPECT_EQ(askingForThirteen.Acquire(), SEC_E_ALGORITHM_MISMATCH);
}

// Records cut into single bytes, and everything the server sent handed over at once.
class DeliveryTest : public ProviderTest, public ::testing::WithParamInterface<size_t> {};

TEST_P(DeliveryTest, HandshakeAndRecordsSurviveAnyCut) {
  ClientOptions options;
  options.deliver = GetParam();
  TlsClient client(Port("TLS12_PORT"), options);
  ASSERT_EQ(client.Handshake(), SEC_E_OK);
  ASSERT_EQ(client.Send(kGet), SEC_E_OK);
  if (GetParam() == 0) {
    // Let the whole reply arrive, so that one input holds all its records.
    client.pending() = client.tcp().ReceiveAll();
    ASSERT_FALSE(client.pending().empty());
  }
  std::string page;
  EXPECT_EQ(client.ReadUntilClosed(page), SEC_I_CONTEXT_EXPIRED);
  EXPECT_EQ(page.rfind("HTTP/1.0 200 ok", 0), 0u);
  EXPECT_NE(page.find("</HTML>"), std::string::npos);
  if (GetParam() == 1) {
    EXPECT_GT(client.incompleteCount(), 100);
  } else {
    EXPECT_EQ(client.incompleteCount(), 0);
  }
}

INSTANTIATE_TEST_SUITE_P(Cuts, DeliveryTest, ::testing::Values(size_t{1}, size_t{0}));

TEST_F(ProviderTest, ClientCloseNotifyIsAnsweredByTheServers) {
  TlsClient client(Port("REV_PORT"), {});
  ASSERT_EQ(client.Handshake(), SEC_E_OK);
  ASSERT_EQ(client.Send("abc\n"), SEC_E_OK);
  std::string echo;
  while (echo.find('\n') == std::string::npos) ASSERT_EQ(client.DecryptOne(echo), SEC_E_OK);
  EXPECT_EQ(echo, "cba\n");

  ASSERT_EQ(client.Shutdown(), SEC_E_OK);
  ASSERT_GE(client.lastToken().size(), 5u);
  EXPECT_EQ(client.lastToken()[0], 23u);  // TLS 1.3 seals the alert as application data
  std::string rest;
  EXPECT_EQ(client.ReadUntilClosed(rest), SEC_I_CONTEXT_EXPIRED);
  EXPECT_EQ(rest, "");
  // Nothing more is encrypted once the context is shut down.
  EXPECT_EQ(client.Send("late\n"), SEC_E_CONTEXT_EXPIRED);
}

TEST_F(ProviderTest, ServerCloseNotifyIsAnsweredWithOurs) {
  TlsClient client(Port("TLS12_PORT"), {});
  ASSERT_EQ(client.Handshake(), SEC_E_OK);
  std::string page;
  ASSERT_EQ(FetchPage(client, page), SEC_I_CONTEXT_EXPIRED);
  // Later reads keep saying the context has ended.
  std::string more;
  client.pending() = {23, 3, 3, 0, 1, 0};
  EXPECT_EQ(client.DecryptOne(more), SEC_I_CONTEXT_EXPIRED);
  ASSERT_EQ(client.Shutdown(), SEC_E_OK);
  ASSERT_GE(client.lastToken().size(), 7u);
  EXPECT_EQ(client.lastToken()[0], 21u);  // an alert record in TLS 1.2
}

TEST_F(ProviderTest, AServerOfTlsOneZeroOnlyIsRefused) {
  TlsClient client(Port("TLS10_PORT"), {});
  SECURITY_STATUS status = client.Handshake();
  EXPECT_EQ(status, SEC_E_UNSUPPORTED_FUNCTION);
  EXPECT_LT(status, 0);
}

TEST_F(ProviderTest, ClientCertificateComesFromTheMyStore) {
  Crypt32 crypt;
  HCERTSTORE store = crypt.OpenSystemStore(0, "MY");
  ASSERT_NE(store, nullptr);
  PCCERT_CONTEXT certificate = crypt.FindCertificate(store, X509_ASN_ENCODING | PKCS_7_ASN_ENCODING, 0,
                                                     CERT_FIND_SUBJECT_STR_A, "test client", nullptr);
  ASSERT_NE(certificate, nullptr);
  ClientOptions options;
  options.certificate = certificate;
  TlsClient client(Port("CLIENT_AUTH_PORT"), options);
  SECURITY_STATUS status = client.Handshake();
  crypt.FreeCertificate(certificate);  // the credentials keep what they need
  crypt.CloseStore(store, 0);
  ASSERT_EQ(status, SEC_E_OK);
  std::string page;
  EXPECT_EQ(FetchPage(client, page), SEC_I_CONTEXT_EXPIRED);
  EXPECT_NE(page.find("Tarvel Test Client"), std::string::npos) << page;
}

TEST_F(ProviderTest, WithoutAClientCertificateTheHandshakeGoesOnAndTheServerRefuses) {
  TlsClient client(Port("CLIENT_AUTH_PORT"), {});
  SECURITY_STATUS status = client.Handshake();
  std::string page;
  // TLS 1.3 completes on our side before the server judges the empty certificate message.
  if (status == SEC_E_OK) status = FetchPage(client, page);
  EXPECT_LT(status, 0);
  EXPECT_NE(status, SEC_I_CONTEXT_EXPIRED);
  EXPECT_EQ(page.find("HTTP/1.0 200"), std::string::npos);
}

// Verification by the provider itself, when the credentials do not ask for manual validation.
struct Refusal {
  const char* port;
  const char* target;
  SECURITY_STATUS status;
};

class ProviderVerificationTest : public ProviderTest, public ::testing::WithParamInterface<Refusal> {};

TEST_P(ProviderVerificationTest, RefusesTheCertificate) {
  ClientOptions options;
  options.manualValidation = false;
  options.target = GetParam().target;
  TlsClient client(Port(GetParam().port), options);
  EXPECT_EQ(client.Handshake(), GetParam().status);
  if (GetParam().status != SEC_E_OK) {
    // The alert still goes to the server.
    EXPECT_TRUE(client.attributes() & ISC_RET_EXTENDED_ERROR);
    EXPECT_FALSE(client.lastToken().empty());
  }
}

INSTANTIATE_TEST_SUITE_P(Certificates, ProviderVerificationTest,
                         ::testing::Values(Refusal{"TLS13_PORT", "localhost", SEC_E_OK},
                                           Refusal{"TLS13_PORT", "127.0.0.1", SEC_E_OK},
                                           Refusal{"TLS13_PORT", "other.example", SEC_E_WRONG_PRINCIPAL},
                                           Refusal{"OTHER_HOST_PORT", "localhost", SEC_E_WRONG_PRINCIPAL},
                                           Refusal{"EXPIRED_PORT", "localhost", SEC_E_CERT_EXPIRED},
                                           Refusal{"UNKNOWN_ROOT_PORT", "localhost", SEC_E_UNTRUSTED_ROOT}));

}  // namespace
