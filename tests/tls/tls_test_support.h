// Shared pieces of the TLS tests: trust in the fixtures' throw-away authority, a message sink
// that keeps every text, and a plain GET carried by a YSsl.
#pragma once

#include "../support/peer_state.h"
#include "../support/wine.h"
#include "tarvel/ysocket.h"
#include "tls/yssl.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <iterator>
#include <sstream>
#include <string>
#include <vector>

// The bytes of the first PEM block of a file.
inline std::vector<BYTE> PemBytes(const std::string& path) {
  std::ifstream file(path);
  std::string line;
  std::string base64;
  bool inside = false;
  while (std::getline(file, line)) {
    if (line.rfind("-----BEGIN", 0) == 0) {
      inside = true;
    } else if (line.rfind("-----END", 0) == 0) {
      break;
    } else if (inside) {
      base64 += line;
    }
  }
  static const std::string alphabet = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  std::vector<BYTE> bytes;
  uint32_t bits = 0;
  int count = 0;
  for (char c : base64) {
    size_t value = alphabet.find(c);
    if (value == std::string::npos) continue;
    bits = bits << 6 | static_cast<uint32_t>(value);
    count += 6;
    if (count >= 8) {
      count -= 8;
      bytes.push_back(static_cast<BYTE>(bits >> count));
    }
  }
  return bytes;
}

// Wine's chain engine trusts what its "ROOT" store holds, so the authority goes there; the
// project's own certificate store takes its roots from SSL_CERT_FILE instead.
inline void AddAuthorityToSystemRoots(const std::string& caFile) {
  typedef BOOL(WINAPI * AddEncoded)(HCERTSTORE, DWORD, const BYTE*, DWORD, DWORD, PCCERT_CONTEXT*);
  HMODULE crypt = win::LoadLibraryA("Crypt32.dll");
  if (crypt == nullptr) return;
  auto add = reinterpret_cast<AddEncoded>(
      reinterpret_cast<void*>(win::GetProcAddress(crypt, "CertAddEncodedCertificateToStore")));
  auto open = reinterpret_cast<win::CertOpenSystemStoreAProc>(
      reinterpret_cast<void*>(win::GetProcAddress(crypt, "CertOpenSystemStoreA")));
  auto close = reinterpret_cast<win::CertCloseStoreProc>(
      reinterpret_cast<void*>(win::GetProcAddress(crypt, "CertCloseStore")));
  if (add != nullptr && open != nullptr && close != nullptr) {
    std::vector<BYTE> der = PemBytes(caFile);
    HCERTSTORE roots = open(0, "ROOT");
    if (roots != nullptr) {
      add(roots, X509_ASN_ENCODING, der.data(), static_cast<DWORD>(der.size()), 3 /* replace existing */, nullptr);
      close(roots, 0);
    }
  }
  win::FreeLibrary(crypt);
}

