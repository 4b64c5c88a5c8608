// WSAPoll, which the Windows Sockets 1.1 header does not declare: the system's own, from ws2_32.
#pragma once

#include "platform/win32/common.h"

#ifndef POLLIN
#define POLLRDNORM 0x0100
#define POLLRDBAND 0x0200
#define POLLIN (POLLRDNORM | POLLRDBAND)
#define POLLPRI 0x0400
#define POLLWRNORM 0x0010
#define POLLOUT POLLWRNORM
#define POLLWRBAND 0x0020
#define POLLERR 0x0001
#define POLLHUP 0x0002
#define POLLNVAL 0x0004

typedef struct pollfd {
  SOCKET fd;
  SHORT events;
  SHORT revents;
} WSAPOLLFD, *PWSAPOLLFD, *LPWSAPOLLFD;

extern "C" __declspec(dllimport) int WINAPI WSAPoll(LPWSAPOLLFD fds, ULONG count, INT timeout);
#endif

namespace win {

using ::WSAPoll;
// As many sockets as the POSIX layer takes in one call.
constexpr ULONG kMaxPollSockets = 64;

}  // namespace win
