/*
 * Runs the client side of a TLS handshake through SSPI and decides whether the resulting
 * connection may carry data. Handshake obtains credentials, exchanges tokens through
 * StartHandshake and HandshakeLoop, sizes the record buffer, then checks the protocol and the
 * server's certificate. The methods share the credential and context handles, the transport and
 * the ioBuffer/ioPending pair, so their order matters: stream sizes and certificates can be
 * queried only once a context is established. Bytes read past the end of the handshake are carried
 * over as the first pending application data. A failed protocol or certificate check shuts the
 * connection down before an error is returned.
 */
#include "tls/yssl.h"

#include "tls/sspi_support.h"
#include "tarvel/ysocket.h"

#include <cstring>
#include <memory>
#include <new>
#include <string>
#include <vector>

using namespace sspi;

namespace {

constexpr int32_t handshakeInputSize = 0x10000;
// Headroom added to the largest record when Handshake sizes ioBuffer, so the buffer can hold more
// than one full record's bytes.
constexpr int32_t recordSlack = 8192;
constexpr int chainWalkLimit = 16;
constexpr DWORD nameMismatch = 0x800B010Fu;  // CERT_E_CN_NO_MATCH
constexpr DWORD tlsModernClients = 0x00000800u | 0x00002000u;  // TLS 1.2 and 1.3
constexpr SECURITY_STATUS unsupportedProtocol = static_cast<SECURITY_STATUS>(0x80090302u);  // SEC_E_UNSUPPORTED_FUNCTION

// A fully qualified name's final dot names the same host: certificates and server names go without it.
std::string WithoutFinalDot(const char* host) {
  // "example.com." becomes "example.com". Just one dot is dropped, and a lone "." is kept so that
  // the name does not become empty.
  std::string name = host;
  if (name.size() > 1 && name.back() == '.') name.pop_back();
  return name;
}

// Reduces a chain's trust bits to one error code. Several bits can be set together and the first
// match wins, so a chain that is both expired and untrusted reports 0x800B0109. A result of 0
// means that none of the bits tested here is set, not that the whole status word is zero.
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

}  // namespace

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
  // HandshakeLoop allocates the leftover with new[]. Taking ownership here frees it on every later
  // return; the pointer is null when nothing was left over.
  std::unique_ptr<char[]> extraBytes(static_cast<char*>(extra.pvBuffer));
  handshakeDone = 1;

  status = secTable.QueryContextAttributesA(&ctxHandle, SECPKG_ATTR_STREAM_SIZES, &streamSizes);
  if (status != SEC_E_OK) {
    Say(ToLast, "Error 0x%x reading SECPKG_ATTR_STREAM_SIZES", status);
    return status;
  }
  // The sum is made in 64 bits because the provider's sizes are unsigned 32-bit values that could
  // wrap. With a header of 5, a trailer of 36 and a message of 16384, it gives 24617. The limit
  // below also keeps the result within the int32_t of ioSize.
  int64_t size = int64_t{streamSizes.cbHeader} + streamSizes.cbTrailer + streamSizes.cbMaximumMessage + recordSlack;
  char* buffer = size < 0x10000000 ? new (std::nothrow) char[static_cast<size_t>(size) + 1] : nullptr;
  if (buffer == nullptr) {
    Say(ToLast, "**** Out of memory (2)");
    return -1;
  }
  // The old buffer is released only after the new allocation has succeeded, so a failure above
  // leaves ioBuffer and ioSize consistent.
  delete[] ioBuffer;
  ioBuffer = buffer;
  ioSize = static_cast<int32_t>(size);
  ioPending = 0;
  if (HasBytes(extra)) {
    // The leftover may be as long as the 65536-byte handshake input, more than a buffer sized for
    // one record plus slack, so room is made before the bytes are taken over.
    if (!GrowIoBuffer(static_cast<int32_t>(extra.cbBuffer))) {
      Say(ToLast, "**** Out of memory (2)");
      return -1;
    }
    TakePending(extraBytes.get(), static_cast<int32_t>(extra.cbBuffer));
  }

  status = RefuseOldProtocols();
  if (status != SEC_E_OK) return status;
  status = JudgeServer();
  if (status != SEC_E_OK) return status;
  ShowConnectionInfo();
  return SEC_E_OK;
}

