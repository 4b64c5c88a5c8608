// A scripted HTTP server that can keep its connections: it answers the requests of all its
// connections from one queue of replies, in the order the requests come, and records which
// connection each request came on and whether the client was the one to close it.
#pragma once

#include <chrono>
#include <deque>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "../peers/loopback_peer.h"

namespace httptest {

// What the peer does once a reply is sent: wait for the next request on the connection, close it,
// or take the next request and reset the connection instead of answering it.
enum class Then { kKeepOpen, kClose, kResetAtNextRequest };

struct Reply {
  std::string bytes;
  Then then = Then::kKeepOpen;
};

// A 200 reply with a length that offers to keep the connection.
inline Reply KeptReply(const std::string& body, Then then = Then::kKeepOpen) {
  return {"HTTP/1.0 200 OK\r\nContent-Length: " + std::to_string(body.size()) + "\r\nConnection: keep-alive\r\n\r\n" + body,
          then};
}

class KeepAlivePeer {
public:
  struct Request {
    int connection;  // numbered from 0 in the order they were accepted
    std::string bytes;
  };

  explicit KeepAlivePeer(std::vector<Reply> replies) : replies_(replies.begin(), replies.end()) {
    acceptor_ = std::thread([this] { AcceptAll(); });
  }
  ~KeepAlivePeer() {
    {
      std::lock_guard<std::mutex> hold(lock_);
      stopping_ = true;
    }
    acceptor_.join();
    for (std::thread& handler : handlers_) handler.join();
  }
  KeepAlivePeer(const KeepAlivePeer&) = delete;
  KeepAlivePeer& operator=(const KeepAlivePeer&) = delete;

  int port() const { return listener_.port(); }
  std::string Url(const std::string& path) const { return "127.0.0.1:" + std::to_string(port()) + path; }

  int connections() {
    std::lock_guard<std::mutex> hold(lock_);
    return accepted_;
  }
  std::vector<Request> requests() {
    std::lock_guard<std::mutex> hold(lock_);
    return requests_;
  }
  // True once every accepted connection has ended (within limit, well under the peer's step
  // limit): the client closed each one that the peer's script left open.
  bool ClientClosedEveryConnection(std::chrono::milliseconds limit = std::chrono::milliseconds(3000)) {
    auto until = std::chrono::steady_clock::now() + limit;
    while (std::chrono::steady_clock::now() < until) {
      {
        std::lock_guard<std::mutex> hold(lock_);
        if (ended_ == accepted_) return true;
      }
      peers::Pause(std::chrono::milliseconds(5));
    }
    return false;
  }

private:
  void AcceptAll() {
    while (true) {
      {
        std::lock_guard<std::mutex> hold(lock_);
        if (stopping_) return;
      }
      peers::Socket peer = listener_.Accept(std::chrono::milliseconds(20));
      if (!peer.valid()) continue;
      std::lock_guard<std::mutex> hold(lock_);
      int number = accepted_++;
      handlers_.emplace_back([this, number, socket = std::make_shared<peers::Socket>(std::move(peer))] {
        Serve(*socket, number);
      });
    }
  }

  // One request up to its empty line; empty when the client closed (or went silent) first.
  static std::string ReadRequest(peers::Socket& peer) {
    std::string request;
    while (request.find("\r\n\r\n") == std::string::npos) {
      std::string piece = peer.Receive();
      if (piece.empty()) return "";
      request += piece;
    }
    return request;
  }

  void Serve(peers::Socket& peer, int number) {
    while (true) {
      std::string request = ReadRequest(peer);
      if (request.empty()) break;
      Reply reply;
      {
        std::lock_guard<std::mutex> hold(lock_);
        requests_.push_back({number, request});
        if (replies_.empty()) break;
        reply = replies_.front();
        replies_.pop_front();
      }
      peer.Send(reply.bytes);
      if (reply.then == Then::kClose) break;
      if (reply.then == Then::kResetAtNextRequest) {
        std::string next = ReadRequest(peer);
        std::lock_guard<std::mutex> hold(lock_);
        if (!next.empty()) requests_.push_back({number, next});
        peer.Reset();
        break;
      }
    }
    peer.Close();
    std::lock_guard<std::mutex> hold(lock_);
    ++ended_;
  }

  peers::Listener listener_;
  std::mutex lock_;
  std::deque<Reply> replies_;
  std::vector<Request> requests_;
  std::vector<std::thread> handlers_;
  int accepted_ = 0;
  int ended_ = 0;
  bool stopping_ = false;
  std::thread acceptor_;
};

}  // namespace httptest
