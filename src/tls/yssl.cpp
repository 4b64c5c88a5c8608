#include "tls/yssl.h"

#include "common/text_utils.h"
#include "net/next_line.h"
#include "tarvel/ysocket.h"

#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <memory>
#include <new>

namespace {

constexpr ULONG contextRequest = ISC_REQ_REPLAY_DETECT | ISC_REQ_SEQUENCE_DETECT |
                                 ISC_REQ_CONFIDENTIALITY | ISC_REQ_ALLOCATE_MEMORY |
                                 ISC_REQ_EXTENDED_ERROR | ISC_REQ_STREAM;
constexpr int32_t handshakeInputSize = 0x10000;
constexpr int32_t recordSlack = 8192;
constexpr int32_t growthSlack = 1024;
constexpr int32_t consumedLineLimit = 4096;
constexpr int chainWalkLimit = 16;

// TLS 1.2 and 1.3 client bits: older protocols have known breaks and are never offered.
constexpr DWORD tlsClientProtocols = 0x00000800u | 0x00002000u;
constexpr DWORD protocolTls11Client = 0x00000200u;
constexpr DWORD protocolTls12Client = 0x00000800u;
constexpr DWORD protocolTls13Client = 0x00002000u;
constexpr ALG_ID algAes128 = 0x660e;
constexpr ALG_ID algAes192 = 0x660f;
constexpr ALG_ID algAes256 = 0x6610;
constexpr ALG_ID algAes = 0x6611;

constexpr SECURITY_STATUS providerMissing = static_cast<SECURITY_STATUS>(0x80090305u);  // SEC_E_SECPKG_NOT_FOUND
constexpr SECURITY_STATUS internalError = static_cast<SECURITY_STATUS>(0x80090304u);     // SEC_E_INTERNAL_ERROR
constexpr SECURITY_STATUS noCredentials = static_cast<SECURITY_STATUS>(0x8009030Eu);     // SEC_E_NO_CREDENTIALS
constexpr DWORD nameMismatch = 0x800B010Fu;                                              // CERT_E_CN_NO_MATCH

typedef PSecurityFunctionTableA(WINAPI* InitSecurityInterfaceAFn)(void);

// The certificate error for a chain's trust status; 0 when nothing is wrong with it. Revocation
// was not asked for, so its "unknown" bits are no error.
DWORD ChainError(DWORD status) {
  if ((status & (CERT_TRUST_IS_UNTRUSTED_ROOT | CERT_TRUST_IS_PARTIAL_CHAIN)) != 0) return 0x800B0109u;  // CERT_E_UNTRUSTEDROOT
  if ((status & CERT_TRUST_IS_NOT_TIME_VALID) != 0) return 0x800B0101u;                                 // CERT_E_EXPIRED
  if ((status & CERT_TRUST_IS_REVOKED) != 0) return 0x800B010Cu;                                        // CERT_E_REVOKED
  if ((status & CERT_TRUST_IS_NOT_SIGNATURE_VALID) != 0) return 0x80096004u;                            // TRUST_E_CERT_SIGNATURE
  if ((status & CERT_TRUST_IS_NOT_VALID_FOR_USAGE) != 0) return 0x800B0110u;                            // CERT_E_WRONG_USAGE
  if ((status & (CERT_TRUST_INVALID_EXTENSION | CERT_TRUST_INVALID_BASIC_CONSTRAINTS |
                 CERT_TRUST_INVALID_NAME_CONSTRAINTS)) != 0) {
    return 0x800B010Au;  // CERT_E_CHAINING
  }
  return 0;
}

template <typename Function>
Function EntryPoint(HMODULE module, const char* name) {
  return reinterpret_cast<Function>(reinterpret_cast<void*>(win::GetProcAddress(module, name)));
}

// Copies text into a fixed field when it fits with its terminator; otherwise the field keeps its value.
template <size_t Size>
void CopyIfFits(char (&field)[Size], const char* text) {
  if (text != nullptr && std::strlen(text) < Size) {
    std::memcpy(field, text, std::strlen(text) + 1);
  }
}

bool HasBytes(const SecBuffer& buffer) { return buffer.cbBuffer != 0 && buffer.pvBuffer != nullptr; }

void EmptyBuffer(SecBuffer& buffer) {
  buffer.cbBuffer = 0;
  buffer.BufferType = SECBUFFER_EMPTY;
  buffer.pvBuffer = nullptr;
}

void InvalidateHandle(SecHandle& handle) {
  handle.dwLower = static_cast<ULONG_PTR>(-1);
  handle.dwUpper = static_cast<ULONG_PTR>(-1);
}

bool IsValidHandle(const SecHandle& handle) {
  return handle.dwLower != static_cast<ULONG_PTR>(-1) || handle.dwUpper != static_cast<ULONG_PTR>(-1);
}

// The first buffer of the type among the three the provider may fill behind the record.
SecBuffer* FindBuffer(SecBuffer* buffers, ULONG type) {
  for (int i = 1; i < 4; ++i) {
    if (buffers[i].BufferType == type) return &buffers[i];
  }
  return nullptr;
}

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

const char* HashLine(ALG_ID hash) {
  switch (hash) {
    case CALG_MD5: return "Hash: MD5\r\n";
    case CALG_SHA1: return "Hash: SHA\r\n";
    default: return nullptr;
  }
}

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
    size_t room = sizeof text - 1 - length;
    size_t count = std::strlen(line);
    if (count > room) count = room;
    std::memcpy(text + length, line, count);
    length += count;
    text[length] = '\0';
  }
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

