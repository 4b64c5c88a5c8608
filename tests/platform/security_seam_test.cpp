// The loading seam of the security provider, as both targets give it: the provider and the
// certificate store are found by their DLL names, anything else is not.
#include "platform/win.h"

#include <gtest/gtest.h>

namespace {

// A null from GetProcAddress stays null through both casts, so callers can compare the typed
// result with nullptr. The step through void (*)() is the usual way to change a function pointer's
// type without a compiler warning.
template <typename Proc>
Proc EntryPoint(HMODULE module, const char* name) {
  return reinterpret_cast<Proc>(reinterpret_cast<void (*)()>(win::GetProcAddress(module, name)));
}

TEST(SecuritySeam, TheProviderGivesItsFunctionTable) {
  OSVERSIONINFOA version{};
  // GetVersionExA tells the structure's version by this size and fails when it is not set.
  version.dwOSVersionInfoSize = sizeof version;
  ASSERT_TRUE(win::GetVersionExA(&version));
  EXPECT_EQ(version.dwPlatformId, static_cast<DWORD>(VER_PLATFORM_WIN32_NT));

  HMODULE module = win::LoadLibraryA("Secur32.dll");
  ASSERT_NE(module, nullptr);
  auto init = EntryPoint<INIT_SECURITY_INTERFACE_A>(module, "InitSecurityInterfaceA");
  ASSERT_NE(init, nullptr);
  PSecurityFunctionTableA table = init();
  ASSERT_NE(table, nullptr);
  EXPECT_NE(table->AcquireCredentialsHandleA, nullptr);
  EXPECT_NE(table->InitializeSecurityContextA, nullptr);
  EXPECT_NE(table->EncryptMessage, nullptr);
  EXPECT_NE(table->DecryptMessage, nullptr);
  EXPECT_EQ(win::GetProcAddress(module, "NoSuchEntryPoint"), nullptr);
  EXPECT_EQ(win::GetLastError(), static_cast<DWORD>(ERROR_PROC_NOT_FOUND));
  EXPECT_TRUE(win::FreeLibrary(module));
}

TEST(SecuritySeam, TheCertificateStoreOpensTheUsersStore) {
  HMODULE module = win::LoadLibraryA("Crypt32.dll");
  ASSERT_NE(module, nullptr);
  auto open = EntryPoint<win::CertOpenSystemStoreAProc>(module, "CertOpenSystemStoreA");
  auto find = EntryPoint<win::CertFindCertificateInStoreProc>(module, "CertFindCertificateInStore");
  auto close = EntryPoint<win::CertCloseStoreProc>(module, "CertCloseStore");
  ASSERT_TRUE(open && find && close);
  HCERTSTORE store = open(0, "MY");
  ASSERT_NE(store, nullptr);
  // The text is meant to match no certificate. The error is read straight after the search, before
  // the calls that close the store can replace it.
  EXPECT_EQ(find(store, X509_ASN_ENCODING | PKCS_7_ASN_ENCODING, 0, CERT_FIND_SUBJECT_STR_A,
                 "no subject holds this text 7f3a", nullptr),
            nullptr);
  EXPECT_EQ(win::GetLastError(), static_cast<DWORD>(CRYPT_E_NOT_FOUND));
  // The store is closed before the library is freed, because the close function itself lives in
  // that library.
  EXPECT_TRUE(close(store, 0));
  EXPECT_TRUE(win::FreeLibrary(module));
}

TEST(SecuritySeam, OtherLibrariesAreNotFound) {
  EXPECT_EQ(win::LoadLibraryA("tarvel-no-such-library.dll"), nullptr);
  EXPECT_EQ(win::GetLastError(), static_cast<DWORD>(ERROR_MOD_NOT_FOUND));
}

TEST(SecuritySeam, LocalBlocksAreFreedToNull) {
  HLOCAL block = win::LocalAlloc(LMEM_FIXED, 65536);
  ASSERT_NE(block, nullptr);
  // Writing the last byte shows that the block really reaches its full 65536 bytes.
  static_cast<unsigned char*>(block)[65535] = 1;
  // LocalFree answers null on success and gives the handle back on failure.
  EXPECT_EQ(win::LocalFree(block), nullptr);
}

}  // namespace
