// An OpenSSL server in the test's own process, over memory BIOs, with a throw-away certificate:
// the peer for cases a command-line server cannot be made to produce on cue (data right behind
// its last handshake message, a renegotiation request, a key update, damaged records). Also used
// by the fuzz target.
#pragma once

#include "platform/win.h"

#include <openssl/ec.h>
#include <openssl/err.h>
#include <openssl/evp.h>
#include <openssl/ssl.h>
#include <openssl/x509.h>

#include <cstring>
#include <string>
#include <vector>

namespace memory_peer {

using Bytes = std::vector<unsigned char>;

constexpr ULONG kFlags = ISC_REQ_REPLAY_DETECT | ISC_REQ_SEQUENCE_DETECT | ISC_REQ_CONFIDENTIALITY |
                         ISC_REQ_ALLOCATE_MEMORY | ISC_REQ_EXTENDED_ERROR | ISC_REQ_STREAM;

inline PSecurityFunctionTableA Table() {
  static PSecurityFunctionTableA table = [] {
    HMODULE module = win::LoadLibraryA("Secur32.dll");
    auto init = reinterpret_cast<INIT_SECURITY_INTERFACE_A>(
        reinterpret_cast<void (*)()>(win::GetProcAddress(module, SECURITY_ENTRYPOINT_ANSIA)));
    return init ? init() : nullptr;
  }();
  return table;
}

// One self-signed EC certificate for every server of the process.
inline SSL_CTX* ServerContext(int maxVersion) {
  static EVP_PKEY* key = EVP_EC_gen("P-256");
  static X509* certificate = [] {
    X509* x509 = X509_new();
    ASN1_INTEGER_set(X509_get_serialNumber(x509), 1);
    X509_gmtime_adj(X509_getm_notBefore(x509), -60);
    X509_gmtime_adj(X509_getm_notAfter(x509), 3600);
    X509_set_pubkey(x509, key);
    X509_NAME* name = X509_get_subject_name(x509);
    X509_NAME_add_entry_by_txt(name, "CN", MBSTRING_ASC, reinterpret_cast<const unsigned char*>("memory.test"), -1,
                               -1, 0);
    X509_set_issuer_name(x509, name);
    X509_sign(x509, key, EVP_sha256());
    return x509;
  }();
  SSL_CTX* ctx = SSL_CTX_new(TLS_server_method());
  SSL_CTX_use_certificate(ctx, certificate);
  SSL_CTX_use_PrivateKey(ctx, key);
  SSL_CTX_set_max_proto_version(ctx, maxVersion);
  return ctx;
}

class Server {
public:
  explicit Server(int maxVersion = TLS1_3_VERSION) : Server(ServerContext(maxVersion)) {}
  // Takes over ctx.
  explicit Server(SSL_CTX* ctx) {
    ctx_ = ctx;
    ssl_ = SSL_new(ctx_);
    in_ = BIO_new(BIO_s_mem());
    out_ = BIO_new(BIO_s_mem());
    BIO_set_mem_eof_return(in_, -1);
    SSL_set_bio(ssl_, in_, out_);
    SSL_set_accept_state(ssl_);
  }
  ~Server() {
    SSL_free(ssl_);
    SSL_CTX_free(ctx_);
  }
  Server(const Server&) = delete;
  Server& operator=(const Server&) = delete;

