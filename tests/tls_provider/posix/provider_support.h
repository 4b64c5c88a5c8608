// The security provider as a caller reaches it: the table of "Secur32.dll" and the entry points
// of "Crypt32.dll", and a small client that drives a context over a loopback TCP connection.
#pragma once

#include "platform/win.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

using Bytes = std::vector<unsigned char>;

// Looks up the security provider at run time and drives a TLS client over a loopback socket with
// it. Provider() yields the function table that TlsClient calls through, while Crypt32 resolves
// the certificate functions on its own module handle. In TlsClient, received bytes go from the
// socket into backlog_, from there into pending_, and then to Step or DecryptOne, which leave in
// pending_ whatever the provider reports as extra. Handshake comes first: it acquires the
// credentials and creates the context that Send, DecryptOne and Shutdown work on.
constexpr ULONG kRequestFlags = ISC_REQ_REPLAY_DETECT | ISC_REQ_SEQUENCE_DETECT | ISC_REQ_CONFIDENTIALITY |
                                ISC_REQ_ALLOCATE_MEMORY | ISC_REQ_EXTENDED_ERROR | ISC_REQ_STREAM;

template <typename Proc>
Proc EntryPoint(HMODULE module, const char* name) {
  // A failed lookup stays null through both casts, so a missing export shows as a null pointer
  // that the caller can test.
  return reinterpret_cast<Proc>(reinterpret_cast<void (*)()>(win::GetProcAddress(module, name)));
}

inline PSecurityFunctionTableA Provider() {
  // The initializer runs once per process and its result is kept, a null one included. The module
  // is never released here, so the table stays usable for as long as the tests run.
  static PSecurityFunctionTableA table = [] {
    HMODULE module = win::LoadLibraryA("Secur32.dll");
    auto init = EntryPoint<INIT_SECURITY_INTERFACE_A>(module, SECURITY_ENTRYPOINT_ANSIA);
    return init ? init() : nullptr;
  }();
  return table;
}

struct Crypt32 {
  // Has to stay the first member: members are initialized in declaration order, and each lookup
  // below reads this handle.
  HMODULE module = win::LoadLibraryA("Crypt32.dll");
  win::CertOpenSystemStoreAProc OpenSystemStore = EntryPoint<win::CertOpenSystemStoreAProc>(module, "CertOpenSystemStoreA");
  win::CertCloseStoreProc CloseStore = EntryPoint<win::CertCloseStoreProc>(module, "CertCloseStore");
  win::CertFindCertificateInStoreProc FindCertificate =
      EntryPoint<win::CertFindCertificateInStoreProc>(module, "CertFindCertificateInStore");
  win::CertFreeCertificateContextProc FreeCertificate =
      EntryPoint<win::CertFreeCertificateContextProc>(module, "CertFreeCertificateContext");
  win::CertGetIssuerCertificateFromStoreProc GetIssuer =
      EntryPoint<win::CertGetIssuerCertificateFromStoreProc>(module, "CertGetIssuerCertificateFromStore");
  win::CertNameToStrAProc NameToStr = EntryPoint<win::CertNameToStrAProc>(module, "CertNameToStrA");
  win::CertGetNameStringAProc GetNameString = EntryPoint<win::CertGetNameStringAProc>(module, "CertGetNameStringA");
  win::CertGetCertificateChainProc GetChain = EntryPoint<win::CertGetCertificateChainProc>(module, "CertGetCertificateChain");
  win::CertVerifyCertificateChainPolicyProc VerifyPolicy =
      EntryPoint<win::CertVerifyCertificateChainPolicyProc>(module, "CertVerifyCertificateChainPolicy");
  win::CertFreeCertificateChainProc FreeChain = EntryPoint<win::CertFreeCertificateChainProc>(module, "CertFreeCertificateChain");

