// The few socket calls the loopback peers make, on Windows Sockets (the POSIX build has its own file).
// The Windows Sockets 1.1 header, as the library's own, since the two generations' headers exclude
// each other.
#pragma once

#include <winsock.h>
#include <windows.h>

#include <chrono>
#include <cstddef>
#include <string>

namespace peers::net {

using Descriptor = SOCKET;
constexpr Descriptor kNoSocket = INVALID_SOCKET;

// The peers start Windows Sockets for themselves, whatever the code under test did or undid.
inline void StartSockets() {
  static const bool started = [] {
    WSADATA data;
    return ::WSAStartup(0x0101, &data) == 0;
  }();
  (void)started;
}

inline Descriptor OpenStream() {
  StartSockets();
  return ::socket(AF_INET, SOCK_STREAM, 0);
}
inline void CloseSocket(Descriptor fd) { ::closesocket(fd); }

inline sockaddr_in LoopbackAddress(int port) {
  sockaddr_in address = {};
  address.sin_family = AF_INET;
  address.sin_port = htons(static_cast<u_short>(port));
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  return address;
}

inline int ListenOnLoopback(Descriptor fd, int backlog) {
  sockaddr_in address = LoopbackAddress(0);
  if (::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 || ::listen(fd, backlog) != 0) return 0;
  int length = sizeof address;
  if (::getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length) != 0) return 0;
  return ntohs(address.sin_port);
}

inline Descriptor AcceptOne(Descriptor fd) { return ::accept(fd, nullptr, nullptr); }

inline void StartConnect(Descriptor fd, int port) {
  u_long nonBlocking = 1;
  ::ioctlsocket(fd, FIONBIO, &nonBlocking);
  sockaddr_in address = LoopbackAddress(port);
  ::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address);
}

inline bool WaitReady(Descriptor fd, bool write, std::chrono::milliseconds limit) {
  fd_set set;
  FD_ZERO(&set);
  FD_SET(fd, &set);
  timeval bound = {static_cast<long>(limit.count() / 1000), static_cast<long>(limit.count() % 1000 * 1000)};
  return ::select(0, write ? nullptr : &set, write ? &set : nullptr, nullptr, &bound) == 1;
}

inline long SendSome(Descriptor fd, const char* data, size_t count) {
  return ::send(fd, data, static_cast<int>(count), 0);
}
inline long ReceiveSome(Descriptor fd, char* data, size_t count) {
  return ::recv(fd, data, static_cast<int>(count), 0);
}
inline void ShutdownSend(Descriptor fd) { ::shutdown(fd, 1)  /* SD_SEND */; }

inline void SetHardClose(Descriptor fd) {
  linger hard = {1, 0};
  ::setsockopt(fd, SOL_SOCKET, SO_LINGER, reinterpret_cast<const char*>(&hard), sizeof hard);
}

inline void LimitSteps(Descriptor fd, std::chrono::milliseconds limit) {
  DWORD bound = static_cast<DWORD>(limit.count());
  ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, reinterpret_cast<const char*>(&bound), sizeof bound);
  ::setsockopt(fd, SOL_SOCKET, SO_SNDTIMEO, reinterpret_cast<const char*>(&bound), sizeof bound);
}

// The name the system's resolver gives 127.0.0.1; empty when it has none.
inline std::string LoopbackName() {
  StartSockets();
  in_addr loopback = LoopbackAddress(0).sin_addr;
  const hostent* host = ::gethostbyaddr(reinterpret_cast<const char*>(&loopback), sizeof loopback, AF_INET);
  return host != nullptr && host->h_name != nullptr ? host->h_name : "";
}

}  // namespace peers::net
