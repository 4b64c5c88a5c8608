// One FTP transfer through YSocket, timed: the benchmark script runs it beside curl against the
// same server, so that both sides pay for one process start and one login.
//   ftp_transfer get|put PORT REMOTE LOCAL pasv|port
#include "tarvel/ysocket.h"

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

int main(int argc, char** argv) {
  if (argc != 6) {
    std::fprintf(stderr, "usage: %s get|put PORT REMOTE LOCAL pasv|port\n", argv[0]);
    return 2;
  }
  bool get = std::strcmp(argv[1], "get") == 0;
  YSocket socket;
  if (socket.Connect("127.0.0.1", std::atoi(argv[2]), 60) != 0 || socket.FtpConnect("anonymous", "") != 0) {
    std::fprintf(stderr, "no login: %s", socket.GetResp());
    return 1;
  }
  if (std::strcmp(argv[5], "pasv") == 0) socket.FtpCommand("PASV");
  std::string command = std::string(get ? "RETR " : "STOR ") + argv[3];
  int result = get ? socket.RetrieveFile(command.c_str(), argv[4], 'I') : socket.SendFile(command.c_str(), argv[4], 'I');
  socket.FtpClose();
  if (result != 2) {
    std::fprintf(stderr, "transfer result %d: %s", result, socket.GetResp());
    return 1;
  }
  return 0;
}
