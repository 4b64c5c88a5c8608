// Shared pieces of the TLS tests: trust in the fixtures' throw-away authority, a message sink
// that keeps every text, and a plain GET carried by a YSsl.
#pragma once

#include "../support/peer_state.h"
#include "tarvel/ysocket.h"
#include "tls/yssl.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

// The library trusts only the fixtures' authority and takes client certificates from its store.
inline void TrustFixtureAuthority() {
  static std::string caFile = "SSL_CERT_FILE=" + PeerValue("nginx_tls", "CA_FILE");
  static std::string myStore = "TARVEL_MY_STORE=" + PeerValue("nginx_tls", "MY_STORE");
  putenv(caFile.data());
  putenv(myStore.data());
}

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
