// YSsl: one TLS client connection carried over a YSocket, driven through the platform's
// security provider (loaded by name at run time) and its certificate store functions.
#pragma once

#include "platform/win.h"
#include "tarvel/result.h"
#include "tarvel/ycstr.h"

#include <cstdint>
#include <memory>
#include <vector>

class YSocket;

// YSsl::Read's end when the server closed the connection without close notify: whatever came
// may have been cut short by anyone on the path, so it is never the orderly end of the data.
constexpr int kTlsTruncated = TARVEL_TLS_TRUNCATED;

// The longest line YSsl::ReadString gathers while its end has not come, and the read's result
// once a line grows past it (YSocket::ReadString's, so that a job fails alike over either): a
// peer that never ends a line must not hold the job.
constexpr int32_t kLineCap = 8192;
constexpr int kLineTooLong = -TARVEL_LINE_TOO_LONG;

// The message sink: the owner's value first, then the text.
typedef void (*NotifyProc)(uint32_t user, const char* text);

class YSsl {
public:
  YSsl();
  ~YSsl();
  YSsl(const YSsl&) = delete;
  YSsl& operator=(const YSsl&) = delete;

  void SetProxy(const char* host, int32_t port, int32_t seconds);
  void SetProxyAuth(const char* credentials);
  void Notify(const char* text);

  // 1 when this call loaded the provider and every certificate function; 0 otherwise.
  int LoadSecurity();
  void FreeSecurity();
  SECURITY_STATUS CreateCredentials(const char* subject, CredHandle* credentials);

  // 0 when the TCP connection (and the proxy tunnel, when one is set) stands.
  int Connect(const char* host, int32_t port, int32_t seconds);
  SECURITY_STATUS Handshake();
  SECURITY_STATUS StartHandshake(SecBuffer* extra);
  SECURITY_STATUS HandshakeLoop(int readFirst, SecBuffer* extra);
  // 0 when the server's current certificate passes; otherwise the connection is closed.
  SECURITY_STATUS JudgeServer();
  SECURITY_STATUS RefuseOldProtocols();
  void ShowCertChain(PCCERT_CONTEXT certificate);
  // 0 only for a certificate that chains to a trusted root, is within its validity and names host.
  DWORD VerifyServerCert(PCCERT_CONTEXT certificate, const char* host);
  void ShowConnectionInfo();

  // As YSocket::WriteString, ReadString and Read take and return them.
  SECURITY_STATUS Send(const char* data, int32_t length);
  // After a failed Send: the socket's code (a refused record block counts as its 10055) when
  // the record never reached the socket, 0 when the provider's status is all there is to say.
  int SendFailure() const { return sendFailure; }
  char* Read(int* outLength, int* outError, int unused);
  int ReadString(char* line, int size);
  SECURITY_STATUS SendCloseNotify();
  void Disconnect();

  uint32_t notifyUser;
  NotifyProc notifyProc;
  int32_t httpMinor;
  HMODULE secLibrary;
  HMODULE cryptLibrary;
  SecurityFunctionTableA secTable;
  char proxyHost[64];
  int32_t proxyPort;
  char targetHost[128];
  char proxyAuth[128];
  int32_t targetPort;
  int32_t useProxy;
  char certSubject[128];
  DWORD protocols;
  ALG_ID keyExchange;
  HCERTSTORE certStore;
  SCHANNEL_CRED schannelCred;
  CredHandle credHandle;
  CtxtHandle ctxHandle;
  SecPkgContext_StreamSizes streamSizes;
  char* ioBuffer;
  int32_t ioSize;
  int32_t ioPending;
  int32_t connectTimeout;
  YSocket* transport;
  char lastMessage[512];
  int32_t connected;
  int32_t handshakeDone;
  int32_t credsAcquired;
  YCStr lineBuffer;
  int32_t linePos;
  win::CertCloseStoreProc certCloseStore;
  win::CertFreeCertificateContextProc certFreeCertificateContext;
  win::CertFindCertificateInStoreProc certFindCertificateInStore;
  win::CertOpenSystemStoreAProc certOpenSystemStoreA;
  win::CertGetIssuerCertificateFromStoreProc certGetIssuerCertificateFromStore;
  win::CertNameToStrAProc certNameToStrA;
  // The chain engine judges the server certificate, since the credentials ask for manual validation.
  win::CertGetCertificateChainProc certGetCertificateChain;
  win::CertVerifyCertificateChainPolicyProc certVerifyCertificateChainPolicy;
  win::CertFreeCertificateChainProc certFreeCertificateChain;
  // The encoded server certificate that passed; a renegotiation that presents another is judged anew.
  std::vector<BYTE> judgedCertificate;

private:
  // One outgoing record; kept apart from ioBuffer, where received bytes wait.
  std::unique_ptr<char[]> sendRecord;
  int sendFailure = 0;
  // A proxy name or credentials too long for their fields: the tunnel is refused, never tried
  // without them.
  bool proxyOverlong = false;
  enum Channel { ToLast = 1, ToSink = 2, ToBoth = 3 };
  void Say(int channel, const char* format, ...);
  bool SecurityLoaded() const;
  static DWORD ValidationFlags(PCCERT_CONTEXT certificate);
  SECURITY_STATUS AcquireAgile(PCCERT_CONTEXT& certificate, CredHandle* credentials);
  SECURITY_STATUS AcquireOlder(PCCERT_CONTEXT& certificate, CredHandle* credentials);
  SECURITY_STATUS AcquireWith(void* authData, CredHandle* credentials);
  bool CryptLoaded() const;
  template <typename Function>
  bool LookUpCrypt(Function& field, const char* name);
  int ReadProxyReply();
  SECURITY_STATUS SendToken(SecBuffer& token, const char* failureFormat);
  bool GrowIoBuffer(int32_t incoming);
  char* ReadRecord(int* outLength, int* outError);
  int StreamEnd(int socketError);
  void TakePending(const char* bytes, int32_t count);
  void ShowName(PCCERT_CONTEXT certificate, bool subject, const char* label);
  void ShutDown();
  void DeleteContext();
  void ReleaseProviderState();
};

// 0 when the first n characters of a and b agree without regard to case; 1 whenever n >= 1024.
int PrefixCompareNoCase(const char* a, const char* b, int n);
