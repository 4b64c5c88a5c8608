// POSIX: the CryptoAPI certificate types and constants with the Windows layouts, and the types of
// the Crypt32 entry points that callers look up with GetProcAddress.
//
// The user's "MY" store is a folder of PEM files: each certificate NAME.pem (or NAME.crt) with its
// private key in NAME.key, or both in one file. The folder is $TARVEL_MY_STORE when set, else
// $HOME/.config/tarvel/my-store. Roots of trust are OpenSSL's default store, so SSL_CERT_FILE and
// SSL_CERT_DIR choose them.
#pragma once

#include "platform/posix/modules.h"

typedef unsigned int ALG_ID;
typedef void* HCERTSTORE;
typedef void* HCERTCHAINENGINE;
typedef ULONG_PTR HCRYPTPROV_LEGACY;
typedef const WCHAR* LPCWSTR;
typedef WCHAR* LPWSTR;

typedef struct _FILETIME {
  DWORD dwLowDateTime;
  DWORD dwHighDateTime;
} FILETIME, *PFILETIME, *LPFILETIME;

typedef struct _CRYPTOAPI_BLOB {
  DWORD cbData;
  BYTE* pbData;
} CRYPT_INTEGER_BLOB, *PCRYPT_INTEGER_BLOB, CERT_NAME_BLOB, *PCERT_NAME_BLOB, CRYPT_OBJID_BLOB,
    CRYPT_DATA_BLOB, *PCRYPT_DATA_BLOB;

typedef struct _CRYPT_BIT_BLOB {
  DWORD cbData;
  BYTE* pbData;
  DWORD cUnusedBits;
} CRYPT_BIT_BLOB;

typedef struct _CRYPT_ALGORITHM_IDENTIFIER {
  LPSTR pszObjId;
  CRYPT_OBJID_BLOB Parameters;
} CRYPT_ALGORITHM_IDENTIFIER;

typedef struct _CERT_PUBLIC_KEY_INFO {
  CRYPT_ALGORITHM_IDENTIFIER Algorithm;
  CRYPT_BIT_BLOB PublicKey;
} CERT_PUBLIC_KEY_INFO;

typedef struct _CERT_EXTENSION {
  LPSTR pszObjId;
  BOOL fCritical;
  CRYPT_OBJID_BLOB Value;
} CERT_EXTENSION, *PCERT_EXTENSION;

// Filled: version, serial number, issuer, validity and subject (DER names, as Windows gives them).
typedef struct _CERT_INFO {
  DWORD dwVersion;
  CRYPT_INTEGER_BLOB SerialNumber;
  CRYPT_ALGORITHM_IDENTIFIER SignatureAlgorithm;
  CERT_NAME_BLOB Issuer;
  FILETIME NotBefore;
  FILETIME NotAfter;
  CERT_NAME_BLOB Subject;
  CERT_PUBLIC_KEY_INFO SubjectPublicKeyInfo;
  CRYPT_BIT_BLOB IssuerUniqueId;
  CRYPT_BIT_BLOB SubjectUniqueId;
  DWORD cExtension;
  PCERT_EXTENSION rgExtension;
} CERT_INFO, *PCERT_INFO;

typedef struct _CERT_CONTEXT {
  DWORD dwCertEncodingType;
  BYTE* pbCertEncoded;
  DWORD cbCertEncoded;
  PCERT_INFO pCertInfo;
  HCERTSTORE hCertStore;
} CERT_CONTEXT, *PCERT_CONTEXT;
typedef const CERT_CONTEXT* PCCERT_CONTEXT;

#define X509_ASN_ENCODING 0x00000001u
#define PKCS_7_ASN_ENCODING 0x00010000u

#define CERT_FIND_ANY 0u
#define CERT_FIND_SUBJECT_STR_A 0x00070007u

#define CERT_SIMPLE_NAME_STR 1u
#define CERT_OID_NAME_STR 2u
#define CERT_X500_NAME_STR 3u
#define CERT_NAME_STR_SEMICOLON_FLAG 0x40000000u
#define CERT_NAME_STR_NO_PLUS_FLAG 0x20000000u
#define CERT_NAME_STR_NO_QUOTING_FLAG 0x10000000u
#define CERT_NAME_STR_CRLF_FLAG 0x08000000u
#define CERT_NAME_STR_COMMA_FLAG 0x04000000u
#define CERT_NAME_STR_REVERSE_FLAG 0x02000000u

#define CERT_NAME_SIMPLE_DISPLAY_TYPE 4u
#define CERT_NAME_ATTR_TYPE 3u
#define CERT_NAME_DNS_TYPE 6u
#define CERT_NAME_ISSUER_FLAG 0x1u

#define CERT_STORE_SIGNATURE_FLAG 0x00000001u
#define CERT_STORE_TIME_VALIDITY_FLAG 0x00000002u
#define CERT_CLOSE_STORE_FORCE_FLAG 0x00000001u
#define CERT_CLOSE_STORE_CHECK_FLAG 0x00000002u

