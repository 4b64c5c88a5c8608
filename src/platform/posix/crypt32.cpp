// POSIX: the certificate store functions of Crypt32 on OpenSSL. Certificates are reference-counted
// contexts; a store lives while its handle is open or any of its contexts is held.
#include "platform/posix/codepage.h"
#include "platform/posix/crypt_internal.h"
#include "platform/posix/security_internal.h"

#include <openssl/err.h>
#include <openssl/pem.h>
#include <openssl/x509v3.h>

#include <arpa/inet.h>

#include <dirent.h>

#include <algorithm>
#include <cctype>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <mutex>
#include <map>
#include <string>
#include <vector>

#define TRUST_E_BASIC_CONSTRAINTS ((DWORD)0x80096019u)

namespace win {

namespace {

struct Store;

// One certificate in the form Windows callers see. context points at info and der, and info's
// blobs point into serial, issuer and subject, so an object must not be copied and its vectors
// must not change once AddCertificate has filled them in.
struct Certificate {
  CERT_CONTEXT context{};
  CERT_INFO info{};
  std::vector<BYTE> der, serial, issuer, subject;
  // The certificate owns one OpenSSL reference to x509 and one to key, both dropped in
  // ReleaseCertificate. A null key means that no private key is available.
  X509* x509 = nullptr;
  EVP_PKEY* key = nullptr;
  Store* store = nullptr;
  int references = 0;  // the store's own and every one handed out
};

// Owns one reference to each certificate in its list. Since a context handed out counts on the
// certificate and on the store alike, a store that reaches zero has no context outstanding, and
// its certificates go with it.
struct Store {
  std::vector<Certificate*> certificates;
  int references = 1;  // the open handle and every context handed out
  // A chain a server sent, held from its certificate towards the root: an issuer is only ever
  // found further along, so that walking a chain whose names run in a circle still ends.
  bool path = false;
};

// Guards the live maps, the reference counts and the store contents. The entry points take it and
// the helpers expect it to be held. It is not recursive, so a helper that called an entry point
// would deadlock.
std::mutex storeLock;
// The live objects by the address handed out, so that every handle is checked before use.
std::map<const void*, Store*> liveStores;
std::map<const void*, Certificate*> liveCertificates;

// Looks the address up without dereferencing it, so a stale or foreign pointer gives null instead
// of a read of freed memory. A null context also gives null, as no live object has that address.
Certificate* FindCertificate(PCCERT_CONTEXT context) {
  auto found = liveCertificates.find(context);
  return found == liveCertificates.end() ? nullptr : found->second;
}

Store* FindStore(HCERTSTORE handle) {
  auto found = liveStores.find(handle);
  return found == liveStores.end() ? nullptr : found->second;
}

void ReleaseCertificate(Certificate* certificate) {
  if (--certificate->references > 0) return;
  // The map entry goes before the object does, so that no lookup can return a deleted certificate.
  // Freeing a null key is harmless in OpenSSL.
  liveCertificates.erase(&certificate->context);
  X509_free(certificate->x509);
  EVP_PKEY_free(certificate->key);
  delete certificate;
}

// Drops one reference to the store. Example: an open store with one context handed out counts 2,
// and that certificate counts 2. Closing the handle leaves the store at 1; freeing the context
// takes the certificate to 1 and the store to 0, and the loop then releases the certificate's last
// reference.
void ReleaseStore(Store* store) {
  if (--store->references > 0) return;
  for (Certificate* certificate : store->certificates) ReleaseCertificate(certificate);
  liveStores.erase(store);
  delete store;
}

// Where a search that continues from a certificate goes on: behind it in its store; from the start
// when there is none, and nowhere when it is not in the store.
std::vector<Certificate*>::iterator After(Store* store, Certificate* certificate) {
  auto& all = store->certificates;
  if (!certificate) return all.begin();
  // Compares object addresses, not contents, so a certificate from another store is not found here
  // even when its encoding is the same.
  auto at = std::find(all.begin(), all.end(), certificate);
  return at == all.end() ? at : at + 1;
}

// A context handed out holds its certificate and its store.
PCCERT_CONTEXT HandOut(Certificate* certificate) {
  // Both counts rise together and GiveBack lowers both. Raising just one would leave a context
  // that outlives its store, or a store that is not freed.
  ++certificate->references;
  ++certificate->store->references;
  return &certificate->context;
}

// Undoes one HandOut. The caller must not touch the certificate afterwards, since this may have
// been the last reference to the store and so to all it holds.
void GiveBack(Certificate* certificate) {
  // Read before the release, because the certificate may not be used once its reference is gone.
  Store* store = certificate->store;
  ReleaseCertificate(certificate);
  ReleaseStore(store);
}

// Takes over a buffer that an i2d function allocated: copies it and frees it. Those functions
// return a negative length on failure, which gives an empty vector here, and OPENSSL_free accepts
// the null pointer left in that case.
std::vector<BYTE> Encoded(int length, unsigned char* bytes) {
  std::vector<BYTE> out;
  if (length > 0) out.assign(bytes, bytes + length);
  OPENSSL_free(bytes);
  return out;
}

std::vector<BYTE> NameDer(const X509_NAME* name) {
  unsigned char* bytes = nullptr;
  int length = i2d_X509_NAME(name, &bytes);
  return Encoded(length, bytes);
}

// Windows file times count 100 ns from 1601.
FILETIME FileTimeOf(const ASN1_TIME* time) {
  FILETIME out{};
  struct tm parts {};
  // The null check matters: ASN1_TIME_to_tm fills in the current time when given null. A missing
  // or unreadable time becomes an all-zero FILETIME.
  if (!time || ASN1_TIME_to_tm(time, &parts) != 1) return out;
  // timegm reads the parts as UTC, whatever the local time zone. The constant is the seconds from
  // 1601 to 1970: the start of 1970 gives 0 + 11644473600 seconds, or 116444736000000000 ticks,
  // split into high 0x019DB1DE and low 0xD53E8000.
  int64_t seconds = static_cast<int64_t>(timegm(&parts)) + 11644473600LL;
  uint64_t ticks = static_cast<uint64_t>(seconds) * 10000000u;
  out.dwLowDateTime = static_cast<DWORD>(ticks);
  out.dwHighDateTime = static_cast<DWORD>(ticks >> 32);
  return out;
}

// The inverse of FileTimeOf, for the verification time a caller passes in. The division drops
// fractions of a second.
time_t TimeOf(const FILETIME& time) {
  uint64_t ticks = (static_cast<uint64_t>(time.dwHighDateTime) << 32) | time.dwLowDateTime;
  return static_cast<time_t>(static_cast<int64_t>(ticks / 10000000u) - 11644473600LL);
}

// Adds a certificate (taking over the references to x509 and key) to the store.
Certificate* AddCertificate(Store* store, X509* x509, EVP_PKEY* key) {
  // The caller gives up its references to x509 and key here, so one that still needs them, or
  // merely borrowed them, must take a reference first.
  auto* certificate = new Certificate;
  certificate->x509 = x509;
  certificate->key = key;
  certificate->store = store;
  // The store's own reference, released when the store itself goes. Callers get theirs through
  // HandOut.
  certificate->references = 1;
  unsigned char* der = nullptr;
  int derLength = i2d_X509(x509, &der);
  certificate->der = Encoded(derLength, der);
  unsigned char* serial = nullptr;
  int serialLength = i2d_ASN1_INTEGER(X509_get0_serialNumber(x509), &serial);
  certificate->serial = Encoded(serialLength, serial);
  // Windows keeps the serial number little-endian, without the DER tag and length.
  if (certificate->serial.size() >= 2) certificate->serial.erase(certificate->serial.begin(), certificate->serial.begin() + 2);
  // Example: serial 500 is encoded as 02 02 01 F4. Without tag and length it is 01 F4, and
  // reversed it is F4 01.
  std::reverse(certificate->serial.begin(), certificate->serial.end());
  certificate->issuer = NameDer(X509_get_issuer_name(x509));
  certificate->subject = NameDer(X509_get_subject_name(x509));
  CERT_INFO& info = certificate->info;
  info.dwVersion = static_cast<DWORD>(X509_get_version(x509));
  // The blobs borrow the vectors' memory, so they are set after the last change to the vectors;
  // the erase and reverse above must stay ahead of this.
  info.SerialNumber = {static_cast<DWORD>(certificate->serial.size()), certificate->serial.data()};
  info.Issuer = {static_cast<DWORD>(certificate->issuer.size()), certificate->issuer.data()};
  info.Subject = {static_cast<DWORD>(certificate->subject.size()), certificate->subject.data()};
  info.NotBefore = FileTimeOf(X509_get0_notBefore(x509));
  info.NotAfter = FileTimeOf(X509_get0_notAfter(x509));
  CERT_CONTEXT& context = certificate->context;
  context.dwCertEncodingType = X509_ASN_ENCODING | PKCS_7_ASN_ENCODING;
  context.pbCertEncoded = certificate->der.data();
  context.cbCertEncoded = static_cast<DWORD>(certificate->der.size());
  context.pCertInfo = &info;
  context.hCertStore = store;
  // Appending keeps the order of insertion, which searches follow and which a path store relies on
  // to run from the leaf towards the root.
  store->certificates.push_back(certificate);
  liveCertificates[&certificate->context] = certificate;
  return certificate;
}

// The new store starts with one reference, which belongs to the caller: the application for an
// opened store, or the function that builds a store and releases it once contexts hold it.
Store* NewStore() {
  auto* store = new Store;
  liveStores[store] = store;
  return store;
}

// An environment variable that is set but empty counts as unset. With neither variable usable, the
// folder is relative to the current directory.
std::string MyStoreFolder() {
  if (const char* folder = std::getenv("TARVEL_MY_STORE"); folder && *folder) return folder;
  const char* home = std::getenv("HOME");
  return std::string(home && *home ? home : ".") + "/.config/tarvel/my-store";
}

bool EndsWith(const std::string& text, const char* end) {
  size_t length = std::strlen(end);
  return text.size() >= length && text.compare(text.size() - length, length, end) == 0;
}

// A key under a passphrase is not used: without this OpenSSL would ask on the terminal.
int NoPassphrase(char*, int, int, void*) { return 0; }

// Opens the file afresh, so certificate and key may stand in either order: the PEM reader skips
// blocks of other types until it finds a private key. Gives null when the file is missing, holds
// no key or needs a passphrase.
EVP_PKEY* ReadKey(const std::string& path) {
  BIO* file = BIO_new_file(path.c_str(), "r");
  if (!file) return nullptr;
  EVP_PKEY* key = PEM_read_bio_PrivateKey(file, nullptr, NoPassphrase, nullptr);
  BIO_free(file);
  return key;
}

// NAME.pem or NAME.crt holds the certificate, with its key in the same file or in NAME.key; a key
// that does not belong to the certificate is not used.
void AddStoreFile(Store* store, const std::string& folder, const std::string& name) {
  std::string path = folder + "/" + name;
  BIO* file = BIO_new_file(path.c_str(), "r");
  if (!file) return;
  X509* x509 = PEM_read_bio_X509(file, nullptr, NoPassphrase, nullptr);
  BIO_free(file);
  // A file without a readable certificate is skipped, and the rest of the folder still loads.
  if (!x509) return;
  EVP_PKEY* key = ReadKey(path);
  // Both accepted endings are four characters long, so "alice.pem" and "alice.crt" both lead to
  // "alice.key". LoadFolder passes no other endings, and the subtraction relies on that.
  if (!key) key = ReadKey(folder + "/" + name.substr(0, name.size() - 4) + ".key");
  if (key && X509_check_private_key(x509, key) != 1) {
    EVP_PKEY_free(key);
    key = nullptr;
  }
  // A certificate whose key is missing or does not fit is still added, with a null key.
  // privateKeyOf then returns null for it.
  AddCertificate(store, x509, key);
}

void LoadFolder(Store* store, const std::string& folder) {
  DIR* directory = opendir(folder.c_str());
  if (!directory) return;  // a missing folder is an empty store, as a new user's store is
  std::vector<std::string> names;
  while (dirent* entry = readdir(directory)) {
    std::string name = entry->d_name;
    // The test on the first character leaves out hidden files, and with them a file named just
    // ".pem".
    if (name[0] != '.' && (EndsWith(name, ".pem") || EndsWith(name, ".crt"))) names.push_back(name);
  }
  closedir(directory);
  // readdir promises no order. Sorting makes the order of enumeration, and so the first match of a
  // search, depend on the file names alone.
  std::sort(names.begin(), names.end());
  for (const std::string& name : names) AddStoreFile(store, folder, name);
  // Failed attempts to read a key or certificate leave entries in the thread's OpenSSL error
  // queue, where a later TLS call on this thread could take them for its own failure. The entry
  // points below clear the queue for the same reason.
  ERR_clear_error();
}

// Names as text. Windows' short keys for the X.500 form; others appear as OID.n.n.n.
const char* X500Key(int nid) {
  switch (nid) {
    case NID_commonName: return "CN";
    case NID_localityName: return "L";
    case NID_stateOrProvinceName: return "S";
    case NID_organizationName: return "O";
    case NID_organizationalUnitName: return "OU";
    case NID_countryName: return "C";
    case NID_streetAddress: return "STREET";
    case NID_pkcs9_emailAddress: return "E";
    case NID_domainComponent: return "DC";
    case NID_title: return "T";
    case NID_givenName: return "G";
    case NID_initials: return "I";
    case NID_surname: return "SN";
    case NID_serialNumber: return "SERIALNUMBER";
    default: return nullptr;
  }
}

std::string OidText(const ASN1_OBJECT* object) {
  char text[128];
  // The last argument asks for the dotted numbers even where OpenSSL knows a name for the object.
  OBJ_obj2txt(text, sizeof text, object, 1);
  return text;
}

// The value in the ANSI code page; characters it lacks become its default character.
std::string AnsiValue(const ASN1_STRING* value) {
  unsigned char* utf8 = nullptr;
  int length = ASN1_STRING_to_UTF8(&utf8, value);
  if (length < 0) return std::string();
  std::string text(reinterpret_cast<char*>(utf8), static_cast<size_t>(length));
  OPENSSL_free(utf8);
  bool ascii = std::all_of(text.begin(), text.end(), [](char c) { return (c & 0x80) == 0; });
  // ASCII text needs no conversion. Text above 4096 bytes would not fit the buffer below and is
  // returned as UTF-8.
  if (ascii || text.size() > 4096) return text;
  WCHAR wide[4096];
  int units = MultiByteToWideChar(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), wide, 4096);
  // A UTF-8 text has at least as many bytes as UTF-16 units, so 4096 units were enough above, and
  // this buffer allows two bytes for each unit.
  char ansi[8192];
  int bytes = WideCharToMultiByte(CP_ACP, 0, wide, units, ansi, sizeof ansi, nullptr, nullptr);
  return std::string(ansi, bytes > 0 ? static_cast<size_t>(bytes) : 0);
}

// Puts quotes around a value that would otherwise be ambiguous in a name, and doubles the quotes
// inside it: Acme, Inc. becomes "Acme, Inc." and a"b becomes "a""b".
std::string Quoted(const std::string& value, DWORD strType) {
  bool special = !value.empty() && (value.front() == ' ' || value.back() == ' ');
  // strchr also finds the terminator of its string, so an embedded NUL counts as special too.
  for (char c : value) special = special || std::strchr(",+=\"\n<>#;", c) != nullptr;
  if (!special || (strType & CERT_NAME_STR_NO_QUOTING_FLAG)) return value;
  std::string out = "\"";
  for (char c : value) out += (c == '"') ? std::string("\"\"") : std::string(1, c);
  return out + "\"";
}

std::string NameText(const X509_NAME* name, DWORD strType) {
  // The low 16 bits choose the form and the high bits are flags. A form other than OID or X.500
  // writes the values alone, without keys.
  DWORD form = strType & 0xffff;
  const char* separator = (strType & CERT_NAME_STR_SEMICOLON_FLAG) ? "; "
                          : (strType & CERT_NAME_STR_CRLF_FLAG)    ? "\r\n"
                                                                   : ", ";
  int count = X509_NAME_entry_count(name);
  std::string out;
  int previousSet = -1;
  for (int n = 0; n < count; ++n) {
    // The flag reverses the order of reading; the entries themselves are unchanged. Parts of one
    // multi-valued RDN remain neighbours in either direction, so the comparison with previousSet
    // works for both.
    int i = (strType & CERT_NAME_STR_REVERSE_FLAG) ? count - 1 - n : n;
    const X509_NAME_ENTRY* entry = X509_NAME_get_entry(name, i);
    int set = X509_NAME_ENTRY_set(entry);
    if (!out.empty()) {
      // Entries with the same set number belong to one multi-valued RDN and are joined by " + ",
      // as in "CN=a + OU=b, O=c". With the no-plus flag they get the ordinary separator.
      bool plus = set == previousSet && !(strType & CERT_NAME_STR_NO_PLUS_FLAG);
      out += plus ? " + " : separator;
    }
    previousSet = set;
    const ASN1_OBJECT* object = X509_NAME_ENTRY_get_object(entry);
    if (form == CERT_OID_NAME_STR) {
      out += OidText(object) + "=";
    } else if (form == CERT_X500_NAME_STR) {
      const char* key = X500Key(OBJ_obj2nid(object));
      out += (key ? std::string(key) : "OID." + OidText(object)) + "=";
    }
    out += Quoted(AnsiValue(X509_NAME_ENTRY_get_data(entry)), strType);
  }
  return out;
}

// Copies with the NUL into a buffer of size characters; the count it needs when there is none.
DWORD PutText(const std::string& text, LPSTR out, DWORD size) {
  // The count includes the NUL. For "CN=a" it is 5: a null buffer returns 5, while a buffer of 3
  // receives "CN" and a NUL and returns 3. Truncation is not reported as an error.
  DWORD needed = static_cast<DWORD>(text.size()) + 1;
  if (!out || size == 0) return needed;
  DWORD copied = std::min(needed - 1, size - 1);
  std::memcpy(out, text.data(), copied);
  out[copied] = '\0';
  return copied + 1;
}

// Folds just the ASCII letters, so the result does not depend on the locale. An empty part is
// found in any text.
bool ContainsNoCase(const std::string& text, const char* part) {
  auto fold = [](char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c; };
  std::string a, b;
  for (char c : text) a += fold(c);
  for (const char* p = part; *p; ++p) b += fold(*p);
  return a.find(b) != std::string::npos;
}

// Anything but CERT_FIND_ANY is treated as a search in the subject text, so the caller must have
// refused other types and a null findPara beforehand.
bool Matches(Certificate* certificate, DWORD findType, const void* findPara) {
  if (findType == CERT_FIND_ANY) return true;
  // The search runs over the whole X.500 text, so for the subject "CN=Alice, O=Acme" each of
  // "alice", "CN=Alice" and "o=acme" matches.
  std::string subject = NameText(X509_get_subject_name(certificate->x509), CERT_X500_NAME_STR);
  return ContainsNoCase(subject, static_cast<const char*>(findPara));
}

// Chains.
struct Chain {
  CERT_CHAIN_CONTEXT context{};
  CERT_SIMPLE_CHAIN simple{};
  PCERT_SIMPLE_CHAIN simpleList[1] = {&simple};
  std::vector<CERT_CHAIN_ELEMENT> elements;
  std::vector<PCERT_CHAIN_ELEMENT> elementList;
};

// Chains by the address of their context, checked before use like stores and certificates, and
// guarded by storeLock.
std::map<const void*, Chain*> liveChains;

// Groups OpenSSL's verification errors into the trust bits Windows has. An error without a case of
// its own becomes CERT_TRUST_INVALID_EXTENSION, so that no failure can turn into "no error".
DWORD TrustErrorOf(int error) {
  switch (error) {
    case X509_V_OK: return CERT_TRUST_NO_ERROR;
    case X509_V_ERR_CERT_HAS_EXPIRED:
    case X509_V_ERR_CERT_NOT_YET_VALID:
    case X509_V_ERR_ERROR_IN_CERT_NOT_BEFORE_FIELD:
    case X509_V_ERR_ERROR_IN_CERT_NOT_AFTER_FIELD: return CERT_TRUST_IS_NOT_TIME_VALID;
    case X509_V_ERR_DEPTH_ZERO_SELF_SIGNED_CERT:
    case X509_V_ERR_SELF_SIGNED_CERT_IN_CHAIN:
    case X509_V_ERR_CERT_UNTRUSTED:
    case X509_V_ERR_CERT_REJECTED: return CERT_TRUST_IS_UNTRUSTED_ROOT;
    case X509_V_ERR_UNABLE_TO_GET_ISSUER_CERT:
    case X509_V_ERR_UNABLE_TO_GET_ISSUER_CERT_LOCALLY:
    case X509_V_ERR_UNABLE_TO_VERIFY_LEAF_SIGNATURE: return CERT_TRUST_IS_PARTIAL_CHAIN;
    case X509_V_ERR_CERT_SIGNATURE_FAILURE:
    case X509_V_ERR_UNABLE_TO_DECRYPT_CERT_SIGNATURE:
    case X509_V_ERR_UNABLE_TO_DECODE_ISSUER_PUBLIC_KEY:
    case X509_V_ERR_CA_KEY_TOO_SMALL:
    case X509_V_ERR_EE_KEY_TOO_SMALL:
    case X509_V_ERR_CA_MD_TOO_WEAK: return CERT_TRUST_IS_NOT_SIGNATURE_VALID;
    case X509_V_ERR_INVALID_PURPOSE: return CERT_TRUST_IS_NOT_VALID_FOR_USAGE;
    case X509_V_ERR_INVALID_CA:
    case X509_V_ERR_PATH_LENGTH_EXCEEDED: return CERT_TRUST_INVALID_BASIC_CONSTRAINTS;
    case X509_V_ERR_CERT_REVOKED: return CERT_TRUST_IS_REVOKED;
    default: return CERT_TRUST_INVALID_EXTENSION;
  }
}

// Every error of the chain is recorded against its certificate, and the walk goes on, so that
// the chain is built as far as it reaches.
int RecordError(int ok, X509_STORE_CTX* store) {
  if (!ok) {
    auto* errors = static_cast<std::vector<DWORD>*>(X509_STORE_CTX_get_app_data(store));
    size_t depth = static_cast<size_t>(std::max(0, X509_STORE_CTX_get_error_depth(store)));
    // Errors need not arrive in order of depth. A first error at depth 2 makes three entries, with
    // 0 and 1 free of errors; later errors at a known depth are added as further bits.
    if (errors->size() <= depth) errors->resize(depth + 1, CERT_TRUST_NO_ERROR);
    (*errors)[depth] |= TrustErrorOf(X509_STORE_CTX_get_error(store));
  }
  return 1;
}

// Looks for the server authentication OID among the requested usages. Other usages do not affect
// the verification.
bool WantsServerAuth(const CERT_CHAIN_PARA* para) {
  if (!para) return false;
  const CERT_ENHKEY_USAGE& usage = para->RequestedUsage.Usage;
  for (DWORD i = 0; i < usage.cUsageIdentifier; ++i) {
    if (usage.rgpszUsageIdentifier[i] && std::strcmp(usage.rgpszUsageIdentifier[i], szOID_PKIX_KP_SERVER_AUTH) == 0)
      return true;
  }
  return false;
}

void CollectUntrusted(STACK_OF(X509) * untrusted, HCERTSTORE handle) {
  if (Store* store = FindStore(handle)) {
    // The stack borrows the certificates without taking references, so it must be freed with
    // sk_X509_free and used while storeLock keeps the store alive. An unknown or null handle adds
    // nothing.
    for (Certificate* certificate : store->certificates) sk_X509_push(untrusted, certificate->x509);
  }
}

// Reduces the combined trust bits to one error, and the order of the tests is the priority. An
// expired certificate under an untrusted root gives CERT_E_UNTRUSTEDROOT, as that test comes
// before the one for time. Bits without a test of their own end up as CERT_E_CHAINING.
DWORD PolicyErrorOf(DWORD trustErrors) {
  if (trustErrors & CERT_TRUST_IS_NOT_SIGNATURE_VALID) return TRUST_E_CERT_SIGNATURE;
  if (trustErrors & CERT_TRUST_IS_UNTRUSTED_ROOT) return CERT_E_UNTRUSTEDROOT;
  if (trustErrors & CERT_TRUST_IS_PARTIAL_CHAIN) return CERT_E_CHAINING;
  if (trustErrors & CERT_TRUST_IS_NOT_TIME_VALID) return CERT_E_EXPIRED;
  if (trustErrors & CERT_TRUST_IS_NOT_VALID_FOR_USAGE) return CERT_E_WRONG_USAGE;
  if (trustErrors & CERT_TRUST_INVALID_BASIC_CONSTRAINTS) return TRUST_E_BASIC_CONSTRAINTS;
  return trustErrors ? CERT_E_CHAINING : 0;
}

// Host names are ASCII on the wire (IDNs in their A-label form); anything else matches nothing.
bool AsciiName(const WCHAR* wide, std::string& out) {
  for (const WCHAR* p = wide; *p; ++p) {
    // Control characters, non-ASCII units and names longer than 255 characters are refused; an
    // empty name is refused at the end. The caller treats a refusal as a name mismatch.
    if (*p >= 0x80 || *p < 0x20 || out.size() >= 255) return false;
    out += static_cast<char>(*p);
  }
  return !out.empty();
}

bool HasSubjectAltNames(X509* leaf) {
  auto* names = static_cast<GENERAL_NAMES*>(X509_get_ext_d2i(leaf, NID_subject_alt_name, nullptr, nullptr));
  bool any = false;
  for (int i = 0; names && i < sk_GENERAL_NAME_num(names) && !any; ++i) {
    int type = sk_GENERAL_NAME_value(names, i)->type;
    // Only DNS and IP entries count. A certificate whose alternative names are, say, just e-mail
    // addresses is still matched by its common name.
    any = type == GEN_DNS || type == GEN_IPADD;
  }
  GENERAL_NAMES_free(names);
  return any;
}

bool SameNameNoCase(const std::string& a, const std::string& b) {
  return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
           // tolower is undefined for negative values other than EOF, which a plain char above
           // 0x7F can be, hence the casts.
           return std::tolower(static_cast<unsigned char>(x)) == std::tolower(static_cast<unsigned char>(y));
         });
}