  SSL* ssl() { return ssl_; }
  void Give(const void* bytes, size_t count) { BIO_write(in_, bytes, static_cast<int>(count)); }
  void Give(const Bytes& bytes) { Give(bytes.data(), bytes.size()); }
  Bytes Take() {
    char* data = nullptr;
    long count = BIO_get_mem_data(out_, &data);
    Bytes bytes(data, data + (count > 0 ? count : 0));
    BIO_reset(out_);
    return bytes;
  }
  // A handshake step; a renegotiation the server asked for goes on inside its reads, so it peeks.
  bool Step() {
    if (SSL_do_handshake(ssl_) == 1) {
      char c;
      SSL_peek(ssl_, &c, 1);
      ERR_clear_error();
    }
    return SSL_is_init_finished(ssl_);
  }
  void Write(const std::string& text) { SSL_write(ssl_, text.data(), static_cast<int>(text.size())); }
  std::string Read() {
    std::string text;
    char block[4096];
    int got;
    while ((got = SSL_read(ssl_, block, sizeof block)) > 0) text.append(block, static_cast<size_t>(got));
    ERR_clear_error();
    return text;
  }

private:
  SSL_CTX* ctx_ = nullptr;
  SSL* ssl_ = nullptr;
  BIO* in_ = nullptr;
  BIO* out_ = nullptr;
};

// A provider context that talks to a Server by handing bytes across.
class Client {
public:
  explicit Client(const char* target = "memory.test") : table_(Table()), target_(target) {
    TLS_PARAMETERS parameters{};
    parameters.grbitDisabledProtocols = ~(SP_PROT_TLS1_2_CLIENT | SP_PROT_TLS1_3_CLIENT);
    SCH_CREDENTIALS cred{};
    cred.dwVersion = SCH_CREDENTIALS_VERSION;
    cred.dwFlags = SCH_CRED_NO_DEFAULT_CREDS | SCH_CRED_MANUAL_CRED_VALIDATION;
    cred.cTlsParameters = 1;
    cred.pTlsParameters = &parameters;
    TimeStamp expiry;
    haveCredentials_ = table_->AcquireCredentialsHandleA(nullptr, const_cast<SEC_CHAR*>(UNISP_NAME_A),
                                                         SECPKG_CRED_OUTBOUND, nullptr, &cred, nullptr, nullptr,
                                                         &credentials_, &expiry) == SEC_E_OK;
  }
  ~Client() {
    if (haveContext_) table_->DeleteSecurityContext(&context_);
    if (haveCredentials_) table_->FreeCredentialsHandle(&credentials_);
  }
  Client(const Client&) = delete;
  Client& operator=(const Client&) = delete;

  // One context step with input (none on the first); the token it made goes to token, and the
  // count of input bytes it left to extra.
  SECURITY_STATUS Step(const Bytes* input, Bytes& token, size_t& extra) {
    bool first = !haveContext_;
    Bytes bytes = input ? *input : Bytes();
    SecBuffer in[2] = {{static_cast<ULONG>(bytes.size()), SECBUFFER_TOKEN, bytes.data()}, {0, SECBUFFER_EMPTY, nullptr}};
    SecBufferDesc inDesc{SECBUFFER_VERSION, 2, in};
    SecBuffer out[1] = {{0, SECBUFFER_TOKEN, nullptr}};
    SecBufferDesc outDesc{SECBUFFER_VERSION, 1, out};
    ULONG attributes = 0;
    TimeStamp expiry;
    SECURITY_STATUS status = table_->InitializeSecurityContextA(
        &credentials_, first ? nullptr : &context_, first ? const_cast<SEC_CHAR*>(target_) : nullptr, kFlags,
        0, SECURITY_NATIVE_DREP, first ? nullptr : &inDesc, 0, first ? &context_ : nullptr, &outDesc, &attributes,
        &expiry);
    haveContext_ = true;
    token.assign(static_cast<unsigned char*>(out[0].pvBuffer),
                 static_cast<unsigned char*>(out[0].pvBuffer) + (out[0].pvBuffer ? out[0].cbBuffer : 0));
    if (out[0].pvBuffer) table_->FreeContextBuffer(out[0].pvBuffer);
    extra = in[1].BufferType == SECBUFFER_EXTRA ? in[1].cbBuffer : 0;
    return status;
  }

