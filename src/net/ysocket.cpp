#include "tarvel/ysocket.h"

#include "common/text_utils.h"
#include "net/library.h"
#include "net/socket_limits.h"
#include "platform/win.h"

#include <algorithm>
#include <cstring>

namespace {

// The shutdown directions SD_SEND and SD_BOTH, which the Winsock 1.1 header does not name.
constexpr int shutdownSend = 1;
constexpr int shutdownBoth = 2;

// The most received bytes Close reads away before it closes the socket anyway.
constexpr int32_t closeDrainLimit = 256 * 1024;

int AsyncError(LPARAM lParam) { return WSAGETASYNCERROR(lParam); }

// Four decimal numbers of 0 to 255 between dots, without leading zeros, as inet_pton reads an
// address: any other text, "3com.example" or "0177.0.0.1", is a name for the resolver.
bool IsDottedQuad(const char* host) {
  for (int part = 0; part < 4; ++part) {
    if (part > 0 && *host++ != '.') return false;
    int digits = 0;
    int value = 0;
    for (; *host >= '0' && *host <= '9'; ++host, ++digits) value = value * 10 + (*host - '0');
    if (digits == 0 || digits > 3 || value > 255 || (digits > 1 && host[-digits] == '0')) return false;
  }
  return *host == '\0';
}

// Seconds come from URLs: past USER_TIMER_MAXIMUM (or below 0, as SetTimer reads it) the wait is the timer's longest.
int32_t TimeoutFromSeconds(int seconds) {
  int64_t milliseconds = static_cast<int64_t>(seconds) * 1000;
  return milliseconds < 0 || milliseconds > USER_TIMER_MAXIMUM ? USER_TIMER_MAXIMUM
                                                               : static_cast<int32_t>(milliseconds);
}

}  // namespace

YSocket::YSocket()
    : peerAddr(),
      sock(INVALID_SOCKET),
      window(nullptr),
      lookupHandle(nullptr),
      abortState(abortNone),
      lastMsgId(0),
      lastParam(0),
      connectState(connectLookingUp),
      lastError(0),
      timeoutMs(0),
      sendPos(0),
      recvPos(0),
      closed(0),
      replyDepth(0),
      transferType(0),
      ftpOpen(0),
      replyCode(0),
      resp(),
      hostName(),
      hostPort(0),
      userName(),
      password(),
      progressProc(0),
      progressRelay(0),
      logFile(INVALID_HANDLE_VALUE),
      passive(0),
      sendError(0),
      closeError(0) {
  StartLibrary();
}

YSocket::~YSocket() {
  if (ftpOpen != 0) {
    FtpClose();
  }
  if (sock != INVALID_SOCKET) {
    Close();
  }
  if (window != nullptr) {
    win::DestroyWindow(window);
    ReleaseSocketWindow(window);
    window = nullptr;
  }
  CloseLog();
}

SOCKET YSocket::Open() {
  // A second Open must not lose the socket it already owns.
  if (sock != INVALID_SOCKET) {
    Close();
  }
  abortState = abortNone;
  closeError = 0;
  closed = 0;
  replyDepth = 0;
  replyError = 0;
  resp[0] = '\0';
  hostName[0] = '\0';
  userName[0] = '\0';
  password[0] = '\0';
  connectState = connectLookingUp;
  sock = win::socket(AF_INET, SOCK_STREAM, 0);
  return sock;
}

void YSocket::Close() {
  closed = 1;
  sendPos = 0;
  recvPos = 0;
  sendQueue.Clear();
  recvQueue.Clear();
  // A peer that has closed, and whose every byte is read, needs no shutdown: closing alone ends
  // the connection as gracefully, two system calls sooner.
  int32_t discarded = 0;
  if (!DrainReceived(discarded)) {
    win::shutdown(sock, shutdownSend);
    if (!DrainReceived(discarded)) {
      win::shutdown(sock, shutdownBoth);
    }
  }
  win::closesocket(sock);
  sock = INVALID_SOCKET;
  // Notices the closed socket left queued (its close among them) must not reach the next one.
  MSG stale;
  while (window != nullptr && win::PeekMessageA(&stale, window, SelectMessage, SelectMessage, PM_REMOVE)) {
  }
}