int PrefixCompareNoCase(const char* a, const char* b, int n) {
  if (n >= 1024) return 1;
  if (n < 0) n = 0;
  char left[1024];
  char right[1024];
  size_t count = static_cast<size_t>(n);
  size_t leftCount = strnlen(a, count);
  size_t rightCount = strnlen(b, count);
  std::memcpy(left, a, leftCount);
  left[leftCount] = '\0';
  std::memcpy(right, b, rightCount);
  right[rightCount] = '\0';
  return win::lstrcmpiA(left, right);
}

YSsl::YSsl()
    : httpMinor(0), secLibrary(nullptr), cryptLibrary(nullptr), proxyPort(80), targetPort(443),
      useProxy(0), protocols(0), keyExchange(0), certStore(nullptr), ioBuffer(nullptr), ioSize(0),
      ioPending(0), connectTimeout(120), transport(nullptr), connected(0), handshakeDone(0),
      credsAcquired(0), linePos(0), certCloseStore(nullptr), certFreeCertificateContext(nullptr),
      certFindCertificateInStore(nullptr), certOpenSystemStoreA(nullptr),
      certGetIssuerCertificateFromStore(nullptr), certNameToStrA(nullptr),
      certGetCertificateChain(nullptr), certVerifyCertificateChainPolicy(nullptr),
      certFreeCertificateChain(nullptr) {
  notifyUser = 0;
  notifyProc = nullptr;
  std::memset(&secTable, 0, sizeof secTable);
  proxyHost[0] = '\0';
  targetHost[0] = '\0';
  proxyAuth[0] = '\0';
  certSubject[0] = '\0';
  lastMessage[0] = '\0';
  std::memset(&schannelCred, 0, sizeof schannelCred);
  std::memset(&streamSizes, 0, sizeof streamSizes);
  InvalidateHandle(credHandle);
  InvalidateHandle(ctxHandle);
}

YSsl::~YSsl() {
  delete[] ioBuffer;
  ioBuffer = nullptr;
  ioSize = 0;
  ioPending = 0;
  Disconnect();
  // A handshake that failed after the connection was dropped may still hold provider state.
  ReleaseProviderState();
  FreeSecurity();
}

void YSsl::SetProxy(const char* host, int32_t port, int32_t seconds) {
  CopyIfFits(proxyHost, host);
  proxyPort = port;
  connectTimeout = seconds;
  useProxy = 1;
}

void YSsl::SetProxyAuth(const char* credentials) { CopyIfFits(proxyAuth, credentials); }

void YSsl::Notify(const char* text) {
  if (notifyProc != nullptr) notifyProc(notifyUser, text);
}

void YSsl::Say(int channel, const char* format, ...) {
  char text[4096];
  va_list arguments;
  va_start(arguments, format);
  std::vsnprintf(text, sizeof text, format, arguments);
  va_end(arguments);
  if ((channel & ToLast) != 0) {
    // Long host names and proxy lines are cut to the field, never written past it.
    size_t count = std::strlen(text);
    if (count >= sizeof lastMessage) count = sizeof lastMessage - 1;
    std::memcpy(lastMessage, text, count);
    lastMessage[count] = '\0';
  }
  if ((channel & ToSink) != 0) Notify(text);
}

bool YSsl::SecurityLoaded() const {
  return secTable.AcquireCredentialsHandleA != nullptr && secTable.InitializeSecurityContextA != nullptr &&
         secTable.QueryContextAttributesA != nullptr && secTable.FreeContextBuffer != nullptr &&
         secTable.DeleteSecurityContext != nullptr && secTable.FreeCredentialsHandle != nullptr &&
         secTable.ApplyControlToken != nullptr && secTable.EncryptMessage != nullptr &&
         secTable.DecryptMessage != nullptr;
}

bool YSsl::CryptLoaded() const {
  return certCloseStore != nullptr && certFreeCertificateContext != nullptr &&
         certFindCertificateInStore != nullptr && certOpenSystemStoreA != nullptr &&
         certGetIssuerCertificateFromStore != nullptr && certNameToStrA != nullptr &&
         certGetCertificateChain != nullptr && certVerifyCertificateChainPolicy != nullptr &&
         certFreeCertificateChain != nullptr;
}

int YSsl::LoadSecurity() {
  if (secLibrary != nullptr) return 0;
  OSVERSIONINFOA version;
  std::memset(&version, 0, sizeof version);
  version.dwOSVersionInfoSize = sizeof version;
  if (!win::GetVersionExA(&version)) return 0;
  const char* libraryName = nullptr;
  if (version.dwPlatformId == VER_PLATFORM_WIN32_NT) {
    libraryName = version.dwMajorVersion == 4 ? "Security.dll" : "Secur32.dll";
  } else if (version.dwPlatformId == VER_PLATFORM_WIN32_WINDOWS) {
    libraryName = "Secur32.dll";
  } else {
    return 0;
  }

  secLibrary = win::LoadLibraryA(libraryName);
  if (secLibrary == nullptr) {
    Say(ToSink, "SSL Error 0x%x loading %s.", win::GetLastError(), libraryName);
    return 0;
  }
  auto initSecurityInterface = EntryPoint<InitSecurityInterfaceAFn>(secLibrary, "InitSecurityInterfaceA");
  if (initSecurityInterface == nullptr) {
    Say(ToSink, "SSL Error 0x%x reading InitSecurityInterface entry point.", win::GetLastError());
    return 0;
  }
  PSecurityFunctionTableA table = initSecurityInterface();
  if (table == nullptr) {
    Say(ToSink, "SSL Error 0x%x reading security interface.", win::GetLastError());
    return 0;
  }
  // Only the entries up to DecryptMessage are known to every provider version.
  std::memcpy(&secTable, table, offsetof(SecurityFunctionTableA, DecryptMessage) + sizeof table->DecryptMessage);

  cryptLibrary = win::LoadLibraryA("Crypt32.dll");
  if (cryptLibrary == nullptr) {
    Say(ToSink, "SSL Error 0x%x loading %s.", win::GetLastError(), "Crypt32.dll");
    return 0;
  }
  bool found = LookUpCrypt(certCloseStore, "CertCloseStore") &&
               LookUpCrypt(certFreeCertificateContext, "CertFreeCertificateContext") &&
               LookUpCrypt(certFindCertificateInStore, "CertFindCertificateInStore") &&
               LookUpCrypt(certOpenSystemStoreA, "CertOpenSystemStoreA") &&
               LookUpCrypt(certGetIssuerCertificateFromStore, "CertGetIssuerCertificateFromStore") &&
               LookUpCrypt(certNameToStrA, "CertNameToStrA") &&
               LookUpCrypt(certGetCertificateChain, "CertGetCertificateChain") &&
               LookUpCrypt(certVerifyCertificateChainPolicy, "CertVerifyCertificateChainPolicy") &&
               LookUpCrypt(certFreeCertificateChain, "CertFreeCertificateChain");
  return found ? 1 : 0;
}

