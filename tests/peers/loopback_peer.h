// Loopback peers for the socket tests and benchmarks: real TCP servers on 127.0.0.1 with an
// ephemeral port, each bounded in time so that a test never hangs on them. The socket calls
// themselves are in peer_socket.h, one file per platform.
#pragma once

#include "peer_socket.h"

#include <algorithm>
#include <atomic>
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

// How a scripted peer ends a phase in the fault matrices: an orderly close, a reset, or silence
// until the client goes (bounded by the step limit).
enum class Fault { kClose, kReset, kSilence };

inline const char* FaultName(Fault fault) {
  switch (fault) {
    case Fault::kClose: return "Close";
    case Fault::kReset: return "Reset";
    default: return "Silence";
  }
}

// One socket, closed when the object goes.
class Socket {
public:
  Socket() = default;
  explicit Socket(net::Descriptor fd) : fd_(fd) {}
  ~Socket() { Close(); }
  Socket(Socket&& other) noexcept : fd_(std::exchange(other.fd_, net::kNoSocket)) {}
  Socket& operator=(Socket&& other) noexcept {
    if (this != &other) {
      Close();
      fd_ = std::exchange(other.fd_, net::kNoSocket);
    }
    return *this;
  }
  Socket(const Socket&) = delete;
  Socket& operator=(const Socket&) = delete;

  int fd() const { return static_cast<int>(fd_); }
  net::Descriptor descriptor() const { return fd_; }
  bool valid() const { return fd_ != net::kNoSocket; }

  void Close() {
    if (valid()) {
      net::CloseSocket(fd_);
      fd_ = net::kNoSocket;
    }
  }

  // Sends all bytes; false when the peer went away first.
  bool Send(const std::string& bytes) const { return Send(bytes.data(), bytes.size()); }
  bool Send(const char* data, size_t count) const {
    while (count > 0) {
      long sent = net::SendSome(fd_, data, count);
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
    long got = net::ReceiveSome(fd_, bytes.data(), max);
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

  void ShutdownSend() const { net::ShutdownSend(fd_); }

  // Closes with a reset instead of an orderly close.
  void Reset() {
    net::SetHardClose(fd_);
    Close();
  }

  void LimitSteps() const { net::LimitSteps(fd_, kStepLimit); }

  // Ends the connection as the fault says.
  void Strike(Fault fault) {
    switch (fault) {
      case Fault::kClose: Close(); break;
      case Fault::kReset: Reset(); break;
      case Fault::kSilence: Receive(); break;
    }
  }

private:
  net::Descriptor fd_ = net::kNoSocket;
};

using net::LoopbackAddress;

// A listening socket on 127.0.0.1; the system picks the port.
class Listener {
public:
  explicit Listener(int backlog = 16) : socket_(net::OpenStream()) {
    port_ = socket_.valid() ? net::ListenOnLoopback(socket_.descriptor(), backlog) : 0;
    if (port_ == 0) {
      throw std::runtime_error("cannot listen on 127.0.0.1");
    }
  }

  int port() const { return port_; }

  // The next connection within the limit; an invalid socket when none came.
  Socket Accept(milliseconds limit = kStepLimit) const {
    if (!net::WaitReady(socket_.descriptor(), false, limit)) {
      return Socket();
    }
    Socket accepted(net::AcceptOne(socket_.descriptor()));
    accepted.LimitSteps();
    return accepted;
  }

private:
  Socket socket_;
  int port_ = 0;
};

// A client connection to a server on 127.0.0.1 (a test's own, or a fixture's), bounded by the step
// limit; an invalid socket when nothing accepts.
inline Socket ConnectTo(int port) {
  Socket client(net::ConnectToLoopback(port));
  if (client.valid()) client.LimitSteps();
  return client;
}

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
            Socket peer = AcceptUnlessEnding();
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

  // Waits for the script's end. A client that has done its part is connected by now or never
  // will be (it failed before connecting): no longer wait for a connection that is not there,
  // while one already made is still played.
  void Join() {
    ending_ = true;
    if (thread_.joinable()) {
      thread_.join();
    }
  }

private:
  Socket AcceptUnlessEnding() {
    auto deadline = std::chrono::steady_clock::now() + kStepLimit;
    for (;;) {
      bool last = ending_;
      auto left = std::chrono::duration_cast<milliseconds>(deadline - std::chrono::steady_clock::now());
      if (left <= milliseconds(0)) return Socket();
      Socket peer = listener_.Accept(last ? milliseconds(0) : std::min(left, milliseconds(50)));
      if (peer.valid() || last) return peer;
    }
  }

  Listener listener_;
  std::atomic<bool> ending_{false};
  std::thread thread_;
};

// A listener whose accept queue is full: a new connection to it can never complete.
class FullBacklogListener {
public:
  FullBacklogListener() : listener_(0) {
    for (int attempt = 0; attempt < 16; ++attempt) {
      Socket filler(net::OpenStream());
      net::StartConnect(filler.descriptor(), listener_.port());
      if (!net::WaitReady(filler.descriptor(), true, milliseconds(200))) {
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
