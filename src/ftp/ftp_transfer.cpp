// The data side of the FTP client: PORT and PASV data connections, downloads and uploads.
#include "tarvel/ysocket.h"

#include "common/download_sink.h"
#include "common/stamped_file.h"
#include "common/text_utils.h"
#include "common/w3job.h"
#include "ftp/ftp_reply.h"
#include "ftp/send_chunks.h"
#include "ftp/socket_wait.h"
#include "platform/win.h"

#include <chrono>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <memory>

namespace {

// Data goes through one block of this size between the socket and the file, one system call each
// way a block: blocks of 8760 bytes made transfers cost a tenth more time than curl's. The block
// lives on the heap: 64 KiB on a caller's thread is a risk in a DLL.
constexpr int massBlock = 65536;
// A download takes what the data socket holds in blocks of up to this much, one recv and one
// write each.
constexpr int retrieveBlock = 1 << 20;
// SD_BOTH, which the Winsock 1.1 header does not name.
constexpr int shutdownBoth = 2;
constexpr int timedOutResult = -2;
constexpr int cancelledResult = -1;

using Clock = std::chrono::steady_clock;

// What is left of a time-out that ends at deadline, in milliseconds.
int RemainingMs(Clock::time_point deadline) {
  auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
  return left < 0 ? 0 : static_cast<int>(left);
}

// The directory part of path (without its separator), "." when it has none.
void DirectoryOf(const char* path, char* out, size_t outSize) {
  const char* backslash = FindLastChar(path, '\\');
  const char* slash = FindLastChar(path, '/');
  const char* end = backslash > slash ? backslash : slash;
  size_t length = end == nullptr ? 0 : static_cast<size_t>(end - path);
  if (end == nullptr || length + 1 > outSize) {
    std::snprintf(out, outSize, ".");
    return;
  }
  if (length == 0) length = 1;  // the root itself
  std::memcpy(out, path, length);
  out[length] = '\0';
}

bool SameAddress(const sockaddr_in& a, const sockaddr_in& b) { return a.sin_addr.s_addr == b.sin_addr.s_addr; }

// Replies come as classes 0 to 5; anything else is ReadString's error: the reply never came.
bool IsReadError(int reply) { return reply < 0 || reply > 5; }

}  // namespace

void YSocket::SetCallBack(LONG_PTR first, LONG_PTR second) {
  progressProc = first;
  progressRelay = second;
  progressCancelled = false;
}

void YSocket::ChangeType(char type) {
  if (type == transferType) return;
  char command[8] = "TYPE x";
  if (type == 'L') {
    Command("TYPE L 8", "");
  } else {
    command[5] = type;
    Command(command, "");
  }
  transferType = type;
}

SOCKET YSocket::DoClose(SOCKET data) {
  if (data == INVALID_SOCKET) return data;
  if (win::WSAIsBlocking()) {
    win::WSACancelBlockingCall();
    abortState = abortTimedOut;
  }
  return win::closesocket(data) == 0 ? INVALID_SOCKET : data;
}

// The active data connection's listener, announced by PORT: INVALID_SOCKET with *failure the
// refused PORT reply's class, the reply's read error, or the error of the local call that failed.
SOCKET YSocket::GetFTPListenSocket(int* failure) {
  *failure = 0;
  if (sock == INVALID_SOCKET) {
    *failure = -1;
    return INVALID_SOCKET;
  }
  SOCKET listener = win::socket(AF_INET, SOCK_STREAM, IPPROTO_TCP);
  if (listener == INVALID_SOCKET) {
    *failure = win::WSAGetLastError();
    return INVALID_SOCKET;
  }
  std::memset(&peerAddr, 0, sizeof peerAddr);
  peerAddr.sin_family = AF_INET;
  peerAddr.sin_port = 0;
  peerAddr.sin_addr.s_addr = win::htonl(INADDR_ANY);
  int length = sizeof peerAddr;
  sockaddr_in local = {};
  int localLength = sizeof local;
  if (win::bind(listener, reinterpret_cast<sockaddr*>(&peerAddr), sizeof peerAddr) == SOCKET_ERROR ||
      win::getsockname(listener, reinterpret_cast<sockaddr*>(&peerAddr), &length) == SOCKET_ERROR ||
      win::listen(listener, 1) == SOCKET_ERROR ||
      win::getsockname(sock, reinterpret_cast<sockaddr*>(&local), &localLength) == SOCKET_ERROR) {
    *failure = win::WSAGetLastError();
    win::closesocket(listener);
    return INVALID_SOCKET;
  }
  const unsigned char* address = reinterpret_cast<const unsigned char*>(&local.sin_addr);
  int port = win::ntohs(peerAddr.sin_port);
  char command[64];
  std::snprintf(command, sizeof command, "PORT %d,%d,%d,%d,%d,%d", address[0], address[1], address[2], address[3],
                port >> 8, port & 0xFF);
  int reply = Command(command, "");
  if (reply == 2) return listener;
  replyCode = reply;
  *failure = reply;
  win::closesocket(listener);
  return INVALID_SOCKET;
}

