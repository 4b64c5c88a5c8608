// POSIX: Windows Sockets 1.1 calls over BSD sockets, and WSAAsyncSelect's notifications.
#include "platform/posix/winsock.h"

#include "platform/posix/syscalls.h"
#include "platform/posix/windows_internal.h"

#include <fcntl.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/resource.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstring>
#include <unordered_map>

namespace win::detail {

// Turns an errno value into its Winsock number. 0 stays 0, so that notifications can pass "no
// error" through the same call, and a code without a case, such as ENOENT, becomes WSAEINVAL.
int wsaErrorFromErrno(int error) {
  switch (error) {
    case 0: return 0;
    case EINTR: return WSAEINTR;
    // To a Winsock caller a closed descriptor is a handle that names no socket, so it shares the
    // answer of ENOTSOCK.
    case EBADF: return WSAENOTSOCK;
    case EACCES: case EPERM: return WSAEACCES;
    case EFAULT: return WSAEFAULT;
    case EINVAL: return WSAEINVAL;
    case EMFILE: case ENFILE: return WSAEMFILE;
    // EWOULDBLOCK is the same number as EAGAIN on Linux; a second case for it would not compile.
    case EAGAIN: return WSAEWOULDBLOCK;
    case EINPROGRESS: return WSAEINPROGRESS;
    case EALREADY: return WSAEALREADY;
    case ENOTSOCK: return WSAENOTSOCK;
    case EDESTADDRREQ: return WSAEDESTADDRREQ;
    case EMSGSIZE: return WSAEMSGSIZE;
    case EPROTOTYPE: return WSAEPROTOTYPE;
    case ENOPROTOOPT: return WSAENOPROTOOPT;
    case EPROTONOSUPPORT: return WSAEPROTONOSUPPORT;
    case ESOCKTNOSUPPORT: return WSAESOCKTNOSUPPORT;
    case EOPNOTSUPP: return WSAEOPNOTSUPP;
    case EPFNOSUPPORT: return WSAEPFNOSUPPORT;
    case EAFNOSUPPORT: return WSAEAFNOSUPPORT;
    case EADDRINUSE: return WSAEADDRINUSE;
    case EADDRNOTAVAIL: return WSAEADDRNOTAVAIL;
    case ENETDOWN: return WSAENETDOWN;
    case ENETUNREACH: return WSAENETUNREACH;
    case ENETRESET: return WSAENETRESET;
    case ECONNABORTED: return WSAECONNABORTED;
    case ECONNRESET: return WSAECONNRESET;
    // A write after the peer's close draws its reset, which Linux reports as EPIPE.
    case EPIPE: return WSAECONNRESET;
    case ENOBUFS: case ENOMEM: return WSAENOBUFS;
    case EISCONN: return WSAEISCONN;
    case ENOTCONN: return WSAENOTCONN;
    case ESHUTDOWN: return WSAESHUTDOWN;
    case ETOOMANYREFS: return WSAETOOMANYREFS;
    case ETIMEDOUT: return WSAETIMEDOUT;
    case ECONNREFUSED: return WSAECONNREFUSED;
    case ELOOP: return WSAELOOP;
    case ENAMETOOLONG: return WSAENAMETOOLONG;
    case EHOSTDOWN: return WSAEHOSTDOWN;
    case EHOSTUNREACH: return WSAEHOSTUNREACH;
    case ENOTEMPTY: return WSAENOTEMPTY;
    case EUSERS: return WSAEUSERS;
    case EDQUOT: return WSAEDQUOT;
    case ESTALE: return WSAESTALE;
    case EREMOTE: return WSAEREMOTE;
    default: return WSAEINVAL;
  }
}

namespace {

// WSAStartup calls not yet matched by WSACleanup. The socket calls work only while it is above 0.
std::atomic<int> startCount{0};
// Kept per thread, so that a failure in one thread does not overwrite what another is about to ask
// for.
thread_local int lastError = 0;

// Decides what interest() asks of poll() and which deliver function reads the answer. Connecting
// leads to Connected or Finished. Idle and Finished ask for nothing; Idle waits for connect or
// listen to move the socket on.
enum class Phase { Idle, Connecting, Connected, Listening, Finished };

// The notification state of one socket, as WSAAsyncSelect keeps it: each event is posted once
// and then waits for its re-enabling call (recv, send failing with WSAEWOULDBLOCK, accept).
struct AsyncSocket {
  // Tells apart successive sockets that were given the same descriptor number.
  uint64_t generation = 0;
  HWND window = nullptr;
  UINT message = 0;
  // 0 switches the notifications off, while the entry and what it remembers about the connection
  // stay.
  long events = 0;
  Phase phase = Phase::Idle;
  // An armed event may be posted; posting clears the flag, so that one condition does not fill the
  // queue with copies of the same message.
  bool readArmed = true;
  bool writeArmed = true;
  bool oobArmed = true;
  bool acceptArmed = true;
  bool peerClosed = false;  // the peer sends nothing more
  bool endSeen = false;     // recv would return 0: no byte will ever come
  bool closeNoted = false;  // FD_CLOSE has been posted
  bool sendShut = false;    // shutdown(SD_SEND) or SD_BOTH was called here
  // The error that ended the connection (a reset): the close notice carries it and recv keeps
  // failing with it once the data is read, as Winsock does, where the system reports it once.
  int endError = 0;
};

// Guarded by the table lock, and never destroyed, so that it is still there for threads that run
// on during process exit.
std::unordered_map<int, AsyncSocket>& sockets() {
  static auto* table = new std::unordered_map<int, AsyncSocket>;
  return *table;
}
uint64_t lastGeneration = 0;

AsyncSocket* findSocket(int fd) {
  auto found = sockets().find(fd);
  return found == sockets().end() ? nullptr : &found->second;
}

// The caller holds the table lock. A new entry starts with no events selected and a generation of
// its own.
AsyncSocket& socketEntry(int fd) {
  AsyncSocket* entry = findSocket(fd);
  if (entry) return *entry;
  AsyncSocket& created = sockets()[fd];
  created.generation = ++lastGeneration;
  return created;
}

// A descriptor closed behind our back may come again as a new socket: it starts afresh.
void forgetStale(int fd) {
  std::lock_guard<std::mutex> lock(tableLock());
  sockets().erase(fd);
}

// Winsock fails no call on a non-blocking socket because a signal came: the call is made again.
template <typename Call>
auto AgainIfInterrupted(Call call) {
  auto result = call();
  while (result < 0 && errno == EINTR) result = call();
  return result;
}

// Answers SOCKET_ERROR so that a call can record its error and return in one statement. Calls that
// return a SOCKET use it for the record and answer INVALID_SOCKET themselves.
int fail(int error) {
  lastError = error;
  return SOCKET_ERROR;
}

int failFromErrno() { return fail(wsaErrorFromErrno(errno)); }

bool started() { return startCount.load() > 0; }

// The descriptor behind a SOCKET, or -1 (with the error recorded) when the call cannot go on.
int socketFd(SOCKET s) {
  if (!started()) {
    fail(WSANOTINITIALISED);
    return -1;
  }
  // No descriptor is larger than INT_MAX, and INVALID_SOCKET is caught here too. Without the test
  // the cast could give a negative number or that of an unrelated socket.
  if (s > static_cast<SOCKET>(INT_MAX)) {
    fail(WSAENOTSOCK);
    return -1;
  }
  return static_cast<int>(s);
}

// Only the system's own "no socket" counts: a socket whose type cannot be asked is still one.
bool isSocket(int fd) {
  int type;
  socklen_t len = sizeof type;
  return sys::getsockopt(fd, SOL_SOCKET, SO_TYPE, &type, &len) == 0 || (errno != ENOTSOCK && errno != EBADF);
}

// Asking for SO_ERROR also clears it in the system, so the caller that reads it has to use or
// store it. When the question itself fails, that failure is the answer.
int socketError(int fd) {
  int error = 0;
  socklen_t len = sizeof error;
  if (sys::getsockopt(fd, SOL_SOCKET, SO_ERROR, &error, &len) != 0) return errno;
  return error;
}

int unreadBytes(int fd) {
  int count = 0;
  return sys::unreadCount(fd, &count) == 0 ? count : 0;
}

// The socket may have been connected or set listening before notifications were asked for, so the
// system is asked. Sockets without TCP_INFO, such as UDP ones, count as Connected, since they can
// be read and written right away.
Phase phaseOf(int fd) {
  tcp_info info{};
  socklen_t len = sizeof info;
  if (sys::getsockopt(fd, IPPROTO_TCP, TCP_INFO, &info, &len) != 0) return Phase::Connected;  // not TCP
  switch (info.tcpi_state) {
    case TCP_LISTEN: return Phase::Listening;
    case TCP_SYN_SENT: return Phase::Connecting;
    case TCP_CLOSE: return Phase::Idle;
    default: return Phase::Connected;
  }
}

// The caller holds the table lock. Phases and armed flags change whether or not an event was asked
// for; only the post depends on the mask.
void notify(int fd, AsyncSocket& entry, long event, int error) {
  if (entry.events & event)
    postToWindow(entry.window, entry.message, static_cast<WPARAM>(fd), WSAMAKESELECTREPLY(event, error));
}

// A re-enabled event must reach a thread that may be asleep without this socket in its poll set.
void rearmed(const AsyncSocket& entry) {
  if (entry.events) wakeThread(windowThread(entry.window));
}

// With SO_OOBINLINE on, urgent data is part of the normal stream and shows up as FD_READ, so
// FD_OOB is not watched for.
bool oobInline(int fd) {
  int on = 0;
  socklen_t len = sizeof on;
  return sys::getsockopt(fd, SOL_SOCKET, SO_OOBINLINE, &on, &len) == 0 && on;
}

// Lists only what can still lead to a new message. poll() keeps reporting a condition while it
// lasts, so asking for one already posted would end each sleep at once. An answer of 0 keeps the
// socket out of the poll set altogether, as poll() reports POLLERR and POLLHUP even unasked.
short interest(int fd, const AsyncSocket& s) {
  switch (s.phase) {
    case Phase::Connecting:
      return POLLOUT;
    case Phase::Listening:
      return s.acceptArmed && (s.events & FD_ACCEPT) ? POLLIN : 0;
    case Phase::Connected: {
      short wanted = 0;
      if (s.readArmed && !s.endSeen && (s.events & FD_READ)) wanted |= POLLIN;
      // No longer asked for once the peer's close is known, because that condition lasts. A close
      // notice held back for unread data comes later by way of POLLIN.
      if (!s.peerClosed && !s.closeNoted && (s.events & FD_CLOSE)) wanted |= POLLRDHUP;
      if (s.writeArmed && (s.events & FD_WRITE)) wanted |= POLLOUT;
      if (s.oobArmed && !s.peerClosed && (s.events & FD_OOB) && !oobInline(fd)) wanted |= POLLPRI;
      return wanted;
    }
    default:
      return 0;
  }
}

// The errors after which the connection is gone for good.
bool endsConnection(int error) {
  return error == ECONNRESET || error == ECONNABORTED || error == ETIMEDOUT || error == ENETRESET;
}

// Keeps the error for later recv calls and posts FD_CLOSE unless it went out before. Finished
// takes the socket out of further polls.
void finishWithError(int fd, AsyncSocket& s, int error) {
  s.endError = wsaErrorFromErrno(error);
  if (!s.closeNoted) notify(fd, s, FD_CLOSE, s.endError);
  s.closeNoted = true;
  s.phase = Phase::Finished;
}

void deliverConnect(int fd, AsyncSocket& s, short revents) {
  int error = socketError(fd);
  // No error but no POLLOUT either means that the socket is not connected; ENOTCONN keeps
  // FD_CONNECT from reporting success.
  if (error == 0 && !(revents & POLLOUT)) error = ENOTCONN;
  notify(fd, s, FD_CONNECT, wsaErrorFromErrno(error));
  if (error) {
    s.phase = Phase::Finished;
    return;
  }
  s.phase = Phase::Connected;
  // The FD_WRITE posted on the next line is the first one; another has to wait until send fails
  // with WSAEWOULDBLOCK.
  s.writeArmed = false;
  notify(fd, s, FD_WRITE, 0);  // the first FD_WRITE follows the connection at once
}

// Reads are noticed by peeking one byte: data means FD_READ, end of stream means the peer closed.
void deliverRead(int fd, AsyncSocket& s) {
  char byte;
  // The peek leaves the byte for the application's recv, and MSG_DONTWAIT keeps the call from
  // blocking while the table lock is held.
  ssize_t n = sys::recv(fd, &byte, 1, MSG_PEEK | MSG_DONTWAIT);
  if (n > 0) {
    // However much more arrives, FD_READ is not posted again until the application calls recv.
    s.readArmed = false;
    notify(fd, s, FD_READ, 0);
  } else if (n == 0) {
    s.endSeen = true;
    s.peerClosed = true;
  } else if (errno != EAGAIN && errno != EINTR) {
    // EAGAIN and EINTR do not get here: reading stays armed and the next poll looks again.
    finishWithError(fd, s, errno);
  }
}

// FD_CLOSE comes once, after the data is read out when the application asked for FD_READ.
void deliverClose(int fd, AsyncSocket& s) {
  if (!s.peerClosed || s.closeNoted) return;
  // With 100 bytes unread the notice waits. Each recv re-arms reading, and when the peek then
  // finds the end of the stream, endSeen lets the notice through.
  if ((s.events & FD_READ) && !s.endSeen && unreadBytes(fd) > 0) return;
  s.closeNoted = true;
  notify(fd, s, FD_CLOSE, s.endError);
}

void deliverConnected(int fd, AsyncSocket& s, short revents) {
  if (revents & (POLLERR | POLLNVAL)) {
    int error = socketError(fd);
    // POLLERR can come without a pending error, and then the other bits are handled as usual.
    // POLLNVAL means the descriptor is not open; if there is no error to go with it, ECONNABORTED
    // is reported.
    if (error || (revents & POLLNVAL)) {
      finishWithError(fd, s, error ? error : ECONNABORTED);
      return;
    }
  }
  // POLLHUP counts as readable, since unread data or the end of the stream may still be waiting
  // behind it.
  if ((revents & (POLLIN | POLLHUP)) && s.readArmed && !s.endSeen && (s.events & FD_READ)) deliverRead(fd, s);
  // deliverRead may have met an error and finished the connection, FD_CLOSE included.
  if (s.phase == Phase::Finished) return;
  if (revents & (POLLRDHUP | POLLHUP)) s.peerClosed = true;
  if (revents & POLLHUP) {
    s.writeArmed = false;  // both directions are closed: nothing will be writable again
    s.oobArmed = false;
  }
  // Comes after deliverRead, so that FD_READ for the last data is queued ahead of FD_CLOSE.
  deliverClose(fd, s);
  if ((revents & POLLOUT) && s.writeArmed && (s.events & FD_WRITE)) {
    s.writeArmed = false;
    notify(fd, s, FD_WRITE, 0);
  }
  if ((revents & POLLPRI) && s.oobArmed && (s.events & FD_OOB)) {
    s.oobArmed = false;
    notify(fd, s, FD_OOB, 0);
  }
}

void deliverListening(int fd, AsyncSocket& s, short revents) {
  if (revents & (POLLERR | POLLHUP | POLLNVAL)) {
    s.phase = Phase::Finished;
    return;
  }
  if ((revents & POLLIN) && s.acceptArmed) {
    // One FD_ACCEPT stands for however many connections are waiting. accept re-arms it, and if
    // others still wait, the next poll posts it again.
    s.acceptArmed = false;
    notify(fd, s, FD_ACCEPT, 0);
  }
}

// These tell how the attempt itself ended, so they travel in FD_CONNECT. Others, such as EISCONN,
// are about the call and make it fail directly.
bool isConnectionOutcome(int error) {
  return error == 0 || error == ECONNREFUSED || error == ENETUNREACH || error == EHOSTUNREACH ||
         error == ETIMEDOUT;
}

}  // namespace

bool winsockStarted() { return started(); }

size_t countSockets() { return sockets().size(); }

// The caller holds the table lock. Each socket adds to both lists together, which keeps them in
// step for deliverSocketEvents.
void watchSockets(DWORD thread, std::vector<pollfd>& fds, std::vector<SocketWatch>& watches) {
  for (auto& [fd, s] : sockets()) {
    if (!s.events) continue;
    DWORD owner = windowThread(s.window);
    if (owner == 0) {
      s.events = 0;  // its window is gone
      continue;
    }
    if (owner != thread) continue;
    if (short wanted = interest(fd, s)) {
      fds.push_back({fd, wanted, 0});
      // The generation is noted because the lock is free during the poll, and the number may name
      // another socket afterwards.
      watches.push_back({fd, s.generation});
    }
  }
}

void deliverSocketEvents(const pollfd* fds, const std::vector<SocketWatch>& watches) {
  for (size_t i = 0; i < watches.size(); ++i) {
    short revents = fds[i].revents;
    AsyncSocket* s = findSocket(watches[i].fd);
    // During the sleep the socket may have been closed, its number reused or its selection
    // cancelled. The poll result then no longer applies and is dropped.
    if (!revents || !s || s->generation != watches[i].generation || !s->events) continue;
    int fd = watches[i].fd;
    switch (s->phase) {
      case Phase::Connecting: deliverConnect(fd, *s, revents); break;
      case Phase::Connected: deliverConnected(fd, *s, revents); break;
      case Phase::Listening: deliverListening(fd, *s, revents); break;
      default: break;
    }
  }
}

// Only the events are cleared: the sockets are still open, and their entries still hold sendShut
// and endError.
void forgetWindowSockets(HWND window) {
  for (auto& entry : sockets()) {
    if (entry.second.window == window) entry.second.events = 0;
  }
}

}  // namespace win::detail

