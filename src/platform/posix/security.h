// POSIX: the security support provider interface with the Schannel package, as the project's own
// provider gives it (types, constants and the function table with the Windows layouts). The
// provider is reached only through win::LoadLibraryA("Secur32.dll") and InitSecurityInterfaceA.
#pragma once

#include "platform/posix/crypt.h"

// Declares what a TLS client needs to drive a security provider through a table of function
// pointers. A caller looks up the entry point named at the end, gets the table from it, and
// acquires a credential handle from a version-tagged credentials structure. It then repeats
// InitializeSecurityContextA to exchange handshake tokens, and encrypts or decrypts messages in
// the resulting context. Data crosses these calls in arrays of typed buffers, and progress comes
// back as a signed status. Contexts and credentials are released through their own table entries,
// the context first.
typedef LONG SECURITY_STATUS;
typedef CHAR SEC_CHAR;
typedef WCHAR SEC_WCHAR;

typedef struct _SecHandle {
  ULONG_PTR dwLower;
  ULONG_PTR dwUpper;
} SecHandle, *PSecHandle;
// Credential and context handles are the same type under two names, so the compiler accepts one
// where the other is meant. Check argument order by hand.
typedef SecHandle CredHandle;
typedef PSecHandle PCredHandle;
typedef SecHandle CtxtHandle;
typedef PSecHandle PCtxtHandle;

// A signed 64-bit value in two halves. Widen HighPart before shifting it by 32: HighPart 1 and
// LowPart 2 make 4294967298.
typedef struct _SECURITY_INTEGER {
  ULONG LowPart;
  LONG HighPart;
} SECURITY_INTEGER, *PSECURITY_INTEGER, TimeStamp, *PTimeStamp;

// Describes memory without owning it. The provider may rewrite cbBuffer, BufferType and pvBuffer
// during a call, so set them again before reusing the array.
typedef struct _SecBuffer {
  ULONG cbBuffer;
  ULONG BufferType;
  void* pvBuffer;
} SecBuffer, *PSecBuffer;

typedef struct _SecBufferDesc {
  ULONG ulVersion;
  // Counts elements of pBuffers, not bytes.
  ULONG cBuffers;
  PSecBuffer pBuffers;
} SecBufferDesc, *PSecBufferDesc;

#define SECBUFFER_VERSION 0u
#define SECBUFFER_EMPTY 0u
#define SECBUFFER_DATA 1u
#define SECBUFFER_TOKEN 2u
#define SECBUFFER_PKG_PARAMS 3u
#define SECBUFFER_MISSING 4u
// On return, cbBuffer tells how many bytes at the end of the input were not consumed. With 100
// bytes in and 30 extra, the next call must start with the bytes from offset 70.
#define SECBUFFER_EXTRA 5u
#define SECBUFFER_STREAM_TRAILER 6u
#define SECBUFFER_STREAM_HEADER 7u
#define SECBUFFER_PADDING 9u
#define SECBUFFER_STREAM 10u
#define SECBUFFER_ALERT 17u