// Takes the server's data connection within the time-out, and only from the control peer's
// address: anyone else who connects to the announced port is turned away. *failure: -2 for the
// time-out, else the socket error.
SOCKET YSocket::AcceptData(SOCKET listener, int* failure) {
  sockaddr_in control = {};
  int controlLength = sizeof control;
  if (win::getpeername(sock, reinterpret_cast<sockaddr*>(&control), &controlLength) == SOCKET_ERROR) {
    *failure = win::WSAGetLastError();
    return INVALID_SOCKET;
  }
  Clock::time_point deadline = Clock::now() + std::chrono::milliseconds(timeoutMs);
  while (true) {
    int ready = WaitSocket(listener, POLLIN, RemainingMs(deadline));
    if (ready == 0) {
      abortState = abortTimedOut;  // as when the time-out timer fires during any other wait
      *failure = timedOutResult;
      return INVALID_SOCKET;
    }
    sockaddr_in from = {};
    int fromLength = sizeof from;
    SOCKET data = ready == SOCKET_ERROR ? INVALID_SOCKET
                                        : win::accept(listener, reinterpret_cast<sockaddr*>(&from), &fromLength);
    if (data == INVALID_SOCKET) {
      *failure = win::WSAGetLastError();
      return INVALID_SOCKET;
    }
    if (SameAddress(from, control)) {
      u_long nonBlocking = 1;
      win::ioctlsocket(data, FIONBIO, &nonBlocking);
      return data;
    }
    char text[80];
    std::snprintf(text, sizeof text, "data connection from %s refused", win::inet_ntoa(from.sin_addr));
    WriteLog(text);
    win::closesocket(data);
  }
}

// Waits for the passive data socket's own connection: notifications of the control connection
// end a wait too, so one wait is not enough. 1 connected, else 0 with *failure: -2 for the
// time-out, or the error that ended the wait.
int YSocket::WaitConnected(SOCKET data, int* failure) {
  Clock::time_point deadline = Clock::now() + std::chrono::milliseconds(timeoutMs);
  while (Wait(SelectMessage) == 1) {
    sockaddr_in peer = {};
    int peerLength = sizeof peer;
    if (win::getpeername(data, reinterpret_cast<sockaddr*>(&peer), &peerLength) == 0) return 1;
    // Not connected yet is what a wake for the control connection leaves; any other error
    // stays what it is however long the wait goes on.
    int error = win::WSAGetLastError();
    if (error != WSAENOTCONN) {
      *failure = error;
      return 0;
    }
    if (Clock::now() >= deadline) break;
  }
  // The notification that ended the wait carries the connection's error.
  bool timedOut = abortState != abortNone || Clock::now() >= deadline;
  *failure = timedOut ? timedOutResult : WSAGETSELECTERROR(lastParam);
  return 0;
}