  std::string Subject(PCCERT_CONTEXT certificate) const { return Name(&certificate->pCertInfo->Subject); }
  std::string Issuer(PCCERT_CONTEXT certificate) const { return Name(&certificate->pCertInfo->Issuer); }
  std::string Name(PCERT_NAME_BLOB name) const {
    char text[1000];
    // The size includes the terminator, so a name of more than 999 characters comes back cut.
    NameToStr(X509_ASN_ENCODING, name, CERT_X500_NAME_STR | CERT_NAME_STR_NO_PLUS_FLAG, text, sizeof text);
    return text;
  }

  // The TLS server policy's verdict on a server certificate for a host name: 0 when acceptable.
  DWORD ServerPolicyError(PCCERT_CONTEXT certificate, const std::string& host) const {
    // The usage array and the structures below are passed by pointer, so they have to live until
    // the calls that read them return.
    LPSTR usage[] = {const_cast<LPSTR>(szOID_PKIX_KP_SERVER_AUTH)};
    CERT_CHAIN_PARA chainPara{};
    chainPara.cbSize = sizeof chainPara;
    chainPara.RequestedUsage.dwType = USAGE_MATCH_TYPE_OR;
    chainPara.RequestedUsage.Usage = {1, usage};
    PCCERT_CHAIN_CONTEXT chain = nullptr;
    // The certificate's own store goes in as the additional store, so that issuers the server sent
    // along can be used to build the chain.
    if (!GetChain(nullptr, certificate, nullptr, certificate->hCertStore, &chainPara, 0, nullptr, &chain))
      return win::GetLastError();
    // Each char becomes one UTF-16 unit without any decoding, so the host name has to be ASCII.
    std::u16string wide(host.begin(), host.end());
    SSL_EXTRA_CERT_CHAIN_POLICY_PARA sslPara{};
    sslPara.cbSize = sizeof sslPara;
    sslPara.dwAuthType = AUTHTYPE_SERVER;
    sslPara.pwszServerName = wide.data();
    CERT_CHAIN_POLICY_PARA policyPara{sizeof(CERT_CHAIN_POLICY_PARA), 0, &sslPara};
    CERT_CHAIN_POLICY_STATUS status{};
    status.cbSize = sizeof status;
    // The return value tells whether the check could be carried out, not whether the certificate
    // passed. A wrong host name still returns true here, with CERT_E_CN_NO_MATCH in
    // status.dwError.
    BOOL ran = VerifyPolicy(CERT_CHAIN_POLICY_SSL, chain, &policyPara, &status);
    FreeChain(chain);
    return ran ? status.dwError : win::GetLastError();
  }
};

