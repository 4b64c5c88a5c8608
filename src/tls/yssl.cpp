/*
 * Loads the platform's TLS provider and certificate functions at run time, acquires client
 * credentials from them, and releases it all again. LoadSecurity fills a table and a set of
 * function pointers; CreateCredentials refuses to go on until both are complete, then tries the
 * newer credential layout before the older one. ShutDown sends close notify while context and
 * transport still stand, then releases context, credentials and store, and last closes the
 * transport. The libraries must outlive those steps, because the release calls go through pointers
 * into them. Released handles are set to all ones, so a repeated release finds nothing to do.
 */
#include "tls/yssl.h"

#include "tls/sspi_support.h"
#include "tarvel/ysocket.h"

#include <cstdarg>
#include <cstdio>
#include <cstring>

using namespace sspi;

namespace {

// WINAPI has to match the exported function, or a 32-bit call would leave the stack unbalanced.
typedef PSecurityFunctionTableA(WINAPI* InitSecurityInterfaceAFn)(void);

// AcquireOlder strips this bit from protocols: a request of 0x2800 becomes 0x0800, TLS 1.2 alone.
constexpr DWORD tls13Client = 0x00002000u;

}  // namespace

// Leaves the object in a state the destructor can handle even if nothing is ever loaded or
// connected: null libraries, no store, zero flags and invalid handles. The transport pointer
// starts null and has to be set before Connect uses it.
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
  // Null entries make SecurityLoaded answer false until LoadSecurity has copied the provider's
  // table.
  std::memset(&secTable, 0, sizeof secTable);
  proxyHost[0] = '\0';
  targetHost[0] = '\0';
  proxyAuth[0] = '\0';
  certSubject[0] = '\0';
  lastMessage[0] = '\0';
  std::memset(&schannelCred, 0, sizeof schannelCred);
  std::memset(&streamSizes, 0, sizeof streamSizes);
  // IsValidHandle takes all ones as "no handle", so a zeroed handle would count as live and be
  // passed to the provider.
  InvalidateHandle(credHandle);
  InvalidateHandle(ctxHandle);
}

// ioBuffer may go first because sending close notify does not touch it. FreeSecurity has to come
// last, since Disconnect and ReleaseProviderState still call into the libraries.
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

// A null name, or one of 64 characters or more, sets proxyOverlong and leaves the field as it was.
// useProxy is set even then, so Connect refuses the job instead of quietly going to the server
// directly. Neither setter clears the flag.
void YSsl::SetProxy(const char* host, int32_t port, int32_t seconds) {
  if (host == nullptr || std::strlen(host) >= sizeof proxyHost) proxyOverlong = true;
  CopyIfFits(proxyHost, host);
  proxyPort = port;
  connectTimeout = seconds;
  useProxy = 1;
}

// Null leaves the stored credentials alone and is not an error, unlike a null proxy name; 127
// characters is the longest that fits.
void YSsl::SetProxyAuth(const char* credentials) {
  if (credentials != nullptr && std::strlen(credentials) >= sizeof proxyAuth) proxyOverlong = true;
  CopyIfFits(proxyAuth, credentials);
}

void YSsl::Notify(const char* text) {
  if (notifyProc != nullptr) notifyProc(notifyUser, text);
}

// The text is formatted once and cut to 4095 characters, then handed to the chosen channels. A
// 600-character message reaches the sink whole, while lastMessage keeps its first 511. The
// arguments must match the format's conversions, as with printf.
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

// One missing entry makes the whole table count as not loaded, so a caller that passes this test
// can use these entries without testing them one by one.
bool YSsl::SecurityLoaded() const {
  return secTable.AcquireCredentialsHandleA != nullptr && secTable.InitializeSecurityContextA != nullptr &&
         secTable.QueryContextAttributesA != nullptr && secTable.FreeContextBuffer != nullptr &&
         secTable.DeleteSecurityContext != nullptr && secTable.FreeCredentialsHandle != nullptr &&
         secTable.ApplyControlToken != nullptr && secTable.EncryptMessage != nullptr &&
         secTable.DecryptMessage != nullptr;
}