// The passive data connection: INVALID_SOCKET with *failure 0 when the server gave no usable
// PASV reply, the reply's read error when none came, or the socket's error (-2 for a time-out)
// when the connection could not be made.
SOCKET YSocket::GetFTPPasvSocket(int* failure) {
  *failure = 0;
  WriteString("PASV\r\n", 6);
  WriteLog("PASV\r\n");
  int reply = ReadDisplayLine();
  if (reply != 2) {
    if (IsReadError(reply)) *failure = reply;
    return INVALID_SOCKET;
  }
  int numbers[6];
  if (!ParsePasvNumbers(resp, numbers)) {
    // A reply the connection's end cut short is that failure, not a refusal.
    *failure = replyError;
    return INVALID_SOCKET;
  }
  // The reply's address is not trusted: the data goes to the server the control connection reached.
  sockaddr_in address = {};
  int addressLength = sizeof address;
  if (win::getpeername(sock, reinterpret_cast<sockaddr*>(&address), &addressLength) == SOCKET_ERROR) {
    *failure = win::WSAGetLastError();
    return INVALID_SOCKET;
  }
  address.sin_port = win::htons(static_cast<u_short>(numbers[4] * 256 + numbers[5]));
  SOCKET data = win::socket(AF_INET, SOCK_STREAM, 0);
  if (data == INVALID_SOCKET) {
    *failure = win::WSAGetLastError();
    return INVALID_SOCKET;
  }
  bool connected = false;
  if (win::WSAAsyncSelect(data, window, SelectMessage, FD_CONNECT) == SOCKET_ERROR) {
    *failure = win::WSAGetLastError();
  } else if (win::connect(data, reinterpret_cast<const sockaddr*>(&address), sizeof address) == 0) {
    connected = true;
  } else if (win::WSAGetLastError() != WSAEWOULDBLOCK) {
    *failure = win::WSAGetLastError();
  } else {
    connected = WaitConnected(data, failure) == 1;
  }
  int noDelay = 1;
  if (connected && win::setsockopt(data, IPPROTO_TCP, TCP_NODELAY, reinterpret_cast<const char*>(&noDelay),
                                   sizeof noDelay) == SOCKET_ERROR) {
    *failure = win::WSAGetLastError();
    connected = false;
  }
  if (!connected) {
    // A connection that failed without a code of its own still failed: it must not pass for a refusal.
    if (*failure == 0) *failure = WSAECONNREFUSED;
    win::closesocket(data);
    return INVALID_SOCKET;
  }
  return data;
}

// Opens the data connection and sends the transfer command: the data socket, or INVALID_SOCKET
// with the transfer's result in *failure (0 when the server refused the transfer, the read error
// when its reply never came).
SOCKET YSocket::StartTransfer(const char* command, int* failure) {
  *failure = 0;
  if (passive != 0) {
    SOCKET data = GetFTPPasvSocket(failure);
    if (data == INVALID_SOCKET) return INVALID_SOCKET;
    int reply = Command(command, "");
    if (reply != 1) {
      if (IsReadError(reply)) *failure = reply;
      win::shutdown(data, shutdownBoth);
      DoClose(data);
      return INVALID_SOCKET;
    }
    return data;
  }
  SOCKET listener = GetFTPListenSocket(failure);
  if (listener == INVALID_SOCKET) return INVALID_SOCKET;
  int reply = Command(command, "");
  if (reply != 1) {
    if (IsReadError(reply)) *failure = reply;
    DoClose(listener);
    return INVALID_SOCKET;
  }
  SOCKET data = AcceptData(listener, failure);
  DoClose(listener);
  return data;
}

int YSocket::RetrieveFile(const char* command, const char* local, char type) {
  char directory[kStampedNameSize];
  DirectoryOf(local, directory, sizeof directory);
  DownloadSink sink;
  if (!sink.Open(directory, local)) {
    char text[600];
    std::snprintf(text, sizeof text, "cannot open %s", local);
    WriteLog(text);
    return sink.result();
  }
  int result = RetrieveInto(command, sink, type);
  if (result != 2) return result;
  int32_t placed = sink.Complete(0);
  if (placed == 1) return result;
  char text[700];
  std::snprintf(text, sizeof text, "%s", sink.text());
  WriteLog(text);
  return placed;
}

// The download is stored only when it came whole and the server confirmed it; the sink's owner
// then completes it. A cancel, a failed data connection or a failed write is the result, after
// the final reply has been read so that the control connection stays in step.
int YSocket::RetrieveInto(const char* command, DownloadSink& sink, char type) {
  ChangeType(type);
  int result = 0;
  SOCKET data = StartTransfer(command, &result);
  if (data == INVALID_SOCKET) return progressCancelled ? cancelledResult : result;
  int failure = ReadMass(data, sink, command);
  win::shutdown(data, shutdownBoth);
  DoClose(data);
  result = ReadDisplayLine();
  if (progressCancelled) return cancelledResult;
  return failure != 0 ? failure : result;
}

int YSocket::ReportReceived(const char* name, int32_t total) {
  ProgressProc proc = reinterpret_cast<ProgressProc>(progressProc);
  if (progressRelay != 0) return reinterpret_cast<ProgressRelay>(progressRelay)(proc, total, name);
  return proc(total, name);
}

