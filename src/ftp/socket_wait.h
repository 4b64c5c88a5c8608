// Waits of the data connections on one socket, through poll (WSAPoll on Windows): a descriptor of
// any number can be waited for, where FD_SET writes past its set from 1024 on.
#pragma once

#include "platform/win.h"

// 1 when the socket is ready for events (POLLIN, POLLOUT) or has failed or been closed (the next
// call on it tells which), 0 when timeoutMs passed first, SOCKET_ERROR when the wait failed.
inline int WaitSocket(SOCKET socket, short events, int timeoutMs) {
  WSAPOLLFD polled = {};
  polled.fd = socket;
  polled.events = events;
  int ready = win::WSAPoll(&polled, 1, timeoutMs < 0 ? 0 : timeoutMs);
  if (ready <= 0) return ready;
  return 1;
}