// A whole left-most label of "*" stands for one label, and only above two labels of its own.
bool NameMatches(const std::string& pattern, const std::string& host) {
  if (pattern.compare(0, 2, "*.") != 0) return SameNameNoCase(pattern, host);
  std::string parent = pattern.substr(2);
  size_t dot = host.find('.');
  if (parent.find('.') == std::string::npos || dot == 0 || dot == std::string::npos) return false;
  return SameNameNoCase(parent, host.substr(dot + 1));
}

// Without subject alternative names, the most specific (the last) common name counts.
bool LastCommonNameMatches(X509* leaf, const std::string& host) {
  const X509_NAME* subject = X509_get_subject_name(leaf);
  int last = -1;
  // Each search starts behind the previous hit, so the loop leaves the index of the last common
  // name, or -1 when there is none.
  for (int at = -1; (at = X509_NAME_get_index_by_NID(subject, NID_commonName, at)) >= 0;) last = at;
  if (last < 0) return false;
  unsigned char* utf8 = nullptr;
  int length = ASN1_STRING_to_UTF8(&utf8, X509_NAME_ENTRY_get_data(X509_NAME_get_entry(subject, last)));
  if (length < 0) return false;
  std::string name(reinterpret_cast<char*>(utf8), static_cast<size_t>(length));
  OPENSSL_free(utf8);
  // A name with an embedded NUL is refused, since other code might read "good.example" followed by
  // a NUL and more text as just "good.example".
  return name.find('\0') == std::string::npos && NameMatches(name, host);
}