  // Steps both sides until the client's context completes; bytes the server sent behind its
  // last handshake message are left in extraBytes. The last client status.
  SECURITY_STATUS Handshake(Server& server, Bytes& extraBytes, bool serverWritesAtOnce = false,
                            const std::string& early = std::string()) {
    Bytes token, input;
    size_t extra = 0;
    SECURITY_STATUS status = haveContext_ ? SEC_I_CONTINUE_NEEDED : Step(nullptr, token, extra);
    for (int turn = 0; turn < 20 && status == SEC_I_CONTINUE_NEEDED; ++turn) {
      server.Give(token);
      if (server.Step() && serverWritesAtOnce && !early.empty()) server.Write(early);
      Bytes reply = server.Take();
      input.insert(input.end(), reply.begin(), reply.end());
      status = Step(&input, token, extra);
      input.erase(input.begin(), input.end() - static_cast<long>(extra));
    }
    server.Give(token);  // the client's last flight, if any
    server.Step();
    extraBytes = input;
    return status;
  }

  // Decrypts one record at the start of bytes; its data goes to text and the bytes behind it stay.
  SECURITY_STATUS Decrypt(Bytes& bytes, std::string& text) {
    SecBuffer buffers[4] = {{static_cast<ULONG>(bytes.size()), SECBUFFER_DATA, bytes.data()},
                            {0, SECBUFFER_EMPTY, nullptr},
                            {0, SECBUFFER_EMPTY, nullptr},
                            {0, SECBUFFER_EMPTY, nullptr}};
    SecBufferDesc message{SECBUFFER_VERSION, 4, buffers};
    SECURITY_STATUS status = table_->DecryptMessage(&context_, &message, 0, nullptr);
    lastMissing_ = buffers[1].BufferType == SECBUFFER_MISSING ? buffers[1].cbBuffer : 0;
    if (status != SEC_E_OK && status != SEC_I_RENEGOTIATE && status != SEC_I_CONTEXT_EXPIRED) return status;
    Bytes rest;
    for (SecBuffer& buffer : buffers) {
      auto* start = static_cast<unsigned char*>(buffer.pvBuffer);
      if (buffer.BufferType == SECBUFFER_DATA) text.append(reinterpret_cast<char*>(start), buffer.cbBuffer);
      if (buffer.BufferType == SECBUFFER_EXTRA) rest.assign(start, start + buffer.cbBuffer);
    }
    bytes = rest;
    return status;
  }

  // The records for text, as a caller sends them: header, data and trailer counts from one block.
  SECURITY_STATUS Encrypt(const std::string& text, Bytes& records) {
    SecPkgContext_StreamSizes sizes{};
    SECURITY_STATUS status = table_->QueryContextAttributesA(&context_, SECPKG_ATTR_STREAM_SIZES, &sizes);
    if (status != SEC_E_OK) return status;
    Bytes block(sizes.cbHeader + text.size() + sizes.cbTrailer);
    std::memcpy(block.data() + sizes.cbHeader, text.data(), text.size());
    SecBuffer buffers[4] = {{sizes.cbHeader, SECBUFFER_STREAM_HEADER, block.data()},
                            {static_cast<ULONG>(text.size()), SECBUFFER_DATA, block.data() + sizes.cbHeader},
                            {sizes.cbTrailer, SECBUFFER_STREAM_TRAILER, block.data() + sizes.cbHeader + text.size()},
                            {0, SECBUFFER_EMPTY, nullptr}};
    SecBufferDesc message{SECBUFFER_VERSION, 4, buffers};
    status = table_->EncryptMessage(&context_, 0, &message, 0);
    if (status == SEC_E_OK)
      records.assign(block.begin(), block.begin() + buffers[0].cbBuffer + buffers[1].cbBuffer + buffers[2].cbBuffer);
    return status;
  }

  PCtxtHandle context() { return &context_; }
  PSecurityFunctionTableA table() const { return table_; }
  ULONG lastMissing() const { return lastMissing_; }

private:
  PSecurityFunctionTableA table_;
  const char* target_;
  CredHandle credentials_{};
  CtxtHandle context_{};
  bool haveCredentials_ = false;
  bool haveContext_ = false;
  ULONG lastMissing_ = 0;
};

}  // namespace memory_peer
