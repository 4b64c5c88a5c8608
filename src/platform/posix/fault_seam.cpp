#include "platform/posix/fault_seam.h"

#include "platform/posix/syscalls.h"
#include "platform/posix/windows_internal.h"

#include <fcntl.h>
#include <netdb.h>
#include <sys/mman.h>
#include <sys/socket.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <cerrno>
#include <mutex>
#include <type_traits>
#include <vector>

namespace win::faults {

namespace {

constexpr size_t kKinds = static_cast<size_t>(Kind::Count);

constexpr std::array<const char*, kKinds> kNames = {
    "open", "close", "read", "write", "stat", "seek", "truncate", "sync", "rename", "unlink", "map", "allocate",
    "socket", "connect", "send", "recv", "shutdown", "bind", "listen", "accept", "socketname", "socketoption",
    "poll", "event", "resolve", "hostname", "clock", "sleep", "advise", "thread", "seal",
};

std::array<std::atomic<unsigned long>, kKinds> counts{};
std::atomic<int> armedKind{-1};
std::atomic<unsigned long> armedCall{0};
std::atomic<int> armedError{0};
std::atomic<bool> armedLasting{false};
std::atomic<bool> struck{false};
std::atomic<bool> seamOn{false};
std::atomic<bool> clockJumped{false};
// An armed look-up answer: the resolver's code, and errno for EAI_SYSTEM (FailLookup).
std::atomic<bool> armedAnswer{false};
std::atomic<int> armedSystemError{0};

// The look-ups the seam took in the resolver's place, and what each answers.
struct TakenLookup {
  gaicb* request;
  int answer;  // an EAI_ code; EAI_INPROGRESS while it stays silent
  int systemError;
};
std::mutex takenLock;
std::vector<TakenLookup> taken;

// The files created under the seam and not yet renamed or removed.
std::mutex trailLock;
std::vector<std::string> trail;

void Created(const char* path) {
  std::lock_guard<std::mutex> hold(trailLock);
  trail.push_back(path);
}

void Gone(const char* path) {
  std::lock_guard<std::mutex> hold(trailLock);
  trail.erase(std::remove(trail.begin(), trail.end(), path), trail.end());
}

// Whether this call of kind is the one that fails; counts it either way.
bool Strikes(Kind kind, int& error) {
  unsigned long call = ++counts[static_cast<size_t>(kind)];
  if (armedKind.load() != static_cast<int>(kind)) return false;
  unsigned long nth = armedCall.load();
  if (call != nth && !(armedLasting.load() && call > nth)) return false;
  error = armedError.load();
  struck = true;
  return true;
}

constexpr bool Transfers(Kind kind) {
  return kind == Kind::Read || kind == Kind::Write || kind == Kind::Send || kind == Kind::Recv;
}

// What a failed call answers: most calls -1 with errno, the mappings MAP_FAILED, a block null,
// the resolver its own code.
template <Kind K, typename R>
R Failure(int error) {
  if constexpr (K == Kind::Resolve) {
    if (error == ENOMEM) return EAI_MEMORY;
    if (error == EAGAIN) return EAI_AGAIN;
    errno = error;
    return EAI_SYSTEM;
  } else if constexpr (K == Kind::Map) {
    errno = error;
    return MAP_FAILED;
  } else if constexpr (std::is_pointer_v<R>) {
    errno = error;
    return nullptr;
  } else {
    errno = error;
    return static_cast<R>(-1);
  }
}

// What the peer of a reset connection sees: its end now, and a reset, never an orderly close,
// when the socket is closed, even if its window is shut (a shut-down socket's close alone may not
// send one, and a peer blocked on a full window would wait out its time-out).
void Reset(int fd) {
  linger hard{1, 0};
  sys::systemCalls.setsockopt(fd, SOL_SOCKET, SO_LINGER, &hard, sizeof hard);
  sys::systemCalls.shutdown(fd, SHUT_RDWR);
}

template <typename First, typename... Rest>
First FirstOf(First first, Rest...) {
  return first;
}

template <typename T>
T Halved(T argument) {
  if constexpr (std::is_same_v<T, size_t>) return argument > 1 ? argument / 2 : argument;
  return argument;
}

template <Kind K, auto Member, typename F = std::remove_const_t<std::remove_reference_t<decltype(sys::systemCalls.*Member)>>>
struct Faulty;

template <Kind K, auto Member, typename R, typename... A>
struct Faulty<K, Member, R (*)(A...)> {
  static R Call(A... arguments) {
    int error = 0;
    if (!Strikes(K, error)) return (sys::systemCalls.*Member)(arguments...);
    if constexpr (K == Kind::Close) {
      (sys::systemCalls.*Member)(arguments...);  // the system frees the descriptor even when close fails
    }
    if constexpr (Transfers(K)) {
      if (error == kShortTransfer) return (sys::systemCalls.*Member)(Halved(arguments)...);
    }
    if constexpr (K == Kind::Send || K == Kind::Recv) {
      // A reset ends the connection for good: later calls on it, and the peer, see it gone.
      if (error == ECONNRESET) Reset(FirstOf(arguments...));
    }
    return Failure<K, R>(error == kShortTransfer ? EIO : error);
  }
};

// A clock reading; after a jump every reading, of every clock, is kClockJumpSeconds later.
int FaultyClock(clockid_t clock, timespec* now) {
  int error = 0;
  if (Strikes(Kind::Clock, error)) {
    if (error != kClockJump) {
      errno = error;
      return -1;
    }
    clockJumped = true;
  }
  int result = sys::systemCalls.clock_gettime(clock, now);
  if (result == 0 && clockJumped.load()) now->tv_sec += kClockJumpSeconds;
  return result;
}

void Forget(gaicb* request) {
  taken.erase(std::remove_if(taken.begin(), taken.end(), [&](const TakenLookup& t) { return t.request == request; }),
              taken.end());
}

// A look-up the seam answers itself is never handed to the resolver: it finishes at once with the
// armed answer, or stays silent until it is cancelled.
int FaultyLookup(int mode, gaicb** list, int count, sigevent* done) {
  {
    std::lock_guard<std::mutex> hold(takenLock);
    for (int i = 0; i < count; ++i) Forget(list[i]);  // a request's memory may serve a new look-up
  }
  int error = 0;
  if (!Strikes(Kind::Resolve, error)) return sys::systemCalls.getaddrinfo_a(mode, list, count, done);
  if (!armedAnswer.load() && error != kSilentLookup) return Failure<Kind::Resolve, int>(error);
  std::lock_guard<std::mutex> hold(takenLock);
  for (int i = 0; i < count; ++i) {
    taken.push_back({list[i], armedAnswer.load() ? error : EAI_INPROGRESS, armedSystemError.load()});
  }
  return 0;
}

int FaultyLookupError(gaicb* request) {
  {
    std::lock_guard<std::mutex> hold(takenLock);
    for (const TakenLookup& t : taken) {
      if (t.request != request) continue;
      if (t.answer == EAI_SYSTEM) errno = t.systemError;
      return t.answer;
    }
  }
  return sys::systemCalls.gai_error(request);
}

int FaultyLookupCancel(gaicb* request) {
  {
    std::lock_guard<std::mutex> hold(takenLock);
    for (const TakenLookup& t : taken) {
      if (t.request != request) continue;
      int answer = t.answer;
      Forget(request);
      return answer == EAI_INPROGRESS ? EAI_CANCELED : EAI_ALLDONE;
    }
  }
  return sys::systemCalls.gai_cancel(request);
}

// The file calls that change which names exist keep the trail as they succeed.
template <auto Call>
int TracedOpen(const char* path, int flags, mode_t mode) {
  int fd = Call(path, flags, mode);
  if (fd >= 0 && (flags & O_CREAT)) Created(path);
  return fd;
}

template <auto Call>
int TracedTemporary(char* pattern, int flags) {
  int fd = Call(pattern, flags);
  if (fd >= 0) Created(pattern);
  return fd;
}

template <auto Call>
int TracedMove(const char* from, const char* to) {
  int result = Call(from, to);
  if (result == 0) Gone(from);
  return result;
}

// A file whose own look is the call that failed is the system's to answer for: the layer cannot
// tell whether it may remove it, so it no longer counts as left behind by the library.
template <auto Call>
int TracedLook(const char* path, struct stat* status) {
  bool dealtBefore = struck.load();
  int result = Call(path, status);
  if (result != 0 && !dealtBefore && struck.load()) Gone(path);
  return result;
}

template <auto Call>
int TracedRemove(const char* path) {
  int result = Call(path);
  if (result == 0) Gone(path);
  return result;
}

#define TARVEL_FAULTY(member, kind) calls.member = Faulty<Kind::kind, &sys::Table::member>::Call

sys::Table Faulting() {
  sys::Table calls = sys::systemCalls;
  calls.open = TracedOpen<Faulty<Kind::Open, &sys::Table::open>::Call>;
  calls.mkostemp = TracedTemporary<Faulty<Kind::Open, &sys::Table::mkostemp>::Call>;
  TARVEL_FAULTY(close, Close);
  TARVEL_FAULTY(read, Read);
  TARVEL_FAULTY(write, Write);
  TARVEL_FAULTY(lseek, Seek);
  calls.stat = TracedLook<Faulty<Kind::Stat, &sys::Table::stat>::Call>;
  calls.lstat = TracedLook<Faulty<Kind::Stat, &sys::Table::lstat>::Call>;
  TARVEL_FAULTY(fstat, Stat);
  TARVEL_FAULTY(ftruncate, Truncate);
  TARVEL_FAULTY(truncate, Truncate);
  TARVEL_FAULTY(fsync, Sync);
  TARVEL_FAULTY(fchmod, Stat);
  calls.rename = TracedMove<Faulty<Kind::Rename, &sys::Table::rename>::Call>;
  calls.renameNoReplace = TracedMove<Faulty<Kind::Rename, &sys::Table::renameNoReplace>::Call>;
  TARVEL_FAULTY(link, Rename);
  calls.unlink = TracedRemove<Faulty<Kind::Unlink, &sys::Table::unlink>::Call>;
  TARVEL_FAULTY(mmap, Map);
  TARVEL_FAULTY(mapBlock, Allocate);
  TARVEL_FAULTY(madvise, Advise);
  TARVEL_FAULTY(allocate, Allocate);
  TARVEL_FAULTY(allocateZeroed, Allocate);
  TARVEL_FAULTY(socket, Socket);
  TARVEL_FAULTY(connect, Connect);
  TARVEL_FAULTY(send, Send);
  TARVEL_FAULTY(recv, Recv);
  TARVEL_FAULTY(shutdown, Shutdown);
  TARVEL_FAULTY(bind, Bind);
  TARVEL_FAULTY(listen, Listen);
  TARVEL_FAULTY(accept4, Accept);
  TARVEL_FAULTY(getsockname, SocketName);
  TARVEL_FAULTY(getpeername, SocketName);
  TARVEL_FAULTY(getsockopt, SocketOption);
  TARVEL_FAULTY(setsockopt, SocketOption);
  TARVEL_FAULTY(getFlags, SocketOption);
  TARVEL_FAULTY(setFlags, SocketOption);
  TARVEL_FAULTY(unreadCount, SocketOption);
  TARVEL_FAULTY(poll, Poll);
  TARVEL_FAULTY(select, Poll);
  TARVEL_FAULTY(eventfd, Event);
  TARVEL_FAULTY(eventRead, Event);
  TARVEL_FAULTY(eventWrite, Event);
  calls.clock_gettime = FaultyClock;
  TARVEL_FAULTY(nanosleep, Sleep);
  TARVEL_FAULTY(startThread, Thread);
  calls.getaddrinfo_a = FaultyLookup;
  calls.gai_error = FaultyLookupError;
  calls.gai_cancel = FaultyLookupCancel;
  TARVEL_FAULTY(getnameinfo, Resolve);
  TARVEL_FAULTY(gethostname, HostName);
  TARVEL_FAULTY(sealRecord, Seal);
  return calls;
}

#undef TARVEL_FAULTY

void ClearCounts() {
  for (auto& count : counts) count = 0;
  struck = false;
  clockJumped = false;
  {
    std::lock_guard<std::mutex> hold(takenLock);
    taken.clear();
  }
  std::lock_guard<std::mutex> hold(trailLock);
  trail.clear();
}

void Arm(Kind kind, unsigned long nth, int error, bool lasting, bool answer, int systemError) {
  armedKind = -1;
  ClearCounts();
  armedCall = nth;
  armedError = error;
  armedLasting = lasting;
  armedAnswer = answer;
  armedSystemError = systemError;
  armedKind = static_cast<int>(kind);
  sys::table = Faulting();
  seamOn = true;
}

}  // namespace

const char* KindName(Kind kind) {
  size_t index = static_cast<size_t>(kind);
  return index < kKinds ? kNames[index] : "?";
}

bool KindNamed(const std::string& name, Kind& kind) {
  for (size_t index = 0; index < kKinds; ++index) {
    if (name == kNames[index]) {
      kind = static_cast<Kind>(index);
      return true;
    }
  }
  return false;
}

void StartCounting() {
  armedKind = -1;
  armedAnswer = false;
  ClearCounts();
  sys::table = Faulting();
  seamOn = true;
}

void FailCall(Kind kind, unsigned long nth, int error, bool lasting) { Arm(kind, nth, error, lasting, false, 0); }

void FailLookup(unsigned long nth, int answer, int systemError) {
  Arm(Kind::Resolve, nth, answer, false, true, systemError);
}

unsigned long Calls(Kind kind) { return counts[static_cast<size_t>(kind)].load(); }

bool Struck() { return struck.load(); }

std::vector<std::string> LeftBehind() {
  std::lock_guard<std::mutex> hold(trailLock);
  return trail;
}

LiveObjects CountLiveObjects() {
  std::lock_guard<std::mutex> lock(detail::tableLock());
  return {detail::countWindows(), detail::countTimers(), detail::countQueues(), detail::countSockets(),
          detail::countLookups()};
}

bool RefusesBlock() {
  int error = 0;
  return seamOn.load() && Strikes(Kind::Allocate, error);
}

void Restore() {
  seamOn = false;
  sys::table = sys::systemCalls;
  armedKind = -1;
  armedAnswer = false;
  ClearCounts();
}

}  // namespace win::faults
