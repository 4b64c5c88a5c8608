/*
 * Opens the TCP path a TLS session will run over, directly or through an HTTP proxy's CONNECT
 * tunnel, and describes the negotiated session to the message sink. Connect checks the names
 * before it touches the network, then stores the target and the protocols to offer for the later
 * handshake. The connected flag is set only when the path stands: by Connect itself for a direct
 * connection, by ReadProxyReply for a tunnel. ShowConnectionInfo is for later, when the handshake
 * has given the provider a context to query.
 */
#include "tls/yssl.h"

#include "tls/sspi_support.h"
#include "common/text_utils.h"
#include "tarvel/ysocket.h"

#include <cstdarg>
#include <cstdio>
#include <cstring>

using namespace sspi;

namespace {

// TLS 1.2 and 1.3 client bits: older protocols have known breaks and are never offered.
constexpr DWORD tlsClientProtocols = 0x00000800u | 0x00002000u;
// These constants only put a name to what the provider reports; what is offered is decided by
// tlsClientProtocols alone.
constexpr DWORD protocolTls11Client = 0x00000200u;
constexpr DWORD protocolTls12Client = 0x00000800u;
constexpr DWORD protocolTls13Client = 0x00002000u;
// The report calls all four AES, and its strength line gives the key size.
constexpr ALG_ID algAes128 = 0x660e;
constexpr ALG_ID algAes192 = 0x660f;
constexpr ALG_ID algAes256 = 0x6610;
constexpr ALG_ID algAes = 0x6611;

// Null means the value has no name here, and the report then prints it in hexadecimal.
const char* ProtocolLine(DWORD protocol) {
  switch (protocol) {
    case SP_PROT_PCT1_CLIENT: return "Protocol: PCT\r\n";
    case SP_PROT_SSL2_CLIENT: return "Protocol: SSL2\r\n";
    case SP_PROT_SSL3_CLIENT: return "Protocol: SSL3\r\n";
    case SP_PROT_TLS1_CLIENT: return "Protocol: TLS1\r\n";
    case protocolTls11Client: return "Protocol: TLS1.1\r\n";
    case protocolTls12Client: return "Protocol: TLS1.2\r\n";
    case protocolTls13Client: return "Protocol: TLS1.3\r\n";
    default: return nullptr;
  }
}

const char* CipherLine(ALG_ID cipher) {
  switch (cipher) {
    case CALG_DES: return "Cipher: DES\r\n";
    case CALG_RC2: return "Cipher: RC2\r\n";
    case CALG_3DES: return "Cipher: Triple DES\r\n";
    case CALG_SKIPJACK: return "Cipher: Skipjack\r\n";
    case CALG_CYLINK_MEK: return "Cipher: DES\r\n";
    case CALG_RC4: return "Cipher: RC4\r\n";
    case algAes128:
    case algAes192:
    case algAes256:
    case algAes: return "Cipher: AES\r\n";
    default: return nullptr;
  }
}

// SHA-256, for one, is not named, so CALG_SHA_256 is reported as 0x800c.
const char* HashLine(ALG_ID hash) {
  switch (hash) {
    case CALG_MD5: return "Hash: MD5\r\n";
    case CALG_SHA1: return "Hash: SHA\r\n";
    default: return nullptr;
  }
}

// An ephemeral elliptic-curve exchange, CALG_ECDH_EPHEM, has no name here and appears as 0xae06.
const char* KeyExchangeLine(ALG_ID exchange) {
  switch (exchange) {
    case CALG_RSA_SIGN:
    case CALG_RSA_KEYX: return "Key exchange: RSA\r\n";
    case CALG_DH_EPHEM: return "Key exchange: DH Ephemeral\r\n";
    case CALG_KEA_KEYX: return "Key exchange: KEA\r\n";
    default: return nullptr;
  }
}

// The report's lines, each formatted in its own scratch buffer and cut to what the report holds.
class Report {
public:
  void Append(const char* format, ...) {
    char line[1024];
    va_list arguments;
    va_start(arguments, format);
    std::vsnprintf(line, sizeof line, format, arguments);
    va_end(arguments);
    // One byte is kept back for the terminator, so length never passes 4095. With 4090 characters
    // stored the room is 5, and a longer line is cut to that.
    size_t room = sizeof text - 1 - length;
    size_t count = std::strlen(line);
    if (count > room) count = room;
    std::memcpy(text + length, line, count);
    length += count;
    text[length] = '\0';
  }
  // The fallback is used as a format and must hold exactly one conversion for an unsigned value.
  void AppendNamed(const char* named, const char* fallback, unsigned value) {
    if (named != nullptr) {
      Append("%s", named);
    } else {
      Append(fallback, value);
    }
  }
  const char* Text() const { return text; }

private:
  char text[4096] = {};
  size_t length = 0;
};

}  // namespace

// Copies at most n characters of each string and compares the copies, so a string shorter than n
// is compared as it is: "HTT" does not match "HTTP/" for n = 5. A negative n counts as 0, and two
// empty prefixes agree.
int PrefixCompareNoCase(const char* a, const char* b, int n) {
  // At most 1023 characters fit beside the terminator.
  if (n >= 1024) return 1;
  if (n < 0) n = 0;
  char left[1024];
  char right[1024];
  size_t count = static_cast<size_t>(n);
  // strnlen looks no further than n characters, so neither string needs a terminator within that
  // length.
  size_t leftCount = strnlen(a, count);
  size_t rightCount = strnlen(b, count);
  std::memcpy(left, a, leftCount);
  left[leftCount] = '\0';
  std::memcpy(right, b, rightCount);
  right[rightCount] = '\0';
  return win::lstrcmpiA(left, right);
}

