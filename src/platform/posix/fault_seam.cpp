#include "platform/posix/fault_seam.h"

#include "platform/posix/syscalls.h"
#include "platform/posix/windows_internal.h"

#include <sys/mman.h>
#include <sys/socket.h>

#include <array>
#include <atomic>
#include <cerrno>
#include <type_traits>

namespace win::faults {

namespace {

constexpr size_t kKinds = static_cast<size_t>(Kind::Count);

constexpr std::array<const char*, kKinds> kNames = {
    "open", "close", "read", "write", "stat", "seek", "truncate", "sync", "rename", "unlink", "map", "allocate",
    "socket", "connect", "send", "recv", "shutdown", "bind", "listen", "accept", "socketname", "socketoption",
    "poll", "event", "resolve", "hostname",
};

std::array<std::atomic<unsigned long>, kKinds> counts{};
std::atomic<int> armedKind{-1};
std::atomic<unsigned long> armedCall{0};
std::atomic<int> armedError{0};
std::atomic<bool> armedLasting{false};
std::atomic<bool> struck{false};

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
    return error == ENOMEM ? EAI_MEMORY : EAI_AGAIN;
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
      if (error == ECONNRESET) sys::systemCalls.shutdown(FirstOf(arguments...), SHUT_RDWR);
    }
    return Failure<K, R>(error == kShortTransfer ? EIO : error);
  }
};

#define TARVEL_FAULTY(member, kind) calls.member = Faulty<Kind::kind, &sys::Table::member>::Call

sys::Table Faulting() {
  sys::Table calls = sys::systemCalls;
  TARVEL_FAULTY(open, Open);
  TARVEL_FAULTY(mkostemp, Open);
  TARVEL_FAULTY(close, Close);
  TARVEL_FAULTY(read, Read);
  TARVEL_FAULTY(write, Write);
  TARVEL_FAULTY(lseek, Seek);
  TARVEL_FAULTY(stat, Stat);
  TARVEL_FAULTY(lstat, Stat);
  TARVEL_FAULTY(fstat, Stat);
  TARVEL_FAULTY(ftruncate, Truncate);
  TARVEL_FAULTY(truncate, Truncate);
  TARVEL_FAULTY(fsync, Sync);
  TARVEL_FAULTY(fchmod, Stat);
  TARVEL_FAULTY(rename, Rename);
  TARVEL_FAULTY(renameNoReplace, Rename);
  TARVEL_FAULTY(link, Rename);
  TARVEL_FAULTY(unlink, Unlink);
  TARVEL_FAULTY(mmap, Map);
  TARVEL_FAULTY(mapBlock, Allocate);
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
  TARVEL_FAULTY(getaddrinfo_a, Resolve);
  TARVEL_FAULTY(getnameinfo, Resolve);
  TARVEL_FAULTY(gethostname, HostName);
  return calls;
}

#undef TARVEL_FAULTY

void ClearCounts() {
  for (auto& count : counts) count = 0;
  struck = false;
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
  ClearCounts();
  sys::table = Faulting();
}

void FailCall(Kind kind, unsigned long nth, int error, bool lasting) {
  armedKind = -1;
  ClearCounts();
  armedCall = nth;
  armedError = error;
  armedLasting = lasting;
  armedKind = static_cast<int>(kind);
  sys::table = Faulting();
}

unsigned long Calls(Kind kind) { return counts[static_cast<size_t>(kind)].load(); }

bool Struck() { return struck.load(); }

LiveObjects CountLiveObjects() {
  std::lock_guard<std::mutex> lock(detail::tableLock());
  return {detail::countWindows(), detail::countTimers(), detail::countQueues(), detail::countSockets(),
          detail::countLookups()};
}

void Restore() {
  sys::table = sys::systemCalls;
  armedKind = -1;
  ClearCounts();
}

}  // namespace win::faults
