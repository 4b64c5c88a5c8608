// A scripted FTP server for what real servers will not do on demand: each test plays the server's
// side of one control connection line by line, with passive data connections of its own.
#pragma once

#include "loopback_peer.h"

#include <memory>
#include <string>
#include <vector>

namespace peers {

// A connection to 127.0.0.1:port made from the local address from (another loopback address, so
// that the client sees a stranger); an invalid socket when it could not be made.
inline Socket ConnectFrom(const char* from, int port) {
  Socket connection(::socket(AF_INET, SOCK_STREAM, 0));
  sockaddr_in local = {};
  local.sin_family = AF_INET;
  local.sin_addr.s_addr = ::inet_addr(from);
  sockaddr_in target = LoopbackAddress(port);
  if (::bind(connection.fd(), reinterpret_cast<sockaddr*>(&local), sizeof local) != 0 ||
      ::connect(connection.fd(), reinterpret_cast<sockaddr*>(&target), sizeof target) != 0) {
    return Socket();
  }
  connection.LimitSteps();
  return connection;
}

// The server's side of one control connection: commands in, replies out.
class FtpSession {
public:
  explicit FtpSession(Socket& control) : control_(control) {}

  // The next command line without its CR LF; empty once the client has gone.
  std::string Command() {
    while (true) {
      size_t end = pending_.find("\r\n");
      if (end != std::string::npos) {
        std::string line = pending_.substr(0, end);
        pending_.erase(0, end + 2);
        commands_.push_back(line);
        return line;
      }
      std::string piece = control_.Receive();
      if (piece.empty()) return {};
      pending_ += piece;
    }
  }

  // Sends the lines, each followed by CR LF.
  void Reply(const std::vector<std::string>& lines) {
    std::string all;
    for (const std::string& line : lines) all += line + "\r\n";
    control_.Send(all);
  }
  void Reply(const std::string& line) { Reply(std::vector<std::string>{line}); }

  // Reads the next command: true when it starts with prefix.
  bool ExpectCommand(const std::string& prefix) {
    std::string line = Command();
    return line.compare(0, prefix.size(), prefix) == 0;
  }

  // Answers a PASV command with the given address text in place of 127,0,0,1, and returns the
  // listener the data connection is to reach.
  Listener& AnswerPasv(const std::string& address = "127,0,0,1") {
    data_.reset(new Listener(1));
    int port = data_->port();
    Reply("227 Entering Passive Mode (" + address + "," + std::to_string(port / 256) + "," +
          std::to_string(port % 256) + ")");
    return *data_;
  }

  // Every command received so far, in order.
  const std::vector<std::string>& commands() const { return commands_; }

  // Reads commands until the client closes, answering QUIT with 221; true when QUIT came.
  bool DrainUntilClose() {
    bool quit = false;
    for (std::string line = Command(); !line.empty() || !pending_.empty(); line = Command()) {
      if (line == "QUIT") {
        quit = true;
        Reply("221 Goodbye.");
      }
      if (line.empty()) break;
    }
    return quit;
  }

private:
  Socket& control_;
  std::string pending_;
  std::vector<std::string> commands_;
  std::unique_ptr<Listener> data_;
};

}  // namespace peers