// Decides whether the certificate names the host. The host is taken by value because a final dot
// may be removed from it.
bool IssuedFor(X509* leaf, std::string host) {
  unsigned char address[16];
  bool literal = inet_pton(AF_INET, host.c_str(), address) == 1 || inet_pton(AF_INET6, host.c_str(), address) == 1;
  // An address is compared with the certificate's IP entries alone, so neither a DNS name nor a
  // common name that looks like an address can match it.
  if (literal) return X509_check_ip_asc(leaf, host.c_str(), 0) == 1;
  // A fully qualified name's final dot names the same host.
  if (host.size() > 1 && host.back() == '.') host.pop_back();
  // With subject alternative names present, their DNS names alone count.
  if (HasSubjectAltNames(leaf)) {
    // The first flag refuses wildcards within a label, such as "w*.example.com". The second keeps
    // OpenSSL from falling back to the common name when the alternative names hold IP addresses
    // but no DNS name.
    unsigned int flags = X509_CHECK_FLAG_NO_PARTIAL_WILDCARDS | X509_CHECK_FLAG_NEVER_CHECK_SUBJECT;
    return X509_check_host(leaf, host.c_str(), host.size(), flags, nullptr) == 1;
  }
  return LastCommonNameMatches(leaf, host);
}

// The entry points, with the Windows signatures.