template <typename Function>
bool YSsl::LookUpCrypt(Function& field, const char* name) {
  field = EntryPoint<Function>(cryptLibrary, name);
  if (field == nullptr) {
    Say(ToSink, "SSL Error 0x%x reading %s entry point.", win::GetLastError(), name);
    return false;
  }
  return true;
}

void YSsl::FreeSecurity() {
  if (secLibrary != nullptr) {
    win::FreeLibrary(secLibrary);
    secLibrary = nullptr;
  }
  if (cryptLibrary != nullptr) {
    win::FreeLibrary(cryptLibrary);
    cryptLibrary = nullptr;
  }
}

SECURITY_STATUS YSsl::CreateCredentials(const char* subject, CredHandle* credentials) {
  if (!SecurityLoaded() || !CryptLoaded()) {
    // A provider that failed to load leaves no table to call: every later step fails here.
    return providerMissing;
  }
  if (certStore == nullptr) {
    certStore = certOpenSystemStoreA(0, "MY");
    if (certStore == nullptr) {
      Say(ToBoth, "CertOpenSystemStore Error 0x%x", win::GetLastError());
      return noCredentials;
    }
  }
  PCCERT_CONTEXT certificate = nullptr;
  if (subject != nullptr) {
    certificate = certFindCertificateInStore(certStore, X509_ASN_ENCODING | PKCS_7_ASN_ENCODING, 0,
                                             CERT_FIND_SUBJECT_STR_A, subject, nullptr);
    if (certificate == nullptr) {
      Say(ToBoth, "CertFindCertificateInStore %s 0x%x", subject, win::GetLastError());
      return noCredentials;
    }
    Say(ToBoth, "SSL Client Certificate: %s", subject);
  }

  std::memset(&schannelCred, 0, sizeof schannelCred);
  schannelCred.dwVersion = SCHANNEL_CRED_VERSION;
  if (certificate != nullptr) {
    schannelCred.cCreds = 1;
    schannelCred.paCred = &certificate;
  }
  schannelCred.grbitEnabledProtocols = protocols;
  if (keyExchange != 0) {
    schannelCred.cSupportedAlgs = 1;
    schannelCred.palgSupportedAlgs = &keyExchange;
  }
  schannelCred.dwFlags |= SCH_CRED_NO_DEFAULT_CREDS | SCH_CRED_MANUAL_CRED_VALIDATION;

  char package[] = "Microsoft Unified Security Protocol Provider";
  TimeStamp expiry;
  SECURITY_STATUS status = secTable.AcquireCredentialsHandleA(
      nullptr, package, SECPKG_CRED_OUTBOUND, nullptr, &schannelCred, nullptr, nullptr, credentials, &expiry);
  // The record must not keep pointing at locals once this call is over.
  schannelCred.paCred = nullptr;
  schannelCred.palgSupportedAlgs = nullptr;
  if (status != SEC_E_OK) {
    Say(ToBoth, "SSL AcquireCredentialsHandle Error 0x%x", status);
    if (certificate != nullptr) certFreeCertificateContext(certificate);
    return status;
  }
  credsAcquired = 1;
  if (certificate != nullptr) certFreeCertificateContext(certificate);
  return SEC_E_OK;
}

