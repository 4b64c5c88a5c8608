// An http:// connection that a list's worker thread keeps from one job for its next job to the
// same server (HTTP/1.0 keep-alive), so that a list on several threads does not connect once per
// job. It lives and dies on the worker's thread, as its socket's window must.
#pragma once

#include "tarvel/ysocket.h"

#include <chrono>
#include <optional>

class KeptConnection {
public:
  using Clock = std::chrono::steady_clock;
  // Well under the keep-alive time-outs servers use (nginx 75 s): a connection idle longer than
  // this is more likely closed by the server than worth a try.
  static constexpr Clock::duration kIdleLimit = std::chrono::seconds(15);

  explicit KeptConnection(Clock::duration idleLimit = kIdleLimit) : idleLimit_(idleLimit) {}
  KeptConnection(const KeptConnection&) = delete;
  KeptConnection& operator=(const KeptConnection&) = delete;

  // Made on the first job that needs it: a worker of ftp:// or https:// jobs never starts one.
  YSocket& socket();
  // True when the socket holds a connection kept for host:port with this time-out, idle no
  // longer than the limit; it is then in use until Keep or Drop. A kept connection to anything
  // else is closed.
  bool Reuse(const char* host, int port, int seconds);
  // The exchange left the connection at the start of its next response: the next job may use it.
  void Keep(const char* host, int port, int seconds);
  // Closes the connection, if the socket holds one.
  void Drop();

private:
  static constexpr int kHostSize = 512;

  std::optional<YSocket> socket_;
  Clock::duration idleLimit_;
  bool kept_ = false;
  char host_[kHostSize] = {};
  int port_ = 0;
  int seconds_ = 0;
  Clock::time_point keptAt_;
};