// Reads away what has already come, but no more than a bounded amount in all: a peer that keeps
// sending could otherwise hold the close for as long as it likes. True at the end of the stream.
bool YSocket::DrainReceived(int32_t& discarded) {
  char discard[4096];
  while (discarded < closeDrainLimit) {
    int received = win::recv(sock, discard, sizeof discard, 0);
    if (received == 0) {
      return true;
    }
    if (received == SOCKET_ERROR) {
      return false;
    }
    discarded += received;
  }
  return false;
}

int YSocket::Create() {
  if (classRegistered == 0) {
    return 0;
  }
  window = win::CreateWindowExA(0, socketWindowClass, "", 0, CW_USEDEFAULT, CW_USEDEFAULT, CW_USEDEFAULT,
                                CW_USEDEFAULT, nullptr, nullptr, moduleInstance, nullptr);
  if (window == nullptr) {
    return 0;
  }
  if (!RegisterSocketWindow(window, this)) {
    // Without its table entry no notification could ever reach this object.
    win::DestroyWindow(window);
    window = nullptr;
    return 0;
  }
  return 1;
}

int YSocket::Connect(const char* host, int port, int seconds) {
  connectResult = ConnectSocket(host, port, seconds);
  return connectResult;
}

int YSocket::GetConnectResult() const { return connectResult; }

int YSocket::ConnectSocket(const char* host, int port, int seconds) {
  // A socket that has seen a connection could hand its old bytes to the new one.
  if (sock != INVALID_SOCKET && connectState != connectLookingUp) {
    Close();
  }
  if (sock == INVALID_SOCKET) {
    Open();
  }
  hostPort = port;
  timeoutMs = TimeoutFromSeconds(seconds);
  CopyIfShorter(hostName, sizeof hostName, host);
  if (window == nullptr) {
    Create();
  }
  if (sock == INVALID_SOCKET || window == nullptr) {
    return -1;
  }

  if (IsDottedQuad(host)) {
    peerAddr.sin_addr.s_addr = win::inet_addr(host);
  } else {
    int lookedUp = LookUpPeer(host);
    if (lookedUp != 0) {
      return lookedUp;
    }
  }
  peerAddr.sin_port = win::htons(static_cast<u_short>(port));
  peerAddr.sin_family = AF_INET;

  if (win::WSAAsyncSelect(sock, window, SelectMessage, FD_READ | FD_WRITE | FD_CONNECT | FD_CLOSE) ==
      SOCKET_ERROR) {
    lastError = win::WSAGetLastError();
    return lastError;
  }
  sendPos = 0;
  recvPos = 0;
  connectState = connectConnecting;
  if (win::connect(sock, reinterpret_cast<const sockaddr*>(&peerAddr), sizeof peerAddr) == 0) {
    connectState = connectDone;
    return 0;
  }
  lastError = win::WSAGetLastError();
  if (lastError != WSAEWOULDBLOCK) {
    return lastError;
  }
  if (Wait(SelectMessage) == 0) {
    return abortState != abortNone ? -2 : AsyncError(lastParam);
  }
  connectState = connectDone;
  return 0;
}

// Puts the host's first address into peerAddr: 0, or Connect's result for a failed look-up.
int YSocket::LookUpPeer(const char* host) {
  alignas(HOSTENT) char record[MAXGETHOSTSTRUCT + 1] = {};
  lookupHandle = win::WSAAsyncGetHostByName(window, LookupMessage, host, record, MAXGETHOSTSTRUCT);
  if (lookupHandle == nullptr) {
    return -3;
  }
  if (Wait(LookupMessage) == 0) {
    return abortState != abortNone ? -2 : AsyncError(lastParam);
  }
  const HOSTENT* found = reinterpret_cast<const HOSTENT*>(record);
  peerAddr.sin_addr.s_addr = 0;
  if (found->h_length > 0 && found->h_addr_list != nullptr && found->h_addr_list[0] != nullptr) {
    size_t count = std::min(static_cast<size_t>(found->h_length), sizeof peerAddr.sin_addr);
    std::memcpy(&peerAddr.sin_addr, found->h_addr_list[0], count);
  }
  return 0;
}