// A blocking loopback TCP connection with bounded waits.
class Tcp {
public:
  explicit Tcp(int port) {
    // Winsock is started by the first connection and the outcome is shared by all later ones. If
    // it failed, the socket below is INVALID_SOCKET and connect fails too, so connected() reports
    // both kinds of failure.
    static const bool started = [] {
      WSADATA data;
      return win::WSAStartup(0x0101, &data) == 0;
    }();
    socket_ = started ? win::socket(AF_INET, SOCK_STREAM, 0) : INVALID_SOCKET;
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = win::htons(static_cast<u_short>(port));
    address.sin_addr.s_addr = win::inet_addr("127.0.0.1");
    connected_ = win::connect(socket_, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0;
  }
  ~Tcp() { win::closesocket(socket_); }
  Tcp(const Tcp&) = delete;
  Tcp& operator=(const Tcp&) = delete;

  bool connected() const { return connected_; }
  // send may take fewer bytes than offered, hence the loop. If it takes 300 of 500, p moves on by
  // 300 and the next pass offers the remaining 200. A count of 0 succeeds without a call.
  bool Send(const void* data, size_t count) {
    const char* p = static_cast<const char*>(data);
    while (count > 0) {
      int sent = win::send(socket_, p, static_cast<int>(count), 0);
      if (sent <= 0) return false;
      p += sent;
      count -= static_cast<size_t>(sent);
    }
    return true;
  }
  // Up to room bytes once some arrive within the wait; 0 at the peer's close or when none came.
  size_t Receive(unsigned char* into, size_t room, int waitMs = 3000) {
    fd_set readable;
    FD_ZERO(&readable);
    FD_SET(socket_, &readable);
    // Splits the wait into seconds and microseconds: 1500 ms becomes 1 s and 500000 us.
    timeval wait{waitMs / 1000, (waitMs % 1000) * 1000};
    // A timeout gives 0 and an error a negative value. Both return 0 here, so the caller can't
    // tell them from a closed connection.
    if (win::select(0, &readable, nullptr, nullptr, &wait) != 1) return 0;
    int got = win::recv(socket_, reinterpret_cast<char*>(into), static_cast<int>(room), 0);
    return got > 0 ? static_cast<size_t>(got) : 0;
  }
  // Everything the peer sends until it closes or stays quiet for the wait.
  Bytes ReceiveAll(int waitMs = 1000) {
    Bytes all;
    // The wait starts anew for each block, so it bounds the silence between blocks and not the
    // whole call.
    unsigned char block[16384];
    while (size_t got = Receive(block, sizeof block, waitMs)) all.insert(all.end(), block, block + got);
    return all;
  }

private:
  SOCKET socket_ = INVALID_SOCKET;
  bool connected_ = false;
};

struct ClientOptions {
  // Passed to the provider in the first handshake step only. The pointer is stored, not the text,
  // so the string has to live until then.
  const char* target = "localhost";
  // When set, the provider leaves judging the server's certificate to the caller, for example
  // through Crypt32::ServerPolicyError.
  bool manualValidation = true;
  // Borrowed: TlsClient never frees it, so whoever found the certificate releases it, and not
  // before Acquire has run.
  PCCERT_CONTEXT certificate = nullptr;
  // Bytes handed to each context step: 0 for all that arrived, 1 for one at a time.
  size_t deliver = 0;
  // The older SCHANNEL_CRED (with these enabled protocols) instead of SCH_CREDENTIALS.
  bool olderLayout = false;
  // Has an effect only when olderLayout is set.
  DWORD olderProtocols = SP_PROT_SSL3;
};

// A client context driven as a Schannel caller drives it: tokens out, received bytes in, with
// extra bytes moved to the front and incomplete records completed by the next read.
class TlsClient {
public:
  // Connects at once, but a failure shows only when Handshake checks connected(). Acquire doesn't
  // use the socket and works without a connection.
  TlsClient(int port, ClientOptions options) : tcp_(port), options_(options) {}
  ~TlsClient() {
    // The context was made from the credentials, so it goes first.
    if (haveContext_) table_->DeleteSecurityContext(&context_);
    if (haveCredentials_) table_->FreeCredentialsHandle(&credentials_);
  }
  // A copy would release the same context and credentials a second time.
  TlsClient(const TlsClient&) = delete;
  TlsClient& operator=(const TlsClient&) = delete;

  SECURITY_STATUS Acquire() {
    DWORD flags = SCH_CRED_NO_DEFAULT_CREDS | (options_.manualValidation ? SCH_CRED_MANUAL_CRED_VALIDATION : 0);
    SCHANNEL_CRED older{};
    older.dwVersion = SCHANNEL_CRED_VERSION;
    older.grbitEnabledProtocols = options_.olderProtocols;  // SSL 3.0 is refused in favour of TLS 1.2
    ALG_ID rsa = CALG_RSA_KEYX;
    older.cSupportedAlgs = 1;
    older.palgSupportedAlgs = &rsa;
    older.dwFlags = flags;
    // Everything but TLS 1.2 and 1.3 disabled, as a caller of the crypto-agile layout asks.
    TLS_PARAMETERS parameters{};
    parameters.grbitDisabledProtocols = ~(SP_PROT_TLS1_2_CLIENT | SP_PROT_TLS1_3_CLIENT);
    SCH_CREDENTIALS agile{};
    agile.dwVersion = SCH_CREDENTIALS_VERSION;
    agile.dwFlags = flags;
    agile.cTlsParameters = 1;
    agile.pTlsParameters = &parameters;
    if (options_.certificate) {
      // paCred points to an array of certificate contexts, and the address of the single option
      // field serves as an array of one.
      older.cCreds = agile.cCreds = 1;
      older.paCred = agile.paCred = &options_.certificate;
    }
    // Both layouts are filled in, but one is passed. The parameter is untyped, so the dwVersion at
    // the start of each structure tells the provider which it got.
    void* authData = options_.olderLayout ? static_cast<void*>(&older) : static_cast<void*>(&agile);
    TimeStamp expiry;
    SECURITY_STATUS status = table_->AcquireCredentialsHandleA(nullptr, const_cast<SEC_CHAR*>(UNISP_NAME_A),
                                                               SECPKG_CRED_OUTBOUND, nullptr, authData, nullptr,
                                                               nullptr, &credentials_, &expiry);
    // The destructor frees the handle only if this is set, so a failed call leaves nothing to
    // free.
    haveCredentials_ = status == SEC_E_OK;
    return status;
  }

