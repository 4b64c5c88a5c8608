// POSIX: the Schannel security provider on OpenSSL 3. A context is an OpenSSL client connection
// over two memory BIOs: the caller's tokens and records go in whole TLS records at a time, so that
// what the provider did not consume can be reported back as extra bytes, as Schannel does.
#include "platform/posix/crypt_internal.h"
#include "platform/posix/syscalls.h"
#include "platform/posix/security_internal.h"

#include <openssl/err.h>
#include <openssl/ssl.h>
#include <openssl/x509v3.h>

#include <arpa/inet.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <set>
#include <string>
#include <vector>

namespace win {

namespace {

using Bytes = std::vector<unsigned char>;

constexpr size_t kRecordHeader = 5;
constexpr size_t kMaxPlaintext = 16384;
// The largest record a TLS 1.2 or 1.3 peer may send: plaintext plus the allowed expansion.
constexpr size_t kMaxRecordBody = kMaxPlaintext + 2048;
// Room behind a record's data for its tag, MAC and padding (at most kRecordExpansion), and for the
// post-handshake records (key updates) that go out in front of it.
constexpr ULONG kStreamTrailer = 1024;
constexpr size_t kRecordExpansion = 128;
// A peer that makes us owe more answers than the next record can carry is refused.
constexpr size_t kMaxPendingOut = kStreamTrailer - kRecordExpansion;

struct Credential {
  SSL_CTX* ctx = nullptr;
  bool manualValidation = false;
};

enum class Phase { Handshake, Open, Renegotiating, ShutdownRequested, Closed };

struct Context {
  SSL* ssl = nullptr;
  BIO* in = nullptr;   // records from the peer, owned by ssl
  BIO* out = nullptr;  // records for the peer, owned by ssl
  Phase phase = Phase::Handshake;
  bool failed = false;      // a fatal error: no more records either way
  bool peerClosed = false;  // the peer's close notify arrived
  bool manualValidation = false;
  Bytes pendingOut;  // records made while decrypting (a key update): they go out before the next ones
  // Schannel lets one thread encrypt while another decrypts; one OpenSSL connection takes one call
  // at a time.
  std::mutex use;
};

// Handles are checked against the live objects of their kind, so a stale or forged handle is
// refused rather than followed.
std::mutex handleLock;
std::set<Credential*> liveCredentials;
std::set<Context*> liveContexts;
constexpr ULONG_PTR kCredentialTag = 0x43524544;
constexpr ULONG_PTR kContextTag = 0x43545854;

std::set<Credential*>& LiveSet(Credential*) { return liveCredentials; }
std::set<Context*>& LiveSet(Context*) { return liveContexts; }
ULONG_PTR TagOf(Credential*) { return kCredentialTag; }
ULONG_PTR TagOf(Context*) { return kContextTag; }

template <typename T>
T* Lookup(const SecHandle* handle) {
  if (!handle || handle->dwUpper != TagOf(static_cast<T*>(nullptr))) return nullptr;
  std::lock_guard<std::mutex> lock(handleLock);
  auto* object = reinterpret_cast<T*>(handle->dwLower);
  return LiveSet(object).count(object) ? object : nullptr;
}

template <typename T>
void Register(SecHandle* handle, T* object) {
  std::lock_guard<std::mutex> lock(handleLock);
  LiveSet(object).insert(object);
  handle->dwLower = reinterpret_cast<ULONG_PTR>(object);
  handle->dwUpper = TagOf(object);
}

template <typename T>
void Unregister(T* object) {
  std::lock_guard<std::mutex> lock(handleLock);
  LiveSet(object).erase(object);
}

void NeverExpires(PTimeStamp expiry) {
  if (expiry) *expiry = {0xFFFFFFFFu, 0x7FFFFFFF};
}

bool SameNoCase(const char* a, const char* b) { return a && b && lstrcmpiA(a, b) == 0; }

// Credentials.

SECURITY_STATUS LoadClientCertificate(SSL_CTX* ctx, PCCERT_CONTEXT context) {
  X509* x509 = detail::certificateOf(context);
  EVP_PKEY* key = detail::privateKeyOf(context);
  bool loaded = x509 && key && SSL_CTX_use_certificate(ctx, x509) == 1 && SSL_CTX_use_PrivateKey(ctx, key) == 1;
  X509_free(x509);
  EVP_PKEY_free(key);
  return loaded ? SEC_E_OK : SEC_E_NO_CREDENTIALS;
}

// What a credentials record asks for, in either of the two layouts Windows takes.
struct Request {
  PCCERT_CONTEXT certificate = nullptr;
  DWORD flags = 0;
  bool tls12 = true;
  bool tls13 = false;
};

// As Windows answers them: the older SCHANNEL_CRED never gives TLS 1.3 (asking for it there is
// refused), SCH_CREDENTIALS gives TLS 1.2 and 1.3 less what it disables.
SECURITY_STATUS ReadRequest(const void* authData, Request& request) {
  if (!authData) return SEC_E_OK;
  DWORD version = *static_cast<const DWORD*>(authData);
  if (version == SCHANNEL_CRED_VERSION) {
    const auto* old = static_cast<const SCHANNEL_CRED*>(authData);
    if (old->cCreds > 0 && !old->paCred) return SEC_E_UNKNOWN_CREDENTIALS;
    if (old->grbitEnabledProtocols & SP_PROT_TLS1_3_CLIENT) return SEC_E_ALGORITHM_MISMATCH;
    request.certificate = old->cCreds > 0 ? old->paCred[0] : nullptr;
    request.flags = old->dwFlags;
    return SEC_E_OK;
  }
  if (version != SCH_CREDENTIALS_VERSION) return SEC_E_UNKNOWN_CREDENTIALS;
  const auto* agile = static_cast<const SCH_CREDENTIALS*>(authData);
  if ((agile->cCreds > 0 && !agile->paCred) || (agile->cTlsParameters > 0 && !agile->pTlsParameters))
    return SEC_E_UNKNOWN_CREDENTIALS;
  DWORD disabled = 0;
  for (DWORD i = 0; i < agile->cTlsParameters; ++i) disabled |= agile->pTlsParameters[i].grbitDisabledProtocols;
  request.tls12 = (disabled & SP_PROT_TLS1_2_CLIENT) == 0;
  request.tls13 = (disabled & SP_PROT_TLS1_3_CLIENT) == 0;
  if (!request.tls12 && !request.tls13) return SEC_E_ALGORITHM_MISMATCH;
  request.certificate = agile->cCreds > 0 ? agile->paCred[0] : nullptr;
  request.flags = agile->dwFlags;
  return SEC_E_OK;
}

SECURITY_STATUS WINAPI AcquireCredentialsHandleA(SEC_CHAR*, SEC_CHAR* package, ULONG credentialUse, void*,
                                                 void* authData, SEC_GET_KEY_FN, void*, PCredHandle handle,
                                                 PTimeStamp expiry) {
  if (!SameNoCase(package, UNISP_NAME_A) && !SameNoCase(package, SCHANNEL_NAME_A)) return SEC_E_SECPKG_NOT_FOUND;
  if (!(credentialUse & SECPKG_CRED_OUTBOUND)) return SEC_E_UNSUPPORTED_FUNCTION;  // a client only
  if (!handle) return SEC_E_INVALID_HANDLE;
  Request request;
  SECURITY_STATUS asked = ReadRequest(authData, request);
  if (asked != SEC_E_OK) return asked;

  SSL_CTX* ctx = SSL_CTX_new(TLS_client_method());
  if (!ctx) return SEC_E_INSUFFICIENT_MEMORY;
  // TLS 1.2, and 1.3 where the layout gives it, with OpenSSL's default suites, whatever else is
  // asked for: SSL 3.0 and a forced RSA key exchange are unsafe.
  SSL_CTX_set_min_proto_version(ctx, request.tls12 ? TLS1_2_VERSION : TLS1_3_VERSION);
  SSL_CTX_set_max_proto_version(ctx, request.tls13 ? TLS1_3_VERSION : TLS1_2_VERSION);
  SSL_CTX_set_session_cache_mode(ctx, SSL_SESS_CACHE_OFF);
  auto* credential = new Credential;
  credential->ctx = ctx;
  credential->manualValidation = (request.flags & SCH_CRED_MANUAL_CRED_VALIDATION) != 0;
  if (!credential->manualValidation) {
    // Without manual validation the provider judges the server certificate itself.
    X509_STORE* trust = detail::newTrustStore();
    if (trust) SSL_CTX_set_cert_store(ctx, trust);
    SSL_CTX_set_verify(ctx, SSL_VERIFY_PEER, nullptr);
  }
  SECURITY_STATUS status = SEC_E_OK;
  if (request.certificate) status = LoadClientCertificate(ctx, request.certificate);
  ERR_clear_error();
  if (status != SEC_E_OK) {
    SSL_CTX_free(ctx);
    delete credential;
    return status;
  }
  Register(handle, credential);
  NeverExpires(expiry);
  return SEC_E_OK;
}

SECURITY_STATUS WINAPI FreeCredentialsHandle(PCredHandle handle) {
  auto* credential = Lookup<Credential>(handle);
  if (!credential) return SEC_E_INVALID_HANDLE;
  Unregister(credential);
  SSL_CTX_free(credential->ctx);  // contexts made from it hold their own reference
  delete credential;
  return SEC_E_OK;
}

// Records.

enum class Framing { Whole, Incomplete, Malformed };

// Whether bytes start with a whole TLS record, and its length; a header that no TLS 1.x peer
// sends is refused at once rather than waited on.
Framing FrameRecord(const unsigned char* bytes, size_t count, size_t& length) {
  if (count >= 1 && (bytes[0] < 20 || bytes[0] > 24)) return Framing::Malformed;
  if (count >= 2 && bytes[1] != 3) return Framing::Malformed;
  if (count < kRecordHeader) {
    length = kRecordHeader;
    return Framing::Incomplete;
  }
  size_t body = (static_cast<size_t>(bytes[3]) << 8) | bytes[4];
  if (body > kMaxRecordBody) return Framing::Malformed;
  length = kRecordHeader + body;
  return count >= length ? Framing::Whole : Framing::Incomplete;
}

Bytes TakeOutput(Context* context) {
  Bytes bytes;
  bytes.swap(context->pendingOut);
  char* data = nullptr;
  long count = BIO_get_mem_data(context->out, &data);
  if (count > 0) bytes.insert(bytes.end(), data, data + count);
  BIO_reset(context->out);
  return bytes;
}

SecBuffer* FindBuffer(PSecBufferDesc desc, ULONG type) {
  for (ULONG i = 0; desc && desc->pBuffers && i < desc->cBuffers; ++i) {
    if (desc->pBuffers[i].BufferType == type) return &desc->pBuffers[i];
  }
  return nullptr;
}

// The token goes into the first token buffer: allocated by the provider when asked, else copied
// into the caller's buffer.
SECURITY_STATUS PutToken(const Bytes& token, PSecBufferDesc output, ULONG contextReq, ULONG& attributes) {
  SecBuffer* buffer = FindBuffer(output, SECBUFFER_TOKEN);
  if (!buffer) return token.empty() ? SEC_E_OK : SEC_E_INVALID_TOKEN;
  if (contextReq & ISC_REQ_ALLOCATE_MEMORY) {
    attributes |= ISC_RET_ALLOCATED_MEMORY;
    buffer->cbBuffer = 0;
    buffer->pvBuffer = nullptr;
    if (token.empty()) return SEC_E_OK;
    buffer->pvBuffer = sys::allocate(token.size());
    if (!buffer->pvBuffer) return SEC_E_INSUFFICIENT_MEMORY;
    std::memcpy(buffer->pvBuffer, token.data(), token.size());
    buffer->cbBuffer = static_cast<ULONG>(token.size());
    return SEC_E_OK;
  }
  if (token.size() > buffer->cbBuffer || (!token.empty() && !buffer->pvBuffer)) return SEC_E_BUFFER_TOO_SMALL;
  if (!token.empty()) std::memcpy(buffer->pvBuffer, token.data(), token.size());
  buffer->cbBuffer = static_cast<ULONG>(token.size());
  return SEC_E_OK;
}

// Statuses for a failed handshake, from what OpenSSL reports.
SECURITY_STATUS VerifyFailure(long result) {
  switch (result) {
    case X509_V_ERR_CERT_HAS_EXPIRED:
    case X509_V_ERR_CERT_NOT_YET_VALID: return SEC_E_CERT_EXPIRED;
    case X509_V_ERR_HOSTNAME_MISMATCH:
    case X509_V_ERR_IP_ADDRESS_MISMATCH: return SEC_E_WRONG_PRINCIPAL;
    default: return SEC_E_UNTRUSTED_ROOT;
  }
}

SECURITY_STATUS HandshakeFailure(Context* context, int error) {
  if (error == SSL_ERROR_SYSCALL) return SEC_E_INTERNAL_ERROR;
  long verified = SSL_get_verify_result(context->ssl);
  if (!context->manualValidation && verified != X509_V_OK) return VerifyFailure(verified);
  unsigned long reason = ERR_GET_REASON(ERR_peek_last_error());
  switch (reason) {
    case SSL_R_UNSUPPORTED_PROTOCOL:
    case SSL_R_TLSV1_ALERT_PROTOCOL_VERSION:
    case SSL_R_NO_PROTOCOLS_AVAILABLE:
    case SSL_R_WRONG_SSL_VERSION:
    case SSL_R_WRONG_VERSION_NUMBER: return SEC_E_UNSUPPORTED_FUNCTION;
    case SSL_R_SSLV3_ALERT_HANDSHAKE_FAILURE:
    case SSL_R_NO_SHARED_CIPHER:
    case SSL_R_NO_CIPHERS_AVAILABLE:
    case SSL_R_WRONG_CIPHER_RETURNED: return SEC_E_ALGORITHM_MISMATCH;
    case ERR_R_MALLOC_FAILURE: return SEC_E_INSUFFICIENT_MEMORY;
    default: return SEC_E_ILLEGAL_MESSAGE;
  }
}

enum class Step { Done, NeedMore, Failed };

Step DriveHandshake(Context* context, int& error) {
  int result = SSL_do_handshake(context->ssl);
  if (result == 1) return Step::Done;
  error = SSL_get_error(context->ssl, result);
  return error == SSL_ERROR_WANT_READ ? Step::NeedMore : Step::Failed;
}

void MarkInput(PSecBufferDesc input, ULONG type, ULONG count, void* where) {
  if (input && input->pBuffers && input->cBuffers >= 2) input->pBuffers[1] = {count, type, where};
}

// One step of the handshake: feeds the whole records of the token, one at a time, until the
// handshake completes or wants more than there is.
SECURITY_STATUS StepHandshake(Context* context, PSecBufferDesc input, PSecBufferDesc output, ULONG contextReq,
                              ULONG& attributes) {
  SecBuffer* token = FindBuffer(input, SECBUFFER_TOKEN);
  const auto* bytes = token ? static_cast<const unsigned char*>(token->pvBuffer) : nullptr;
  size_t count = bytes ? token->cbBuffer : 0;
  size_t consumed = 0;
  int error = SSL_ERROR_NONE;
  Framing framing = Framing::Whole;
  size_t length = 0;
  Step step = DriveHandshake(context, error);
  while (step == Step::NeedMore && consumed < count) {
    framing = FrameRecord(bytes + consumed, count - consumed, length);
    if (framing != Framing::Whole) break;
    BIO_write(context->in, bytes + consumed, static_cast<int>(length));
    consumed += length;
    step = DriveHandshake(context, error);
  }
  if (framing == Framing::Malformed) step = Step::Failed;
  Bytes reply = TakeOutput(context);
  if (step == Step::Failed) {
    SECURITY_STATUS status = framing == Framing::Malformed ? SEC_E_ILLEGAL_MESSAGE : HandshakeFailure(context, error);
    context->failed = true;
    ERR_clear_error();
    // The alert, when there is one, still goes to the peer.
    if ((contextReq & ISC_REQ_EXTENDED_ERROR) && PutToken(reply, output, contextReq, attributes) == SEC_E_OK)
      attributes |= ISC_RET_EXTENDED_ERROR;
    MarkInput(input, SECBUFFER_EMPTY, 0, nullptr);
    return status;
  }
  size_t rest = count - consumed;
  if (step == Step::NeedMore && consumed == 0 && reply.empty()) {
    // Nothing was taken: the caller keeps the bytes and adds more.
    MarkInput(input, SECBUFFER_MISSING, static_cast<ULONG>(rest ? length - rest : kRecordHeader), nullptr);
    return SEC_E_INCOMPLETE_MESSAGE;
  }
  SECURITY_STATUS status = PutToken(reply, output, contextReq, attributes);
  if (status != SEC_E_OK) return status;
  if (rest) {
    MarkInput(input, SECBUFFER_EXTRA, static_cast<ULONG>(rest), const_cast<unsigned char*>(bytes + consumed));
  } else {
    MarkInput(input, SECBUFFER_EMPTY, 0, nullptr);
  }
  if (step == Step::NeedMore) return SEC_I_CONTINUE_NEEDED;
  context->phase = Phase::Open;
  return SEC_E_OK;
}

bool IsAddressLiteral(const char* name) {
  unsigned char address[16];
  return inet_pton(AF_INET, name, address) == 1 || inet_pton(AF_INET6, name, address) == 1;
}

Context* NewContext(Credential* credential, const char* target) {
  auto* context = new Context;
  context->ssl = SSL_new(credential->ctx);
  context->in = BIO_new(BIO_s_mem());
  context->out = BIO_new(BIO_s_mem());
  if (!context->ssl || !context->in || !context->out) {
    BIO_free(context->in);
    BIO_free(context->out);
    SSL_free(context->ssl);
    delete context;
    return nullptr;
  }
  BIO_set_mem_eof_return(context->in, -1);  // an empty input means "more to come"
  SSL_set_bio(context->ssl, context->in, context->out);
  SSL_set_connect_state(context->ssl);
  context->manualValidation = credential->manualValidation;
  if (target && *target) {
    bool address = IsAddressLiteral(target);
    // The server name goes without a fully qualified name's final dot.
    std::string serverName = target;
    if (serverName.size() > 1 && serverName.back() == '.') serverName.pop_back();
    if (!address) SSL_set_tlsext_host_name(context->ssl, serverName.c_str());
    if (!credential->manualValidation) {
      if (address) {
        X509_VERIFY_PARAM_set1_ip_asc(SSL_get0_param(context->ssl), target);
      } else {
        SSL_set_hostflags(context->ssl, X509_CHECK_FLAG_NO_PARTIAL_WILDCARDS);
        SSL_set1_host(context->ssl, target);
      }
    }
  }
  return context;
}

ULONG GrantedAttributes(ULONG contextReq, const Context* context) {
  ULONG granted = ISC_RET_REPLAY_DETECT | ISC_RET_SEQUENCE_DETECT | ISC_RET_CONFIDENTIALITY | ISC_RET_STREAM;
  if (context && context->manualValidation) granted |= ISC_RET_MANUAL_CRED_VALIDATION;
  return granted & (contextReq | ISC_RET_MANUAL_CRED_VALIDATION | ISC_RET_STREAM);
}

// The close-notify record, after ApplyControlToken asked for the shutdown.
SECURITY_STATUS CloseToken(Context* context, PSecBufferDesc output, ULONG contextReq, ULONG& attributes) {
  bool established = context->phase == Phase::ShutdownRequested && !context->failed && SSL_is_init_finished(context->ssl);
  if (established) SSL_shutdown(context->ssl);
  ERR_clear_error();
  context->phase = Phase::Closed;
  Bytes token = established ? TakeOutput(context) : Bytes();
  return PutToken(token, output, contextReq, attributes);
}

SECURITY_STATUS WINAPI InitializeSecurityContextA(PCredHandle credentialHandle, PCtxtHandle contextHandle,
                                                  SEC_CHAR* targetName, ULONG contextReq, ULONG, ULONG,
                                                  PSecBufferDesc input, ULONG, PCtxtHandle newContext,
                                                  PSecBufferDesc output, ULONG* contextAttr, PTimeStamp expiry) {
  ULONG attributes = 0;
  Context* context = nullptr;
  SECURITY_STATUS status = SEC_E_INTERNAL_ERROR;
  if (!contextHandle) {
    auto* credential = Lookup<Credential>(credentialHandle);
    if (!credential || !newContext) return SEC_E_INVALID_HANDLE;
    context = NewContext(credential, targetName);
    if (!context) return SEC_E_INSUFFICIENT_MEMORY;
    Register(newContext, context);
    status = StepHandshake(context, nullptr, output, contextReq, attributes);
  } else {
    context = Lookup<Context>(contextHandle);
    if (!context) return SEC_E_INVALID_HANDLE;
    std::lock_guard<std::mutex> lock(context->use);
    if (newContext && newContext != contextHandle) *newContext = *contextHandle;
    switch (context->phase) {
      case Phase::Handshake:
      case Phase::Renegotiating: status = StepHandshake(context, input, output, contextReq, attributes); break;
      case Phase::ShutdownRequested:
      case Phase::Closed: status = CloseToken(context, output, contextReq, attributes); break;
      case Phase::Open: status = PutToken(TakeOutput(context), output, contextReq, attributes); break;
    }
  }
  if (contextAttr) *contextAttr = attributes | GrantedAttributes(contextReq, context);
  NeverExpires(expiry);
  return status;
}

SECURITY_STATUS WINAPI DeleteSecurityContext(PCtxtHandle handle) {
  auto* context = Lookup<Context>(handle);
  if (!context) return SEC_E_INVALID_HANDLE;
  Unregister(context);
  { std::lock_guard<std::mutex> wait(context->use); }  // a call still inside finishes first
  SSL_free(context->ssl);
  delete context;
  return SEC_E_OK;
}

SECURITY_STATUS WINAPI ApplyControlToken(PCtxtHandle handle, PSecBufferDesc input) {
  auto* context = Lookup<Context>(handle);
  if (!context) return SEC_E_INVALID_HANDLE;
  std::lock_guard<std::mutex> lock(context->use);
  SecBuffer* token = FindBuffer(input, SECBUFFER_TOKEN);
  if (!token || token->cbBuffer < sizeof(DWORD) || !token->pvBuffer) return SEC_E_INVALID_TOKEN;
  DWORD control;
  std::memcpy(&control, token->pvBuffer, sizeof control);
  if (control != SCHANNEL_SHUTDOWN) return SEC_E_UNSUPPORTED_FUNCTION;
  if (context->phase != Phase::Closed) context->phase = Phase::ShutdownRequested;
  return SEC_E_OK;
}

SECURITY_STATUS WINAPI FreeContextBuffer(void* buffer) {
  std::free(buffer);
  return SEC_E_OK;
}

// Attributes.

DWORD ProtocolOf(int version) {
  switch (version) {
    case TLS1_3_VERSION: return SP_PROT_TLS1_3_CLIENT;
    case TLS1_2_VERSION: return SP_PROT_TLS1_2_CLIENT;
    case TLS1_1_VERSION: return SP_PROT_TLS1_1_CLIENT;
    case TLS1_VERSION: return SP_PROT_TLS1_CLIENT;
    default: return 0;
  }
}

ALG_ID CipherOf(int nid, int bits) {
  switch (nid) {
    case NID_aes_128_gcm:
    case NID_aes_256_gcm:
    case NID_aes_128_ccm:
    case NID_aes_256_ccm:
    case NID_aes_128_cbc:
    case NID_aes_256_cbc: return bits == 128 ? CALG_AES_128 : bits == 256 ? CALG_AES_256 : CALG_AES;
    case NID_des_ede3_cbc: return CALG_3DES;
    default: return 0;  // ChaCha20 has no ALG_ID
  }
}

ALG_ID HashOf(int nid) {
  switch (nid) {
    case NID_sha1: return CALG_SHA1;
    case NID_sha256: return CALG_SHA_256;
    case NID_sha384: return CALG_SHA_384;
    case NID_sha512: return CALG_SHA_512;
    case NID_md5: return CALG_MD5;
    default: return 0;
  }
}

void ExchangeOf(SSL* ssl, const SSL_CIPHER* cipher, ALG_ID& exchange, DWORD& strength) {
  EVP_PKEY* key = nullptr;
  SSL_get_peer_tmp_key(ssl, &key);
  int kx = SSL_CIPHER_get_kx_nid(cipher);
  if (kx == NID_kx_rsa) {
    exchange = CALG_RSA_KEYX;
    EVP_PKEY* serverKey = X509_get0_pubkey(SSL_get0_peer_certificate(ssl));
    strength = serverKey ? static_cast<DWORD>(EVP_PKEY_get_bits(serverKey)) : 0;
  } else if (key) {
    int type = EVP_PKEY_get_base_id(key);
    exchange = (type == EVP_PKEY_DH || kx == NID_kx_dhe) ? CALG_DH_EPHEM : CALG_ECDH_EPHEM;
    strength = static_cast<DWORD>(EVP_PKEY_get_bits(key));
  } else {
    exchange = kx == NID_kx_dhe ? CALG_DH_EPHEM : CALG_ECDH_EPHEM;
    strength = 0;
  }
  EVP_PKEY_free(key);
}

SECURITY_STATUS ConnectionInfo(Context* context, SecPkgContext_ConnectionInfo* info) {
  const SSL_CIPHER* cipher = SSL_get_current_cipher(context->ssl);
  if (!cipher) return SEC_E_INVALID_HANDLE;
  int bits = SSL_CIPHER_get_bits(cipher, nullptr);
  info->dwProtocol = ProtocolOf(SSL_version(context->ssl));
  info->aiCipher = CipherOf(SSL_CIPHER_get_cipher_nid(cipher), bits);
  info->dwCipherStrength = static_cast<DWORD>(bits);
  // AEAD suites have no MAC: they name the hash of their key schedule.
  int hash = SSL_CIPHER_get_digest_nid(cipher);
  if (hash == NID_undef) {
    const EVP_MD* digest = SSL_CIPHER_get_handshake_digest(cipher);
    hash = digest ? EVP_MD_get_type(digest) : NID_undef;
  }
  info->aiHash = HashOf(hash);
  const EVP_MD* md = EVP_get_digestbynid(hash);
  info->dwHashStrength = md ? static_cast<DWORD>(EVP_MD_get_size(md) * 8) : 0;
  ExchangeOf(context->ssl, cipher, info->aiExch, info->dwExchStrength);
  return SEC_E_OK;
}

SECURITY_STATUS WINAPI QueryContextAttributesA(PCtxtHandle handle, ULONG attribute, void* buffer) {
  auto* context = Lookup<Context>(handle);
  if (!context) return SEC_E_INVALID_HANDLE;
  std::lock_guard<std::mutex> lock(context->use);
  if (!buffer) return SEC_E_INVALID_PARAMETER;
  if (!SSL_is_init_finished(context->ssl) && context->phase != Phase::Renegotiating) return SEC_E_INVALID_HANDLE;
  switch (attribute) {
    case SECPKG_ATTR_STREAM_SIZES:
      *static_cast<SecPkgContext_StreamSizes*>(buffer) = {kRecordHeader, kStreamTrailer, kMaxPlaintext, 4, 16};
      return SEC_E_OK;
    case SECPKG_ATTR_REMOTE_CERT_CONTEXT: {
      X509* leaf = SSL_get0_peer_certificate(context->ssl);
      PCCERT_CONTEXT certificate = detail::peerCertificateContext(leaf, SSL_get_peer_cert_chain(context->ssl));
      *static_cast<PCCERT_CONTEXT*>(buffer) = certificate;
      return certificate ? SEC_E_OK : SEC_E_NO_CREDENTIALS;
    }
    case SECPKG_ATTR_CONNECTION_INFO:
      return ConnectionInfo(context, static_cast<SecPkgContext_ConnectionInfo*>(buffer));
    default: return SEC_E_UNSUPPORTED_FUNCTION;
  }
}

// Records in place.

// The output is laid out over the header, data and trailer buffers in turn, so that a caller that
// sends the three counts from one block sends exactly the records made.
SECURITY_STATUS LayOut(const Bytes& records, SecBuffer* header, SecBuffer* data, SecBuffer* trailer) {
  SecBuffer* parts[] = {header, data, trailer};
  size_t room = header->cbBuffer + data->cbBuffer + trailer->cbBuffer;
  if (records.size() < header->cbBuffer + data->cbBuffer || records.size() > room) return SEC_E_BUFFER_TOO_SMALL;
  size_t at = 0;
  for (SecBuffer* part : parts) {
    size_t take = std::min<size_t>(part->cbBuffer, records.size() - at);
    if (part == trailer) take = records.size() - at;
    if (take) std::memcpy(part->pvBuffer, records.data() + at, take);
    part->cbBuffer = static_cast<ULONG>(take);
    at += take;
  }
  return SEC_E_OK;
}

SECURITY_STATUS WINAPI EncryptMessage(PCtxtHandle handle, ULONG, PSecBufferDesc message, ULONG) {
  auto* context = Lookup<Context>(handle);
  if (!context) return SEC_E_INVALID_HANDLE;
  std::lock_guard<std::mutex> lock(context->use);
  if (context->phase != Phase::Open || context->failed || context->peerClosed) return SEC_E_CONTEXT_EXPIRED;
  SecBuffer* header = FindBuffer(message, SECBUFFER_STREAM_HEADER);
  SecBuffer* data = FindBuffer(message, SECBUFFER_DATA);
  SecBuffer* trailer = FindBuffer(message, SECBUFFER_STREAM_TRAILER);
  if (!header || !data || !trailer || !header->pvBuffer || !trailer->pvBuffer || (data->cbBuffer && !data->pvBuffer))
    return SEC_E_INVALID_TOKEN;
  if (header->cbBuffer < kRecordHeader) return SEC_E_BUFFER_TOO_SMALL;
  if (data->cbBuffer > kMaxPlaintext) return SEC_E_BUFFER_TOO_SMALL;  // one call, one record
  if (data->cbBuffer > 0) {
    int written = sys::sealRecord(context->ssl, data->pvBuffer, static_cast<int>(data->cbBuffer));
    if (written != static_cast<int>(data->cbBuffer)) {
      ERR_clear_error();
      context->failed = true;
      return SEC_E_ENCRYPT_FAILURE;
    }
  }
  Bytes records = TakeOutput(context);
  if (records.empty()) {
    header->cbBuffer = trailer->cbBuffer = 0;
    return SEC_E_OK;
  }
  SECURITY_STATUS status = LayOut(records, header, data, trailer);
  if (status != SEC_E_OK) context->failed = true;
  return status;
}

SECURITY_STATUS DecryptFailure(Context* context) {
  unsigned long reason = ERR_GET_REASON(ERR_peek_last_error());
  ERR_clear_error();
  context->failed = true;
  return reason == SSL_R_DECRYPTION_FAILED_OR_BAD_RECORD_MAC ? SEC_E_DECRYPT_FAILURE : SEC_E_ILLEGAL_MESSAGE;
}

// Reads the plaintext of the one record fed; false with the status when the record ended the
// connection or failed.
bool ReadRecord(Context* context, unsigned char* into, size_t room, size_t& plain, SECURITY_STATUS& status) {
  plain = 0;
  for (;;) {
    int read = SSL_read(context->ssl, into + plain, static_cast<int>(std::max<size_t>(room - plain, 1)));
    if (read > 0) {
      plain += static_cast<size_t>(read);
      if (plain >= room) return true;
      continue;
    }
    int error = SSL_get_error(context->ssl, read);
    if (error == SSL_ERROR_WANT_READ) return true;
    if (error == SSL_ERROR_ZERO_RETURN) {
      status = SEC_I_CONTEXT_EXPIRED;  // the peer's close notify
      context->peerClosed = true;
      ERR_clear_error();
      return false;
    }
    status = DecryptFailure(context);
    return false;
  }
}

SECURITY_STATUS WINAPI DecryptMessage(PCtxtHandle handle, PSecBufferDesc message, ULONG, ULONG* qop) {
  auto* context = Lookup<Context>(handle);
  if (!context) return SEC_E_INVALID_HANDLE;
  std::lock_guard<std::mutex> lock(context->use);
  if (qop) *qop = 0;
  if (!message || !message->pBuffers || message->cBuffers < 4) return SEC_E_INVALID_TOKEN;
  if (context->peerClosed) return SEC_I_CONTEXT_EXPIRED;
  // Reading goes on after our own close notify, until the peer's.
  bool established = context->phase == Phase::Open || context->phase == Phase::ShutdownRequested ||
                     (context->phase == Phase::Closed && SSL_is_init_finished(context->ssl));
  if (!established || context->failed) return SEC_E_CONTEXT_EXPIRED;
  SecBuffer* data = FindBuffer(message, SECBUFFER_DATA);
  if (!data || (data->cbBuffer && !data->pvBuffer)) return SEC_E_INVALID_TOKEN;
  auto* bytes = static_cast<unsigned char*>(data->pvBuffer);
  size_t count = data->cbBuffer;
  SecBuffer* buffers = message->pBuffers;

  size_t length = 0;
  Framing framing = FrameRecord(bytes, count, length);
  if (framing == Framing::Malformed) {
    context->failed = true;
    return SEC_E_ILLEGAL_MESSAGE;
  }
  if (framing == Framing::Incomplete) {
    buffers[1] = {static_cast<ULONG>(length - count), SECBUFFER_MISSING, nullptr};
    return SEC_E_INCOMPLETE_MESSAGE;
  }
  BIO_write(context->in, bytes, static_cast<int>(length));
  // The plaintext is shorter than the record, so it goes back where the record was.
  unsigned char plaintext[kMaxRecordBody];
  size_t plain = 0;
  SECURITY_STATUS status = SEC_E_OK;
  if (!ReadRecord(context, plaintext, length - kRecordHeader, plain, status) && status != SEC_I_CONTEXT_EXPIRED)
    return status;
  std::memcpy(bytes + kRecordHeader, plaintext, plain);
  buffers[0] = {static_cast<ULONG>(kRecordHeader), SECBUFFER_STREAM_HEADER, bytes};
  buffers[1] = {static_cast<ULONG>(plain), SECBUFFER_DATA, bytes + kRecordHeader};
  buffers[2] = {static_cast<ULONG>(length - kRecordHeader - plain), SECBUFFER_STREAM_TRAILER,
                bytes + kRecordHeader + plain};
  size_t rest = count - length;
  buffers[3] = rest ? SecBuffer{static_cast<ULONG>(rest), SECBUFFER_EXTRA, bytes + length}
                    : SecBuffer{0, SECBUFFER_EMPTY, nullptr};
  // Records OpenSSL answered with (a key update) wait for the next record sent.
  context->pendingOut = TakeOutput(context);
  if (context->pendingOut.size() > kMaxPendingOut) {
    context->failed = true;
    return SEC_E_ILLEGAL_MESSAGE;
  }
  if (status == SEC_E_OK && SSL_version(context->ssl) != TLS1_3_VERSION && SSL_in_init(context->ssl)) {
    // The server asked for a new TLS 1.2 handshake: the caller steps it with
    // InitializeSecurityContext, which sends the hello made here.
    context->phase = Phase::Renegotiating;
    return SEC_I_RENEGOTIATE;
  }
  return status;
}

PSecurityFunctionTableA WINAPI InitSecurityInterfaceA() {
  static SecurityFunctionTableA table = [] {
    SecurityFunctionTableA t{};
    t.dwVersion = SECURITY_SUPPORT_PROVIDER_INTERFACE_VERSION;
    t.AcquireCredentialsHandleA = AcquireCredentialsHandleA;
    t.FreeCredentialsHandle = FreeCredentialsHandle;
    t.InitializeSecurityContextA = InitializeSecurityContextA;
    t.DeleteSecurityContext = DeleteSecurityContext;
    t.ApplyControlToken = ApplyControlToken;
    t.QueryContextAttributesA = QueryContextAttributesA;
    t.FreeContextBuffer = FreeContextBuffer;
    t.EncryptMessage = EncryptMessage;
    t.DecryptMessage = DecryptMessage;
    return t;
  }();
  return &table;
}

}  // namespace

namespace detail {

FARPROC secur32Entry(LPCSTR name) {
  if (std::strcmp(name, SECURITY_ENTRYPOINT_ANSIA) == 0)
    return reinterpret_cast<FARPROC>(reinterpret_cast<void (*)()>(InitSecurityInterfaceA));
  return nullptr;
}

}  // namespace detail

}  // namespace win
