// The few socket calls the loopback peers make, on BSD sockets (the Windows build has its own file).
#pragma once

#include <arpa/inet.h>
#include <fcntl.h>
#include <netdb.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <cstddef>
#include <string>

namespace peers::net {

using Descriptor = int;
constexpr Descriptor kNoSocket = -1;

inline Descriptor OpenStream() { return ::socket(AF_INET, SOCK_STREAM, 0); }
inline void CloseSocket(Descriptor fd) { ::close(fd); }

inline sockaddr_in LoopbackAddress(int port) {
  sockaddr_in address = {};
  address.sin_family = AF_INET;
  address.sin_port = htons(static_cast<uint16_t>(port));
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  return address;
}

// Bound to 127.0.0.1 and listening; the port the system chose, or 0 on failure.
inline int ListenOnLoopback(Descriptor fd, int backlog) {
  sockaddr_in address = LoopbackAddress(0);
  if (::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 || ::listen(fd, backlog) != 0) return 0;
  socklen_t length = sizeof address;
  if (::getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length) != 0) return 0;
  return ntohs(address.sin_port);
}

inline Descriptor AcceptOne(Descriptor fd) { return ::accept(fd, nullptr, nullptr); }

// Starts a connection without waiting for it to complete.
inline void StartConnect(Descriptor fd, int port) {
  ::fcntl(fd, F_SETFL, O_NONBLOCK);
  sockaddr_in address = LoopbackAddress(port);
  ::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address);
}

// True when the socket became readable (or, with `write`, writable) within the limit.
inline bool WaitReady(Descriptor fd, bool write, std::chrono::milliseconds limit) {
  pollfd ready = {fd, static_cast<short>(write ? POLLOUT : POLLIN), 0};
  return ::poll(&ready, 1, static_cast<int>(limit.count())) == 1;
}

inline long SendSome(Descriptor fd, const char* data, size_t count) {
  return static_cast<long>(::send(fd, data, count, MSG_NOSIGNAL));
}
inline long ReceiveSome(Descriptor fd, char* data, size_t count) {
  return static_cast<long>(::recv(fd, data, count, 0));
}
inline void ShutdownSend(Descriptor fd) { ::shutdown(fd, SHUT_WR); }

inline void SetHardClose(Descriptor fd) {
  linger hard = {1, 0};
  ::setsockopt(fd, SOL_SOCKET, SO_LINGER, &hard, sizeof hard);
}

inline void LimitSteps(Descriptor fd, std::chrono::milliseconds limit) {
  timeval bound = {static_cast<time_t>(limit.count() / 1000), static_cast<suseconds_t>(limit.count() % 1000 * 1000)};
  ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &bound, sizeof bound);
  ::setsockopt(fd, SOL_SOCKET, SO_SNDTIMEO, &bound, sizeof bound);
}

// The name the system's resolver gives 127.0.0.1; empty when it has none.
inline std::string LoopbackName() {
  sockaddr_in address = LoopbackAddress(0);
  char name[NI_MAXHOST] = {};
  if (getnameinfo(reinterpret_cast<sockaddr*>(&address), sizeof address, name, sizeof name, nullptr, 0,
                  NI_NAMEREQD) != 0) {
    return "";
  }
  return name;
}

}  // namespace peers::net
