// The floor of the download benchmark: one HTTP/1.0 GET over one blocking connection, 1 MiB
// reads, the body written to a file as it comes; nothing checked beyond the header's end.
//   minimal_client PORT PATH OUTPUT
#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "write_all.h"

int main(int argc, char** argv) {
  if (argc != 4) {
    std::fprintf(stderr, "usage: %s PORT PATH OUTPUT\n", argv[0]);
    return 2;
  }
  int sock = socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in peer = {};
  peer.sin_family = AF_INET;
  peer.sin_port = htons(static_cast<uint16_t>(std::atoi(argv[1])));
  peer.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (sock < 0 || connect(sock, reinterpret_cast<sockaddr*>(&peer), sizeof peer) != 0) return 1;
  std::string request = std::string("GET ") + argv[2] + " HTTP/1.0\r\nHost: 127.0.0.1\r\n\r\n";
  if (!WriteAll(sock, request.data(), request.size())) return 1;
  int out = open(argv[3], O_WRONLY | O_CREAT | O_TRUNC, 0644);
  if (out < 0) return 1;
  std::vector<char> block(1 << 20);
  std::string header;
  bool inBody = false;
  for (;;) {
    ssize_t received = recv(sock, block.data(), block.size(), 0);
    if (received < 0) return 1;
    if (received == 0) break;
    const char* body = block.data();
    size_t count = static_cast<size_t>(received);
    if (!inBody) {
      header.append(body, count);
      size_t end = header.find("\r\n\r\n");
      if (end == std::string::npos) continue;
      inBody = true;
      body = header.data() + end + 4;
      count = header.size() - end - 4;
    }
    if (!WriteAll(out, body, count)) return 1;
  }
  close(out);
  close(sock);
  return inBody ? 0 : 1;
}