HCERTSTORE WINAPI CertOpenSystemStoreA(HCRYPTPROV_LEGACY, LPCSTR storeName) {
  // "MY" is the one store there is, compared without regard to case.
  if (!storeName || lstrcmpiA(storeName, "MY") != 0) {
    SetLastError(ERROR_FILE_NOT_FOUND);
    return nullptr;
  }
  std::lock_guard<std::mutex> lock(storeLock);
  // Each opening reads the folder again into a new store, so changed files show up at the next
  // opening and two handles share no certificates.
  Store* store = NewStore();
  LoadFolder(store, MyStoreFolder());
  return store;
}

BOOL WINAPI CertCloseStore(HCERTSTORE handle, DWORD) {
  if (!handle) return TRUE;
  std::lock_guard<std::mutex> lock(storeLock);
  Store* store = FindStore(handle);
  if (!store) {
    SetLastError(ERROR_INVALID_HANDLE);
    return FALSE;
  }
  // Gives up the handle's reference. Contexts still held keep the store and its certificates alive
  // until they are freed.
  ReleaseStore(store);
  return TRUE;
}

PCCERT_CONTEXT WINAPI CertFindCertificateInStore(HCERTSTORE handle, DWORD, DWORD, DWORD findType,
                                                 const void* findPara, PCCERT_CONTEXT previous) {
  std::lock_guard<std::mutex> lock(storeLock);
  Store* store = FindStore(handle);
  // A previous context means "continue behind this one". Passing each result back in walks the
  // whole store, and the loop ends without a context left to free.
  Certificate* after = previous ? FindCertificate(previous) : nullptr;
  PCCERT_CONTEXT found = nullptr;
  DWORD error = CRYPT_E_NOT_FOUND;
  if (!store || (findType != CERT_FIND_ANY && (findType != CERT_FIND_SUBJECT_STR_A || !findPara))) {
    error = E_INVALIDARG;
  } else {
    for (auto it = After(store, after); it != store->certificates.end() && !found; ++it) {
      // The new context is taken before the previous one is given back, so the store cannot
      // disappear in between.
      if (Matches(*it, findType, findPara)) found = HandOut(*it);
    }
  }
  if (after) GiveBack(after);  // the previous context is always released, as on Windows
  if (!found) SetLastError(error);
  return found;
}