  // Runs the handshake to its end; the status of the last step.
  SECURITY_STATUS Handshake() {
    if (!tcp_.connected()) return SEC_E_INTERNAL_ERROR;
    SECURITY_STATUS status = Acquire();
    if (status != SEC_E_OK) return status;
    // The opening step has no input; it creates the context and sends the first token.
    status = Step(nullptr, true);
    haveContext_ = true;
    if (status != SEC_I_CONTINUE_NEEDED) return status;
    return Loop();
  }

  // Continues a handshake (also a renegotiation) until it completes; bytes that follow it stay in
  // pending().
  SECURITY_STATUS Loop() {
    SECURITY_STATUS status = SEC_I_CONTINUE_NEEDED;
    // Bytes left over from earlier calls are used before the socket is read. Otherwise a
    // renegotiation whose first message has already arrived would wait for data that may never
    // come.
    bool needBytes = pending_.empty();
    while (status == SEC_I_CONTINUE_NEEDED || status == SEC_E_INCOMPLETE_MESSAGE) {
      if (needBytes && !ReceiveMore()) return SEC_E_INTERNAL_ERROR;
      status = Step(&context_, false);
      // An incomplete message needs more bytes even though some are pending. After any other step
      // a read is needed only when nothing is left, as one read may carry several messages.
      needBytes = status == SEC_E_INCOMPLETE_MESSAGE || pending_.empty();
      ++steps_;
    }
    return status;
  }

  // One step with the pending bytes as input; extra bytes stay pending.
  SECURITY_STATUS Step(PCtxtHandle context, bool first) {
    // The buffer points straight into pending_, which therefore must not change until the call has
    // returned.
    SecBuffer in[2] = {{static_cast<ULONG>(pending_.size()), SECBUFFER_TOKEN, pending_.data()},
                       {0, SECBUFFER_EMPTY, nullptr}};
    SecBufferDesc input{SECBUFFER_VERSION, 2, in};
    // No memory is supplied because ISC_REQ_ALLOCATE_MEMORY makes the provider allocate the token,
    // which is then released with FreeContextBuffer.
    SecBuffer out[1] = {{0, SECBUFFER_TOKEN, nullptr}};
    SecBufferDesc output{SECBUFFER_VERSION, 1, out};
    ULONG attributes = 0;
    TimeStamp expiry;
    // The first call passes the target and receives the new handle in context_. Later calls pass
    // that handle and the input instead.
    SECURITY_STATUS status = table_->InitializeSecurityContextA(
        &credentials_, context, first ? const_cast<SEC_CHAR*>(options_.target) : nullptr, kRequestFlags, 0,
        SECURITY_NATIVE_DREP, first ? nullptr : &input, 0, first ? &context_ : nullptr, &output, &attributes,
        &expiry);
    attributes_ = attributes;
    // Doesn't depend on the status, so an alert that the provider produces along with an error
    // still reaches the server.
    if (out[0].pvBuffer && out[0].cbBuffer) {
      lastToken_.assign(static_cast<unsigned char*>(out[0].pvBuffer),
                        static_cast<unsigned char*>(out[0].pvBuffer) + out[0].cbBuffer);
      tcp_.Send(out[0].pvBuffer, out[0].cbBuffer);
      table_->FreeContextBuffer(out[0].pvBuffer);
    }
    // After an incomplete message the input stays whole, so that the next read can be appended to
    // it.
    if (!first && status != SEC_E_INCOMPLETE_MESSAGE) {
      size_t extra = in[1].BufferType == SECBUFFER_EXTRA ? in[1].cbBuffer : 0;
      lastExtra_ = extra;
      // The unused bytes are the tail of the input, so their count is enough. With 300 pending and
      // 40 extra, the first 260 are erased; with no extra, everything goes.
      pending_.erase(pending_.begin(), pending_.end() - static_cast<long>(extra));
    }
    return status;
  }