// Returns -1 for an unusable host name or a failed TCP connection and -101 for proxy settings that
// did not fit. With a proxy, other nonzero results are the socket's write error or come from
// ReadProxyReply.
int YSsl::Connect(const char* host, int32_t port, int32_t seconds) {
  // The result is ignored because it is also 0 when the provider was loaded earlier;
  // CreateCredentials refuses if functions are missing.
  LoadSecurity();
  if (host == nullptr || std::strlen(host) >= sizeof targetHost) {
    // Without the name in targetHost the certificate could not be checked against it.
    Say(ToLast, "connect failed %d  \"%s\" (%d)", -1, host == nullptr ? "" : host, port);
    return -1;
  }
  if (useProxy != 0 && proxyOverlong) {
    // An empty proxy name would resolve to this machine, which would then get the credentials.
    Say(ToLast, "%s", "proxy name or credentials too long");
    return -101;
  }
  CopyIfFits(targetHost, host);
  protocols = tlsClientProtocols;
  // No forced key exchange: the provider's default suites, all with forward secrecy.
  keyExchange = 0;
  targetPort = port;
  connectTimeout = seconds;

  // With a proxy the socket goes to the proxy's address, while targetHost and targetPort keep
  // naming the real server.
  const char* address = useProxy != 0 ? proxyHost : host;
  int32_t addressPort = useProxy != 0 ? proxyPort : port;
  int result = transport->Connect(address, addressPort, connectTimeout);
  if (result != 0) {
    Say(ToLast, "connect failed %d  \"%s\" (%d)", result, address, addressPort);
    return -1;
  }
  if (useProxy == 0) {
    connected = 1;
    return 0;
  }

  char request[512];
  int length = std::snprintf(request, sizeof request, "CONNECT %s:%d HTTP/1.%d\r\n", host, port, httpMinor);
  // The credentials are sent exactly as stored, so SetProxyAuth must be given them already in
  // Base64 form.
  if (proxyAuth[0] != '\0') {
    length += std::snprintf(request + length, sizeof request - static_cast<size_t>(length),
                            "Proxy-Authorization: Basic %s\r\n", proxyAuth);
  }
  length += std::snprintf(request + length, sizeof request - static_cast<size_t>(length), "\r\n");
  result = transport->WriteString(request, length);
  if (result != 0) {
    Say(ToLast, "Error %d sending message to proxy", result);
    return result;
  }
  return ReadProxyReply();
}

// Reads the proxy's header up to its blank line, leaving what follows to the TLS handshake. Only
// status 200 sets connected and returns 0. "HTTP/1.0 407 Denied" gives 407 / 100 = 4 and returns
// -407, a 204 returns 204, and a reply without a usable status returns -100.
int YSsl::ReadProxyReply() {
  int32_t status = 0;
  char line[4096];
  while (transport->ReadString(line, sizeof line) == 0 && line[0] != '\0') {
    // Header lines other than the status line are read and passed over.
    if (PrefixCompareNoCase(line, "HTTP/", 5) != 0) continue;
    const char* blank = FindChar(line, ' ');
    if (blank == nullptr) {
      Say(ToLast, "%s", line);
      return -100;
    }
    const char* digits = blank + 1;
    while (*digits == ' ' || *digits == '\t') ++digits;
    status = 0;
    // Stopping once the value reaches 100000 caps it at 999999, so a long run of digits cannot
    // overflow the integer.
    for (; *digits >= '0' && *digits <= '9' && status < 100000; ++digits) {
      status = status * 10 + (*digits - '0');
    }
    if (status / 100 != 2) {
      Say(ToLast, "%s", line);
      return -status;
    }
  }
  if (status == 0) {
    // No status from the proxy: the tunnel was never confirmed, so nothing may be sent through it.
    Say(ToLast, "%s", "proxy sent no status line");
    return -100;
  }
  if (status != 200) return status;
  connected = 1;
  return 0;
}

// Queries the context made by the handshake and sends the sink one message, either the full report
// or a single error line. The table entry is tested first, so a call without a loaded provider
// yields the error line.
void YSsl::ShowConnectionInfo() {
  Report report;
  SecPkgContext_ConnectionInfo info;
  std::memset(&info, 0, sizeof info);
  SECURITY_STATUS status = secTable.QueryContextAttributesA != nullptr
                               ? secTable.QueryContextAttributesA(&ctxHandle, SECPKG_ATTR_CONNECTION_INFO, &info)
                               : providerMissing;
  if (status != SEC_E_OK) {
    report.Append("SSL Error 0x%x querying connection info\r\n", status);
    Notify(report.Text());
    return;
  }
  report.Append("SSL information:\r\n");
  // A protocol value of 0x2000 gives "TLS1.3"; an unknown one is printed as its number.
  report.AppendNamed(ProtocolLine(info.dwProtocol), "Protocol: 0x%x\r\n", info.dwProtocol);
  report.AppendNamed(CipherLine(info.aiCipher), "Cipher: 0x%x\r\n", info.aiCipher);
  report.Append("Cipher strength: %d\r\n", static_cast<int>(info.dwCipherStrength));
  report.AppendNamed(HashLine(info.aiHash), "Hash: 0x%x\r\n", info.aiHash);
  report.Append("Hash strength: %d\r\n", static_cast<int>(info.dwHashStrength));
  report.AppendNamed(KeyExchangeLine(info.aiExch), "Key exchange: 0x%x\r\n", info.aiExch);
  report.Append("Key exchange strength: %d", static_cast<int>(info.dwExchStrength));
  Notify(report.Text());
}
