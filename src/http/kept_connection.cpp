#include "http/kept_connection.h"

#include "http/bounded_text.h"

#include <cstring>

YSocket& KeptConnection::socket() {
  if (!socket_) socket_.emplace();
  return *socket_;
}

bool KeptConnection::Reuse(const char* host, int port, int seconds) {
  bool same = kept_ && port == port_ && seconds == seconds_ && std::strcmp(host, host_) == 0;
  bool fresh = Clock::now() - keptAt_ <= idleLimit_;
  if (same && fresh) {
    kept_ = false;
    return true;
  }
  Drop();
  return false;
}

void KeptConnection::Keep(const char* host, int port, int seconds) {
  BoundedText text(host_, sizeof host_);
  // A host too long to be told apart is never matched: its connection is closed instead.
  if (text.Append(host).cut()) {
    Drop();
    return;
  }
  port_ = port;
  seconds_ = seconds;
  keptAt_ = Clock::now();
  kept_ = true;
}

void KeptConnection::Drop() {
  kept_ = false;
  if (socket_ && socket_->GetSocket() != INVALID_SOCKET) socket_->Close();
}
