// The data side of the FTP client: PORT and PASV data connections, downloads and uploads.
#include "tarvel/ysocket.h"

#include "common/stamped_file.h"
#include "common/text_utils.h"
#include "common/w3job.h"
#include "ftp/ftp_reply.h"
#include "ftp/send_chunks.h"
#include "platform/win.h"

#include <chrono>
#include <cstdio>
#include <cstring>
#include <ctime>

namespace {

// Data goes through one block of this size between the socket and the file, one system call each
// way a block: blocks of 8760 bytes made transfers cost a tenth more time than curl's.
constexpr int massBlock = 65536;
constexpr LONG_PTR cancelMark = -1;
// SD_BOTH, which the Winsock 1.1 header does not name.
constexpr int shutdownBoth = 2;

using Clock = std::chrono::steady_clock;

// What is left of a time-out that ends at deadline, as a select() time-out.
timeval Remaining(Clock::time_point deadline) {
  auto left = std::chrono::duration_cast<std::chrono::microseconds>(deadline - Clock::now()).count();
  if (left < 0) left = 0;
  timeval limit;
  limit.tv_sec = static_cast<long>(left / 1000000);
  limit.tv_usec = static_cast<long>(left % 1000000);
  return limit;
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

// select() for readability of one socket within whole seconds: 1 ready, 0 time-out, or SOCKET_ERROR.
int WaitReadable(SOCKET data, int seconds) {
  fd_set readable;
  FD_ZERO(&readable);
  FD_SET(data, &readable);
  timeval limit = {seconds, 0};
  return win::select(0, &readable, nullptr, nullptr, &limit);
}

bool SameAddress(const sockaddr_in& a, const sockaddr_in& b) { return a.sin_addr.s_addr == b.sin_addr.s_addr; }

}  // namespace

void YSocket::SetCallBack(LONG_PTR first, LONG_PTR second) {
  progressProc = first;
  progressRelay = second;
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
    abortState = 1;
  }
  return win::closesocket(data) == 0 ? INVALID_SOCKET : data;
}

SOCKET YSocket::GetFTPListenSocket() {
  if (sock == INVALID_SOCKET) return INVALID_SOCKET;
  SOCKET listener = win::socket(AF_INET, SOCK_STREAM, IPPROTO_TCP);
  if (listener == INVALID_SOCKET) return INVALID_SOCKET;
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
  win::closesocket(listener);
  return INVALID_SOCKET;
}

