// An FTP session with YSocket: log in, switch to passive mode, list a folder, download a file.
//   ftp_session HOST PORT USER PASSWORD FOLDER FILE LOCAL
#include <tarvel.h>

#include <cstdio>
#include <string>

int main(int argc, char** argv) {
  if (argc != 8) {
    std::fprintf(stderr, "usage: ftp_session HOST PORT USER PASSWORD FOLDER FILE LOCAL\n");
    return 2;
  }
  const char* folder = argv[5];
  std::string local = argv[7];
  YSocket control;
  // Connect: 0 connected, else -1, -2 (time-out), -3 or a Windows Sockets error number.
  int connected = control.Connect(argv[1], std::stoi(argv[2]), 30);
  if (connected != 0) {
    std::fprintf(stderr, "cannot connect: %d\n", connected);
    return 1;
  }
  // FtpConnect: 0 logged in; FTP replies come back as their class (the code / 100).
  if (control.FtpConnect(argv[3], argv[4]) != 0) {
    std::fprintf(stderr, "login refused: %s\n", control.GetResp());
    return 1;
  }
  control.FtpCommand("PASV");  // later data connections are passive
  int listed = control.RetrieveFile((std::string("LIST ") + folder).c_str(), (local + ".list").c_str(), 'A');
  int fetched = control.RetrieveFile((std::string("RETR ") + folder + "/" + argv[6]).c_str(), local.c_str(), 'I');
  // GetResp: the last reply's lines, each ending in CR LF.
  std::printf("LIST: class %d, RETR: class %d, last reply: %s", listed, fetched, control.GetResp());
  control.FtpClose();
  return listed == 2 && fetched == 2 ? 0 : 1;
}