int YSsl::Connect(const char* host, int32_t port, int32_t seconds) {
  LoadSecurity();
  if (host == nullptr || std::strlen(host) >= sizeof targetHost) {
    // Without the name in targetHost the certificate could not be checked against it.
    Say(ToLast, "connect failed %d  \"%s\" (%d)", -1, host == nullptr ? "" : host, port);
    return -1;
  }
  CopyIfFits(targetHost, host);
  protocols = tlsClientProtocols;
  // No forced key exchange: the provider's default suites, all with forward secrecy.
  keyExchange = 0;
  targetPort = port;
  connectTimeout = seconds;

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

int YSsl::ReadProxyReply() {
  int32_t status = 0;
  char line[4096];
  while (transport->ReadString(line, sizeof line) == 0 && line[0] != '\0') {
    if (PrefixCompareNoCase(line, "HTTP/", 5) != 0) continue;
    const char* blank = FindChar(line, ' ');
    if (blank == nullptr) {
      Say(ToLast, "%s", line);
      return -100;
    }
    const char* digits = blank + 1;
    while (*digits == ' ' || *digits == '\t') ++digits;
    status = 0;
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

SECURITY_STATUS YSsl::Handshake() {
  SECURITY_STATUS status = CreateCredentials(certSubject[0] != '\0' ? certSubject : nullptr, &credHandle);
  if (status != SEC_E_OK) {
    Say(ToLast, "Error creating credentials %d", status);
    return status;
  }
  SecBuffer extra;
  EmptyBuffer(extra);
  status = StartHandshake(&extra);
  if (status != SEC_E_OK) {
    Say(ToLast, "Error performing handshake %d", status);
    return status;
  }
  std::unique_ptr<char[]> extraBytes(static_cast<char*>(extra.pvBuffer));
  handshakeDone = 1;

  status = secTable.QueryContextAttributesA(&ctxHandle, SECPKG_ATTR_STREAM_SIZES, &streamSizes);
  if (status != SEC_E_OK) {
    Say(ToLast, "Error 0x%x reading SECPKG_ATTR_STREAM_SIZES", status);
    return status;
  }
  int64_t size = int64_t{streamSizes.cbHeader} + streamSizes.cbTrailer + streamSizes.cbMaximumMessage + recordSlack;
  char* buffer = size < 0x10000000 ? new (std::nothrow) char[static_cast<size_t>(size) + 1] : nullptr;
  if (buffer == nullptr) {
    Say(ToLast, "**** Out of memory (2)");
    return -1;
  }
  delete[] ioBuffer;
  ioBuffer = buffer;
  ioSize = static_cast<int32_t>(size);
  ioPending = 0;
  if (HasBytes(extra)) {
    if (!GrowIoBuffer(static_cast<int32_t>(extra.cbBuffer))) {
      Say(ToLast, "**** Out of memory (2)");
      return -1;
    }
    TakePending(extraBytes.get(), static_cast<int32_t>(extra.cbBuffer));
  }

  PCCERT_CONTEXT serverCertificate = nullptr;
  status = secTable.QueryContextAttributesA(&ctxHandle, SECPKG_ATTR_REMOTE_CERT_CONTEXT, &serverCertificate);
  if (status != SEC_E_OK || serverCertificate == nullptr) {
    if (status == SEC_E_OK) status = internalError;
    Say(ToLast, "Error 0x%x querying remote certificate", status);
    // Without a certificate to judge, the server is not trusted with any data.
    ShutDown();
    return status;
  }
  ShowCertChain(serverCertificate);
  DWORD verdict = VerifyServerCert(serverCertificate, targetHost);
  certFreeCertificateContext(serverCertificate);
  if (verdict != 0) {
    ShutDown();
    Say(ToLast, "Error authenticating server credentials!");
    return static_cast<SECURITY_STATUS>(verdict);
  }
  ShowConnectionInfo();
  return SEC_E_OK;
}

SECURITY_STATUS YSsl::SendToken(SecBuffer& token, const char* failureFormat) {
  if (!HasBytes(token)) return SEC_E_OK;
  int result = transport->WriteString(static_cast<const char*>(token.pvBuffer), static_cast<int>(token.cbBuffer));
  int count = static_cast<int>(token.cbBuffer);
  secTable.FreeContextBuffer(token.pvBuffer);
  token.pvBuffer = nullptr;
  if (result != 0) {
    Say(ToLast, failureFormat, result);
    return internalError;
  }
  Say(ToBoth, "SSL %d bytes of handshake data sent", count);
  return SEC_E_OK;
}

SECURITY_STATUS YSsl::StartHandshake(SecBuffer* extra) {
  EmptyBuffer(*extra);
  SecBuffer token = {0, SECBUFFER_TOKEN, nullptr};
  SecBufferDesc output = {SECBUFFER_VERSION, 1, &token};
  ULONG attributes = 0;
  TimeStamp expiry;
  SECURITY_STATUS status = secTable.InitializeSecurityContextA(
      &credHandle, nullptr, targetHost, contextRequest, 0, SECURITY_NATIVE_DREP, nullptr, 0, &ctxHandle,
      &output, &attributes, &expiry);
  if (status != SEC_I_CONTINUE_NEEDED) {
    Say(ToLast, "InitializeSecurityContext(1) Error %d", status);
    if (token.pvBuffer != nullptr) secTable.FreeContextBuffer(token.pvBuffer);
    return status;
  }
  if (SendToken(token, "Error %d sending data to server (1)") != SEC_E_OK) return internalError;
  return HandshakeLoop(1, extra);
}

SECURITY_STATUS YSsl::HandshakeLoop(int readFirst, SecBuffer* extra) {
  EmptyBuffer(*extra);
  std::unique_ptr<char[]> input(new (std::nothrow) char[handshakeInputSize]);
  if (!input) {
    Say(ToLast, "**** Out of memory (1)");
    return internalError;
  }
  int32_t count = 0;
  if (readFirst == 0 && ioBuffer != nullptr && ioPending > 0) {
    // Records that came behind a post-handshake message belong to the handshake first.
    if (ioPending > handshakeInputSize) {
      Say(ToLast, "**** Out of memory (1)");
      return internalError;
    }
    std::memcpy(input.get(), ioBuffer, static_cast<size_t>(ioPending));
    count = ioPending;
    ioPending = 0;
  }
  SECURITY_STATUS status = SEC_I_CONTINUE_NEEDED;
  while (status == SEC_I_CONTINUE_NEEDED || status == SEC_E_INCOMPLETE_MESSAGE ||
         status == SEC_I_INCOMPLETE_CREDENTIALS) {
    if (count == 0 || status == SEC_E_INCOMPLETE_MESSAGE) {
      if (readFirst != 0) {
        int length = 0;
        int error = 0;
        char* block = transport->Read(&length, &error, 0);
        if (error != 0) {
          Say(ToLast, "Error %d reading data from server", error);
          status = internalError;
          break;
        }
        if (length <= 0 || block == nullptr) {
          transport->Free(block);
          Say(ToLast, "Server unexpectedly disconnected");
          status = internalError;
          break;
        }
        if (length > handshakeInputSize - count) {
          transport->Free(block);
          // A peer that never completes a message may not grow this buffer without bound.
          Say(ToLast, "**** Out of memory (1)");
          status = internalError;
          break;
        }
        Say(ToBoth, "SSL %d bytes of handshake data received", length);
        std::memcpy(input.get() + count, block, static_cast<size_t>(length));
        transport->Free(block);
        count += length;
      } else {
        readFirst = 1;
      }
    }

    SecBuffer inBuffers[2] = {{static_cast<ULONG>(count), SECBUFFER_TOKEN, input.get()},
                              {0, SECBUFFER_EMPTY, nullptr}};
    SecBufferDesc inDesc = {SECBUFFER_VERSION, 2, inBuffers};
    SecBuffer token = {0, SECBUFFER_TOKEN, nullptr};
    SecBufferDesc outDesc = {SECBUFFER_VERSION, 1, &token};
    ULONG attributes = 0;
    TimeStamp expiry;
    status = secTable.InitializeSecurityContextA(&credHandle, &ctxHandle, nullptr, contextRequest, 0,
                                                 SECURITY_NATIVE_DREP, &inDesc, 0, nullptr, &outDesc,
                                                 &attributes, &expiry);
    bool mayAnswer = status == SEC_E_OK || status == SEC_I_CONTINUE_NEEDED ||
                     (status < 0 && (attributes & ISC_RET_EXTENDED_ERROR) != 0);
    if (mayAnswer && HasBytes(token)) {
      if (SendToken(token, "Error %d sending data to server (2)") != SEC_E_OK) return internalError;
    } else if (token.pvBuffer != nullptr) {
      secTable.FreeContextBuffer(token.pvBuffer);
    }
    // Only as many unread bytes as were offered can be left over.
    int32_t extraCount = inBuffers[1].BufferType == SECBUFFER_EXTRA
                             ? static_cast<int32_t>(inBuffers[1].cbBuffer < static_cast<ULONG>(count)
                                                        ? inBuffers[1].cbBuffer
                                                        : static_cast<ULONG>(count))
                             : -1;

    if (status == SEC_E_INCOMPLETE_MESSAGE) continue;
    if (status == SEC_E_OK) {
      Notify("SSL Handshake was successful");
      if (extraCount > 0) {
        char* block = new (std::nothrow) char[static_cast<size_t>(extraCount)];
        if (block == nullptr) {
          Say(ToLast, "**** Out of memory (2)");
          return internalError;
        }
        std::memcpy(block, input.get() + count - extraCount, static_cast<size_t>(extraCount));
        extra->cbBuffer = static_cast<ULONG>(extraCount);
        extra->BufferType = SECBUFFER_TOKEN;
        extra->pvBuffer = block;
        Say(ToBoth, "SSL %d bytes of app data was bundled with handshake data", extraCount);
      }
      break;
    }
    if (status < 0) {
      Say(ToLast, "InitializeSecurityContext(2) Error 0x%x", status);
      break;
    }
    if (status == SEC_I_INCOMPLETE_CREDENTIALS) {
      // The server asked for a certificate the credentials lack: go on without one.
      readFirst = 0;
      status = SEC_I_CONTINUE_NEEDED;
      continue;
    }
    if (extraCount > 0) {
      std::memmove(input.get(), input.get() + count - extraCount, static_cast<size_t>(extraCount));
      count = extraCount;
    } else {
      count = 0;
    }
  }
  return status;
}

void YSsl::ShowName(PCCERT_CONTEXT certificate, bool subject, const char* label) {
  char name[1000];
  name[0] = '\0';
  PCERT_NAME_BLOB blob = subject ? &certificate->pCertInfo->Subject : &certificate->pCertInfo->Issuer;
  DWORD written = certNameToStrA(certificate->dwCertEncodingType, blob,
                                 CERT_X500_NAME_STR | CERT_NAME_STR_NO_PLUS_FLAG, name, sizeof name);
  if (written == 0) {
    name[0] = '\0';
    Say(ToSink, subject ? "SSL Error 0x%x building subject name" : "SSL Error 0x%x building issuer name",
        win::GetLastError());
  }
  name[sizeof name - 1] = '\0';
  Say(ToSink, label, name);
}

void YSsl::ShowCertChain(PCCERT_CONTEXT certificate) {
  if (certificate == nullptr || !CryptLoaded()) return;
  ShowName(certificate, true, "SSL Server subject: %s");
  ShowName(certificate, false, "SSL Server issuer: %s");
  PCCERT_CONTEXT current = certificate;
  // A store that names a certificate its own issuer must not keep the walk going.
  for (int step = 0; step < chainWalkLimit; ++step) {
    DWORD flags = 0;
    PCCERT_CONTEXT issuer =
        certGetIssuerCertificateFromStore(certificate->hCertStore, current, nullptr, &flags);
    if (issuer == nullptr) break;
    ShowName(issuer, true, "SSL CA subject: %s");
    ShowName(issuer, false, "SSL CA issuer: %s");
    if (current != certificate) certFreeCertificateContext(current);
    current = issuer;
  }
  if (current != certificate) certFreeCertificateContext(current);
}

DWORD YSsl::VerifyServerCert(PCCERT_CONTEXT certificate, const char* host) {
  if (certificate == nullptr || !CryptLoaded()) return static_cast<DWORD>(internalError);
  if (host == nullptr || host[0] == '\0') return nameMismatch;
  WCHAR wideHost[sizeof targetHost];
  if (win::MultiByteToWideChar(CP_ACP, 0, host, -1, wideHost, static_cast<int>(sizeof targetHost)) == 0) {
    return nameMismatch;
  }

  char serverAuth[] = szOID_PKIX_KP_SERVER_AUTH;
  LPSTR usages[] = {serverAuth};
  CERT_CHAIN_PARA chainPara;
  std::memset(&chainPara, 0, sizeof chainPara);
  chainPara.cbSize = sizeof chainPara;
  chainPara.RequestedUsage.dwType = USAGE_MATCH_TYPE_AND;
  chainPara.RequestedUsage.Usage.cUsageIdentifier = 1;
  chainPara.RequestedUsage.Usage.rgpszUsageIdentifier = usages;
  PCCERT_CHAIN_CONTEXT chain = nullptr;
  if (!certGetCertificateChain(nullptr, certificate, nullptr, certificate->hCertStore, &chainPara, 0, nullptr,
                               &chain) ||
      chain == nullptr) {
    DWORD error = win::GetLastError();
    return error != 0 ? error : static_cast<DWORD>(internalError);
  }

  // The chain's own verdict counts too: a policy check may let a chain that ends short of a root pass.
  DWORD chainError = ChainError(chain->TrustStatus.dwErrorStatus);
  if (chainError != 0) {
    certFreeCertificateChain(chain);
    return chainError;
  }

  HTTPSPolicyCallbackData https;
  std::memset(&https, 0, sizeof https);
  https.cbStruct = sizeof https;
  https.dwAuthType = AUTHTYPE_SERVER;
  https.fdwChecks = 0;
  https.pwszServerName = wideHost;
  CERT_CHAIN_POLICY_PARA policyPara;
  std::memset(&policyPara, 0, sizeof policyPara);
  policyPara.cbSize = sizeof policyPara;
  policyPara.pvExtraPolicyPara = &https;
  CERT_CHAIN_POLICY_STATUS policyStatus;
  std::memset(&policyStatus, 0, sizeof policyStatus);
  policyStatus.cbSize = sizeof policyStatus;
  BOOL checked = certVerifyCertificateChainPolicy(CERT_CHAIN_POLICY_SSL, chain, &policyPara, &policyStatus);
  DWORD error = checked ? policyStatus.dwError : win::GetLastError();
  certFreeCertificateChain(chain);
  if (!checked && error == 0) error = static_cast<DWORD>(internalError);
  return error;
}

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
  report.AppendNamed(ProtocolLine(info.dwProtocol), "Protocol: 0x%x\r\n", info.dwProtocol);
  report.AppendNamed(CipherLine(info.aiCipher), "Cipher: 0x%x\r\n", info.aiCipher);
  report.Append("Cipher strength: %d\r\n", static_cast<int>(info.dwCipherStrength));
  report.AppendNamed(HashLine(info.aiHash), "Hash: 0x%x\r\n", info.aiHash);
  report.Append("Hash strength: %d\r\n", static_cast<int>(info.dwHashStrength));
  report.AppendNamed(KeyExchangeLine(info.aiExch), "Key exchange: 0x%x\r\n", info.aiExch);
  report.Append("Key exchange strength: %d", static_cast<int>(info.dwExchStrength));
  Notify(report.Text());
}

SECURITY_STATUS YSsl::Send(const char* data, int32_t length) {
  if (handshakeDone == 0) {
    SECURITY_STATUS status = Handshake();
    if (status != SEC_E_OK) return status;
  }
  if (ioBuffer == nullptr || !SecurityLoaded()) return internalError;
  int32_t maximum = static_cast<int32_t>(streamSizes.cbMaximumMessage);
  if (maximum <= 0) return internalError;
  // A block beyond one record's room goes out as several records rather than overrunning ioBuffer.
  do {
    int32_t piece = length < maximum ? length : maximum;
    char* header = ioBuffer;
    char* body = ioBuffer + streamSizes.cbHeader;
    if (piece > 0) std::memcpy(body, data, static_cast<size_t>(piece));
    SecBuffer buffers[4] = {{streamSizes.cbHeader, SECBUFFER_STREAM_HEADER, header},
                            {static_cast<ULONG>(piece), SECBUFFER_DATA, body},
                            {streamSizes.cbTrailer, SECBUFFER_STREAM_TRAILER, body + piece},
                            {0, SECBUFFER_EMPTY, nullptr}};
    SecBufferDesc desc = {SECBUFFER_VERSION, 4, buffers};
    Say(ToBoth, "SSL started EncryptMessage %d bytes", piece);
    SECURITY_STATUS status = secTable.EncryptMessage(&ctxHandle, 0, &desc, 0);
    if (status < 0) {
      Say(ToLast, "EncryptMessage Error 0x%x", status);
      return status;
    }
    int64_t total = int64_t{buffers[0].cbBuffer} + buffers[1].cbBuffer + buffers[2].cbBuffer;
    if (total > ioSize) return internalError;
    Say(ToBoth, "SSL ended EncryptMessage %d bytes", static_cast<int>(total));
    int result = transport->WriteString(ioBuffer, static_cast<int>(total));
    if (result != 0) {
      Say(ToBoth, "Error %d sending data to server (3)", result);
      return internalError;
    }
    data += piece;
    length -= piece;
  } while (length > 0);
  return SEC_E_OK;
}

bool YSsl::GrowIoBuffer(int32_t incoming) {
  if (ioBuffer != nullptr && int64_t{ioSize} >= int64_t{ioPending} + incoming + 1) return true;
  int64_t size = int64_t{ioSize} + incoming + growthSlack;
  if (size > 0x40000000) return false;
  char* grown = new (std::nothrow) char[static_cast<size_t>(size) + 1];
  if (grown == nullptr) return false;
  if (ioPending > 0) std::memcpy(grown, ioBuffer, static_cast<size_t>(ioPending));
  delete[] ioBuffer;
  ioBuffer = grown;
  ioSize = static_cast<int32_t>(size);
  return true;
}

void YSsl::TakePending(const char* bytes, int32_t count) {
  std::memmove(ioBuffer, bytes, static_cast<size_t>(count));
  ioPending = count;
}

char* YSsl::Read(int* outLength, int* outError, int) {
  *outLength = 0;
  *outError = 0;
  int32_t left = lineBuffer.GetLength() - linePos;
  if (left > 0) {
    char* block = new (std::nothrow) char[static_cast<size_t>(left) + 1];
    if (block == nullptr) {
      *outError = -4;
      return nullptr;
    }
    std::memcpy(block, lineBuffer.GetBuffer() + linePos, static_cast<size_t>(left));
    block[left] = '\0';
    *outLength = left;
    lineBuffer.Clear();
    linePos = 0;
    return block;
  }
  return ReadRecord(outLength, outError);
}

char* YSsl::ReadRecord(int* outLength, int* outError) {
  *outLength = 0;
  *outError = 0;
  if (ioBuffer == nullptr || !SecurityLoaded()) {
    *outError = internalError;
    return nullptr;
  }
  SECURITY_STATUS status = SEC_E_OK;
  while (true) {
    if (ioPending == 0 || status == SEC_E_INCOMPLETE_MESSAGE) {
      int length = 0;
      int error = 0;
      char* block = transport->Read(&length, &error, 0);
      if (error != 0) {
        transport->Free(block);
        Say(ToLast, "Error %d reading data from server", error);
        *outError = error == -3 ? 0 : internalError;
        return nullptr;
      }
      if (length <= 0 || block == nullptr) {
        transport->Free(block);
        if (ioPending != 0) {
          Say(ToLast, "Server unexpectedly disconnected");
          *outError = internalError;
        }
        return nullptr;
      }
      Say(ToBoth, "SSL %d bytes of read data received", length);
      if (!GrowIoBuffer(length)) {
        transport->Free(block);
        Say(ToBoth, "Out of memory in handshake");
        *outError = -1;
        return nullptr;
      }
      std::memcpy(ioBuffer + ioPending, block, static_cast<size_t>(length));
      transport->Free(block);
      ioPending += length;
    }

    SecBuffer buffers[4] = {{static_cast<ULONG>(ioPending), SECBUFFER_DATA, ioBuffer},
                            {0, SECBUFFER_EMPTY, nullptr},
                            {0, SECBUFFER_EMPTY, nullptr},
                            {0, SECBUFFER_EMPTY, nullptr}};
    SecBufferDesc desc = {SECBUFFER_VERSION, 4, buffers};
    status = secTable.DecryptMessage(&ctxHandle, &desc, 0, nullptr);
    if (status == SEC_E_INCOMPLETE_MESSAGE) continue;
    if (status == SEC_I_CONTEXT_EXPIRED) {
      *outError = SEC_I_CONTEXT_EXPIRED;
      return nullptr;
    }
    SecBuffer* data = FindBuffer(buffers, SECBUFFER_DATA);
    SecBuffer* extra = FindBuffer(buffers, SECBUFFER_EXTRA);
    // The provider decrypts in place: what it hands back must lie within the bytes it was given.
    bool dataInside = data == nullptr || data->cbBuffer == 0 ||
                      (static_cast<char*>(data->pvBuffer) >= ioBuffer &&
                       data->cbBuffer <= static_cast<ULONG>(ioPending) &&
                       static_cast<char*>(data->pvBuffer) + data->cbBuffer <= ioBuffer + ioPending);
    bool extraInside = extra == nullptr || extra->cbBuffer <= static_cast<ULONG>(ioPending);
    if ((status == SEC_E_OK || status == SEC_I_RENEGOTIATE) && (!dataInside || !extraInside)) {
      status = internalError;
    }
    if (status != SEC_E_OK && status != SEC_I_RENEGOTIATE) {
      Say(ToLast, "DecryptMessage Error 0x%x", status);
      *outError = status;
      return nullptr;
    }

    std::unique_ptr<char[]> plain;
    int32_t plainCount = data != nullptr ? static_cast<int32_t>(data->cbBuffer) : 0;
    if (plainCount > 0) {
      plain.reset(new (std::nothrow) char[static_cast<size_t>(plainCount) + 1]);
      if (!plain) {
        *outError = -4;
        return nullptr;
      }
      std::memcpy(plain.get(), data->pvBuffer, static_cast<size_t>(plainCount));
      plain[plainCount] = '\0';
    }
    int32_t before = ioPending;
    if (extra != nullptr && extra->cbBuffer > 0) {
      int32_t extraCount = static_cast<int32_t>(extra->cbBuffer);
      TakePending(ioBuffer + ioPending - extraCount, extraCount);
    } else {
      ioPending = 0;
    }

    if (status == SEC_I_RENEGOTIATE) {
      SecBuffer more;
      SECURITY_STATUS handshake = HandshakeLoop(0, &more);
      std::unique_ptr<char[]> moreBytes(static_cast<char*>(more.pvBuffer));
      if (handshake != SEC_E_OK) {
        *outLength = 0;
        *outError = -9;
        return nullptr;
      }
      if (HasBytes(more)) {
        if (!GrowIoBuffer(static_cast<int32_t>(more.cbBuffer))) {
          Say(ToBoth, "Out of memory in handshake");
          *outError = -1;
          return nullptr;
        }
        TakePending(moreBytes.get(), static_cast<int32_t>(more.cbBuffer));
      }
      status = SEC_E_OK;
    } else if (plainCount == 0 && ioPending == before) {
      // A record that consumed nothing and gave nothing would be decrypted again for ever.
      Say(ToLast, "DecryptMessage Error 0x%x", internalError);
      *outError = internalError;
      return nullptr;
    }
    if (plain) {
      *outLength = plainCount;
      return plain.release();
    }
  }
}

int YSsl::ReadString(char* line, int size) {
  if (size > 0) line[0] = '\0';
  if (connected == 0) return -1;
  auto copyLine = [line, size](const char* text) {
    if (size <= 0) return;
    size_t length = std::strlen(text);
    size_t room = static_cast<size_t>(size) - 1;
    if (length > room) length = room;
    std::memcpy(line, text, length);
    line[length] = '\0';
  };
  if (lineBuffer.GetLength() > linePos) {
    if (const char* text = NextLine(lineBuffer, &linePos)) {
      copyLine(text);
      return 0;
    }
  }
  if (linePos > consumedLineLimit) {
    lineBuffer.Compact(linePos);
    linePos = 0;
  }
  std::unique_ptr<char[]> partial;
  int32_t partialCount = lineBuffer.GetLength() - linePos;
  if (partialCount > 0) {
    partial.reset(new (std::nothrow) char[static_cast<size_t>(partialCount)]);
    if (!partial) return -4;
    std::memcpy(partial.get(), lineBuffer.GetBuffer() + linePos, static_cast<size_t>(partialCount));
    lineBuffer.Clear();
    linePos = 0;
  }
  while (true) {
    int length = 0;
    int error = 0;
    // Straight from the records: the bytes gathered here are not handed out again as leftovers.
    std::unique_ptr<char[]> block(ReadRecord(&length, &error));
    if (!block) return -3;
    if (partial) {
      lineBuffer.Add(partial.get(), partialCount);
      partial.reset();
    }
    lineBuffer.Add(block.get(), length);
    if (const char* text = NextLine(lineBuffer, &linePos)) {
      copyLine(text);
      return 0;
    }
  }
}

SECURITY_STATUS YSsl::SendCloseNotify() {
  if (!SecurityLoaded()) return providerMissing;
  DWORD shutdownCode = SCHANNEL_SHUTDOWN;
  SecBuffer control = {sizeof shutdownCode, SECBUFFER_TOKEN, &shutdownCode};
  SecBufferDesc controlDesc = {SECBUFFER_VERSION, 1, &control};
  SECURITY_STATUS status = secTable.ApplyControlToken(&ctxHandle, &controlDesc);
  if (status < 0) {
    Say(ToBoth, "SSL ApplyControlToken Error 0x%x", status);
    DeleteContext();
    return status;
  }
  SecBuffer token = {0, SECBUFFER_TOKEN, nullptr};
  SecBufferDesc outDesc = {SECBUFFER_VERSION, 1, &token};
  ULONG attributes = 0;
  TimeStamp expiry;
  status = secTable.InitializeSecurityContextA(&credHandle, &ctxHandle, nullptr, contextRequest, 0,
                                               SECURITY_NATIVE_DREP, nullptr, 0, &ctxHandle, &outDesc,
                                               &attributes, &expiry);
  if (status < 0) {
    Say(ToBoth, "SSL InitializeSecurityContext Error 0x%x", status);
    if (token.pvBuffer != nullptr) secTable.FreeContextBuffer(token.pvBuffer);
    DeleteContext();
    return status;
  }
  if (HasBytes(token)) {
    int count = static_cast<int>(token.cbBuffer);
    int result = transport->WriteString(static_cast<const char*>(token.pvBuffer), count);
    secTable.FreeContextBuffer(token.pvBuffer);
    if (result != 0) {
      Say(ToBoth, "SSL Error %d sending close notify", result);
      DeleteContext();
      return result;
    }
    Notify("SSL Sending Close Notify");
    Say(ToBoth, "SSL %d bytes of handshake data sent", count);
  } else if (token.pvBuffer != nullptr) {
    secTable.FreeContextBuffer(token.pvBuffer);
  }
  DeleteContext();
  return status;
}

void YSsl::DeleteContext() {
  if (IsValidHandle(ctxHandle) && secTable.DeleteSecurityContext != nullptr) {
    secTable.DeleteSecurityContext(&ctxHandle);
  }
  InvalidateHandle(ctxHandle);
}

void YSsl::Disconnect() {
  if (connected == 0) return;
  ShutDown();
}

void YSsl::ReleaseProviderState() {
  // A context left by a handshake that never completed is released too.
  DeleteContext();
  if (credsAcquired != 0 && secTable.FreeCredentialsHandle != nullptr) {
    secTable.FreeCredentialsHandle(&credHandle);
  }
  InvalidateHandle(credHandle);
  credsAcquired = 0;
  if (certStore != nullptr && certCloseStore != nullptr) {
    certCloseStore(certStore, 0);
  }
  certStore = nullptr;
}

void YSsl::ShutDown() {
  if (handshakeDone != 0 && SendCloseNotify() != SEC_E_OK) {
    Say(ToLast, "Error disconnecting from server");
  }
  ReleaseProviderState();
  if (transport != nullptr) transport->Close();
  connected = 0;
  handshakeDone = 0;
  credsAcquired = 0;
  linePos = 0;
}