namespace win {

using namespace detail;

int WSAStartup(WORD versionRequested, LPWSADATA data) {
  constexpr WORD kHighest = 0x0101;
  if (!data) return WSAEFAULT;
  BYTE major = versionRequested & 0xFF;
  BYTE minor = versionRequested >> 8;
  if (major < 1) return WSAVERNOTSUPPORTED;
  std::memset(data, 0, sizeof *data);
  // The low byte is the major version. 0x0202, version 2.2, gets 0x0101; 0x0001, version 1.0, is
  // granted as asked.
  data->wVersion = (major > 1 || minor >= 1) ? kHighest : versionRequested;
  data->wHighVersion = kHighest;
  std::snprintf(data->szDescription, sizeof data->szDescription, "Tarvel Windows Sockets 1.1 over BSD sockets");
  std::snprintf(data->szSystemStatus, sizeof data->szSystemStatus, "Running");
  rlimit files{};
  rlim_t limit = ::getrlimit(RLIMIT_NOFILE, &files) == 0 ? files.rlim_cur : 1024;
  // The field has 16 bits, so a larger or unlimited limit is capped at 65535 instead of losing its
  // upper bits.
  data->iMaxSockets = static_cast<unsigned short>(std::min<rlim_t>(limit, 0xFFFF));
  data->iMaxUdpDg = 65467;
  ++startCount;
  return 0;
}

int WSACleanup() {
  int count = startCount.load();
  // When another thread changes the counter in between, the exchange reloads count and the test
  // runs again, so the counter cannot drop below 0.
  while (count > 0 && !startCount.compare_exchange_weak(count, count - 1)) {
  }
  // count still holds the value from before the decrement, so 0 means that there was no start to
  // undo.
  return count > 0 ? 0 : fail(WSANOTINITIALISED);
}

int WSAGetLastError() { return lastError; }

void WSASetLastError(int error) { lastError = error; }

SOCKET socket(int af, int type, int protocol) {
  if (!started()) {
    fail(WSANOTINITIALISED);
    return INVALID_SOCKET;
  }
  int fd = sys::socket(af, type | SOCK_CLOEXEC, protocol);
  if (fd < 0) {
    failFromErrno();
    return INVALID_SOCKET;
  }
  forgetStale(fd);
  return static_cast<SOCKET>(fd);
}

int closesocket(SOCKET s) {
  int fd = socketFd(s);
  if (fd < 0) return SOCKET_ERROR;
  if (!isSocket(fd)) return fail(WSAENOTSOCK);  // never close a file that is not a socket
  {
    std::lock_guard<std::mutex> lock(tableLock());
    // Erased before the close: once closed, the number may go to another thread's new socket, and
    // the wrong entry would be erased.
    sockets().erase(fd);
  }
  return sys::close(fd) == 0 ? 0 : failFromErrno();
}

int connect(SOCKET s, const struct sockaddr* name, int nameLen) {
  int fd = socketFd(s);
  if (fd < 0) return SOCKET_ERROR;
  if (!name || nameLen <= 0) return fail(WSAEFAULT);
  int result = sys::connect(fd, name, static_cast<socklen_t>(nameLen));
  // Saved at once, as taking the lock and posting messages may change errno.
  int error = result == 0 ? 0 : errno;
  if (error == EINTR) error = EINPROGRESS;  // an interrupted connect goes on in the background
  std::lock_guard<std::mutex> lock(tableLock());
  AsyncSocket* entry = findSocket(fd);
  bool async = entry && entry->events;
  // The outcome is not known yet. The owning thread is woken to poll for POLLOUT, and
  // deliverConnect reports what came of it.
  if (async && error == EINPROGRESS) {
    entry->phase = Phase::Connecting;
    rearmed(*entry);
    return fail(WSAEWOULDBLOCK);
  }
  if (async && isConnectionOutcome(error)) {
    // A non-blocking Winsock connect never completes at once: its outcome comes as FD_CONNECT.
    notify(fd, *entry, FD_CONNECT, wsaErrorFromErrno(error));
    entry->phase = error ? Phase::Finished : Phase::Connected;
    // After a success the next poll finds the socket writable and posts the first FD_WRITE, behind
    // the FD_CONNECT queued above.
    entry->writeArmed = error == 0;
    rearmed(*entry);
    return fail(WSAEWOULDBLOCK);
  }
  if (error == EINPROGRESS) return fail(WSAEWOULDBLOCK);
  if (error) return fail(wsaErrorFromErrno(error));
  if (entry) entry->phase = Phase::Connected;
  return 0;
}

int send(SOCKET s, const char* buf, int len, int flags) {
  int fd = socketFd(s);
  if (fd < 0) return SOCKET_ERROR;
  if (len < 0 || (!buf && len > 0)) return fail(WSAEFAULT);
  // MSG_NOSIGNAL makes a broken connection answer EPIPE instead of raising SIGPIPE, which by
  // default ends the process.
  ssize_t sent = AgainIfInterrupted([&] { return sys::send(fd, buf, static_cast<size_t>(len), flags | MSG_NOSIGNAL); });
  if (sent >= 0) return static_cast<int>(sent);
  int error = errno;
  std::lock_guard<std::mutex> lock(tableLock());
  AsyncSocket* entry = findSocket(fd);
  if (error == EAGAIN && entry) {
    // The one place where a failed send asks for a new FD_WRITE. A send that takes only part of
    // the data returns its count and re-arms nothing, so the caller has to go on sending until it
    // gets WSAEWOULDBLOCK.
    entry->writeArmed = true;
    rearmed(*entry);
  }
  // The system answers EPIPE both after a shutdown made here and after the peer's reset; sendShut
  // tells the two apart.
  if (error == EPIPE) return fail(entry && entry->sendShut ? WSAESHUTDOWN : WSAECONNRESET);
  return fail(wsaErrorFromErrno(error));
}

int recv(SOCKET s, char* buf, int len, int flags) {
  int fd = socketFd(s);
  if (fd < 0) return SOCKET_ERROR;
  if (len < 0 || (!buf && len > 0)) return fail(WSAEFAULT);
  ssize_t got = AgainIfInterrupted([&] { return sys::recv(fd, buf, static_cast<size_t>(len), flags); });
  int error = got < 0 ? errno : 0;
  int endError = 0;
  {
    std::lock_guard<std::mutex> lock(tableLock());
    // Creates an entry even for a socket without notifications: the system reports the error once,
    // and later reads would look like an ordinary end of stream.
    if (endsConnection(error)) socketEntry(fd).endError = wsaErrorFromErrno(error);
    if (AsyncSocket* entry = findSocket(fd)) {
      // Re-armed whether or not the read succeeded. Urgent data has its own flag, so reading it
      // does not bring another FD_READ.
      if (flags & MSG_OOB)
        entry->oobArmed = true;
      else
        entry->readArmed = true;
      rearmed(*entry);
      endError = entry->endError;
    }
  }
  // With len 0 an answer of 0 says nothing about the stream, so it is passed on as it is.
  if (got == 0 && len > 0 && endError != 0) return fail(endError);  // a reset is no end of stream
  return got >= 0 ? static_cast<int>(got) : fail(wsaErrorFromErrno(error));
}

int shutdown(SOCKET s, int how) {
  int fd = socketFd(s);
  if (fd < 0) return SOCKET_ERROR;
  // Indexed by SD_RECEIVE, SD_SEND and SD_BOTH, which are 0, 1 and 2; the range test has to come
  // before the look-up.
  static constexpr int kHow[] = {SHUT_RD, SHUT_WR, SHUT_RDWR};
  if (how < SD_RECEIVE || how > SD_BOTH) return fail(WSAEINVAL);
  if (sys::shutdown(fd, kHow[how]) != 0) return failFromErrno();
  if (how != SD_RECEIVE) {
    std::lock_guard<std::mutex> lock(tableLock());
    // Remembered even without notifications, so that a later send can answer WSAESHUTDOWN.
    socketEntry(fd).sendShut = true;
  }
  return 0;
}

int bind(SOCKET s, const struct sockaddr* name, int nameLen) {
  int fd = socketFd(s);
  if (fd < 0) return SOCKET_ERROR;
  if (!name || nameLen <= 0) return fail(WSAEFAULT);
  return sys::bind(fd, name, static_cast<socklen_t>(nameLen)) == 0 ? 0 : failFromErrno();
}

int listen(SOCKET s, int backlog) {
  int fd = socketFd(s);
  if (fd < 0) return SOCKET_ERROR;
  if (sys::listen(fd, backlog) != 0) return failFromErrno();
  std::lock_guard<std::mutex> lock(tableLock());
  // A socket without an entry needs no note: if WSAAsyncSelect comes later, phaseOf finds it
  // listening.
  if (AsyncSocket* entry = findSocket(fd)) {
    entry->phase = Phase::Listening;
    rearmed(*entry);
  }
  return 0;
}

SOCKET accept(SOCKET s, struct sockaddr* addr, int* addrLen) {
  int fd = socketFd(s);
  if (fd < 0) return INVALID_SOCKET;
  if (addr && (!addrLen || *addrLen < 0)) {
    fail(WSAEFAULT);
    return INVALID_SOCKET;
  }
  socklen_t len = addrLen ? static_cast<socklen_t>(*addrLen) : 0;
  int accepted = AgainIfInterrupted([&] { return sys::accept4(fd, addr, addr ? &len : nullptr, SOCK_CLOEXEC); });
  // Saved before the lock is taken and the listening thread is woken, both of which may change
  // errno.
  int error = accepted < 0 ? errno : 0;
  std::lock_guard<std::mutex> lock(tableLock());
  AsyncSocket* listening = findSocket(fd);
  if (listening) {
    // Re-armed even when nothing was accepted, so that the next connection after a WSAEWOULDBLOCK
    // is announced.
    listening->acceptArmed = true;
    rearmed(*listening);
  }
  if (accepted < 0) {
    fail(wsaErrorFromErrno(error));
    return INVALID_SOCKET;
  }
  if (addr && addrLen) *addrLen = static_cast<int>(len);
  // The system may hand out a number whose earlier socket was closed without closesocket; its old
  // entry must not pass to the new one.
  sockets().erase(accepted);
  if (listening && listening->events) {
    // The accepted socket reports like its listening socket, and is non-blocking as it is.
    sys::setFlags(accepted, sys::getFlags(accepted) | O_NONBLOCK);
    // Adding to an unordered_map leaves pointers to its elements valid, so listening can still be
    // read below.
    AsyncSocket& entry = socketEntry(accepted);
    entry.window = listening->window;
    entry.message = listening->message;
    entry.events = listening->events;
    entry.phase = Phase::Connected;
    rearmed(entry);
  }
  return static_cast<SOCKET>(accepted);
}

int getsockname(SOCKET s, struct sockaddr* name, int* nameLen) {
  int fd = socketFd(s);
  if (fd < 0) return SOCKET_ERROR;
  if (!name || !nameLen || *nameLen < 0) return fail(WSAEFAULT);
  socklen_t len = static_cast<socklen_t>(*nameLen);
  if (sys::getsockname(fd, name, &len) != 0) return failFromErrno();
  *nameLen = static_cast<int>(len);
  return 0;
}

int getpeername(SOCKET s, struct sockaddr* name, int* nameLen) {
  int fd = socketFd(s);
  if (fd < 0) return SOCKET_ERROR;
  if (!name || !nameLen || *nameLen < 0) return fail(WSAEFAULT);
  socklen_t len = static_cast<socklen_t>(*nameLen);
  if (sys::getpeername(fd, name, &len) != 0) return failFromErrno();
  *nameLen = static_cast<int>(len);
  return 0;
}

int setsockopt(SOCKET s, int level, int optName, const char* optVal, int optLen) {
  int fd = socketFd(s);
  if (fd < 0) return SOCKET_ERROR;
  if (optLen < 0 || (!optVal && optLen > 0)) return fail(WSAEFAULT);
  return sys::setsockopt(fd, level, optName, optVal, static_cast<socklen_t>(optLen)) == 0 ? 0 : failFromErrno();
}

int getsockopt(SOCKET s, int level, int optName, char* optVal, int* optLen) {
  int fd = socketFd(s);
  if (fd < 0) return SOCKET_ERROR;
  if (!optVal || !optLen || *optLen < 0) return fail(WSAEFAULT);
  socklen_t len = static_cast<socklen_t>(*optLen);
  if (sys::getsockopt(fd, level, optName, optVal, &len) != 0) return failFromErrno();
  *optLen = static_cast<int>(len);
  return 0;
}

int ioctlsocket(SOCKET s, long cmd, u_long* argp) {
  int fd = socketFd(s);
  if (fd < 0) return SOCKET_ERROR;
  if (!argp) return fail(WSAEFAULT);
  if (cmd == static_cast<long>(FIONBIO)) {
    int flags = sys::getFlags(fd);
    if (flags < 0) return failFromErrno();
    // Only the change to blocking can conflict with a selection; asking for non-blocking is
    // accepted either way.
    if (*argp == 0) {
      std::lock_guard<std::mutex> lock(tableLock());
      AsyncSocket* entry = findSocket(fd);
      if (entry && entry->events) return fail(WSAEINVAL);  // WSAAsyncSelect keeps it non-blocking
    }
    flags = *argp ? (flags | O_NONBLOCK) : (flags & ~O_NONBLOCK);
    return sys::setFlags(fd, flags) == 0 ? 0 : failFromErrno();
  }
  if (cmd == static_cast<long>(FIONREAD)) {
    int count = 0;
    if (sys::unreadCount(fd, &count) != 0) return failFromErrno();
    *argp = static_cast<u_long>(count);
    return 0;
  }
  return fail(WSAEINVAL);
}

// The first argument is ignored, as in Winsock, and the system is told to look at sets of full
// size.
int select(int, fd_set* readFds, fd_set* writeFds, fd_set* exceptFds, const struct timeval* timeout) {
  if (!started()) return fail(WSANOTINITIALISED);
  if (!readFds && !writeFds && !exceptFds) return fail(WSAEINVAL);
  timeval left{};
  if (timeout) left = *timeout;
  // The sets are kept to try again after a signal; the system counts down what is left of the time-out.
  fd_set sets[3];
  fd_set* given[3] = {readFds, writeFds, exceptFds};
  for (int i = 0; i < 3; ++i) {
    if (given[i]) sets[i] = *given[i];
  }
  int ready = AgainIfInterrupted([&] {
    for (int i = 0; i < 3; ++i) {
      if (given[i]) *given[i] = sets[i];
    }
    return sys::select(FD_SETSIZE, readFds, writeFds, exceptFds, timeout ? &left : nullptr);
  });
  return ready >= 0 ? ready : failFromErrno();
}

int WSAPoll(WSAPOLLFD* fds, ULONG count, int timeoutMs) {
  if (!started()) return fail(WSANOTINITIALISED);
  if (fds == nullptr || count == 0 || count > kMaxPollSockets) return fail(WSAEINVAL);
  // The array has a fixed size, so the test of count above has to come first.
  pollfd polled[kMaxPollSockets];
  for (ULONG i = 0; i < count; ++i) {
    int fd = socketFd(fds[i].fd);
    // One unusable handle fails the whole call before anything is polled, and no revents has been
    // written by then.
    if (fd < 0) return SOCKET_ERROR;
    polled[i] = pollfd{fd, fds[i].events, 0};
  }
  int ready = 0;
  do {
    ready = sys::poll(polled, count, timeoutMs);
  } while (ready < 0 && errno == EINTR);
  if (ready < 0) return failFromErrno();
  for (ULONG i = 0; i < count; ++i) fds[i].revents = polled[i].revents;
  return ready;
}

int gethostname(char* name, int nameLen) {
  if (!started()) return fail(WSANOTINITIALISED);
  if (!name || nameLen <= 0) return fail(WSAEFAULT);
  // Zeroed and one byte longer than the length passed on, so the text ends in a zero even when the
  // system fills all it was given.
  char own[HOST_NAME_MAX + 1] = {};
  if (sys::gethostname(own, sizeof own - 1) != 0) return failFromErrno();
  size_t length = std::strlen(own);
  // The closing zero needs room too: a name of 8 characters needs nameLen to be at least 9.
  if (length >= static_cast<size_t>(nameLen)) return fail(WSAEFAULT);
  std::memcpy(name, own, length + 1);
  return 0;
}

int WSAAsyncSelect(SOCKET s, HWND window, u_int message, long events) {
  int fd = socketFd(s);
  if (fd < 0) return SOCKET_ERROR;
  if (!isSocket(fd)) return fail(WSAENOTSOCK);
  if (!events) {
    std::lock_guard<std::mutex> lock(tableLock());
    // The socket stays non-blocking, but with events at 0 ioctlsocket lets the caller make it
    // blocking again.
    socketEntry(fd).events = 0;
    return 0;
  }
  {
    std::lock_guard<std::mutex> lock(tableLock());
    if (!windowThread(window)) return fail(WSAEINVAL);
  }
  // The socket's own calls are made outside the tables' lock, which every thread's sockets share.
  int flags = sys::getFlags(fd);
  if (flags < 0 || sys::setFlags(fd, flags | O_NONBLOCK) != 0) return failFromErrno();
  Phase phase = phaseOf(fd);
  std::lock_guard<std::mutex> lock(tableLock());
  // Asked a second time because the window may have been destroyed while the lock was free.
  if (!windowThread(window)) return fail(WSAEINVAL);
  AsyncSocket& entry = socketEntry(fd);
  // A new selection looks at the socket afresh: whatever is already true is posted again.
  bool sendShut = entry.sendShut;
  int endError = entry.endError;
  uint64_t generation = entry.generation;
  entry = AsyncSocket{};
  // It is still the same socket, so a poll already under way for it may deliver to the new
  // selection.
  entry.generation = generation;
  // These two are facts about the connection that the system does not tell again, unlike the armed
  // flags, which start afresh.
  entry.sendShut = sendShut;
  entry.endError = endError;
  entry.window = window;
  entry.message = message;
  entry.events = events;
  entry.phase = phase;
  rearmed(entry);
  return 0;
}

BOOL WSAIsBlocking() { return FALSE; }

int WSACancelBlockingCall() { return fail(WSAEINVAL); }  // no blocking call can be in progress

}  // namespace win
