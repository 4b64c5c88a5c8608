// YSsl without a network: settings, the prefix test, a provider that never loaded, and the
// connection report over a provider that reports chosen values.
#include "tls_test_support.h"

#include "../peers/loopback_peer.h"

#include <cstring>
#include <string>

namespace {

// Tests YSsl with no remote peer: prefix comparison, stored settings, loading and freeing the
// security library, the connection report and the credentials offered to a provider. Provider
// answers are faked by writing stub functions into ssl.secTable, so ShowConnectionInfo and
// Handshake run their own code over results the test picked. The stubs are plain functions and
// share the globals reported, offered and knowsAgileLayout with the tests, while messages travel
// through notifyProc into SinkTexts. A test that depends on this state has to reset it before
// making its calls.
struct PrefixCase {
  const char* a;
  const char* b;
  int n;
  bool equal;
};

class PrefixCompare : public ::testing::TestWithParam<PrefixCase> {};

TEST_P(PrefixCompare, ComparesTheFirstCharactersWithoutCase) {
  const PrefixCase& c = GetParam();
  // Only zero against nonzero is checked, so callers get no promise about the sign.
  EXPECT_EQ(PrefixCompareNoCase(c.a, c.b, c.n) == 0, c.equal);
}

// "HT" differs from "HTTP/" because the shorter text ends before the 5 characters are used up.
// "same" equals itself at 1023, which shows that the comparison stops at the terminator, yet at
// 1024 identical texts count as different: a count that large is refused, so callers must stay at
// 1023 or below.
INSTANTIATE_TEST_SUITE_P(Cases, PrefixCompare,
                         ::testing::Values(PrefixCase{"http/1.0 200 OK", "HTTP/", 5, true},
                                           PrefixCase{"HTTP/1.0", "HTTPS", 5, false},
                                           PrefixCase{"Content-Length: 5", "CONTENT-LENGTH:", 15, true},
                                           PrefixCase{"HT", "HTTP/", 5, false},
                                           PrefixCase{"abc", "abd", 2, true},
                                           PrefixCase{"same", "same", 1023, true},
                                           PrefixCase{"same", "same", 1024, false}),
                         [](const ::testing::TestParamInfo<PrefixCase>& param) {
                           return "Case" + std::to_string(param.index);
                         });

TEST(YSslSettings, OverlongProxySettingsAreIgnoredButTheRestTakesEffect) {
  YSsl ssl;
  // 63 and 64 sit on either side of the limit: the longer name is dropped whole rather than cut,
  // since a cut name could point to another host.
  std::string host63(63, 'h');
  std::string host64(64, 'h');
  ssl.SetProxy(host64.c_str(), 8080, 7);
  EXPECT_STREQ(ssl.proxyHost, "");
  EXPECT_EQ(ssl.proxyPort, 8080);
  EXPECT_EQ(ssl.connectTimeout, 7);
  // The proxy stays switched on with an empty host name. Connect has to refuse that state itself,
  // which OverlongProxySettings checks.
  EXPECT_EQ(ssl.useProxy, 1);
  ssl.SetProxy(host63.c_str(), 81, 9);
  EXPECT_EQ(std::string(ssl.proxyHost), host63);

  ssl.SetProxyAuth(std::string(128, 'a').c_str());
  EXPECT_STREQ(ssl.proxyAuth, "");
  ssl.SetProxyAuth(std::string(127, 'a').c_str());
  EXPECT_EQ(std::string(ssl.proxyAuth), std::string(127, 'a'));
}

TEST(YSslSettings, NeverConnectedObjectReadsNothingAndDisconnectsQuietly) {
  YSsl ssl;
  // Old text in the buffer proves that a failed ReadString still empties it, so a caller that
  // ignores the result doesn't read a stale line.
  char line[16] = "left over";
  EXPECT_EQ(ssl.ReadString(line, sizeof line), -1);
  EXPECT_STREQ(line, "");
  ssl.Disconnect();
  // The second call finds nothing left to release and must leave the object as it was.
  ssl.Disconnect();
  EXPECT_EQ(ssl.connected, 0);
}

TEST(YSslSettings, HostNamesTooLongForTheCertificateCheckAreRefused) {
  YSocket socket;
  YSsl ssl;
  ssl.transport = &socket;
  std::string host(128, 'x');
  EXPECT_EQ(ssl.Connect(host.c_str(), 443, 5), -1);
  // The refused name must not stay behind as the target, not even in part.
  EXPECT_STREQ(ssl.targetHost, "");
  EXPECT_EQ(ssl.connected, 0);
  EXPECT_LT(std::strlen(ssl.lastMessage), sizeof ssl.lastMessage);
}

TEST(YSslLoading, SecondLoadChangesNothing) {
  YSsl ssl;
  // LoadSecurity returns 1 when it loads the library and 0 when it is already there, so 0 doesn't
  // mean that the provider is missing.
  ASSERT_EQ(ssl.LoadSecurity(), 1);
  HMODULE provider = ssl.secLibrary;
  EXPECT_NE(ssl.cryptLibrary, nullptr);
  EXPECT_EQ(ssl.LoadSecurity(), 0);
  EXPECT_EQ(ssl.secLibrary, provider);
  ssl.FreeSecurity();
  EXPECT_EQ(ssl.secLibrary, nullptr);
  EXPECT_EQ(ssl.cryptLibrary, nullptr);
}

TEST(YSslLoading, WithoutAProviderEveryOperationFailsCleanly) {
  // The state a failed load leaves: no function table to call.
  YSocket socket;
  YSsl ssl;
  ssl.transport = &socket;
  SinkTexts().clear();
  ssl.notifyProc = KeepText;
  // Set by hand because no Connect runs here. Disconnect must bring it back to 0 even though the
  // function table is empty.
  ssl.connected = 1;
  EXPECT_NE(ssl.Handshake(), 0);
  // rfind with position 0 can match only at the start, so this is a prefix test; the code that
  // follows the text is left open.
  EXPECT_EQ(std::string(ssl.lastMessage).rfind("Error creating credentials ", 0), 0u) << ssl.lastMessage;
  EXPECT_NE(ssl.Send("GET / HTTP/1.0\r\n\r\n", 18), 0);
  int length = 0;
  int error = 0;
  EXPECT_EQ(ssl.Read(&length, &error, 0), nullptr);
  EXPECT_NE(error, 0);
  char line[64];
  // The same call on a never connected object gives -1, so the two states can be told apart.
  EXPECT_EQ(ssl.ReadString(line, sizeof line), -3);
  ssl.ShowConnectionInfo();
  EXPECT_TRUE(SinkSaw("querying connection info"));
  ssl.Disconnect();
  EXPECT_EQ(ssl.connected, 0);
}

// A provider whose only working operation reports the connection as the test chose it.
SecPkgContext_ConnectionInfo reported;
SECURITY_STATUS WINAPI ReportChosenInfo(PCtxtHandle, ULONG attribute, void* buffer) {
  // Any attribute but the connection info is an error, so the report can't be built from another
  // query.
  if (attribute != SECPKG_ATTR_CONNECTION_INFO) return static_cast<SECURITY_STATUS>(0x80090302u);
  std::memcpy(buffer, &reported, sizeof reported);
  return SEC_E_OK;
}

struct ReportCase {
  DWORD protocol;
  ALG_ID cipher;
  ALG_ID hash;
  ALG_ID exchange;
  const char* text;
};

class ConnectionReport : public ::testing::TestWithParam<ReportCase> {};

TEST_P(ConnectionReport, NamesWhatTheProviderNegotiated) {
  const ReportCase& c = GetParam();
  // The record is shared by all cases; clearing it keeps values of an earlier case out of this
  // one.
  std::memset(&reported, 0, sizeof reported);
  reported.dwProtocol = c.protocol;
  reported.aiCipher = c.cipher;
  reported.dwCipherStrength = 256;
  reported.aiHash = c.hash;
  reported.dwHashStrength = 384;
  reported.aiExch = c.exchange;
  reported.dwExchStrength = 255;
  YSsl ssl;
  SinkTexts().clear();
  ssl.notifyProc = KeepText;
  // A marker text: a report that succeeds must leave the last error message alone.
  std::strcpy(ssl.lastMessage, "unchanged");
  ssl.secTable.QueryContextAttributesA = ReportChosenInfo;
  ssl.ShowConnectionInfo();
  // The whole report arrives as one notification, not line by line.
  ASSERT_EQ(SinkTexts().size(), 1u);
  EXPECT_EQ(SinkTexts()[0], c.text);
  EXPECT_STREQ(ssl.lastMessage, "unchanged");
}

// Values with a known name are printed by name, others in hex: 0x6610 and 0x660e both give AES,
// while hash 0x800d and protocol 0x40 appear as numbers. The strengths are the same in each row,
// so only the naming varies.
INSTANTIATE_TEST_SUITE_P(
    Values, ConnectionReport,
    ::testing::Values(
        ReportCase{0x2000, 0x6610, 0x800d, 0xae06,
                   "SSL information:\r\nProtocol: TLS1.3\r\nCipher: AES\r\nCipher strength: 256\r\n"
                   "Hash: 0x800d\r\nHash strength: 384\r\nKey exchange: 0xae06\r\nKey exchange strength: 255"},
        ReportCase{0x800, 0x660e, 0x8004, 0xa400,
                   "SSL information:\r\nProtocol: TLS1.2\r\nCipher: AES\r\nCipher strength: 256\r\n"
                   "Hash: SHA\r\nHash strength: 384\r\nKey exchange: RSA\r\nKey exchange strength: 255"},
        ReportCase{0x200, 0x6603, 0x8003, 0xaa02,
                   "SSL information:\r\nProtocol: TLS1.1\r\nCipher: Triple DES\r\nCipher strength: 256\r\n"
                   "Hash: MD5\r\nHash strength: 384\r\nKey exchange: DH Ephemeral\r\nKey exchange strength: 255"},
        ReportCase{0x40, 0x6801, 0x1234, 0xaa04,
                   "SSL information:\r\nProtocol: 0x40\r\nCipher: RC4\r\nCipher strength: 256\r\n"
                   "Hash: 0x1234\r\nHash strength: 384\r\nKey exchange: KEA\r\nKey exchange strength: 255"}),
    [](const ::testing::TestParamInfo<ReportCase>& param) {
      // The protocol in hex keeps the names distinct, for example Protocol2000 for 0x2000.
      char name[32];
      std::snprintf(name, sizeof name, "Protocol%x", static_cast<unsigned>(param.param.protocol));
      return std::string(name);
    });

SECURITY_STATUS WINAPI RefuseEverything(PCtxtHandle, ULONG, void*) {
  return static_cast<SECURITY_STATUS>(0x80090301u);
}

TEST(ConnectionReportFailure, QueryErrorIsReportedAlone) {
  YSsl ssl;
  SinkTexts().clear();
  ssl.notifyProc = KeepText;
  ssl.secTable.QueryContextAttributesA = RefuseEverything;
  ssl.ShowConnectionInfo();
  ASSERT_EQ(SinkTexts().size(), 1u);
  // With a count of one, this also shows that no half-filled report follows the error.
  EXPECT_EQ(SinkTexts()[0], "SSL Error 0x80090301 querying connection info\r\n");
}

}  // namespace