PCCERT_CONTEXT WINAPI CertDuplicateCertificateContext(PCCERT_CONTEXT context) {
  std::lock_guard<std::mutex> lock(storeLock);
  Certificate* certificate = context ? FindCertificate(context) : nullptr;
  // Returns the same address with its counts raised, not a copy, so each duplicate needs a
  // CertFreeCertificateContext of its own.
  return certificate ? HandOut(certificate) : nullptr;
}

BOOL WINAPI CertFreeCertificateContext(PCCERT_CONTEXT context) {
  if (!context) return TRUE;
  std::lock_guard<std::mutex> lock(storeLock);
  Certificate* certificate = FindCertificate(context);
  if (!certificate) {
    SetLastError(ERROR_INVALID_HANDLE);
    return FALSE;
  }
  GiveBack(certificate);
  return TRUE;
}

// Finds the certificate that issued the subject, continuing behind previousIssuer, which is
// released whatever the outcome. A self-signed subject ends the walk with CRYPT_E_SELF_SIGNED,
// which tells a caller that the root is reached, as opposed to an issuer that is missing.
PCCERT_CONTEXT WINAPI CertGetIssuerCertificateFromStore(HCERTSTORE handle, PCCERT_CONTEXT subjectContext,
                                                        PCCERT_CONTEXT previousIssuer, DWORD* flags) {
  std::lock_guard<std::mutex> lock(storeLock);
  Store* store = FindStore(handle);
  Certificate* subject = subjectContext ? FindCertificate(subjectContext) : nullptr;
  Certificate* after = previousIssuer ? FindCertificate(previousIssuer) : nullptr;
  PCCERT_CONTEXT found = nullptr;
  DWORD error = CRYPT_E_NOT_FOUND;
  if (!store || !subject) {
    error = E_INVALIDARG;
  } else if (X509_check_issued(subject->x509, subject->x509) == X509_V_OK) {
    error = CRYPT_E_SELF_SIGNED;
  } else {
    // Takes the later of two starting points: behind the previous issuer and, in a path store,
    // behind the subject. With leaf, intermediate and root held in that order, a search for the
    // intermediate's issuer starts at the root and cannot return to the leaf.
    auto start = std::max(After(store, after), store->path ? After(store, subject) : store->certificates.begin());
    for (auto it = start; it != store->certificates.end() && !found; ++it) {
      // X509_check_issued compares names and key identifiers but does not verify the signature.
      // That is done below, if the caller asks for it.
      if (*it != subject && X509_check_issued((*it)->x509, subject->x509) == X509_V_OK) found = HandOut(*it);
    }
  }
  if (found && flags) {
    // A check asked for is cleared from the flags when it passes.
    const Certificate* issuer = FindCertificate(found);
    EVP_PKEY* key = X509_get0_pubkey(issuer->x509);
    if ((*flags & CERT_STORE_SIGNATURE_FLAG) && key && X509_verify(subject->x509, key) == 1)
      *flags &= ~CERT_STORE_SIGNATURE_FLAG;
    // X509_cmp_current_time is negative for a time in the past and positive for one in the future,
    // so the bit is cleared between notBefore and notAfter. A bit still set on return means that
    // the check did not pass.
    if ((*flags & CERT_STORE_TIME_VALIDITY_FLAG) && X509_cmp_current_time(X509_get0_notBefore(issuer->x509)) < 0 &&
        X509_cmp_current_time(X509_get0_notAfter(issuer->x509)) > 0)
      *flags &= ~CERT_STORE_TIME_VALIDITY_FLAG;
  }
  if (after) GiveBack(after);
  ERR_clear_error();
  if (!found) SetLastError(error);
  return found;
}