  SECURITY_STATUS Send(const std::string& text) {
    SecPkgContext_StreamSizes sizes{};
    SECURITY_STATUS status = table_->QueryContextAttributesA(&context_, SECPKG_ATTR_STREAM_SIZES, &sizes);
    if (status != SEC_E_OK) return status;
    // Header, text and trailer share one block and are encrypted in place. The text isn't split,
    // so it has to fit into one record.
    Bytes record(sizes.cbHeader + text.size() + sizes.cbTrailer);
    std::memcpy(record.data() + sizes.cbHeader, text.data(), text.size());
    SecBuffer buffers[4] = {{sizes.cbHeader, SECBUFFER_STREAM_HEADER, record.data()},
                            {static_cast<ULONG>(text.size()), SECBUFFER_DATA, record.data() + sizes.cbHeader},
                            {sizes.cbTrailer, SECBUFFER_STREAM_TRAILER, record.data() + sizes.cbHeader + text.size()},
                            {0, SECBUFFER_EMPTY, nullptr}};
    SecBufferDesc message{SECBUFFER_VERSION, 4, buffers};
    status = table_->EncryptMessage(&context_, 0, &message, 0);
    if (status != SEC_E_OK) return status;
    // Summed after encryption because the provider may shorten the trailer. As that is the last
    // part, the bytes to send stay contiguous.
    size_t total = buffers[0].cbBuffer + buffers[1].cbBuffer + buffers[2].cbBuffer;
    return tcp_.Send(record.data(), total) ? SEC_E_OK : SEC_E_INTERNAL_ERROR;
  }

  // Decrypts one record from the pending bytes (reading when they run short); its data is
  // appended to text. The status of DecryptMessage.
  SECURITY_STATUS DecryptOne(std::string& text) {
    for (;;) {
      if (pending_.empty() && !ReceiveMore()) return SEC_E_INTERNAL_ERROR;
      // Rebuilt on every pass, since ReceiveMore may move the storage of pending_ and a call may
      // rewrite the types and sizes. The three empty slots take up what the provider finds: data,
      // trailer and extra bytes.
      SecBuffer buffers[4] = {{static_cast<ULONG>(pending_.size()), SECBUFFER_DATA, pending_.data()},
                              {0, SECBUFFER_EMPTY, nullptr},
                              {0, SECBUFFER_EMPTY, nullptr},
                              {0, SECBUFFER_EMPTY, nullptr}};
      SecBufferDesc message{SECBUFFER_VERSION, 4, buffers};
      SECURITY_STATUS status = table_->DecryptMessage(&context_, &message, 0, nullptr);
      ++decryptCalls_;
      if (status == SEC_E_INCOMPLETE_MESSAGE) {
        ++incomplete_;
        if (!ReceiveMore()) return SEC_E_INTERNAL_ERROR;
        continue;
      }
      // A renegotiation request or a close notify can also be followed by extra bytes, so these
      // two go on to the code that keeps them. Other failures leave pending_ as it is.
      if (status != SEC_E_OK && status != SEC_I_RENEGOTIATE && status != SEC_I_CONTEXT_EXPIRED) return status;
      // The extra bytes lie inside pending_, so they are copied out before it is replaced.
      Bytes extra;
      for (int i = 1; i < 4; ++i) {
        if (buffers[i].BufferType == SECBUFFER_DATA)
          text.append(static_cast<char*>(buffers[i].pvBuffer), buffers[i].cbBuffer);
        if (buffers[i].BufferType == SECBUFFER_EXTRA)
          extra.assign(static_cast<unsigned char*>(buffers[i].pvBuffer),
                       static_cast<unsigned char*>(buffers[i].pvBuffer) + buffers[i].cbBuffer);
      }
      pending_ = extra;
      return status;
    }
  }