// Status values: the provider's signed 32-bit codes; negative values are failures.
#define SEC_E_OK ((SECURITY_STATUS)0x00000000)
// The SEC_I codes are positive (this one is 590610), so they pass a "not negative" test and yet
// differ from SEC_E_OK. Code that treats them as plain success would stop the handshake too early.
#define SEC_I_CONTINUE_NEEDED ((SECURITY_STATUS)0x00090312)
#define SEC_I_COMPLETE_NEEDED ((SECURITY_STATUS)0x00090313)
#define SEC_I_COMPLETE_AND_CONTINUE ((SECURITY_STATUS)0x00090314)
#define SEC_I_CONTEXT_EXPIRED ((SECURITY_STATUS)0x00090317)
#define SEC_I_INCOMPLETE_CREDENTIALS ((SECURITY_STATUS)0x00090320)
#define SEC_I_RENEGOTIATE ((SECURITY_STATUS)0x00090321)
// The top bit makes the SEC_E codes from here on negative once cast to 32 bits.
#define SEC_E_INSUFFICIENT_MEMORY ((SECURITY_STATUS)0x80090300)
#define SEC_E_INVALID_HANDLE ((SECURITY_STATUS)0x80090301)
#define SEC_E_UNSUPPORTED_FUNCTION ((SECURITY_STATUS)0x80090302)
#define SEC_E_TARGET_UNKNOWN ((SECURITY_STATUS)0x80090303)
#define SEC_E_INTERNAL_ERROR ((SECURITY_STATUS)0x80090304)
#define SEC_E_SECPKG_NOT_FOUND ((SECURITY_STATUS)0x80090305)
#define SEC_E_INVALID_TOKEN ((SECURITY_STATUS)0x80090308)
#define SEC_E_UNKNOWN_CREDENTIALS ((SECURITY_STATUS)0x8009030D)
#define SEC_E_NO_CREDENTIALS ((SECURITY_STATUS)0x8009030E)
#define SEC_E_MESSAGE_ALTERED ((SECURITY_STATUS)0x8009030F)
#define SEC_E_OUT_OF_SEQUENCE ((SECURITY_STATUS)0x80090310)
#define SEC_E_CONTEXT_EXPIRED ((SECURITY_STATUS)0x80090317)
// Negative, yet not fatal: the record is still partial. Test for it before the general failure
// check, keep the bytes received so far, and call again with more appended.
#define SEC_E_INCOMPLETE_MESSAGE ((SECURITY_STATUS)0x80090318)
#define SEC_E_INCOMPLETE_CREDENTIALS ((SECURITY_STATUS)0x80090320)
// Shares its low bits with SEC_I_RENEGOTIATE (0x00090321), so compare whole values. Masking off
// the sign bit would merge two unrelated results.
#define SEC_E_BUFFER_TOO_SMALL ((SECURITY_STATUS)0x80090321)
#define SEC_E_WRONG_PRINCIPAL ((SECURITY_STATUS)0x80090322)
#define SEC_E_UNTRUSTED_ROOT ((SECURITY_STATUS)0x80090325)
#define SEC_E_ILLEGAL_MESSAGE ((SECURITY_STATUS)0x80090326)
#define SEC_E_CERT_UNKNOWN ((SECURITY_STATUS)0x80090327)
#define SEC_E_CERT_EXPIRED ((SECURITY_STATUS)0x80090328)
#define SEC_E_ENCRYPT_FAILURE ((SECURITY_STATUS)0x80090329)
#define SEC_E_DECRYPT_FAILURE ((SECURITY_STATUS)0x80090330)
#define SEC_E_ALGORITHM_MISMATCH ((SECURITY_STATUS)0x80090331)
#define SEC_E_INVALID_PARAMETER ((SECURITY_STATUS)0x8009035D)

#define SECPKG_CRED_INBOUND 0x00000001u
#define SECPKG_CRED_OUTBOUND 0x00000002u

#define SECURITY_NATIVE_DREP 0x00000010u
#define SECURITY_NETWORK_DREP 0x00000000u

// Request bits are combined with OR into contextReq. What was granted comes back through
// contextAttr as ISC_RET bits.
#define ISC_REQ_DELEGATE 0x00000001u
#define ISC_REQ_MUTUAL_AUTH 0x00000002u
#define ISC_REQ_REPLAY_DETECT 0x00000004u
#define ISC_REQ_SEQUENCE_DETECT 0x00000008u
#define ISC_REQ_CONFIDENTIALITY 0x00000010u
#define ISC_REQ_USE_SESSION_KEY 0x00000020u
#define ISC_REQ_PROMPT_FOR_CREDS 0x00000040u
#define ISC_REQ_USE_SUPPLIED_CREDS 0x00000080u
#define ISC_REQ_ALLOCATE_MEMORY 0x00000100u
#define ISC_REQ_USE_DCE_STYLE 0x00000200u
#define ISC_REQ_DATAGRAM 0x00000400u
#define ISC_REQ_CONNECTION 0x00000800u
#define ISC_REQ_CALL_LEVEL 0x00001000u
#define ISC_REQ_FRAGMENT_SUPPLIED 0x00002000u
#define ISC_REQ_EXTENDED_ERROR 0x00004000u
#define ISC_REQ_STREAM 0x00008000u
#define ISC_REQ_INTEGRITY 0x00010000u
#define ISC_REQ_MANUAL_CRED_VALIDATION 0x00080000u