// Touches no shared state and so takes no lock. A missing blob or one that does not decode gives
// an empty string, for which the result is 1, the NUL alone.
DWORD WINAPI CertNameToStrA(DWORD, PCERT_NAME_BLOB blob, DWORD strType, LPSTR out, DWORD size) {
  std::string text;
  if (blob && blob->pbData) {
    const unsigned char* p = blob->pbData;
    if (X509_NAME* name = d2i_X509_NAME(nullptr, &p, static_cast<long>(blob->cbData))) {
      text = NameText(name, strType);
      X509_NAME_free(name);
    }
  }
  ERR_clear_error();
  return PutText(text, out, size);
}

// The first entry of that kind in the order of the name, or an empty string when there is none.
std::string FirstEntry(const X509_NAME* name, int nid) {
  int at = X509_NAME_get_index_by_NID(name, nid, -1);
  return at < 0 ? std::string() : AnsiValue(X509_NAME_ENTRY_get_data(X509_NAME_get_entry(name, at)));
}

std::string FirstDnsName(X509* x509) {
  std::string out;
  auto* names = static_cast<GENERAL_NAMES*>(X509_get_ext_d2i(x509, NID_subject_alt_name, nullptr, nullptr));
  for (int i = 0; names && i < sk_GENERAL_NAME_num(names) && out.empty(); ++i) {
    const GENERAL_NAME* name = sk_GENERAL_NAME_value(names, i);
    if (name->type == GEN_DNS) out = AnsiValue(name->d.dNSName);
  }
  GENERAL_NAMES_free(names);
  return out;
}

// An unknown context gives an empty string and the result 1. The lock is held throughout because
// the names read here belong to the certificate.
DWORD WINAPI CertGetNameStringA(PCCERT_CONTEXT context, DWORD type, DWORD flags, void* typePara, LPSTR out,
                                DWORD size) {
  std::lock_guard<std::mutex> lock(storeLock);
  Certificate* certificate = context ? FindCertificate(context) : nullptr;
  std::string text;
  if (certificate) {
    X509* x509 = certificate->x509;
    const X509_NAME* name = (flags & CERT_NAME_ISSUER_FLAG) ? X509_get_issuer_name(x509) : X509_get_subject_name(x509);
    // Alternative names describe the subject, so a request for the issuer skips them and uses the
    // fallback below.
    if (type == CERT_NAME_DNS_TYPE && !(flags & CERT_NAME_ISSUER_FLAG)) text = FirstDnsName(x509);
    if (type == CERT_NAME_ATTR_TYPE && typePara) {
      // The 1 restricts the text to an OID in dotted numbers; names such as "CN" are not accepted.
      ASN1_OBJECT* object = OBJ_txt2obj(static_cast<const char*>(typePara), 1);
      text = object ? FirstEntry(name, OBJ_obj2nid(object)) : std::string();
      ASN1_OBJECT_free(object);
    }
    if (text.empty() && (type == CERT_NAME_SIMPLE_DISPLAY_TYPE || type == CERT_NAME_DNS_TYPE)) {
      // The first attribute with a value wins, in this order. A certificate without a common name
      // but with an organization therefore shows the organization.
      for (int nid : {NID_commonName, NID_organizationalUnitName, NID_organizationName, NID_pkcs9_emailAddress}) {
        if (text.empty()) text = FirstEntry(name, nid);
      }
    }
  }
  ERR_clear_error();
  return PutText(text, out, size);
}

