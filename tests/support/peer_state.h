// What the server fixtures wrote about the servers they started: one KEY=VALUE file per server in
// the folder that TARVEL_PEERS_STATE names.
#pragma once

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <set>
#include <string>

// A test program run by hand, not by CTest, finds no servers: it says once per server how to
// start them.
inline void SayHowToStartPeer(const std::string& server) {
  static std::set<std::string> told;
  if (!told.insert(server).second) return;
  std::fprintf(stderr,
               "note: the %s server fixture is not running. Run the tests through CTest, which starts\n"
               "  and stops the servers (ctest --test-dir build/linux -R TEST), or start it by hand:\n"
               "    python3 tests/peers/%s_peer.py start build/linux/peers-state\n"
               "    TARVEL_PEERS_STATE=$PWD/build/linux/peers-state build/linux/tests/<program> ...\n"
               "    python3 tests/peers/%s_peer.py stop build/linux/peers-state\n",
               server.c_str(), server.c_str(), server.c_str());
}

// The value of key in the named server's file; empty when the server or the key is unknown.
inline std::string PeerValue(const std::string& server, const std::string& key) {
  const char* folder = std::getenv("TARVEL_PEERS_STATE");
  std::ifstream file(std::string(folder == nullptr ? "" : folder) + "/" + server + ".env");
  if (folder == nullptr || !file) {
    SayHowToStartPeer(server);
    return {};
  }
  std::string line;
  while (std::getline(file, line)) {
    if (!line.empty() && line.back() == '\r') line.pop_back();
    if (line.compare(0, key.size() + 1, key + "=") == 0) return line.substr(key.size() + 1);
  }
  return {};
}
