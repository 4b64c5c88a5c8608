// POSIX: what the provider shares with the certificate store: certificate contexts over OpenSSL's
// certificates, and the roots of trust.
#pragma once

#include "platform/posix/crypt.h"

#include <openssl/ssl.h>
#include <openssl/x509.h>

namespace win::detail {

// A context for the server's certificate, in a store of its own that holds the chain the server
// sent, so that CertGetIssuerCertificateFromStore walks that chain. Released with
// CertFreeCertificateContext.
PCCERT_CONTEXT peerCertificateContext(X509* leaf, STACK_OF(X509) * sent);

// A new reference to the certificate and private key behind a context of the store; null when the
// context is unknown (or, for the key, when the store has none for it).
X509* certificateOf(PCCERT_CONTEXT context);
EVP_PKEY* privateKeyOf(PCCERT_CONTEXT context);

// The roots of trust: OpenSSL's default store, so SSL_CERT_FILE and SSL_CERT_DIR choose them.
X509_STORE* newTrustStore();

}  // namespace win::detail