// Builds and verifies a chain for the certificate. TRUE means that a chain context was produced,
// not that it is trusted: the verdict is in the TrustStatus fields, which
// CertVerifyCertificateChainPolicy turns into an error. The result must be freed with
// CertFreeCertificateChain.
BOOL WINAPI CertGetCertificateChain(HCERTCHAINENGINE, PCCERT_CONTEXT context, LPFILETIME time,
                                    HCERTSTORE additionalStore, PCERT_CHAIN_PARA para, DWORD, LPVOID,
                                    PCCERT_CHAIN_CONTEXT* result) {
  if (!result) {
    SetLastError(E_INVALIDARG);
    return FALSE;
  }
  *result = nullptr;
  std::lock_guard<std::mutex> lock(storeLock);
  Certificate* leaf = context ? FindCertificate(context) : nullptr;
  if (!leaf) {
    SetLastError(E_INVALIDARG);
    return FALSE;
  }
  X509_STORE* trust = detail::newTrustStore();
  STACK_OF(X509)* untrusted = sk_X509_new_null();
  // Certificates from the leaf's store and the extra store help to build the path but are not
  // trusted for it. Trust comes from newTrustStore alone.
  CollectUntrusted(untrusted, leaf->store);
  CollectUntrusted(untrusted, additionalStore);
  X509_STORE_CTX* verify = X509_STORE_CTX_new();
  std::vector<DWORD> errors;
  if (!trust || !untrusted || !verify || X509_STORE_CTX_init(verify, trust, leaf->x509, untrusted) != 1) {
    // Any of the three may be null here; OpenSSL's free functions accept that.
    X509_STORE_CTX_free(verify);
    sk_X509_free(untrusted);
    X509_STORE_free(trust);
    SetLastError(ERROR_NOT_ENOUGH_MEMORY);
    return FALSE;
  }
  // Must be set before the verification runs, as RecordError writes through this pointer. The
  // vector has to outlive the call.
  X509_STORE_CTX_set_app_data(verify, &errors);
  X509_STORE_CTX_set_verify_cb(verify, RecordError);
  // Without a time from the caller OpenSSL checks validity against the current time.
  if (time) X509_STORE_CTX_set_time(verify, 0, TimeOf(*time));
  if (WantsServerAuth(para)) X509_STORE_CTX_set_purpose(verify, X509_PURPOSE_SSL_SERVER);
  // The strength curl asks of OpenSSL by default: RSA, DSA and DH keys of 2048 bits and more,
  // ECC of 224 and more, no SHA-1 or MD5 signature in the chain.
  X509_VERIFY_PARAM_set_auth_level(X509_STORE_CTX_get0_param(verify), 2);
  // Trust needs the verification's own success too, not only silence from the callback.
  if (X509_verify_cert(verify) != 1 && std::all_of(errors.begin(), errors.end(), [](DWORD e) { return e == 0; })) {
    errors.resize(std::max<size_t>(errors.size(), 1), CERT_TRUST_NO_ERROR);
    DWORD error = TrustErrorOf(X509_STORE_CTX_get_error(verify));
    // Covers a verification that failed without an error reaching the callback. It is charged to
    // the leaf, with CERT_TRUST_INVALID_EXTENSION as a stand-by when OpenSSL names no error, so
    // the chain cannot look sound.
    errors[0] |= error != CERT_TRUST_NO_ERROR ? error : CERT_TRUST_INVALID_EXTENSION;
  }

  // The chain holds its certificates in a store of its own.
  Store* chainStore = NewStore();
  STACK_OF(X509)* built = X509_STORE_CTX_get1_chain(verify);
  auto* chain = new Chain;
  int length = built ? sk_X509_num(built) : 0;
  // Sized before the loop because elementList keeps pointers to the elements; growing the vector
  // later would leave them dangling.
  chain->elements.resize(static_cast<size_t>(length));
  DWORD all = 0;
  for (int i = 0; i < length; ++i) {
    X509* x509 = sk_X509_value(built, i);
    // AddCertificate takes over one reference, while the built stack still owns its own and drops
    // it in sk_X509_pop_free.
    X509_up_ref(x509);
    Certificate* certificate = AddCertificate(chainStore, x509, nullptr);
    CERT_CHAIN_ELEMENT& element = chain->elements[static_cast<size_t>(i)];
    element.cbSize = sizeof element;
    element.pCertContext = HandOut(certificate);
    element.TrustStatus.dwErrorStatus = static_cast<size_t>(i) < errors.size() ? errors[static_cast<size_t>(i)] : 0;
    all |= element.TrustStatus.dwErrorStatus;
    chain->elementList.push_back(&element);
  }
  // Errors found beyond the built chain (a missing issuer) belong to its last certificate.
  for (size_t i = static_cast<size_t>(length); i < errors.size(); ++i) all |= errors[i];
  // Of the collected bits only the partial-chain one is copied to the last element, the place
  // where the path breaks off.
  if (length > 0) chain->elements.back().TrustStatus.dwErrorStatus |= all & CERT_TRUST_IS_PARTIAL_CHAIN;
  sk_X509_pop_free(built, X509_free);
  // Must come after the HandOut calls, which hold the store by then. When no certificate was
  // built, this frees the store at once.
  ReleaseStore(chainStore);  // its contexts keep it
  X509_STORE_CTX_free(verify);
  sk_X509_free(untrusted);
  X509_STORE_free(trust);
  ERR_clear_error();

  chain->simple.cbSize = sizeof chain->simple;
  chain->simple.TrustStatus.dwErrorStatus = all;
  chain->simple.cElement = static_cast<DWORD>(length);
  chain->simple.rgpElement = chain->elementList.data();
  chain->context.cbSize = sizeof chain->context;
  chain->context.TrustStatus.dwErrorStatus = all;
  chain->context.cChain = 1;
  chain->context.rgpChain = chain->simpleList;
  liveChains[&chain->context] = chain;
  *result = &chain->context;
  return TRUE;
}

void WINAPI CertFreeCertificateChain(PCCERT_CHAIN_CONTEXT context) {
  if (!context) return;
  std::lock_guard<std::mutex> lock(storeLock);
  auto found = liveChains.find(context);
  // A chain already freed or never issued here is ignored, as the function has no result to report
  // it with.
  if (found == liveChains.end()) return;
  Chain* chain = found->second;
  liveChains.erase(found);
  for (CERT_CHAIN_ELEMENT& element : chain->elements) {
    // Giving back the chain's last context also frees the chain's store, unless the application
    // has duplicated a context from it.
    if (Certificate* certificate = FindCertificate(element.pCertContext)) GiveBack(certificate);
  }
  delete chain;
}