#define ISC_RET_DELEGATE 0x00000001u
#define ISC_RET_MUTUAL_AUTH 0x00000002u
#define ISC_RET_REPLAY_DETECT 0x00000004u
#define ISC_RET_SEQUENCE_DETECT 0x00000008u
#define ISC_RET_CONFIDENTIALITY 0x00000010u
#define ISC_RET_USE_SESSION_KEY 0x00000020u
#define ISC_RET_USED_COLLECTED_CREDS 0x00000040u
#define ISC_RET_USED_SUPPLIED_CREDS 0x00000080u
#define ISC_RET_ALLOCATED_MEMORY 0x00000100u
#define ISC_RET_USED_DCE_STYLE 0x00000200u
#define ISC_RET_DATAGRAM 0x00000400u
#define ISC_RET_CONNECTION 0x00000800u
// The return bits do not mirror the request bits throughout. 0x1000 is ISC_REQ_CALL_LEVEL in a
// request but an intermediate return here, and ISC_RET_CALL_LEVEL is 0x2000. Test results with the
// ISC_RET names.
#define ISC_RET_INTERMEDIATE_RETURN 0x00001000u
#define ISC_RET_CALL_LEVEL 0x00002000u
#define ISC_RET_EXTENDED_ERROR 0x00004000u
#define ISC_RET_STREAM 0x00008000u
#define ISC_RET_INTEGRITY 0x00010000u
#define ISC_RET_MANUAL_CRED_VALIDATION 0x00080000u

// The attribute number decides what QueryContextAttributesA writes to its untyped buffer, so the
// number and the buffer's type must be changed together.
#define SECPKG_ATTR_SIZES 0u
#define SECPKG_ATTR_STREAM_SIZES 4u
// The result is a certificate context pointer holding a reference that the caller must release.
#define SECPKG_ATTR_REMOTE_CERT_CONTEXT 0x53u
#define SECPKG_ATTR_LOCAL_CERT_CONTEXT 0x54u
#define SECPKG_ATTR_CONNECTION_INFO 0x5au

// Gives the room needed around each encrypted message. If cbHeader is 5 and cbTrailer 36, 100
// bytes of data need a 141-byte buffer, with the data starting at offset 5. Data longer than
// cbMaximumMessage must be split over several calls.
typedef struct _SecPkgContext_StreamSizes {
  ULONG cbHeader;
  ULONG cbTrailer;
  ULONG cbMaximumMessage;
  ULONG cBuffers;
  ULONG cbBlockSize;
} SecPkgContext_StreamSizes, *PSecPkgContext_StreamSizes;

typedef struct _SecPkgContext_ConnectionInfo {
  DWORD dwProtocol;
  ALG_ID aiCipher;
  DWORD dwCipherStrength;
  ALG_ID aiHash;
  DWORD dwHashStrength;
  ALG_ID aiExch;
  DWORD dwExchStrength;
} SecPkgContext_ConnectionInfo, *PSecPkgContext_ConnectionInfo;

// Schannel.
#define UNISP_NAME_A "Microsoft Unified Security Protocol Provider"
#define SCHANNEL_NAME_A "Schannel"

#define SCHANNEL_CRED_VERSION 0x00000004u
#define SCHANNEL_RENEGOTIATE 0u
// Passed as a DWORD in a SECBUFFER_TOKEN buffer to ApplyControlToken. A further
// InitializeSecurityContextA call then produces the closing token to send to the peer.
#define SCHANNEL_SHUTDOWN 1u