// Errors, as GetLastError and the chain policy report them.
#define CRYPT_E_NOT_FOUND ((DWORD)0x80092004u)
#define CRYPT_E_SELF_SIGNED ((DWORD)0x80092007u)
#define CERT_E_EXPIRED ((DWORD)0x800B0101u)
#define CERT_E_UNTRUSTEDROOT ((DWORD)0x800B0109u)
#define CERT_E_CHAINING ((DWORD)0x800B010Au)
#define CERT_E_CN_NO_MATCH ((DWORD)0x800B010Fu)
#define CERT_E_WRONG_USAGE ((DWORD)0x800B0110u)
#define TRUST_E_CERT_SIGNATURE ((DWORD)0x80096004u)

// Chains and the TLS server policy.
typedef struct _CERT_TRUST_STATUS {
  DWORD dwErrorStatus;
  DWORD dwInfoStatus;
} CERT_TRUST_STATUS, *PCERT_TRUST_STATUS;

#define CERT_TRUST_NO_ERROR 0x00000000u
#define CERT_TRUST_IS_NOT_TIME_VALID 0x00000001u
#define CERT_TRUST_IS_REVOKED 0x00000004u
#define CERT_TRUST_IS_NOT_SIGNATURE_VALID 0x00000008u
#define CERT_TRUST_IS_NOT_VALID_FOR_USAGE 0x00000010u
#define CERT_TRUST_IS_UNTRUSTED_ROOT 0x00000020u
#define CERT_TRUST_INVALID_EXTENSION 0x00000100u
#define CERT_TRUST_INVALID_BASIC_CONSTRAINTS 0x00000400u
#define CERT_TRUST_INVALID_NAME_CONSTRAINTS 0x00000800u
#define CERT_TRUST_IS_PARTIAL_CHAIN 0x00010000u
#define CERT_TRUST_IS_SELF_SIGNED 0x00000008u  // an info bit

typedef struct _CTL_USAGE {
  DWORD cUsageIdentifier;
  LPSTR* rgpszUsageIdentifier;
} CTL_USAGE, CERT_ENHKEY_USAGE, *PCERT_ENHKEY_USAGE;

#define USAGE_MATCH_TYPE_AND 0x00000000u
#define USAGE_MATCH_TYPE_OR 0x00000001u
#define szOID_PKIX_KP_SERVER_AUTH "1.3.6.1.5.5.7.3.1"
#define szOID_PKIX_KP_CLIENT_AUTH "1.3.6.1.5.5.7.3.2"

typedef struct _CERT_USAGE_MATCH {
  DWORD dwType;
  CERT_ENHKEY_USAGE Usage;
} CERT_USAGE_MATCH;

typedef struct _CERT_CHAIN_PARA {
  DWORD cbSize;
  CERT_USAGE_MATCH RequestedUsage;
} CERT_CHAIN_PARA, *PCERT_CHAIN_PARA;

typedef struct _CERT_CHAIN_ELEMENT {
  DWORD cbSize;
  PCCERT_CONTEXT pCertContext;
  CERT_TRUST_STATUS TrustStatus;
  void* pRevocationInfo;
  PCERT_ENHKEY_USAGE pIssuanceUsage;
  PCERT_ENHKEY_USAGE pApplicationUsage;
  LPCWSTR pwszExtendedErrorInfo;
} CERT_CHAIN_ELEMENT, *PCERT_CHAIN_ELEMENT;

typedef struct _CERT_SIMPLE_CHAIN {
  DWORD cbSize;
  CERT_TRUST_STATUS TrustStatus;
  DWORD cElement;
  PCERT_CHAIN_ELEMENT* rgpElement;
  void* pTrustListInfo;
  BOOL fHasRevocationFreshnessTime;
  DWORD dwRevocationFreshnessTime;
} CERT_SIMPLE_CHAIN, *PCERT_SIMPLE_CHAIN;

typedef struct _CERT_CHAIN_CONTEXT CERT_CHAIN_CONTEXT, *PCERT_CHAIN_CONTEXT;
typedef const CERT_CHAIN_CONTEXT* PCCERT_CHAIN_CONTEXT;
struct _CERT_CHAIN_CONTEXT {
  DWORD cbSize;
  CERT_TRUST_STATUS TrustStatus;
  DWORD cChain;
  PCERT_SIMPLE_CHAIN* rgpChain;
  DWORD cLowerQualityChainContext;
  PCCERT_CHAIN_CONTEXT* rgpLowerQualityChainContext;
  BOOL fHasRevocationFreshnessTime;
  DWORD dwRevocationFreshnessTime;
};

#define CERT_CHAIN_REVOCATION_CHECK_CHAIN 0x20000000u

