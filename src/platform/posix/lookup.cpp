// POSIX: WSAAsyncGetHostByName and WSAAsyncGetHostByAddr. Forward look-ups run on glibc's
// getaddrinfo_a, reverse ones on a worker thread of their own; either wakes the owning thread's
// wait when done, and the thread that owns the reply window turns finished look-ups into host
// records and messages on its next pump turn.
#include "platform/posix/winsock.h"

#include "platform/posix/syscalls.h"
#include "platform/posix/windows_internal.h"

#include <netdb.h>
#include <signal.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <climits>
#include <cstring>
#include <memory>
#include <string>
#include <unordered_map>
#include <vector>

namespace win::detail {
namespace {

struct HostAnswer {
  int error = 0;
  std::string name;
  std::vector<std::string> aliases;
  std::vector<in_addr> addresses;
};

// What a reverse look-up's worker hands back; the worker keeps it alive after a cancel.
struct ReverseResult {
  bool done = false;  // guarded by the table lock
  HostAnswer answer;
};

struct Lookup {
  HWND window = nullptr;
  UINT message = 0;
  char* buf = nullptr;
  int bufLen = 0;
  bool reverse = false;
  std::string name;  // forward: the name asked for, kept alive for glibc
  addrinfo hints{};
  gaicb request{};
  in_addr address{};  // reverse: the address asked for
  std::shared_ptr<ReverseResult> reverseResult;
};

struct Lookups {
  std::unordered_map<uintptr_t, std::unique_ptr<Lookup>> pending;
  // Cancelled while glibc still works on them; freed once glibc is done.
  std::vector<std::unique_ptr<Lookup>> abandoned;
  uintptr_t lastHandle = 0;
};

Lookups& lookups() {
  static auto* instance = new Lookups;
  return *instance;
}

std::atomic<posix::ReverseResolver> reverseResolver{nullptr};

int wsaErrorFromGai(int error) {
  switch (error) {
    case 0: return 0;
    case EAI_NONAME: return WSAHOST_NOT_FOUND;
    case EAI_AGAIN: return WSATRY_AGAIN;
    case EAI_NODATA: case EAI_ADDRFAMILY: return WSANO_DATA;
    case EAI_MEMORY: return WSAENOBUFS;
    default: return WSANO_RECOVERY;
  }
}

// glibc runs this on a thread of its own: it only wakes the thread that will take the reply.
void lookupFinished(sigval value) {
  std::lock_guard<std::mutex> lock(tableLock());
  auto found = lookups().pending.find(reinterpret_cast<uintptr_t>(value.sival_ptr));
  if (found != lookups().pending.end()) wakeThread(windowThread(found->second->window));
}

bool finished(Lookup& lookup) {
  if (lookup.reverse) return lookup.reverseResult->done;
  return sys::gai_error(&lookup.request) != EAI_INPROGRESS;
}

void release(Lookup& lookup) {
  if (lookup.request.ar_result) freeaddrinfo(lookup.request.ar_result);
  lookup.request.ar_result = nullptr;
}

// Stops a pending look-up; glibc may still be busy with it, then it is freed later. A reverse
// look-up's worker runs on and drops its answer.
void abandon(std::unique_ptr<Lookup> lookup) {
  if (lookup->reverse) return;
  int result = sys::gai_cancel(&lookup->request);
  if (result == EAI_NOTCANCELED) {
    lookups().abandoned.push_back(std::move(lookup));
    return;
  }
  release(*lookup);
}

void reapAbandoned() {
  auto& abandoned = lookups().abandoned;
  for (auto it = abandoned.begin(); it != abandoned.end();) {
    if (sys::gai_error(&(*it)->request) == EAI_INPROGRESS) {
      ++it;
    } else {
      release(**it);
      it = abandoned.erase(it);
    }
  }
}

void dropOrphans() {
  auto& pending = lookups().pending;
  for (auto it = pending.begin(); it != pending.end();) {
    if (windowThread(it->second->window) == 0) {
      abandon(std::move(it->second));
      it = pending.erase(it);
    } else {
      ++it;
    }
  }
}

HostAnswer forwardAnswer(Lookup& lookup) {
  HostAnswer answer;
  answer.error = wsaErrorFromGai(sys::gai_error(&lookup.request));
  if (answer.error) return answer;
  for (const addrinfo* info = lookup.request.ar_result; info; info = info->ai_next) {
    if (answer.name.empty() && info->ai_canonname) answer.name = info->ai_canonname;
    if (info->ai_family != AF_INET || info->ai_addrlen < sizeof(sockaddr_in)) continue;
    in_addr address = reinterpret_cast<const sockaddr_in*>(info->ai_addr)->sin_addr;
    bool seen = std::any_of(answer.addresses.begin(), answer.addresses.end(),
                            [&](const in_addr& a) { return a.s_addr == address.s_addr; });
    if (!seen) answer.addresses.push_back(address);
  }
  if (answer.name.empty()) answer.name = lookup.name;
  if (::strcasecmp(answer.name.c_str(), lookup.name.c_str()) != 0) answer.aliases.push_back(lookup.name);
  if (answer.addresses.empty()) answer.error = WSANO_DATA;
  return answer;
}

int systemReverseResolver(const sockaddr_in& address, char* host, size_t hostSize) {
  return sys::getnameinfo(reinterpret_cast<const sockaddr*>(&address), sizeof address, host,
                       static_cast<socklen_t>(hostSize), nullptr, 0, NI_NAMEREQD);
}

// Runs on the look-up's worker, without the table lock: DNS may take as long as it takes.
HostAnswer reverseAnswer(in_addr address) {
  HostAnswer answer;
  sockaddr_in peer{};
  peer.sin_family = AF_INET;
  peer.sin_addr = address;
  char host[NI_MAXHOST] = {};
  posix::ReverseResolver resolve = reverseResolver.load();
  int result = (resolve ? resolve : systemReverseResolver)(peer, host, sizeof host - 1);
  answer.error = wsaErrorFromGai(result);
  if (answer.error) return answer;
  answer.name = host;
  answer.addresses.push_back(address);
  return answer;
}

void putPointer(char* at, const void* pointer) { std::memcpy(at, &pointer, sizeof pointer); }

// Lays the record out as gethostbyname does: the hostent, its pointer arrays, the addresses and
// the names, every pointer pointing inside the caller's buffer. Returns the bytes needed.
size_t fillHostRecord(char* buf, size_t bufLen, const HostAnswer& answer) {
  size_t offset = sizeof(hostent);
  offset += (alignof(char*) - reinterpret_cast<uintptr_t>(buf + offset) % alignof(char*)) % alignof(char*);
  size_t aliasesAt = offset;
  offset += (answer.aliases.size() + 1) * sizeof(char*);
  size_t addrListAt = offset;
  offset += (answer.addresses.size() + 1) * sizeof(char*);
  size_t addressesAt = offset;
  offset += answer.addresses.size() * sizeof(in_addr);
  size_t nameAt = offset;
  offset += answer.name.size() + 1;
  for (const std::string& alias : answer.aliases) offset += alias.size() + 1;
  if (offset > bufLen) return offset;

  hostent record{};
  record.h_name = buf + nameAt;
  record.h_aliases = reinterpret_cast<char**>(buf + aliasesAt);
  record.h_addrtype = AF_INET;
  record.h_length = sizeof(in_addr);
  record.h_addr_list = reinterpret_cast<char**>(buf + addrListAt);
  std::memcpy(buf, &record, sizeof record);
  std::memcpy(buf + nameAt, answer.name.c_str(), answer.name.size() + 1);
  char* text = buf + nameAt + answer.name.size() + 1;
  for (size_t i = 0; i < answer.aliases.size(); ++i) {
    putPointer(buf + aliasesAt + i * sizeof(char*), text);
    std::memcpy(text, answer.aliases[i].c_str(), answer.aliases[i].size() + 1);
    text += answer.aliases[i].size() + 1;
  }
  putPointer(buf + aliasesAt + answer.aliases.size() * sizeof(char*), nullptr);
  for (size_t i = 0; i < answer.addresses.size(); ++i) {
    char* address = buf + addressesAt + i * sizeof(in_addr);
    std::memcpy(address, &answer.addresses[i], sizeof(in_addr));
    putPointer(buf + addrListAt + i * sizeof(char*), address);
  }
  putPointer(buf + addrListAt + answer.addresses.size() * sizeof(char*), nullptr);
  return offset;
}

void reply(uintptr_t handle, Lookup& lookup, const HostAnswer& answer) {
  int error = answer.error;
  size_t size = 0;
  if (!error) {
    size = fillHostRecord(lookup.buf, static_cast<size_t>(lookup.bufLen), answer);
    if (size > static_cast<size_t>(lookup.bufLen)) error = WSAENOBUFS;
  }
  LPARAM lParam = WSAMAKEASYNCREPLY(std::min<size_t>(size, 0xFFFF), error);
  postToWindow(lookup.window, lookup.message, static_cast<WPARAM>(handle), lParam);
}

// What a reverse look-up's worker needs: it owns this and frees it when done.
struct ReverseWork {
  uintptr_t handle;
  in_addr address;
  std::shared_ptr<ReverseResult> result;
};

void* runReverseWorker(void* argument) {
  std::unique_ptr<ReverseWork> work(static_cast<ReverseWork*>(argument));
  HostAnswer answer = reverseAnswer(work->address);
  std::lock_guard<std::mutex> lock(tableLock());
  work->result->answer = std::move(answer);
  work->result->done = true;
  auto found = lookups().pending.find(work->handle);
  if (found != lookups().pending.end()) wakeThread(windowThread(found->second->window));
  return nullptr;
}

// glibc has no asynchronous reverse look-up: a worker resolves it, so that the owner's waits,
// timers and cancels go on meanwhile. False when no worker could be started.
bool startReverseWorker(uintptr_t handle, Lookup& lookup) {
  lookup.reverseResult = std::make_shared<ReverseResult>();
  auto work = std::make_unique<ReverseWork>(ReverseWork{handle, lookup.address, lookup.reverseResult});
  if (sys::startThread(runReverseWorker, work.get()) != 0) return false;
  work.release();  // the worker's now
  return true;
}

HANDLE startLookup(std::unique_ptr<Lookup> lookup) {
  std::lock_guard<std::mutex> lock(tableLock());
  uintptr_t handle = ++lookups().lastHandle;
  if (lookup->reverse) {
    if (!startReverseWorker(handle, *lookup)) {
      WSASetLastError(WSAENOBUFS);
      return nullptr;
    }
  } else {
    lookup->hints.ai_family = AF_INET;
    lookup->hints.ai_socktype = SOCK_STREAM;
    lookup->hints.ai_flags = AI_CANONNAME;
    lookup->request.ar_name = lookup->name.c_str();
    lookup->request.ar_request = &lookup->hints;
    sigevent done{};
    done.sigev_notify = SIGEV_THREAD;
    done.sigev_notify_function = lookupFinished;
    done.sigev_value.sival_ptr = reinterpret_cast<void*>(handle);
    gaicb* list[] = {&lookup->request};
    if (sys::getaddrinfo_a(GAI_NOWAIT, list, 1, &done) != 0) {
      WSASetLastError(WSAENOBUFS);
      return nullptr;
    }
  }
  wakeThread(windowThread(lookup->window));
  lookups().pending[handle] = std::move(lookup);
  return reinterpret_cast<HANDLE>(handle);
}

bool canStart(const char* input, char* buf, int bufLen) {
  if (!winsockStarted()) {
    WSASetLastError(WSANOTINITIALISED);
    return false;
  }
  if (!input || !buf || bufLen <= 0) {
    WSASetLastError(WSAEFAULT);
    return false;
  }
  return true;
}

}  // namespace

size_t countLookups() { return lookups().pending.size() + lookups().abandoned.size(); }

bool lookupsReady(DWORD thread) {
  for (auto& entry : lookups().pending) {
    if (windowThread(entry.second->window) == thread && finished(*entry.second)) return true;
  }
  return false;
}

void deliverLookups(DWORD thread, std::unique_lock<std::mutex>&) {
  reapAbandoned();
  dropOrphans();
  std::vector<uintptr_t> ready;
  for (auto& entry : lookups().pending) {
    if (windowThread(entry.second->window) == thread && finished(*entry.second)) ready.push_back(entry.first);
  }
  auto& pending = lookups().pending;
  for (uintptr_t handle : ready) {
    auto found = pending.find(handle);
    if (found == pending.end()) continue;
    Lookup& lookup = *found->second;
    reply(handle, lookup, lookup.reverse ? lookup.reverseResult->answer : forwardAnswer(lookup));
    release(lookup);
    pending.erase(found);
  }
}

}  // namespace win::detail