int YSocket::Wait(UINT message) {
  // Only a message delivered during this wait may end it.
  lastMsgId = 0;
  win::SetTimer(window, timeoutTimerId, static_cast<UINT>(timeoutMs), nullptr);
  while (lastMsgId != message && abortState == abortNone) {
    PumpMessage();
  }
  win::KillTimer(window, timeoutTimerId);
  if (lastMsgId == message) {
    return AsyncError(lastParam) == 0 ? 1 : 0;
  }
  if (message == LookupMessage) {
    win::WSACancelAsyncRequest(lookupHandle);
  }
  return 0;
}

void YSocket::Event(UINT message, WPARAM, LPARAM lParam) {
  lastMsgId = message;
  lastParam = lParam;
  if (message == WM_TIMER) {
    abortState = abortTimedOut;
    if (win::WSAIsBlocking()) {
      win::WSACancelBlockingCall();
    }
    return;
  }
  // A look-up reply carries a buffer length, not an event, in its low word.
  if (message != SelectMessage) {
    return;
  }
  switch (WSAGETSELECTEVENT(lParam)) {
    case FD_READ: {
      CompactReceived();
      char chunk[recvChunk + 1];
      int received = win::recv(sock, chunk, recvChunk, 0);
      if (received == SOCKET_ERROR) {
        lastError = win::WSAGetLastError();
      } else if (Receive(chunk, received)) {
        lastError = 0;
      }
      break;
    }
    case FD_WRITE:
      SendQueued();
      break;
    case FD_CLOSE:
      abortState = abortPeerClosed;
      closeError = AsyncError(lParam);
      break;
    default:
      break;
  }
}

int YSocket::GetMyDomainName(char* out, int max) {
  out[0] = '\0';
  sockaddr_in local = {};
  int localLength = sizeof local;
  if (win::getsockname(sock, reinterpret_cast<sockaddr*>(&local), &localLength) == SOCKET_ERROR) {
    return 0;
  }
  // Without a window the reply could never arrive.
  if (window == nullptr) {
    return 0;
  }
  alignas(HOSTENT) char record[MAXGETHOSTSTRUCT + 1] = {};
  lookupHandle = win::WSAAsyncGetHostByAddr(window, LookupMessage, reinterpret_cast<const char*>(&local.sin_addr),
                                            4, AF_INET, record, MAXGETHOSTSTRUCT);
  if (lookupHandle == nullptr) {
    return 0;
  }
  if (Wait(LookupMessage) == 0) {
    return 0;
  }
  const HOSTENT* found = reinterpret_cast<const HOSTENT*>(record);
  if (found->h_name == nullptr || max <= 0) {
    return 0;
  }
  size_t length = std::min(std::strlen(found->h_name), static_cast<size_t>(max));
  std::memcpy(out, found->h_name, length);
  out[length] = '\0';
  return static_cast<int>(length);
}

// Sends what the queue holds until the system would block; a hard error drops the rest.
void YSocket::SendQueued() {
  while (sendPos < sendQueue.GetLength()) {
    int sent = win::send(sock, sendQueue.GetBuffer() + sendPos, sendQueue.GetLength() - sendPos, 0);
    if (sent == SOCKET_ERROR) {
      lastError = win::WSAGetLastError();
      if (lastError == WSAEWOULDBLOCK) {
        return;
      }
      sendError = lastError;
      break;
    }
    sendPos += sent;
  }
  // Emptied or dropped: the next queued write starts at the front again.
  sendQueue.Clear();
  sendPos = 0;
}

// Appends received bytes to the queue. When memory runs out the queue is lost, and with it the
// connection: the reads and waits that follow end with OutOfSpace.
bool YSocket::Receive(const char* data, int count) {
  try {
    recvQueue.Add(data, count);
    return true;
  } catch (...) {
    recvQueue.Clear();
    recvPos = 0;
    LoseConnection(OutOfSpace);
    return false;
  }
}

// Bytes of the stream are gone, or cannot be trusted, so nothing after them may be read or sent
// as if they were not: the wait under way ends with error, and the object counts as closed.
void YSocket::LoseConnection(int32_t error) {
  lastError = error;
  closeError = error;
  abortState = abortPeerClosed;
  closed = 1;
}

void YSocket::CompactReceived() {
  if (recvPos > compactThreshold) {
    recvQueue.Compact(recvPos);
    recvPos = 0;
  }
}

SOCKET YSocket::GetSocket() const { return sock; }

int YSocket::IsConnect() const { return connectState == connectDone && closed == 0 ? 1 : 0; }

void YSocket::Flush() {}

char* YSocket::GetResp() { return resp; }