// Whatever the credentials asked for, a provider that ignored it (Wine takes the crypto-agile
// layout but not its disabled protocols) must not carry data over TLS 1.1 or older.
SECURITY_STATUS YSsl::RefuseOldProtocols() {
  SecPkgContext_ConnectionInfo info;
  // The protocol is logged even when the query fails, so it must hold a defined value. Zero also
  // matches neither accepted protocol bit.
  std::memset(&info, 0, sizeof info);
  SECURITY_STATUS status = secTable.QueryContextAttributesA(&ctxHandle, SECPKG_ATTR_CONNECTION_INFO, &info);
  if (status == SEC_E_OK && (info.dwProtocol & tlsModernClients) != 0) return SEC_E_OK;
  Say(ToLast, "Protocol 0x%x refused", info.dwProtocol);
  ShutDown();
  return unsupportedProtocol;
}

// Fetches the peer's certificate, logs its chain and has VerifyServerCert judge it against
// targetHost. Only a certificate that passed is remembered in judgedCertificate, so one that was
// refused is judged again if it returns.
SECURITY_STATUS YSsl::JudgeServer() {
  PCCERT_CONTEXT serverCertificate = nullptr;
  SECURITY_STATUS status =
      secTable.QueryContextAttributesA(&ctxHandle, SECPKG_ATTR_REMOTE_CERT_CONTEXT, &serverCertificate);
  if (status != SEC_E_OK || serverCertificate == nullptr) {
    if (status == SEC_E_OK) status = internalError;
    Say(ToLast, "Error 0x%x querying remote certificate", status);
    // Without a certificate to judge, the server is not trusted with any data.
    ShutDown();
    return status;
  }
  const BYTE* encoded = serverCertificate->pbCertEncoded;
  // The encoded bytes are copied because the context that owns them is freed before the accepted
  // certificate is stored.
  std::vector<BYTE> presented(encoded, encoded + serverCertificate->cbCertEncoded);
  // A renegotiation that kept the certificate (or a TLS 1.3 ticket the provider reports as one)
  // brings nothing new to judge.
  DWORD verdict = 0;
  if (presented != judgedCertificate) {
    ShowCertChain(serverCertificate);
    verdict = VerifyServerCert(serverCertificate, WithoutFinalDot(targetHost).c_str());
  }
  if (certFreeCertificateContext != nullptr) certFreeCertificateContext(serverCertificate);
  if (verdict == 0) judgedCertificate.swap(presented);
  if (verdict != 0) {
    ShutDown();
    Say(ToLast, "Error authenticating server credentials!");
    return static_cast<SECURITY_STATUS>(verdict);
  }
  return SEC_E_OK;
}

// Sends one provider token and frees it whether or not the write succeeded; the caller must not
// use its buffer afterwards. An empty token counts as success. The transport's own error code goes
// only to the log, through failureFormat, which must take one integer; the caller sees
// internalError.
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

// Makes the first call, which has no input and creates ctxHandle. A client must still hear from
// the server after its opening message, so any status but SEC_I_CONTINUE_NEEDED ends the attempt
// here, even a success code.
SECURITY_STATUS YSsl::StartHandshake(SecBuffer* extra) {
  EmptyBuffer(*extra);
  SecBuffer token = {0, SECBUFFER_TOKEN, nullptr};
  SecBufferDesc output = {SECBUFFER_VERSION, 1, &token};
  ULONG attributes = 0;
  TimeStamp expiry;
  std::string serverName = WithoutFinalDot(targetHost);
  // The API takes a non-const name, so it gets the string's own writable buffer, not a literal or
  // a c_str() result.
  SECURITY_STATUS status = secTable.InitializeSecurityContextA(
      &credHandle, nullptr, &serverName[0], contextRequest, 0, SECURITY_NATIVE_DREP, nullptr, 0, &ctxHandle,
      &output, &attributes, &expiry);
  if (status != SEC_I_CONTINUE_NEEDED) {
    Say(ToLast, "InitializeSecurityContext(1) Error %d", status);
    if (token.pvBuffer != nullptr) secTable.FreeContextBuffer(token.pvBuffer);
    return status;
  }
  if (SendToken(token, "Error %d sending data to server (1)") != SEC_E_OK) return internalError;
  return HandshakeLoop(1, extra);
}