typedef struct _CERT_CHAIN_POLICY_PARA {
  DWORD cbSize;
  DWORD dwFlags;
  void* pvExtraPolicyPara;
} CERT_CHAIN_POLICY_PARA, *PCERT_CHAIN_POLICY_PARA;

typedef struct _CERT_CHAIN_POLICY_STATUS {
  DWORD cbSize;
  DWORD dwError;
  LONG lChainIndex;
  LONG lElementIndex;
  void* pvExtraPolicyStatus;
} CERT_CHAIN_POLICY_STATUS, *PCERT_CHAIN_POLICY_STATUS;

#define AUTHTYPE_CLIENT 1u
#define AUTHTYPE_SERVER 2u

typedef struct _HTTPSPolicyCallbackData {
  union {
    DWORD cbStruct;
    DWORD cbSize;
  };
  DWORD dwAuthType;
  DWORD fdwChecks;
  WCHAR* pwszServerName;
} HTTPSPolicyCallbackData, SSL_EXTRA_CERT_CHAIN_POLICY_PARA, *PSSL_EXTRA_CERT_CHAIN_POLICY_PARA;

#define CERT_CHAIN_POLICY_SSL ((LPCSTR)4)

// ALG_ID values: the connection information names its algorithms with these.
#define CALG_MD5 0x00008003u
#define CALG_SHA1 0x00008004u
#define CALG_SHA 0x00008004u
#define CALG_SHA_256 0x0000800cu
#define CALG_SHA_384 0x0000800du
#define CALG_SHA_512 0x0000800eu
#define CALG_RSA_SIGN 0x00002400u
#define CALG_RSA_KEYX 0x0000a400u
#define CALG_ECDSA 0x00002203u
#define CALG_DES 0x00006601u
#define CALG_RC2 0x00006602u
#define CALG_3DES 0x00006603u
#define CALG_SKIPJACK 0x0000660au
#define CALG_CYLINK_MEK 0x0000660cu
#define CALG_AES_128 0x0000660eu
#define CALG_AES_192 0x0000660fu
#define CALG_AES_256 0x00006610u
#define CALG_AES 0x00006611u
#define CALG_RC4 0x00006801u
#define CALG_DH_SF 0x0000aa01u
#define CALG_DH_EPHEM 0x0000aa02u
#define CALG_KEA_KEYX 0x0000aa04u
#define CALG_ECDH 0x0000aa05u
#define CALG_ECDH_EPHEM 0x0000ae06u

namespace win {

// The Crypt32 entry points, by the names GetProcAddress knows them.
using CertOpenSystemStoreAProc = HCERTSTORE(WINAPI*)(HCRYPTPROV_LEGACY provider, LPCSTR storeName);
using CertCloseStoreProc = BOOL(WINAPI*)(HCERTSTORE store, DWORD flags);
using CertFindCertificateInStoreProc = PCCERT_CONTEXT(WINAPI*)(HCERTSTORE store, DWORD encoding,
                                                               DWORD findFlags, DWORD findType,
                                                               const void* findPara,
                                                               PCCERT_CONTEXT previous);
using CertDuplicateCertificateContextProc = PCCERT_CONTEXT(WINAPI*)(PCCERT_CONTEXT certificate);
using CertFreeCertificateContextProc = BOOL(WINAPI*)(PCCERT_CONTEXT certificate);
using CertGetIssuerCertificateFromStoreProc = PCCERT_CONTEXT(WINAPI*)(HCERTSTORE store,
                                                                      PCCERT_CONTEXT subject,
                                                                      PCCERT_CONTEXT previousIssuer,
                                                                      DWORD* flags);
using CertNameToStrAProc = DWORD(WINAPI*)(DWORD encoding, PCERT_NAME_BLOB name, DWORD strType,
                                          LPSTR text, DWORD size);
using CertGetNameStringAProc = DWORD(WINAPI*)(PCCERT_CONTEXT certificate, DWORD type, DWORD flags,
                                              void* typePara, LPSTR text, DWORD size);
using CertGetCertificateChainProc = BOOL(WINAPI*)(HCERTCHAINENGINE engine, PCCERT_CONTEXT certificate,
                                                  LPFILETIME time, HCERTSTORE additionalStore,
                                                  PCERT_CHAIN_PARA chainPara, DWORD flags,
                                                  LPVOID reserved, PCCERT_CHAIN_CONTEXT* chain);
using CertVerifyCertificateChainPolicyProc = BOOL(WINAPI*)(LPCSTR policy, PCCERT_CHAIN_CONTEXT chain,
                                                           PCERT_CHAIN_POLICY_PARA policyPara,
                                                           PCERT_CHAIN_POLICY_STATUS policyStatus);
using CertFreeCertificateChainProc = void(WINAPI*)(PCCERT_CHAIN_CONTEXT chain);

}  // namespace win