// Takes the server's data connection within the time-out, and only from the control peer's
// address: anyone else who connects to the announced port is turned away.
SOCKET YSocket::AcceptData(SOCKET listener) {
  sockaddr_in control = {};
  int controlLength = sizeof control;
  if (win::getpeername(sock, reinterpret_cast<sockaddr*>(&control), &controlLength) == SOCKET_ERROR) {
    return INVALID_SOCKET;
  }
  Clock::time_point deadline = Clock::now() + std::chrono::milliseconds(timeoutMs);
  while (true) {
    fd_set readable;
    FD_ZERO(&readable);
    FD_SET(listener, &readable);
    timeval limit = Remaining(deadline);
    int ready = win::select(0, &readable, nullptr, nullptr, &limit);
    if (ready == 0) {
      abortState = 1;  // as when the time-out timer fires during any other wait
      return INVALID_SOCKET;
    }
    if (ready == SOCKET_ERROR) return INVALID_SOCKET;
    sockaddr_in from = {};
    int fromLength = sizeof from;
    SOCKET data = win::accept(listener, reinterpret_cast<sockaddr*>(&from), &fromLength);
    if (data == INVALID_SOCKET) return INVALID_SOCKET;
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
// end a wait too, so one wait is not enough.
int YSocket::WaitConnected(SOCKET data) {
  Clock::time_point deadline = Clock::now() + std::chrono::milliseconds(timeoutMs);
  while (Wait(SelectMessage) == 1) {
    sockaddr_in peer = {};
    int peerLength = sizeof peer;
    if (win::getpeername(data, reinterpret_cast<sockaddr*>(&peer), &peerLength) == 0) return 1;
    if (Clock::now() >= deadline) break;
  }
  return 0;
}

SOCKET YSocket::GetFTPPasvSocket() {
  WriteString("PASV\r\n", 6);
  WriteLog("PASV\r\n");
  if (ReadDisplayLine() != 2) return INVALID_SOCKET;
  int numbers[6];
  if (!ParsePasvNumbers(resp, numbers)) return INVALID_SOCKET;
  // The reply's address is not trusted: the data goes to the server the control connection reached.
  sockaddr_in address = {};
  int addressLength = sizeof address;
  if (win::getpeername(sock, reinterpret_cast<sockaddr*>(&address), &addressLength) == SOCKET_ERROR) {
    return INVALID_SOCKET;
  }
  address.sin_port = win::htons(static_cast<u_short>(numbers[4] * 256 + numbers[5]));
  SOCKET data = win::socket(AF_INET, SOCK_STREAM, 0);
  if (data == INVALID_SOCKET) return INVALID_SOCKET;
  bool connected = false;
  if (win::WSAAsyncSelect(data, window, SelectMessage, FD_CONNECT) != SOCKET_ERROR) {
    if (win::connect(data, reinterpret_cast<const sockaddr*>(&address), sizeof address) == 0) {
      connected = true;
    } else if (win::WSAGetLastError() == WSAEWOULDBLOCK) {
      connected = WaitConnected(data) == 1;
    }
  }
  int noDelay = 1;
  if (!connected || win::setsockopt(data, IPPROTO_TCP, TCP_NODELAY, reinterpret_cast<const char*>(&noDelay),
                                    sizeof noDelay) == SOCKET_ERROR) {
    win::closesocket(data);
    return INVALID_SOCKET;
  }
  return data;
}

// Opens the data connection and sends the transfer command: the data socket, or INVALID_SOCKET
// with the transfer's result in *failure.
SOCKET YSocket::StartTransfer(const char* command, int* failure) {
  *failure = 0;
  if (passive != 0) {
    SOCKET data = GetFTPPasvSocket();
    if (data == INVALID_SOCKET) return INVALID_SOCKET;
    if (Command(command, "") != 1) {
      win::shutdown(data, shutdownBoth);
      DoClose(data);
      return INVALID_SOCKET;
    }
    return data;
  }
  SOCKET listener = GetFTPListenSocket();
  if (listener == INVALID_SOCKET) {
    *failure = replyCode;
    return INVALID_SOCKET;
  }
  if (Command(command, "") != 1) {
    DoClose(listener);
    return INVALID_SOCKET;
  }
  SOCKET data = AcceptData(listener);
  DoClose(listener);
  return data;
}

int YSocket::RetrieveFile(const char* command, const char* local, char type) {
  ChangeType(type);
  char received[kStampedNameSize] = "";
  int result = 0;
  SOCKET data = StartTransfer(command, &result);
  if (data != INVALID_SOCKET) {
    ReadMass(data, local, type == 'I' ? 1 : 0, command, received);
    win::shutdown(data, shutdownBoth);
    DoClose(data);
    result = ReadDisplayLine();
  }
  return FinishDownload(result, received, local);
}

// The download went into a file of its own: it replaces the local file only when the server
// confirmed the transfer, so a failed or cancelled one leaves an older file as it was.
int YSocket::FinishDownload(int result, const char* received, const char* local) {
  bool cancelled = progressProc == cancelMark;
  if (received[0] != '\0') {
    if (result == 2 && !cancelled) {
      if (!win::MoveFileExA(received, local, MOVEFILE_REPLACE_EXISTING)) {
        char text[600];
        std::snprintf(text, sizeof text, "cannot open %s", local);
        WriteLog(text);
        win::DeleteFileA(received);
      }
    } else {
      win::DeleteFileA(received);
    }
  }
  return cancelled ? -1 : result;
}

int YSocket::ReportReceived(const char* name, int32_t total) {
  ProgressProc proc = reinterpret_cast<ProgressProc>(progressProc);
  if (progressRelay != 0) return reinterpret_cast<ProgressRelay>(progressRelay)(proc, total, name);
  return proc(total, name);
}

int YSocket::ReadMass(SOCKET data, const char* local, int /*image*/, const char* command, char* received) {
  const char* blank = std::strchr(command, ' ');
  const char* name = blank == nullptr ? "" : blank + 1;
  char directory[kStampedNameSize];
  DirectoryOf(local, directory, sizeof directory);
  HANDLE file = CreateStampedFile(directory, received);
  char text[600];
  if (file == INVALID_HANDLE_VALUE) {
    received[0] = '\0';
    std::snprintf(text, sizeof text, "cannot open %s", local);
    WriteLog(text);
  }
  std::time_t start = std::time(nullptr);
  long long total = 0;
  bool socketError = false;
  bool cancelled = false;
  char block[massBlock];
  while (abortState == 0) {
    // The data socket does not block: select only when nothing is there yet, not before every block.
    int count = win::recv(data, block, sizeof block, 0);
    if (count == SOCKET_ERROR && win::WSAGetLastError() == WSAEWOULDBLOCK) {
      int ready = WaitReadable(data, timeoutMs / 1000);
      if (ready == SOCKET_ERROR) socketError = true;
      if (ready <= 0) break;
      continue;
    }
    if (count == SOCKET_ERROR) socketError = true;
    if (count <= 0) break;
    DWORD written = 0;
    if (file != INVALID_HANDLE_VALUE &&
        (!win::WriteFile(file, block, static_cast<DWORD>(count), &written, nullptr) ||
         written != static_cast<DWORD>(count))) {
      std::snprintf(text, sizeof text, "file write error %s", local);
      WriteLog(text);
    }
    total += count;
    if (progressProc != 0 && progressProc != cancelMark && ReportReceived(name, static_cast<int32_t>(total)) != 0) {
      cancelled = true;
      break;
    }
  }
  std::time_t end = std::time(nullptr);
  if (file != INVALID_HANDLE_VALUE) win::CloseHandle(file);
  if (socketError && total == 0) return 0;
  if (cancelled) {
    if (received[0] != '\0') win::DeleteFileA(received);
    received[0] = '\0';
    progressProc = cancelMark;
    return 0;
  }
  long long seconds = end - start > 0 ? end - start : 1;
  // 64-bit counts: a rate of 32-bit bytes × 8 turns negative from 256 MiB a second on.
  std::snprintf(text, sizeof text, "Received %lld bytes in %lld secs, %lld bps, transfer %s", total, seconds,
                total * 8 / seconds, file == INVALID_HANDLE_VALUE || abortState != 0 ? "failed" : "succeeded");
  WriteLog(text);
  return 1;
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
  char block[massBlock];
  DWORD count = 0;
  while (true) {
    // A file that fails to read is cut short, not ended: that upload is incomplete.
    if (!win::ReadFile(file, block, sizeof block, &count, nullptr)) {
      complete = false;
      break;
    }
    if (count == 0) break;
    if (SendChunks(data, block, static_cast<int>(count), timeoutMs) != static_cast<int>(count)) {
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
