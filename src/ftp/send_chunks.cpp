#include "ftp/send_chunks.h"

#include "ftp/socket_wait.h"

#include <algorithm>

namespace {

// One send per file block: pieces of 1024 bytes made an upload cost a system call per KiB.
constexpr int pieceSize = 65536;

bool WaitWritable(SOCKET data, int timeoutMs) { return WaitSocket(data, POLLOUT, timeoutMs) == 1; }

}  // namespace

int SendChunks(SOCKET data, const char* bytes, int count, int timeoutMs) {
  int left = count;
  while (left > 0) {
    int sent = win::send(data, bytes + (count - left), std::min(left, pieceSize), 0);
    // A non-blocking socket that cannot take the piece now gets the time-out to make room.
    if (sent == SOCKET_ERROR && win::WSAGetLastError() == WSAEWOULDBLOCK && WaitWritable(data, timeoutMs)) {
      continue;
    }
    if (sent == 0 || sent == SOCKET_ERROR) return sent;
    left -= sent;
  }
  return count - left;
}