// Under Wine the client certificate and its key go into the user's "MY" store from the fixture's
// PFX, as a Windows user would import them; the project's own store reads the fixture's folder.
inline void AddClientCertificateToMyStore(const std::string& pfxFile, const std::string& password) {
  struct Blob {
    DWORD cbData;
    BYTE* pbData;
  };
  typedef HCERTSTORE(WINAPI * ImportPfx)(Blob*, const WCHAR*, DWORD);
  typedef PCCERT_CONTEXT(WINAPI * EnumCertificates)(HCERTSTORE, PCCERT_CONTEXT);
  typedef BOOL(WINAPI * AddContext)(HCERTSTORE, PCCERT_CONTEXT, DWORD, PCCERT_CONTEXT*);
  HMODULE crypt = win::LoadLibraryA("Crypt32.dll");
  if (crypt == nullptr) return;
  auto entry = [crypt](const char* name) { return reinterpret_cast<void*>(win::GetProcAddress(crypt, name)); };
  auto import = reinterpret_cast<ImportPfx>(entry("PFXImportCertStore"));
  auto enumerate = reinterpret_cast<EnumCertificates>(entry("CertEnumCertificatesInStore"));
  auto add = reinterpret_cast<AddContext>(entry("CertAddCertificateContextToStore"));
  auto open = reinterpret_cast<win::CertOpenSystemStoreAProc>(entry("CertOpenSystemStoreA"));
  auto close = reinterpret_cast<win::CertCloseStoreProc>(entry("CertCloseStore"));
  std::ifstream file(pfxFile, std::ios::binary);
  std::vector<BYTE> pfx((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
  std::vector<WCHAR> widePassword(password.begin(), password.end());
  widePassword.push_back(0);
  if (import != nullptr && enumerate != nullptr && add != nullptr && open != nullptr && close != nullptr &&
      !pfx.empty()) {
    Blob blob = {static_cast<DWORD>(pfx.size()), pfx.data()};
    HCERTSTORE imported = import(&blob, widePassword.data(), 0x1000 /* CRYPT_USER_KEYSET */);
    HCERTSTORE my = open(0, "MY");
    if (imported != nullptr && my != nullptr) {
      for (PCCERT_CONTEXT c = enumerate(imported, nullptr); c != nullptr; c = enumerate(imported, c)) {
        // Test programs run side by side: replacing the certificate another one is signing with
        // under Wine fails that handshake ("Public key signing has failed"), so the first one stays.
        add(my, c, 2 /* CERT_STORE_ADD_USE_EXISTING */, nullptr);
      }
    }
    if (my != nullptr) close(my, 0);
    if (imported != nullptr) close(imported, 0);
  }
  win::FreeLibrary(crypt);
}

// The library trusts only the fixtures' authority and takes client certificates from its store.
inline void TrustFixtureAuthority() {
  static std::string caFile = "SSL_CERT_FILE=" + PeerValue("nginx_tls", "CA_FILE");
  static std::string myStore = "TARVEL_MY_STORE=" + PeerValue("nginx_tls", "MY_STORE");
  putenv(caFile.data());
  putenv(myStore.data());
  static bool rootsDone = false;
  if (!rootsDone && WineVersion() != nullptr) {
    AddAuthorityToSystemRoots(PeerValue("nginx_tls", "CA_FILE"));
    AddClientCertificateToMyStore(PeerValue("nginx_tls", "CLIENT_PFX"), PeerValue("nginx_tls", "CLIENT_PFX_PASSWORD"));
  }
  rootsDone = true;
}

// Wine's provider takes the server's close notify without reporting it (SEC_I_CONTEXT_EXPIRED),
// so the end of the stream looks like a bare close there.
constexpr const char* kWineHidesCloseNotify = "its provider does not report the server's close notify";



inline std::vector<std::string>& SinkTexts() {
  static std::vector<std::string> texts;
  return texts;
}

inline void KeepText(uint32_t, const char* text) { SinkTexts().push_back(text); }

inline bool SinkSaw(const std::string& piece) {
  for (const std::string& text : SinkTexts()) {
    if (text.find(piece) != std::string::npos) return true;
  }
  return false;
}

inline std::string FileText(const std::string& path) {
  std::ifstream file(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(file), std::istreambuf_iterator<char>());
}

// What the scripted server received after the handshake on one port, hex-decoded.
inline std::vector<std::string> Received(const std::string& key) {
  std::vector<std::string> found;
  std::istringstream log(FileText(PeerValue("tls_script", "RECEIVED_LOG")));
  std::string line;
  while (std::getline(log, line)) {
    if (line.rfind(key + " ", 0) != 0) continue;
    std::string hex = line.substr(key.size() + 1);
    std::string bytes;
    for (size_t i = 0; i + 1 < hex.size(); i += 2) {
      bytes += static_cast<char>(std::strtol(hex.substr(i, 2).c_str(), nullptr, 16));
    }
    found.push_back(bytes);
  }
  return found;
}

inline int PeerPort(const std::string& server, const std::string& key) {
  return std::atoi(PeerValue(server, key).c_str());
}

// A YSsl over its own socket, with every message kept.
class TlsClient : public ::testing::Test {
protected:
  void SetUp() override {
    TrustFixtureAuthority();
    SinkTexts().clear();
    ssl.transport = &socket;
    ssl.notifyUser = 0;
    ssl.notifyProc = KeepText;
  }

  // Status line, header lines and body of one GET over an established connection.
  struct Reply {
    int sendResult = -1;
    std::vector<std::string> header;
    std::string body;
    std::vector<int> blockSizes;
    int endError = 0;
  };
  Reply Get(const std::string& path, const std::string& host) {
    Reply reply;
    std::string request = "GET " + path + " HTTP/1.0\r\nHost: " + host + "\r\n\r\n";
    reply.sendResult = ssl.Send(request.data(), static_cast<int32_t>(request.size()));
    char line[8192];
    while (ssl.ReadString(line, sizeof line) == 0 && line[0] != '\0') reply.header.push_back(line);
    while (true) {
      int length = 0;
      int error = 0;
      char* block = ssl.Read(&length, &error, 0);
      if (block == nullptr) {
        reply.endError = error;
        break;
      }
      EXPECT_EQ(block[length], '\0');
      reply.body.append(block, static_cast<size_t>(length));
      reply.blockSizes.push_back(length);
      socket.Free(block);
    }
    return reply;
  }

  YSocket socket;
  YSsl ssl;
};
