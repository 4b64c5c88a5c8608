// What the server fixtures wrote about the servers they started: one KEY=VALUE file per server in
// the folder that TARVEL_PEERS_STATE names.
#pragma once

#include <cstdlib>
#include <fstream>
#include <string>

// The value of key in the named server's file; empty when the server or the key is unknown.
inline std::string PeerValue(const std::string& server, const std::string& key) {
  const char* folder = std::getenv("TARVEL_PEERS_STATE");
  if (folder == nullptr) return {};
  std::ifstream file(std::string(folder) + "/" + server + ".env");
  std::string line;
  while (std::getline(file, line)) {
    if (!line.empty() && line.back() == '\r') line.pop_back();
    if (line.compare(0, key.size() + 1, key + "=") == 0) return line.substr(key.size() + 1);
  }
  return {};
}