// LoadSecurity stops at the first function it cannot find, which leaves that field null and makes
// this false.
bool YSsl::CryptLoaded() const {
  return certCloseStore != nullptr && certFreeCertificateContext != nullptr &&
         certFindCertificateInStore != nullptr && certOpenSystemStoreA != nullptr &&
         certGetIssuerCertificateFromStore != nullptr && certNameToStrA != nullptr &&
         certGetCertificateChain != nullptr && certVerifyCertificateChainPolicy != nullptr &&
         certFreeCertificateChain != nullptr;
}

// A result of 0 does not by itself mean failure, because a call that finds the provider library
// already loaded returns 0 too. Whether the functions are usable is told by SecurityLoaded and
// CryptLoaded.
int YSsl::LoadSecurity() {
  if (secLibrary != nullptr) return 0;
  OSVERSIONINFOA version;
  std::memset(&version, 0, sizeof version);
  // GetVersionExA fails unless the structure's size is filled in beforehand.
  version.dwOSVersionInfoSize = sizeof version;
  if (!win::GetVersionExA(&version)) return 0;
  const char* libraryName = nullptr;
  if (version.dwPlatformId == VER_PLATFORM_WIN32_NT) {
    // NT 4 keeps the security interface in Security.dll; later NT systems have it in Secur32.dll.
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
  // The chain stops at the first name that is not found, so one failed load yields one message.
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
  // The field's own type decides the cast, so its declaration must match the function of that
  // name.
  field = EntryPoint<Function>(cryptLibrary, name);
  if (field == nullptr) {
    Say(ToSink, "SSL Error 0x%x reading %s entry point.", win::GetLastError(), name);
    return false;
  }
  return true;
}

// Nothing obtained from the provider or the certificate store may be released after this, since
// the code that releases it is unloaded here.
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

// A null subject asks for credentials without a client certificate. On success credsAcquired is
// set, and ReleaseProviderState then frees credHandle, so that is the handle to pass. The
// certificate found here is freed on success and failure alike.
SECURITY_STATUS YSsl::CreateCredentials(const char* subject, CredHandle* credentials) {
  if (!SecurityLoaded() || !CryptLoaded()) {
    // A provider that failed to load leaves no table to call: every later step fails here.
    return providerMissing;
  }
  if (certStore == nullptr) {
    // "MY" is the user's personal store. It stays open for later calls until ReleaseProviderState
    // closes it.
    certStore = certOpenSystemStoreA(0, "MY");
    if (certStore == nullptr) {
      Say(ToBoth, "CertOpenSystemStore Error 0x%x", win::GetLastError());
      return noCredentials;
    }
  }
  PCCERT_CONTEXT certificate = nullptr;
  if (subject != nullptr) {
    // The search matches any certificate whose subject contains the text and takes the first one.
    certificate = certFindCertificateInStore(certStore, X509_ASN_ENCODING | PKCS_7_ASN_ENCODING, 0,
                                             CERT_FIND_SUBJECT_STR_A, subject, nullptr);
    if (certificate == nullptr) {
      Say(ToBoth, "CertFindCertificateInStore %s 0x%x", subject, win::GetLastError());
      return noCredentials;
    }
    Say(ToBoth, "SSL Client Certificate: %s", subject);
  }

  SECURITY_STATUS status = AcquireAgile(certificate, credentials);
  // Any failure of the newer layout leads here, so the status reported below is that of the second
  // attempt.
  if (status != SEC_E_OK) status = AcquireOlder(certificate, credentials);
  if (status != SEC_E_OK) {
    Say(ToBoth, "SSL AcquireCredentialsHandle Error 0x%x", status);
    if (certificate != nullptr) certFreeCertificateContext(certificate);
    return status;
  }
  credsAcquired = 1;
  if (certificate != nullptr) certFreeCertificateContext(certificate);
  return SEC_E_OK;
}

// With a client certificate the provider judges the server too, inside the handshake, so that a
// server that fails never gets the certificate and the handshake ends with a fatal alert; the
// server is judged again once the handshake is over, as always.
DWORD YSsl::ValidationFlags(PCCERT_CONTEXT certificate) {
  // SCH_CRED_NO_DEFAULT_CREDS is set either way, which keeps the provider from choosing a client
  // certificate on its own.
  return certificate != nullptr ? SCH_CRED_NO_DEFAULT_CREDS : SCH_CRED_NO_DEFAULT_CREDS | SCH_CRED_MANUAL_CRED_VALIDATION;
}

// The crypto-agile layout, the only one that gives TLS 1.3 on Windows (1809 and later).
SECURITY_STATUS YSsl::AcquireAgile(PCCERT_CONTEXT& certificate, CredHandle* credentials) {
  TLS_PARAMETERS parameters;
  std::memset(&parameters, 0, sizeof parameters);
  // This layout lists what is switched off: for protocols 0x2800 the mask is 0xFFFFD7FF, leaving
  // just those two bits enabled.
  parameters.grbitDisabledProtocols = ~protocols;
  SCH_CREDENTIALS agile;
  std::memset(&agile, 0, sizeof agile);
  agile.dwVersion = SCH_CREDENTIALS_VERSION;
  if (certificate != nullptr) {
    agile.cCreds = 1;
    // The provider wants an array of certificates; the caller's variable serves as an array of one
    // and outlives the call.
    agile.paCred = &certificate;
  }
  agile.dwFlags = ValidationFlags(certificate) | SCH_USE_STRONG_CRYPTO;
  agile.cTlsParameters = 1;
  agile.pTlsParameters = &parameters;
  return AcquireWith(&agile, credentials);
}

// Systems before the crypto-agile layout refuse it; their SCHANNEL_CRED never gives TLS 1.3.
SECURITY_STATUS YSsl::AcquireOlder(PCCERT_CONTEXT& certificate, CredHandle* credentials) {
  // The record is a member and may hold an earlier call's values; the flags below are merged into
  // it with an OR.
  std::memset(&schannelCred, 0, sizeof schannelCred);
  schannelCred.dwVersion = SCHANNEL_CRED_VERSION;
  if (certificate != nullptr) {
    schannelCred.cCreds = 1;
    schannelCred.paCred = &certificate;
  }
  schannelCred.grbitEnabledProtocols = protocols & ~tls13Client;
  // Zero leaves the algorithm list empty, so the provider chooses the key exchange itself.
  if (keyExchange != 0) {
    schannelCred.cSupportedAlgs = 1;
    schannelCred.palgSupportedAlgs = &keyExchange;
  }
  schannelCred.dwFlags |= ValidationFlags(certificate) | SCH_USE_STRONG_CRYPTO;
  SECURITY_STATUS status = AcquireWith(&schannelCred, credentials);
  // The record must not keep pointing at locals once this call is over.
  schannelCred.paCred = nullptr;
  schannelCred.palgSupportedAlgs = nullptr;
  return status;
}

// Takes either credential layout as a plain pointer; the provider tells them apart by the version
// number that both begin with.
SECURITY_STATUS YSsl::AcquireWith(void* authData, CredHandle* credentials) {
  // A writable array, because the ANSI entry point takes a non-const string.
  char package[] = "Microsoft Unified Security Protocol Provider";
  TimeStamp expiry;
  return secTable.AcquireCredentialsHandleA(nullptr, package, SECPKG_CRED_OUTBOUND, nullptr, authData, nullptr,
                                            nullptr, credentials, &expiry);
}

// Can be called repeatedly: SendCloseNotify deletes the context and ReleaseProviderState then
// comes here again, finding the handle invalid.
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

// The context goes before the credentials it was made from. Nothing here depends on connected, so
// the destructor can also clean up after a handshake that failed.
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

// Close notify needs a finished handshake, a live context and an open transport, so it goes first.
// Its failure is only noted in lastMessage and does not stop the release.
void YSsl::ShutDown() {
  if (handshakeDone != 0 && SendCloseNotify() != SEC_E_OK) {
    Say(ToLast, "Error disconnecting from server");
  }
  ReleaseProviderState();
  if (transport != nullptr) transport->Close();
  // With connected cleared, a second Disconnect returns at once.
  connected = 0;
  handshakeDone = 0;
  credsAcquired = 0;
  linePos = 0;
}
