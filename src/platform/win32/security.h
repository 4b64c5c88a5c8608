// Windows: the security provider and the certificate store are the system's own, loaded at run time.
#pragma once

#include "platform/win32/common.h"

#ifndef SECURITY_WIN32
#define SECURITY_WIN32
#endif
// SCH_CREDENTIALS, the credentials layout that gives TLS 1.3, comes with the blocklist types.
#ifndef SCHANNEL_USE_BLACKLISTS
#define SCHANNEL_USE_BLACKLISTS
#endif
#include <wincrypt.h>
#include <subauth.h>
#include <security.h>
#include <schannel.h>

namespace win {

using ::FreeLibrary;
using ::GetProcAddress;
using ::GetVersionExA;
using ::LoadLibraryA;
using ::LocalAlloc;
using ::LocalFree;

// The Crypt32 entry points, by the names GetProcAddress knows them.
using CertOpenSystemStoreAProc = decltype(&::CertOpenSystemStoreA);
using CertCloseStoreProc = decltype(&::CertCloseStore);
using CertFindCertificateInStoreProc = decltype(&::CertFindCertificateInStore);
using CertDuplicateCertificateContextProc = decltype(&::CertDuplicateCertificateContext);
using CertFreeCertificateContextProc = decltype(&::CertFreeCertificateContext);
using CertGetIssuerCertificateFromStoreProc = decltype(&::CertGetIssuerCertificateFromStore);
using CertNameToStrAProc = decltype(&::CertNameToStrA);
using CertGetNameStringAProc = decltype(&::CertGetNameStringA);
using CertGetCertificateChainProc = decltype(&::CertGetCertificateChain);
using CertVerifyCertificateChainPolicyProc = decltype(&::CertVerifyCertificateChainPolicy);
using CertFreeCertificateChainProc = decltype(&::CertFreeCertificateChain);

}  // namespace win