// The TLS server policy: the chain must be sound and reach a trusted root, and the server's
// certificate must be issued for the server name. The flags that would waive a check are not
// honoured: a server certificate is always verified in full.
BOOL WINAPI CertVerifyCertificateChainPolicy(LPCSTR policy, PCCERT_CHAIN_CONTEXT context,
                                             PCERT_CHAIN_POLICY_PARA para, PCERT_CHAIN_POLICY_STATUS status) {
  // The policy is an integer disguised as a string pointer, so it is compared by value and must
  // not be read as text.
  if (policy != CERT_CHAIN_POLICY_SSL || !context || !status) {
    SetLastError(E_INVALIDARG);
    return FALSE;
  }
  std::lock_guard<std::mutex> lock(storeLock);
  auto found = liveChains.find(context);
  if (found == liveChains.end()) {
    SetLastError(E_INVALIDARG);
    return FALSE;
  }
  const Chain* chain = found->second;
  // The function returns TRUE even for a chain that fails the policy. Callers have to read
  // status->dwError, and FALSE means just that the arguments were unusable.
  status->dwError = PolicyErrorOf(chain->context.TrustStatus.dwErrorStatus);
  status->lChainIndex = status->dwError ? 0 : -1;
  // An index of -1 means that no single element is to blame, which also remains the case when no
  // element carries an error bit of its own.
  status->lElementIndex = -1;
  for (size_t i = 0; status->dwError && i < chain->elements.size(); ++i) {
    if (chain->elements[i].TrustStatus.dwErrorStatus) {
      status->lElementIndex = static_cast<LONG>(i);
      break;
    }
  }
  const auto* extra = para ? static_cast<const SSL_EXTRA_CERT_CHAIN_POLICY_PARA*>(para->pvExtraPolicyPara) : nullptr;
  // The name is checked only after the chain itself has passed, so that a mismatch does not
  // replace a trust error.
  if (status->dwError == 0 && extra && extra->dwAuthType != AUTHTYPE_CLIENT && extra->pwszServerName &&
      !chain->elements.empty()) {
    std::string host;
    const Certificate* leaf = FindCertificate(chain->elements[0].pCertContext);
    // Element 0 is the server's certificate. The chain holds its context, so the lookup finds it.
    // A server name that is not plain ASCII is a mismatch as well.
    if (!AsciiName(extra->pwszServerName, host) || !IssuedFor(leaf->x509, host)) {
      status->dwError = CERT_E_CN_NO_MATCH;
      status->lChainIndex = 0;
      status->lElementIndex = 0;
    }
  }
  ERR_clear_error();
  return TRUE;
}

// Converts by way of void (*)(), the generic function type that compilers accept without a warning
// about mismatched signatures. Whoever calls the result must cast it back to the true signature.
template <typename Proc>
FARPROC Entry(Proc proc) {
  return reinterpret_cast<FARPROC>(reinterpret_cast<void (*)()>(proc));
}

}  // namespace

namespace detail {

// Finds an entry point by its exact, case-sensitive name, as GetProcAddress would. Unknown names
// give null. A new entry point must be added to this table to be reachable through it.
FARPROC crypt32Entry(LPCSTR name) {
  static const struct {
    const char* name;
    FARPROC proc;
  } entries[] = {
      {"CertOpenSystemStoreA", Entry(CertOpenSystemStoreA)},
      {"CertCloseStore", Entry(CertCloseStore)},
      {"CertFindCertificateInStore", Entry(CertFindCertificateInStore)},
      {"CertDuplicateCertificateContext", Entry(CertDuplicateCertificateContext)},
      {"CertFreeCertificateContext", Entry(CertFreeCertificateContext)},
      {"CertGetIssuerCertificateFromStore", Entry(CertGetIssuerCertificateFromStore)},
      {"CertNameToStrA", Entry(CertNameToStrA)},
      {"CertGetNameStringA", Entry(CertGetNameStringA)},
      {"CertGetCertificateChain", Entry(CertGetCertificateChain)},
      {"CertVerifyCertificateChainPolicy", Entry(CertVerifyCertificateChainPolicy)},
      {"CertFreeCertificateChain", Entry(CertFreeCertificateChain)},
  };
  for (const auto& entry : entries) {
    if (std::strcmp(entry.name, name) == 0) return entry.proc;
  }
  return nullptr;
}

// Wraps a TLS peer's certificate in a context whose store holds the path the peer sent. The caller
// keeps its own references to leaf and sent, and frees the result with CertFreeCertificateContext,
// which frees the store too if nothing else holds it.
PCCERT_CONTEXT peerCertificateContext(X509* leaf, STACK_OF(X509) * sent) {
  if (!leaf) return nullptr;
  std::lock_guard<std::mutex> lock(storeLock);
  Store* store = NewStore();
  store->path = true;
  // The leaf is borrowed from the caller and AddCertificate takes over a reference, so one is
  // added first. The same is done for each issuer below.
  X509_up_ref(leaf);
  Certificate* leafCertificate = AddCertificate(store, leaf, nullptr);
  // The sent certificates in path order: each the issuer of the one before, none twice.
  std::vector<X509*> unused;
  for (int i = 0; sent && i < sk_X509_num(sent); ++i) {
    // Copies of the leaf are left out, since the leaf is in the store already. The pointers are
    // borrowed from sent.
    if (X509_cmp(sk_X509_value(sent, i), leaf) != 0) unused.push_back(sk_X509_value(sent, i));
  }
  // Follows the issuers up to a self-signed certificate or until none fits. Leaf, root,
  // intermediate as sent become leaf, intermediate, root. Sent certificates outside the path are
  // dropped.
  for (X509* current = leaf; X509_check_issued(current, current) != X509_V_OK;) {
    auto issuer = std::find_if(unused.begin(), unused.end(),
                               [&](X509* candidate) { return X509_check_issued(candidate, current) == X509_V_OK; });
    if (issuer == unused.end()) break;
    current = *issuer;
    // Removing the issuer from the candidates guarantees an end: each round uses one up, even when
    // the names form a circle.
    unused.erase(issuer);
    X509_up_ref(current);
    AddCertificate(store, current, nullptr);
  }
  ERR_clear_error();
  PCCERT_CONTEXT context = HandOut(leafCertificate);
  ReleaseStore(store);  // the context keeps it
  return context;
}

// Returns a reference of its own, which the caller frees with X509_free and which stays valid
// after the context is freed. An unknown context gives null.
X509* certificateOf(PCCERT_CONTEXT context) {
  std::lock_guard<std::mutex> lock(storeLock);
  Certificate* certificate = context ? FindCertificate(context) : nullptr;
  if (!certificate) return nullptr;
  X509_up_ref(certificate->x509);
  return certificate->x509;
}

// As certificateOf, with EVP_PKEY_free for the caller. Null stands for an unknown context as well
// as for a certificate without a key.
EVP_PKEY* privateKeyOf(PCCERT_CONTEXT context) {
  std::lock_guard<std::mutex> lock(storeLock);
  Certificate* certificate = context ? FindCertificate(context) : nullptr;
  if (!certificate || !certificate->key) return nullptr;
  EVP_PKEY_up_ref(certificate->key);
  return certificate->key;
}

// A new store with OpenSSL's default certificate file and directory as its trusted roots. The
// caller owns it, and null means failure. It takes no lock, which it must not do, as
// CertGetCertificateChain calls it with storeLock held.
X509_STORE* newTrustStore() {
  X509_STORE* store = X509_STORE_new();
  if (store && X509_STORE_set_default_paths(store) != 1) {
    X509_STORE_free(store);
    return nullptr;
  }
  return store;
}

}  // namespace detail

}  // namespace win
