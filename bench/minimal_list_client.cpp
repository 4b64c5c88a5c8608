// The floor of the list benchmark: the list's URLs on THREADS threads, each file over a blocking
// connection of its own (HTTP/1.0 GET, as every job of a list makes one), its body written to a
// fresh file beside the output and renamed over it; no log, no progress, nothing checked beyond
// the header's end.
//   minimal_list_client THREADS LIST FOLDER
#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "write_all.h"

namespace {

struct Target {
  uint16_t port;
  std::string path;
  std::string name;
};

// http://127.0.0.1:PORT/PATH, the name being the path's last segment.
bool ParseUrl(const std::string& url, Target& target) {
  const std::string prefix = "http://127.0.0.1:";
  if (url.compare(0, prefix.size(), prefix) != 0) return false;
  size_t slash = url.find('/', prefix.size());
  if (slash == std::string::npos) return false;
  target.port = static_cast<uint16_t>(std::atoi(url.c_str() + prefix.size()));
  target.path = url.substr(slash);
  target.name = url.substr(url.rfind('/') + 1);
  return true;
}

bool Fetch(const Target& target, const std::string& folder, int worker, std::vector<char>& response) {
  int sock = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in peer = {};
  peer.sin_family = AF_INET;
  peer.sin_port = htons(target.port);
  peer.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  std::string request = "GET " + target.path + " HTTP/1.0\r\nHost: 127.0.0.1\r\n\r\n";
  if (sock < 0 || connect(sock, reinterpret_cast<sockaddr*>(&peer), sizeof peer) != 0 ||
      !WriteAll(sock, request.data(), request.size())) {
    if (sock >= 0) close(sock);
    return false;
  }
  size_t got = 0;
  for (;;) {
    if (got == response.size()) response.resize(response.size() * 2);
    ssize_t received = recv(sock, response.data() + got, response.size() - got, 0);
    if (received <= 0) {
      close(sock);
      if (received < 0) return false;
      break;
    }
    got += static_cast<size_t>(received);
  }
  const char* end = static_cast<const char*>(memmem(response.data(), got, "\r\n\r\n", 4));
  if (end == nullptr) return false;
  const char* body = end + 4;
  std::string temp = folder + "/.part-" + std::to_string(worker);
  int out = open(temp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0644);
  if (out < 0) return false;
  bool written = WriteAll(out, body, got - static_cast<size_t>(body - response.data()));
  bool closed = close(out) == 0;
  return written && closed && rename(temp.c_str(), (folder + "/" + target.name).c_str()) == 0;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 4) {
    std::fprintf(stderr, "usage: %s THREADS LIST FOLDER\n", argv[0]);
    return 2;
  }
  int threads = std::atoi(argv[1]);
  std::vector<Target> targets;
  std::ifstream list(argv[2]);
  for (std::string line; std::getline(list, line);) {
    Target target;
    if (!ParseUrl(line, target)) {
      std::fprintf(stderr, "not a loopback http:// URL: %s\n", line.c_str());
      return 2;
    }
    targets.push_back(target);
  }
  std::string folder = argv[3];
  std::atomic<size_t> next{0};
  std::atomic<int> failures{0};
  std::vector<std::thread> workers;
  for (int worker = 0; worker < threads; ++worker) {
    workers.emplace_back([&, worker] {
      std::vector<char> response(1 << 16);
      for (size_t k = next++; k < targets.size(); k = next++) {
        if (!Fetch(targets[k], folder, worker, response)) ++failures;
      }
    });
  }
  for (std::thread& worker : workers) worker.join();
  return failures == 0 ? 0 : 1;
}