namespace {

// What the credentials records a provider was handed asked for, and whether the provider knows
// the crypto-agile layout.
struct Offer {
  // Tells which of the two layouts was offered, and so how to read protocols.
  DWORD version = 0;
  DWORD protocols = 0;  // enabled (SCHANNEL_CRED) or disabled (SCH_CREDENTIALS)
  DWORD flags = 0;
  DWORD certificates = 0;
  // Filled for the older layout only; it stays 0 for the other.
  DWORD algorithms = 0;
};
// In the order of the calls, so front is the first attempt and back the last.
std::vector<Offer> offered;
bool knowsAgileLayout = true;

SECURITY_STATUS WINAPI KeepCredentials(SEC_CHAR*, SEC_CHAR* package, ULONG use, void*, void* authData,
                                       SEC_GET_KEY_FN, void*, PCredHandle, PTimeStamp) {
  EXPECT_STREQ(package, "Microsoft Unified Security Protocol Provider");
  EXPECT_EQ(use, static_cast<ULONG>(SECPKG_CRED_OUTBOUND));
  Offer offer;
  // Both layouts begin with their version as a DWORD, so it can be read before the record's type
  // is known.
  offer.version = *static_cast<DWORD*>(authData);
  if (offer.version == SCH_CREDENTIALS_VERSION) {
    const auto* agile = static_cast<SCH_CREDENTIALS*>(authData);
    EXPECT_EQ(agile->cTlsParameters, 1u);
    offer.protocols = agile->pTlsParameters[0].grbitDisabledProtocols;
    offer.flags = agile->dwFlags;
    offer.certificates = agile->cCreds;
    offered.push_back(offer);
    // This answer steers the handshake: success leads on to StopTheHandshake, while the unknown
    // credentials code makes Handshake come back with the older layout.
    return knowsAgileLayout ? SEC_E_OK : static_cast<SECURITY_STATUS>(0x8009030Du);  // SEC_E_UNKNOWN_CREDENTIALS
  } else {
    const auto* older = static_cast<SCHANNEL_CRED*>(authData);
    offer.protocols = older->grbitEnabledProtocols;
    offer.flags = older->dwFlags;
    offer.certificates = older->cCreds;
    offer.algorithms = older->cSupportedAlgs;
    offered.push_back(offer);
  }
  return static_cast<SECURITY_STATUS>(0x80090304u);  // stop the handshake here
}

// Reached only when the credentials were accepted. It returns the same code as the end of
// KeepCredentials, so both parameter values expect one result from Handshake.
SECURITY_STATUS WINAPI StopTheHandshake(PCredHandle, PCtxtHandle, SEC_CHAR*, ULONG, ULONG, ULONG, PSecBufferDesc,
                                         ULONG, PCtxtHandle, PSecBufferDesc, ULONG*, PTimeStamp) {
  return static_cast<SECURITY_STATUS>(0x80090304u);
}
// KeepCredentials never fills in a handle, so the real function must not be given one to free.
SECURITY_STATUS WINAPI ForgetCredentials(PCredHandle) { return SEC_E_OK; }

class OfferedCredentials : public ::testing::TestWithParam<bool> {};

TEST_P(OfferedCredentials, TheCryptoAgileLayoutFirstThenTheOlderOneWithTls12) {
  offered.clear();
  knowsAgileLayout = GetParam();
  peers::ScriptedServer server([](peers::Socket& peer) { peer.ReceiveAll(); });
  YSocket socket;
  YSsl ssl;
  ssl.transport = &socket;
  ASSERT_EQ(ssl.Connect("127.0.0.1", server.port(), 5), 0);
  // The stubs go in after Connect, so nothing Connect does to the table can replace them.
  ssl.secTable.AcquireCredentialsHandleA = KeepCredentials;
  ssl.secTable.InitializeSecurityContextA = StopTheHandshake;
  ssl.secTable.FreeCredentialsHandle = ForgetCredentials;
  EXPECT_EQ(static_cast<uint32_t>(ssl.Handshake()), 0x80090304u);
  // A provider that takes the crypto-agile layout gets only that one.
  ASSERT_EQ(offered.size(), knowsAgileLayout ? 1u : 2u);
  const Offer& agile = offered.front();
  EXPECT_EQ(agile.version, 5u);
  // The mask lists what is disabled: ~0x2800 leaves just the bits 0x800 and 0x2000 clear.
  EXPECT_EQ(agile.protocols, ~0x2800u);  // all but TLS 1.2 and 1.3 disabled
  // All three bits, 0x400000, 0x10 and 0x8, must be set; other flags may vary.
  EXPECT_EQ(agile.flags & 0x400018u, 0x400018u);
  EXPECT_EQ(agile.certificates, 0u);
  // With a single record, back would be the crypto-agile one again.
  if (knowsAgileLayout) return;
  const Offer& older = offered.back();
  EXPECT_EQ(older.version, static_cast<DWORD>(SCHANNEL_CRED_VERSION));
  EXPECT_EQ(older.protocols, 0x800u);  // TLS 1.2: this layout never gives 1.3 on Windows
  EXPECT_EQ(older.algorithms, 0u);     // no forced key exchange
  EXPECT_EQ(older.flags & 0x400018u, 0x400018u);
}

INSTANTIATE_TEST_SUITE_P(Providers, OfferedCredentials, ::testing::Values(false, true),
                         [](const ::testing::TestParamInfo<bool>& param) {
                           return std::string(param.param ? "KnowingTheAgileLayout" : "BeforeTheAgileLayout");
                         });

}  // namespace
