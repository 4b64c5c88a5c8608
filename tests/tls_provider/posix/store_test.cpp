// The loading seam and the user's "MY" store folder.
#include "provider_support.h"
#include "../../support/peer_state.h"

#include <openssl/evp.h>
#include <openssl/pem.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iterator>

namespace {

// Checks that the provider modules load by name and export what callers look up, and that the "MY"
// store is read from the folder named in TARVEL_MY_STORE. MyStoreTest points that variable at the
// running fixture's folder before each test, and some tests then replace it with a folder of their
// own before they open the store. Certificates are found and released through Crypt32, and one
// test passes them on to TlsClient to see whether credentials result.
TEST(LoadLibrary, YieldsTheProviderModulesAndNothingElse) {
  struct Case {
    const char* name;
    bool found;
  } cases[] = {{"Secur32.dll", true}, {"SECUR32", true},      {"Security.dll", true},
               {"crypt32.DLL", true}, {"kernel33.dll", false}, {"Secur32.dll.x", false}};
  for (const Case& c : cases) {
    // Cleared so that the error checked below must come from this call.
    win::SetLastError(0);
    HMODULE module = win::LoadLibraryA(c.name);
    EXPECT_EQ(module != nullptr, c.found) << c.name;
    if (module) {
      EXPECT_TRUE(win::FreeLibrary(module));
    } else {
      EXPECT_EQ(win::GetLastError(), static_cast<DWORD>(ERROR_MOD_NOT_FOUND));
    }
  }
  HMODULE secur32 = win::LoadLibraryA("Secur32.dll");
  EXPECT_NE(win::GetProcAddress(secur32, "InitSecurityInterfaceA"), nullptr);
  // Each module exports its own names: a Crypt32 function isn't found through Secur32.
  EXPECT_EQ(win::GetProcAddress(secur32, "CertOpenSystemStoreA"), nullptr);
  EXPECT_EQ(win::GetLastError(), static_cast<DWORD>(ERROR_PROC_NOT_FOUND));
  HMODULE crypt32 = win::LoadLibraryA("Crypt32.dll");
  for (const char* name : {"CertCloseStore", "CertFreeCertificateContext", "CertFindCertificateInStore",
                           "CertOpenSystemStoreA", "CertGetIssuerCertificateFromStore", "CertNameToStrA"})
    EXPECT_NE(win::GetProcAddress(crypt32, name), nullptr) << name;
}

TEST(LoadLibrary, TheTableHoldsTheOperationsCallersUse) {
  PSecurityFunctionTableA table = Provider();
  // Stops the test here, as the checks below dereference the table.
  ASSERT_NE(table, nullptr);
  EXPECT_NE(table->AcquireCredentialsHandleA, nullptr);
  EXPECT_NE(table->FreeCredentialsHandle, nullptr);
  EXPECT_NE(table->InitializeSecurityContextA, nullptr);
  EXPECT_NE(table->DeleteSecurityContext, nullptr);
  EXPECT_NE(table->ApplyControlToken, nullptr);
  EXPECT_NE(table->QueryContextAttributesA, nullptr);
  EXPECT_NE(table->FreeContextBuffer, nullptr);
  EXPECT_NE(table->EncryptMessage, nullptr);
  EXPECT_NE(table->DecryptMessage, nullptr);
  // A stale or made-up handle is refused, not followed.
  CtxtHandle forged{0x1234, 0x5678};
  SecPkgContext_StreamSizes sizes;
  EXPECT_EQ(table->QueryContextAttributesA(&forged, SECPKG_ATTR_STREAM_SIZES, &sizes), SEC_E_INVALID_HANDLE);
  EXPECT_EQ(table->DeleteSecurityContext(&forged), SEC_E_INVALID_HANDLE);
}

// Sets the variable anew for every test, because the environment outlives a test that changed it.
class MyStoreTest : public ::testing::Test {
protected:
  void SetUp() override {
    folder_ = PeerValue("tls_server", "MY_STORE");
    // A fatal failure in SetUp keeps the test body from running against an empty path.
    ASSERT_FALSE(folder_.empty()) << "the tls_server fixture is not running";
    setenv("TARVEL_MY_STORE", folder_.c_str(), 1);
  }
  // A null previous starts at the beginning of the store. A certificate passed as previous is
  // released by the search, so the caller must not free it again.
  PCCERT_CONTEXT Find(HCERTSTORE store, const char* subject, PCCERT_CONTEXT previous = nullptr) {
    return crypt_.FindCertificate(store, X509_ASN_ENCODING | PKCS_7_ASN_ENCODING, 0, CERT_FIND_SUBJECT_STR_A,
                                  subject, previous);
  }
  std::string folder_;
  Crypt32 crypt_;
};

TEST_F(MyStoreTest, FindsByAnyPartOfTheSubjectWithoutRegardToCase) {
  HCERTSTORE store = crypt_.OpenSystemStore(0, "my");
  ASSERT_NE(store, nullptr);
  // "cn=tarvel" matches across the attribute name and its value, and "t" shows that a single
  // letter is enough.
  for (const char* subject : {"Tarvel Test Client", "TEST CLIENT", "cn=tarvel", "t"}) {
    PCCERT_CONTEXT found = Find(store, subject);
    ASSERT_NE(found, nullptr) << subject;
    EXPECT_EQ(crypt_.Subject(found), "CN=Tarvel Test Client");
    // The store holds one certificate: the next search from it finds none and releases it.
    EXPECT_EQ(Find(store, subject, found), nullptr);
    EXPECT_EQ(win::GetLastError(), CRYPT_E_NOT_FOUND);
  }
  EXPECT_EQ(Find(store, "Somebody Else"), nullptr);
  EXPECT_EQ(win::GetLastError(), CRYPT_E_NOT_FOUND);
  EXPECT_TRUE(crypt_.CloseStore(store, 0));
}

TEST_F(MyStoreTest, AContextOutlivesItsClosedStore) {
  HCERTSTORE store = crypt_.OpenSystemStore(0, "MY");
  PCCERT_CONTEXT found = Find(store, "client");
  ASSERT_NE(found, nullptr);
  // The store is closed while the certificate is still held, so the checks below depend on the
  // context alone.
  EXPECT_TRUE(crypt_.CloseStore(store, 0));
  EXPECT_EQ(crypt_.Subject(found), "CN=Tarvel Test Client");
  EXPECT_TRUE(crypt_.FreeCertificate(found));
  EXPECT_FALSE(crypt_.FreeCertificate(found));  // already released: refused, not freed twice
}

TEST_F(MyStoreTest, OnlyTheMyStoreOpens) {
  // Starts from zero, so that a nonzero value below proves that the failed call set an error.
  win::SetLastError(0);
  EXPECT_EQ(crypt_.OpenSystemStore(0, "ROOT"), nullptr);
  EXPECT_NE(win::GetLastError(), 0u);
}

// A file that can't be opened gives an empty string, not an error.
std::string FileText(const std::string& path) {
  std::ifstream file(path);
  return std::string(std::istreambuf_iterator<char>(file), {});
}

// The client's key under a passphrase, as PEM.
std::string EncryptedClientKey() {
  BIO* in = BIO_new_file(PeerValue("tls_server", "CLIENT_KEY").c_str(), "r");
  EVP_PKEY* key = in ? PEM_read_bio_PrivateKey(in, nullptr, nullptr, nullptr) : nullptr;
  BIO_free(in);
  BIO* out = BIO_new(BIO_s_mem());
  // With no callback and no key buffer, OpenSSL takes the last argument as a NUL-terminated
  // passphrase. That parameter is a non-const pointer, hence the array.
  char passphrase[] = "secret";
  PEM_write_bio_PrivateKey(out, key, EVP_aes_256_cbc(), nullptr, 0, nullptr, passphrase);
  char* text = nullptr;
  // Yields a pointer into the BIO's own memory, so the text is copied before BIO_free.
  long length = BIO_get_mem_data(out, &text);
  std::string pem(text, static_cast<size_t>(length > 0 ? length : 0));
  BIO_free(out);
  EVP_PKEY_free(key);
  return pem;
}

// A certificate whose key is missing, another's or locked is found, but gives no credentials; a
// locked key never makes the store ask for a passphrase.
TEST_F(MyStoreTest, ACertificateWithoutAUsableKeyGivesNoCredentials) {
  struct Case {
    const char* name;
    std::string key;
  } cases[] = {{"missing", ""},
               {"another's", FileText(PeerValue("tls_server", "SERVER_KEY"))},
               {"locked", EncryptedClientKey()}};
  for (const Case& c : cases) {
    std::string folder = ::testing::TempDir() + "tarvel-my-store-keyless";
    // Emptied for each case, so that no client.key from an earlier case or run is left for
    // "missing".
    std::system(("rm -rf '" + folder + "' && mkdir -p '" + folder + "'").c_str());
    // The temporary stream closes at the end of the statement, so the file is complete before the
    // store is opened.
    std::ofstream(folder + "/client.pem") << FileText(PeerValue("tls_server", "CLIENT_CERT"));
    if (!c.key.empty()) std::ofstream(folder + "/client.key") << c.key;
    setenv("TARVEL_MY_STORE", folder.c_str(), 1);

    HCERTSTORE store = crypt_.OpenSystemStore(0, "MY");
    PCCERT_CONTEXT found = Find(store, "client");
    ASSERT_NE(found, nullptr) << c.name;
    ClientOptions options;
    options.certificate = found;
    // Nothing needs to listen on port 1, since only Acquire is called and it doesn't use the
    // connection.
    TlsClient client(1, options);
    EXPECT_EQ(client.Acquire(), SEC_E_NO_CREDENTIALS) << c.name;
    // Freed after Acquire has used it; the client is still alive, but its destructor doesn't touch
    // the certificate.
    crypt_.FreeCertificate(found);
    crypt_.CloseStore(store, 0);
  }
}

// Opening succeeds even without the folder; its absence shows only in a search that finds nothing.
TEST_F(MyStoreTest, AMissingFolderIsAnEmptyStore) {
  setenv("TARVEL_MY_STORE", (::testing::TempDir() + "tarvel-no-such-store").c_str(), 1);
  HCERTSTORE store = crypt_.OpenSystemStore(0, "MY");
  ASSERT_NE(store, nullptr);
  EXPECT_EQ(Find(store, "client"), nullptr);
  EXPECT_TRUE(crypt_.CloseStore(store, 0));
}

}  // namespace
