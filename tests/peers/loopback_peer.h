// Loopback peers for the socket tests and benchmarks: real TCP servers on 127.0.0.1 with an
// ephemeral port, each bounded in time so that a test never hangs on them.
#pragma once

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <functional>
#include <stdexcept>
#include <string>
#include <thread>
#include <utility>
#include <vector>

namespace peers {

using std::chrono::milliseconds;

// No single peer step blocks longer than this.
constexpr milliseconds kStepLimit{10000};

inline void Pause(milliseconds duration) { std::this_thread::sleep_for(duration); }

// One socket descriptor, closed when the object goes.
class Socket {
public:
  Socket() = default;
  explicit Socket(int fd) : fd_(fd) {}
  ~Socket() { Close(); }
  Socket(Socket&& other) noexcept : fd_(std::exchange(other.fd_, -1)) {}
  Socket& operator=(Socket&& other) noexcept {
    if (this != &other) {
      Close();
      fd_ = std::exchange(other.fd_, -1);
    }
    return *this;
  }
  Socket(const Socket&) = delete;
  Socket& operator=(const Socket&) = delete;

  int fd() const { return fd_; }
  bool valid() const { return fd_ >= 0; }

  void Close() {
    if (fd_ >= 0) {
      ::close(fd_);
      fd_ = -1;
    }
  }

  // Sends all bytes; false when the peer went away first.
  bool Send(const std::string& bytes) const { return Send(bytes.data(), bytes.size()); }
  bool Send(const char* data, size_t count) const {
    while (count > 0) {
      ssize_t sent = ::send(fd_, data, count, MSG_NOSIGNAL);
      if (sent <= 0) {
        return false;
      }
      data += sent;
      count -= static_cast<size_t>(sent);
    }
    return true;
  }

  // Up to max bytes; empty at the end of the stream, on an error or after the step limit.
  std::string Receive(size_t max = 65536) const {
    std::string bytes(max, '\0');
    ssize_t got = ::recv(fd_, bytes.data(), max, 0);
    bytes.resize(got > 0 ? static_cast<size_t>(got) : 0);
    return bytes;
  }

  // Everything until the peer closes its sending side (or the step limit passes).
  std::string ReceiveAll() const {
    std::string all;
    for (std::string piece = Receive(); !piece.empty(); piece = Receive()) {
      all += piece;
    }
    return all;
  }

  void ShutdownSend() const { ::shutdown(fd_, SHUT_WR); }

  // Closes with a reset instead of an orderly close.
  void Reset() {
    linger hard = {1, 0};
    ::setsockopt(fd_, SOL_SOCKET, SO_LINGER, &hard, sizeof hard);
    Close();
  }

  void LimitSteps() const {
    timeval limit = {static_cast<time_t>(kStepLimit.count() / 1000), 0};
    ::setsockopt(fd_, SOL_SOCKET, SO_RCVTIMEO, &limit, sizeof limit);
    ::setsockopt(fd_, SOL_SOCKET, SO_SNDTIMEO, &limit, sizeof limit);
  }

private:
  int fd_ = -1;
};

inline sockaddr_in LoopbackAddress(int port) {
  sockaddr_in address = {};
  address.sin_family = AF_INET;
  address.sin_port = htons(static_cast<uint16_t>(port));
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  return address;
}

// A listening socket on 127.0.0.1; the system picks the port.
class Listener {
public:
  explicit Listener(int backlog = 16) : socket_(::socket(AF_INET, SOCK_STREAM, 0)) {
    sockaddr_in address = LoopbackAddress(0);
    if (!socket_.valid() || ::bind(socket_.fd(), reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
        ::listen(socket_.fd(), backlog) != 0) {
      throw std::runtime_error("cannot listen on 127.0.0.1");
    }
    socklen_t length = sizeof address;
    ::getsockname(socket_.fd(), reinterpret_cast<sockaddr*>(&address), &length);
    port_ = ntohs(address.sin_port);
  }

  int port() const { return port_; }

  // The next connection within the limit; an invalid socket when none came.
  Socket Accept(milliseconds limit = kStepLimit) const {
    pollfd ready = {socket_.fd(), POLLIN, 0};
    if (::poll(&ready, 1, static_cast<int>(limit.count())) != 1) {
      return Socket();
    }
    Socket accepted(::accept(socket_.fd(), nullptr, nullptr));
    accepted.LimitSteps();
    return accepted;
  }

private:
  Socket socket_;
  int port_ = 0;
};

// A port on 127.0.0.1 where nothing listens: connections to it are refused.
inline int RefusedPort() {
  Listener probe;
  return probe.port();
}

// Plays a script against each of `connections` accepted connections, one after the other, on a
// thread of its own. The script is bounded by the step limit; Join waits for the end.
class ScriptedServer {
public:
  using Script = std::function<void(Socket&)>;

  explicit ScriptedServer(Script script, int connections = 1)
      : thread_([this, script = std::move(script), connections] {
          for (int i = 0; i < connections; ++i) {
            Socket peer = listener_.Accept();
            if (!peer.valid()) {
              return;
            }
            script(peer);
          }
        }) {}

  ~ScriptedServer() { Join(); }
  ScriptedServer(const ScriptedServer&) = delete;
  ScriptedServer& operator=(const ScriptedServer&) = delete;

  int port() const { return listener_.port(); }

  void Join() {
    if (thread_.joinable()) {
      thread_.join();
    }
  }

private:
  Listener listener_;
  std::thread thread_;
};

// A listener whose accept queue is full: a new connection to it can never complete.
class FullBacklogListener {
public:
  FullBacklogListener() : listener_(0) {
    for (int attempt = 0; attempt < 16; ++attempt) {
      Socket filler(::socket(AF_INET, SOCK_STREAM, 0));
      ::fcntl(filler.fd(), F_SETFL, O_NONBLOCK);
      sockaddr_in address = LoopbackAddress(listener_.port());
      ::connect(filler.fd(), reinterpret_cast<sockaddr*>(&address), sizeof address);
      pollfd done = {filler.fd(), POLLOUT, 0};
      if (::poll(&done, 1, 200) != 1) {
        return;  // this one stalled: the queue is full
      }
      fillers_.push_back(std::move(filler));
    }
    throw std::runtime_error("the accept queue never filled");
  }

  int port() const { return listener_.port(); }

private:
  Listener listener_;
  std::vector<Socket> fillers_;
};

}  // namespace peers