// Protocol bits come in pairs, with the client bit one place above the server bit: 0x400 and 0x800
// for TLS 1.2.
#define SP_PROT_PCT1_SERVER 0x00000001u
#define SP_PROT_PCT1_CLIENT 0x00000002u
#define SP_PROT_SSL2_SERVER 0x00000004u
#define SP_PROT_SSL2_CLIENT 0x00000008u
#define SP_PROT_SSL3_SERVER 0x00000010u
#define SP_PROT_SSL3_CLIENT 0x00000020u
#define SP_PROT_SSL3 (SP_PROT_SSL3_SERVER | SP_PROT_SSL3_CLIENT)
#define SP_PROT_TLS1_SERVER 0x00000040u
#define SP_PROT_TLS1_CLIENT 0x00000080u
// Covers TLS 1.0 alone (0x40 | 0x80 = 0xC0). The later versions have separate bits.
#define SP_PROT_TLS1 (SP_PROT_TLS1_SERVER | SP_PROT_TLS1_CLIENT)
#define SP_PROT_TLS1_0_CLIENT SP_PROT_TLS1_CLIENT
#define SP_PROT_TLS1_1_SERVER 0x00000100u
#define SP_PROT_TLS1_1_CLIENT 0x00000200u
#define SP_PROT_TLS1_2_SERVER 0x00000400u
#define SP_PROT_TLS1_2_CLIENT 0x00000800u
#define SP_PROT_TLS1_3_SERVER 0x00001000u
#define SP_PROT_TLS1_3_CLIENT 0x00002000u

#define SCH_CRED_NO_SYSTEM_MAPPER 0x00000002u
#define SCH_CRED_NO_SERVERNAME_CHECK 0x00000004u
#define SCH_CRED_MANUAL_CRED_VALIDATION 0x00000008u
#define SCH_CRED_NO_DEFAULT_CREDS 0x00000010u
#define SCH_CRED_AUTO_CRED_VALIDATION 0x00000020u
#define SCH_CRED_USE_DEFAULT_CREDS 0x00000040u
#define SCH_CRED_REVOCATION_CHECK_END_CERT 0x00000100u
#define SCH_CRED_REVOCATION_CHECK_CHAIN 0x00000200u
#define SCH_CRED_IGNORE_NO_REVOCATION_CHECK 0x00000800u
#define SCH_CRED_IGNORE_REVOCATION_OFFLINE 0x00001000u

// An incomplete type is enough because the credentials only hold pointers to it.
struct _HMAPPER;
// Handed over as the untyped authData, so dwVersion must be SCHANNEL_CRED_VERSION for the layout
// to be recognised. The counts cCreds, cMappers and cSupportedAlgs give the lengths of the arrays
// that follow them.
typedef struct _SCHANNEL_CRED {
  DWORD dwVersion;
  DWORD cCreds;
  PCCERT_CONTEXT* paCred;
  HCERTSTORE hRootStore;
  DWORD cMappers;
  struct _HMAPPER** aphMappers;
  DWORD cSupportedAlgs;
  ALG_ID* palgSupportedAlgs;
  // Names the protocols to allow: 0x200 | 0x800 = 0xA00 allows TLS 1.1 and 1.2 for a client.
  DWORD grbitEnabledProtocols;
  DWORD dwMinimumCipherStrength;
  DWORD dwMaximumCipherStrength;
  DWORD dwSessionLifespan;
  DWORD dwFlags;
  DWORD dwCredFormat;
} SCHANNEL_CRED, *PSCHANNEL_CRED;