namespace win {

using namespace detail;

namespace {

// A request that will answer window with message and fill the caller's record buffer.
std::unique_ptr<Lookup> NewLookup(HWND window, u_int message, char* buf, int bufLen) {
  auto lookup = std::make_unique<Lookup>();
  lookup->window = window;
  lookup->message = message;
  lookup->buf = buf;
  lookup->bufLen = bufLen;
  return lookup;
}

}  // namespace

HANDLE WSAAsyncGetHostByName(HWND window, u_int message, const char* name, char* buf, int bufLen) {
  if (!canStart(name, buf, bufLen)) return nullptr;
  auto lookup = NewLookup(window, message, buf, bufLen);
  lookup->name = name;
  if (lookup->name.empty()) {
    // An empty name stands for the local host, as gethostbyname has it.
    char own[HOST_NAME_MAX + 1] = {};
    sys::gethostname(own, sizeof own - 1);
    lookup->name = own;
  }
  return startLookup(std::move(lookup));
}

HANDLE WSAAsyncGetHostByAddr(HWND window, u_int message, const char* addr, int len, int type, char* buf,
                             int bufLen) {
  if (!canStart(addr, buf, bufLen)) return nullptr;
  if (type != AF_INET) {
    WSASetLastError(WSAEAFNOSUPPORT);
    return nullptr;
  }
  if (len != static_cast<int>(sizeof(in_addr))) {
    WSASetLastError(WSAEFAULT);
    return nullptr;
  }
  auto lookup = NewLookup(window, message, buf, bufLen);
  lookup->reverse = true;
  std::memcpy(&lookup->address, addr, sizeof(in_addr));
  return startLookup(std::move(lookup));
}

int WSACancelAsyncRequest(HANDLE asyncTask) {
  if (!winsockStarted()) {
    WSASetLastError(WSANOTINITIALISED);
    return SOCKET_ERROR;
  }
  uintptr_t handle = reinterpret_cast<uintptr_t>(asyncTask);
  std::lock_guard<std::mutex> lock(tableLock());
  auto& pending = lookups().pending;
  auto found = pending.find(handle);
  if (found == pending.end()) {
    // Handles are never reused: a known one has already delivered its reply.
    WSASetLastError(handle != 0 && handle <= lookups().lastHandle ? WSAEALREADY : WSAEINVAL);
    return SOCKET_ERROR;
  }
  abandon(std::move(found->second));
  pending.erase(found);
  return 0;
}

}  // namespace win

namespace posix {

void SetReverseResolver(ReverseResolver resolver) { win::detail::reverseResolver.store(resolver); }

}  // namespace posix