// Feeds server bytes to the provider until it reports success or an error. A nonzero readFirst
// waits for the network first; zero starts with the bytes pending in ioBuffer, or with an empty
// input if there are none. On SEC_E_OK, extra may receive a new[] block that the caller must
// release with delete[].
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
    // The bytes now belong to the handshake input. Leaving them counted as pending would have them
    // processed twice.
    ioPending = 0;
  }
  SECURITY_STATUS status = SEC_I_CONTINUE_NEEDED;
  while (status == SEC_I_CONTINUE_NEEDED || status == SEC_E_INCOMPLETE_MESSAGE ||
         status == SEC_I_INCOMPLETE_CREDENTIALS) {
    // The network is read only when the input is empty or ends in a partial message. Otherwise the
    // bytes already held go to the provider first, since waiting for more could block with a
    // complete message in hand.
    if (count == 0 || status == SEC_E_INCOMPLETE_MESSAGE) {
      if (readFirst != 0) {
        int length = 0;
        int error = 0;
        char* block = transport->Read(&length, &error, 0);
        // Code -3 is kept out of this branch so that it is reported below as a disconnect,
        // together with empty reads.
        if (error != 0 && error != -3) {
          transport->Free(block);
          Say(ToLast, "Error %d reading data from server", error);
          // The socket's own code (a time-out, a reset) says more than any provider status.
          status = error;
          break;
        }
        if (error != 0 || length <= 0 || block == nullptr) {
          transport->Free(block);
          Say(ToLast, "Server unexpectedly disconnected");
          status = internalError;
          break;
        }
        // count never exceeds the buffer size, so the subtraction cannot go negative. With 60000
        // bytes held, 5536 more fit and a block of 6000 ends the handshake.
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

    // The second buffer starts out empty for the provider to use: it is retyped as
    // SECBUFFER_EXTRA, with a byte count, when the input holds more than was consumed.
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
    // A failing call can still produce a token, an alert that tells the server why. The
    // extended-error flag marks that case, so the alert is sent before the loop ends.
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

    // Nothing was consumed, so count stays as it is and the next read is appended behind the
    // partial message.
    if (status == SEC_E_INCOMPLETE_MESSAGE) continue;
    if (status == SEC_E_OK) {
      Notify("SSL Handshake was successful");
      if (extraCount > 0) {
        char* block = new (std::nothrow) char[static_cast<size_t>(extraCount)];
        if (block == nullptr) {
          Say(ToLast, "**** Out of memory (2)");
          return internalError;
        }
        // Unconsumed bytes are the tail of the input: with 1500 bytes offered and 200 left over,
        // they start at offset 1300. After a completed handshake they are application data.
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
      // The ranges can overlap, hence memmove: keeping 200 of 300 bytes copies offsets 100 to 299
      // onto 0 to 199.
      std::memmove(input.get(), input.get() + count - extraCount, static_cast<size_t>(extraCount));
      count = extraCount;
    } else {
      count = 0;
    }
  }
  return status;
}

// Logs one name of a certificate; label must contain a single %s. If the conversion fails, the
// error is logged and the label follows with an empty name.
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

// Only logs; the verdict does not depend on it. Issuers are looked up in the store attached to the
// server's certificate, and the walk ends when none is found there.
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
    // Each issuer found must be freed, but only after it has served to look up the next one. The
    // starting certificate belongs to the caller and is never freed here.
    if (current != certificate) certFreeCertificateContext(current);
    current = issuer;
  }
  if (current != certificate) certFreeCertificateContext(current);
}

// Returns 0 to accept the certificate, otherwise an error code. The chain is built first, then
// checked for trust errors, then matched against the host by the SSL policy.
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
  // Requires the chain to be valid for server authentication. A certificate issued only for other
  // purposes gets the wrong-usage bit, which ChainError turns into 0x800B0110.
  chainPara.RequestedUsage.dwType = USAGE_MATCH_TYPE_AND;
  chainPara.RequestedUsage.Usage.cUsageIdentifier = 1;
  chainPara.RequestedUsage.Usage.rgpszUsageIdentifier = usages;
  PCCERT_CHAIN_CONTEXT chain = nullptr;
  // The certificate's own store is passed as an additional source, so intermediates held there can
  // be used to build the chain.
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
  // The call's return value says only that the check ran; the verdict is in dwError. GetLastError
  // is read before the chain is freed, because freeing could overwrite it.
  DWORD error = checked ? policyStatus.dwError : win::GetLastError();
  certFreeCertificateChain(chain);
  // Zero means acceptance to the caller, so a check that did not run must not return it.
  if (!checked && error == 0) error = static_cast<DWORD>(internalError);
  return error;
}