// The crypto-agile credentials of Windows 10 1809 and later: protocols are named by what is
// disabled, and only this layout gives TLS 1.3.
#define SCH_CREDENTIALS_VERSION 0x00000005u
#define SCH_USE_STRONG_CRYPTO 0x00400000u
typedef struct _UNICODE_STRING {
  // Both lengths are in bytes, not characters, and Length leaves out any terminator. Three
  // characters of two bytes each give 6.
  USHORT Length;
  USHORT MaximumLength;
  WCHAR* Buffer;
} UNICODE_STRING, *PUNICODE_STRING;
typedef enum _eTlsAlgorithmUsage {
  TlsParametersCngAlgUsageKeyExchange,
  TlsParametersCngAlgUsageSignature,
  TlsParametersCngAlgUsageCipher,
  TlsParametersCngAlgUsageDigest,
  TlsParametersCngAlgUsageCertSig
} eTlsAlgorithmUsage;
typedef struct _CRYPTO_SETTINGS {
  eTlsAlgorithmUsage eAlgorithmUsage;
  UNICODE_STRING strCngAlgId;
  DWORD cChainingModes;
  PUNICODE_STRING rgstrChainingModes;
  DWORD dwMinBitLength;
  DWORD dwMaxBitLength;
} CRYPTO_SETTINGS, *PCRYPTO_SETTINGS;
typedef struct _TLS_PARAMETERS {
  DWORD cAlpnIds;
  PUNICODE_STRING rgstrAlpnIds;
  // The opposite sense to grbitEnabledProtocols: 0x80 | 0x200 = 0x280 turns off TLS 1.0 and 1.1
  // for a client. An enabled mask copied here would disable exactly the protocols wanted.
  DWORD grbitDisabledProtocols;
  DWORD cDisabledCrypto;
  PCRYPTO_SETTINGS pDisabledCrypto;
  DWORD dwFlags;
} TLS_PARAMETERS, *PTLS_PARAMETERS;
// Not an extension of SCHANNEL_CRED: dwCredFormat is second here and last there, which shifts the
// fields after it. dwVersion comes first in both, and must be SCH_CREDENTIALS_VERSION here.
typedef struct _SCH_CREDENTIALS {
  DWORD dwVersion;
  DWORD dwCredFormat;
  DWORD cCreds;
  PCCERT_CONTEXT* paCred;
  HCERTSTORE hRootStore;
  DWORD cMappers;
  struct _HMAPPER** aphMappers;
  DWORD dwSessionLifespan;
  DWORD dwFlags;
  DWORD cTlsParameters;
  PTLS_PARAMETERS pTlsParameters;
} SCH_CREDENTIALS, *PSCH_CREDENTIALS;

// The function table. The provider fills every entry up to DecryptMessage; the others are null.
typedef void(WINAPI* SEC_GET_KEY_FN)(void* arg, void* principal, ULONG keyVer, void** key,
                                     SECURITY_STATUS* status);
// The name parameters are not const, so C++ callers need a cast to pass string literals such as
// UNISP_NAME_A.
typedef SECURITY_STATUS(WINAPI* ACQUIRE_CREDENTIALS_HANDLE_FN_A)(
    SEC_CHAR* principal, SEC_CHAR* package, ULONG credentialUse, void* logonId, void* authData,
    SEC_GET_KEY_FN getKeyFn, void* getKeyArgument, PCredHandle credential, PTimeStamp expiry);
typedef SECURITY_STATUS(WINAPI* FREE_CREDENTIALS_HANDLE_FN)(PCredHandle credential);
// The first call passes a null context and receives the new handle through newContext. Later calls
// pass that handle back as context, with the peer's token in input, for as long as the status asks
// to continue.
typedef SECURITY_STATUS(WINAPI* INITIALIZE_SECURITY_CONTEXT_FN_A)(
    PCredHandle credential, PCtxtHandle context, SEC_CHAR* targetName, ULONG contextReq,
    ULONG reserved1, ULONG targetDataRep, PSecBufferDesc input, ULONG reserved2,
    PCtxtHandle newContext, PSecBufferDesc output, ULONG* contextAttr, PTimeStamp expiry);