  // Reads records until the server's close notify; their data, and the final status.
  SECURITY_STATUS ReadUntilClosed(std::string& text) {
    SECURITY_STATUS status;
    // Anything but SEC_E_OK ends the loop, a renegotiation request or a failed read included, so
    // the caller has to check for SEC_I_CONTEXT_EXPIRED.
    do {
      status = DecryptOne(text);
    } while (status == SEC_E_OK);
    return status;
  }

  // The close-notify token: ApplyControlToken, then one more context step.
  SECURITY_STATUS Shutdown() {
    DWORD control = SCHANNEL_SHUTDOWN;
    SecBuffer token{sizeof control, SECBUFFER_TOKEN, &control};
    SecBufferDesc input{SECBUFFER_VERSION, 1, &token};
    SECURITY_STATUS status = table_->ApplyControlToken(&context_, &input);
    if (status != SEC_E_OK) return status;
    // Cleared so that lastToken() afterwards holds what this shutdown produced, or nothing.
    lastToken_.clear();
    return Step(&context_, false);
  }

  // The bytes that arrived so far are handed over in pieces of options_.deliver.
  bool ReceiveMore() {
    // The socket is read only when the backlog is used up. With deliver at 1 and 3 bytes received,
    // three calls hand over one byte each and reads_ grows by one.
    if (backlog_.empty()) {
      backlog_.resize(65536);
      size_t got = tcp_.Receive(backlog_.data(), backlog_.size());
      backlog_.resize(got);
      if (got == 0) return false;
      ++reads_;
    }
    size_t take = options_.deliver ? std::min(options_.deliver, backlog_.size()) : backlog_.size();
    pending_.insert(pending_.end(), backlog_.begin(), backlog_.begin() + static_cast<long>(take));
    backlog_.erase(backlog_.begin(), backlog_.begin() + static_cast<long>(take));
    return true;
  }

  PSecurityFunctionTableA table() const { return table_; }
  PCtxtHandle context() { return &context_; }
  Tcp& tcp() { return tcp_; }
  Bytes& pending() { return pending_; }
  const Bytes& lastToken() const { return lastToken_; }
  size_t lastExtra() const { return lastExtra_; }
  ULONG attributes() const { return attributes_; }
  int incompleteCount() const { return incomplete_; }
  int decryptCalls() const { return decryptCalls_; }

private:
  PSecurityFunctionTableA table_ = Provider();
  Tcp tcp_;
  ClientOptions options_;
  CredHandle credentials_{};
  CtxtHandle context_{};
  bool haveCredentials_ = false;
  bool haveContext_ = false;
  // pending_ is the provider's next input, backlog_ what was received but not yet handed over, and
  // lastToken_ a copy of the latest token sent.
  Bytes pending_, backlog_, lastToken_;
  // Set by steps that consumed their input; an incomplete step leaves the earlier value.
  size_t lastExtra_ = 0;
  ULONG attributes_ = 0;
  // incomplete_ and decryptCalls_ count in DecryptOne alone, and a retry after an incomplete
  // record counts as another call.
  int steps_ = 0, reads_ = 0, incomplete_ = 0, decryptCalls_ = 0;
};