// Receives the data connection into the sink: 0 when the server ended it, -1 cancelled by the
// progress function, -2 when it stayed silent for the whole time-out, the socket's error when a
// receive failed, the sink's result when a write failed. Only the first is a whole download.
int YSocket::ReadMass(SOCKET data, DownloadSink& sink, const char* command) {
  const char* blank = std::strchr(command, ' ');
  const char* name = blank == nullptr ? "" : blank + 1;
  std::time_t start = std::time(nullptr);
  long long total = 0;
  int failure = 0;
  std::unique_ptr<char[]> block(new char[retrieveBlock]);
  while (failure == 0) {
    if (abortState != abortNone) {
      failure = abortState == abortTimedOut ? timedOutResult : -3;
      break;
    }
    // The data socket does not block: wait only when nothing is there yet, not before every block.
    int count = win::recv(data, block.get(), retrieveBlock, 0);
    if (count == SOCKET_ERROR && win::WSAGetLastError() == WSAEWOULDBLOCK) {
      int ready = WaitSocket(data, POLLIN, timeoutMs);
      if (ready == 0) failure = timedOutResult;
      if (ready == SOCKET_ERROR) failure = win::WSAGetLastError();
      continue;
    }
    if (count == SOCKET_ERROR) failure = win::WSAGetLastError();
    if (count <= 0) break;
    if (!sink.Write(block.get(), count)) failure = sink.result();
    total += count;
    if (progressProc != 0 && !progressCancelled && ReportReceived(name, static_cast<int32_t>(total)) != 0) {
      progressCancelled = true;
      failure = cancelledResult;
    }
  }
  std::time_t end = std::time(nullptr);
  if (failure == cancelledResult) return failure;
  if (failure == sink.result() && failure != 0) {
    char text[600];
    std::snprintf(text, sizeof text, "file write error %s", sink.output());
    WriteLog(text);
  }
  long long seconds = end - start > 0 ? end - start : 1;
  // 64-bit counts: a rate of 32-bit bytes × 8 turns negative from 256 MiB a second on.
  char text[160];
  std::snprintf(text, sizeof text, "Received %lld bytes in %lld secs, %lld bps, transfer %s", total, seconds,
                total * 8 / seconds, failure != 0 ? "failed" : "succeeded");
  WriteLog(text);
  return failure;
}

int YSocket::SendFile(const char* command, const char* local, char type) {
  if (sock == INVALID_SOCKET) return 0;
  ChangeType(type);
  int result = 0;
  SOCKET data = StartTransfer(command, &result);
  if (data == INVALID_SOCKET) return result;
  int sent = SendMass(data, local, type == 'I' ? 1 : 0);
  DoClose(data);
  result = ReadDisplayLine();
  // A file that could not be read, or data the connection did not take, is a failed upload
  // whatever the server says of what it got.
  return sent == 1 ? result : 0;
}

// 1 file sent, 0 no socket or no file, -1 the connection stopped taking the data.
int YSocket::SendMass(SOCKET data, const char* local, int /*image*/) {
  if (data == INVALID_SOCKET) return 0;
  HANDLE file = win::CreateFileA(local, GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL,
                                 nullptr);
  if (file == INVALID_HANDLE_VALUE) return 0;
  std::time_t start = std::time(nullptr);
  long long total = 0;
  bool complete = true;
  std::unique_ptr<char[]> block(new char[massBlock]);
  DWORD count = 0;
  while (true) {
    // A file that fails to read is cut short, not ended: that upload is incomplete.
    if (!win::ReadFile(file, block.get(), massBlock, &count, nullptr)) {
      complete = false;
      break;
    }
    if (count == 0) break;
    if (SendChunks(data, block.get(), static_cast<int>(count), timeoutMs) != static_cast<int>(count)) {
      complete = false;
      break;
    }
    total += count;
  }
  std::time_t end = std::time(nullptr);
  win::CloseHandle(file);
  long long seconds = end - start > 0 ? end - start : 1;
  char text[160];
  std::snprintf(text, sizeof text, "Transmitted %lld bytes in %lld secs, %lld bps, transfer %s", total, seconds,
                total * 8 / seconds, complete ? "succeeded" : "failed");
  WriteLog(text);
  return complete ? 1 : -1;
}