typedef SECURITY_STATUS(WINAPI* DELETE_SECURITY_CONTEXT_FN)(PCtxtHandle context);
typedef SECURITY_STATUS(WINAPI* APPLY_CONTROL_TOKEN_FN)(PCtxtHandle context, PSecBufferDesc input);
typedef SECURITY_STATUS(WINAPI* QUERY_CONTEXT_ATTRIBUTES_FN_A)(PCtxtHandle context, ULONG attribute,
                                                               void* buffer);
// Releases memory the provider allocated, such as output tokens made under
// ISC_REQ_ALLOCATE_MEMORY. Do not give those to the C library's free.
typedef SECURITY_STATUS(WINAPI* FREE_CONTEXT_BUFFER_FN)(void* buffer);
typedef SECURITY_STATUS(WINAPI* ENCRYPT_MESSAGE_FN)(PCtxtHandle context, ULONG qop,
                                                    PSecBufferDesc message, ULONG sequence);
// The message is the second argument here but the third in ENCRYPT_MESSAGE_FN, and qop is an
// output.
typedef SECURITY_STATUS(WINAPI* DECRYPT_MESSAGE_FN)(PCtxtHandle context, PSecBufferDesc message,
                                                    ULONG sequence, ULONG* qop);
// Keeps a slot's place in the table while making it uncallable without a cast.
// AcceptSecurityContext is one of these, so only the client side of a handshake has a typed entry.
typedef void* SEC_UNUSED_FN;

#define SECURITY_SUPPORT_PROVIDER_INTERFACE_VERSION 1u

// Entries are found by position, so none may be removed or reordered, reserved ones included.
// Dropping one would send later calls to the wrong function.
typedef struct _SECURITY_FUNCTION_TABLE_A {
  ULONG dwVersion;
  SEC_UNUSED_FN EnumerateSecurityPackagesA;
  SEC_UNUSED_FN QueryCredentialsAttributesA;
  ACQUIRE_CREDENTIALS_HANDLE_FN_A AcquireCredentialsHandleA;
  FREE_CREDENTIALS_HANDLE_FN FreeCredentialsHandle;
  void* Reserved2;
  INITIALIZE_SECURITY_CONTEXT_FN_A InitializeSecurityContextA;
  SEC_UNUSED_FN AcceptSecurityContext;
  SEC_UNUSED_FN CompleteAuthToken;
  DELETE_SECURITY_CONTEXT_FN DeleteSecurityContext;
  APPLY_CONTROL_TOKEN_FN ApplyControlToken;
  QUERY_CONTEXT_ATTRIBUTES_FN_A QueryContextAttributesA;
  SEC_UNUSED_FN ImpersonateSecurityContext;
  SEC_UNUSED_FN RevertSecurityContext;
  SEC_UNUSED_FN MakeSignature;
  SEC_UNUSED_FN VerifySignature;
  FREE_CONTEXT_BUFFER_FN FreeContextBuffer;
  SEC_UNUSED_FN QuerySecurityPackageInfoA;
  void* Reserved3;
  void* Reserved4;
  SEC_UNUSED_FN ExportSecurityContext;
  SEC_UNUSED_FN ImportSecurityContextA;
  SEC_UNUSED_FN AddCredentialsA;
  void* Reserved8;
  SEC_UNUSED_FN QuerySecurityContextToken;
  ENCRYPT_MESSAGE_FN EncryptMessage;
  DECRYPT_MESSAGE_FN DecryptMessage;
  SEC_UNUSED_FN SetContextAttributesA;
  SEC_UNUSED_FN SetCredentialsAttributesA;
} SecurityFunctionTableA, *PSecurityFunctionTableA;

// The symbol lookup result is cast to this type unchecked, so it must match the function named by
// SECURITY_ENTRYPOINT_ANSIA, calling convention included.
typedef PSecurityFunctionTableA(WINAPI* INIT_SECURITY_INTERFACE_A)(void);

#define SECURITY_ENTRYPOINT_ANSIA "InitSecurityInterfaceA"
