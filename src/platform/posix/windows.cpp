// POSIX: window classes, hidden windows, per-thread message queues, timers and the bounded wait.
#include "platform/posix/syscalls.h"
#include "platform/posix/windows_internal.h"

#include <poll.h>
#include <sys/eventfd.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <deque>
#include <memory>
#include <string>
#include <unordered_map>

namespace win::detail {
namespace {

using Clock = std::chrono::steady_clock;

// Shared by all threads and starts at 0, so a failed reading before the first good one answers the
// clock's epoch. Relaxed order is enough, as the number guards no other data.
std::atomic<int64_t> lastReadingNs{0};

// The monotonic clock that steady_clock reads, through the system-call table. A reading that
// fails answers the last one taken, so that time never runs backwards for a timer.
Clock::time_point clockNow() {
  timespec reading{};
  if (sys::clock_gettime(CLOCK_MONOTONIC, &reading) != 0) {
    return Clock::time_point(std::chrono::nanoseconds(lastReadingNs.load(std::memory_order_relaxed)));
  }
  // Seconds and nanoseconds become one 64-bit count: 2 s and 500 ns give 2000000500. The cast
  // comes before the multiplication so that the product is computed in 64 bits.
  int64_t ns = static_cast<int64_t>(reading.tv_sec) * 1000000000 + reading.tv_nsec;
  lastReadingNs.store(ns, std::memory_order_relaxed);
  return Clock::time_point(std::chrono::nanoseconds(ns));
}

// Windows refuses posts beyond this many queued messages; so do we, rather than grow without bound.
constexpr size_t kQueueLimit = 10000;

// A timer sits in the queue of the thread that serves it and is known by window and id together.
// It puts no WM_TIMER in the posted queue: PeekMessageA makes the message once due has passed, so
// a slow reader finds one tick and not a backlog.
struct Timer {
  HWND window;
  UINT_PTR id;
  UINT periodMs;
  TIMERPROC proc;
  Clock::time_point due;
};

// A SendMessageA from another thread, carried out by the window's own thread.
struct SentMessage {
  HWND window;
  UINT message;
  WPARAM wParam;
  LPARAM lParam;
  // The thread to wake once done is set; it sleeps on its own queue's wake-up, not on this record.
  DWORD sender;
  // Stays 0 when the receiving thread ends before it handles the message.
  LRESULT result = 0;
  bool done = false;
};

// An eventfd counter used as a wake-up that cannot get lost: a signal sent before the owner
// reaches poll() leaves the descriptor readable, so that poll() returns at once. Several signals
// add up in the counter and cost one wake-up.
class EventFd {
 public:
  EventFd() : fd_(sys::eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC)) {}
  ~EventFd() {
    if (fd_ >= 0) sys::close(fd_);
  }
  EventFd(const EventFd&) = delete;
  EventFd& operator=(const EventFd&) = delete;
  int fd() const { return fd_; }
  void signal() const {
    uint64_t one = 1;
    // Only an interrupted write is tried again. A full counter refuses the write too, but then the
    // descriptor is readable already and the sleeper wakes anyway.
    while (sys::eventWrite(fd_, &one, sizeof one) < 0 && errno == EINTR) {
    }
  }
  void drain() const {
    uint64_t count;
    // The first read returns the count and resets it to 0; the next finds nothing and, being
    // non-blocking, fails, which ends the loop.
    while (sys::eventRead(fd_, &count, sizeof count) > 0) {
    }
  }

 private:
  int fd_;
};

// Everything one thread waits for. Other threads reach it through the tables and change it under
// the table lock; the wake-up alone is also used without the lock, while its owner sleeps.
struct ThreadQueue {
  DWORD thread = 0;
  EventFd wake;
  std::deque<MSG> posted;
  std::vector<Timer> timers;
  // Shared with the waiting senders, so a record outlives whichever side lets go of it first.
  std::deque<std::shared_ptr<SentMessage>> sent;
  UINT_PTR nextThreadTimer = 1;
};

struct WindowClass {
  std::string name;
  ATOM atom;
  WNDPROC proc;
  HINSTANCE instance;
};

struct Window {
  WNDPROC proc;
  DWORD thread;
  // Ties the window to its class, so that UnregisterClassA can tell whether the class is still in
  // use.
  ATOM atom;
  // Set by the first DestroyWindow, so that a second call from within WM_DESTROY returns FALSE
  // instead of sending the messages again.
  bool destroying = false;
};

struct Tables {
  std::mutex lock;
  std::unordered_map<DWORD, std::shared_ptr<ThreadQueue>> queues;
  std::unordered_map<HWND, Window> windows;
  std::vector<WindowClass> classes;
  // Only counts up, so a stale handle does not come to name a newer window. The first window gets
  // 0x10001.
  uintptr_t lastWindow = 0x10000;
  // The first class gets 0xC001. Atoms have to stay below 0x10000, the bound by which isAtom tells
  // them from string pointers.
  ATOM lastAtom = 0xC000;
};

// Never destroyed: threads and the library's unload code may use the tables during process exit.
Tables& tables() {
  static Tables* instance = new Tables;
  return *instance;
}

void forgetThread(DWORD thread);

// Gives the thread a queue on first use and takes its windows and queue away when it ends.
struct ThreadRegistration {
  std::shared_ptr<ThreadQueue> queue;
  ~ThreadRegistration() {
    if (queue) forgetThread(queue->thread);
  }
};
thread_local ThreadRegistration registration;

// The caller holds the table lock, as a thread's first call adds to the shared map. Map and
// registration both own the queue, so the reference stays good until the thread ends.
ThreadQueue& ownQueue() {
  if (!registration.queue) {
    auto queue = std::make_shared<ThreadQueue>();
    queue->thread = currentThread();
    tables().queues[queue->thread] = queue;
    registration.queue = queue;
  }
  return *registration.queue;
}

// Null for a thread that has not used its queue yet or has ended. The pointer is good only under
// the table lock, since the thread's end erases the entry.
ThreadQueue* queueOf(DWORD thread) {
  auto found = tables().queues.find(thread);
  return found == tables().queues.end() ? nullptr : found->second.get();
}

// Once the lock is released the window's thread may erase the entry, so callers copy what they
// need first.
Window* findWindow(HWND window) {
  auto found = tables().windows.find(window);
  return found == tables().windows.end() ? nullptr : &found->second;
}

// Win32 passes a string or an atom in the same parameter; a value below 0x10000, such as 0xC001,
// is taken as an atom.
bool isAtom(LPCSTR name) { return reinterpret_cast<uintptr_t>(name) < 0x10000; }

bool sameName(const std::string& a, LPCSTR b) { return ::strcasecmp(a.c_str(), b) == 0; }

WindowClass* findClass(LPCSTR name) {
  for (WindowClass& cls : tables().classes) {
    if (isAtom(name) ? cls.atom == static_cast<ATOM>(reinterpret_cast<uintptr_t>(name)) : sameName(cls.name, name))
      return &cls;
  }
  return nullptr;
}

// Cut to 32 bits, the count wraps to 0 after 2^32 ms, about 49.7 days, as Windows tick counts do.
DWORD tickCount() {
  auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(clockNow().time_since_epoch());
  return static_cast<DWORD>(ms.count());
}

MSG makeMessage(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
  MSG msg{};
  msg.hwnd = window;
  msg.message = message;
  msg.wParam = wParam;
  msg.lParam = lParam;
  msg.time = tickCount();
  return msg;
}

// The caller holds the table lock. Only another thread's queue is signalled: a thread that posts
// to itself is not asleep, and it looks at its queue before it next sleeps.
bool postToQueue(ThreadQueue& queue, const MSG& msg) {
  if (queue.posted.size() >= kQueueLimit) return false;
  queue.posted.push_back(msg);
  if (queue.thread != currentThread()) queue.wake.signal();
  return true;
}

// What PeekMessageA, GetMessageA and the wait look for.
struct Filter {
  HWND window;
  UINT first;
  UINT last;
  DWORD wakeMask;
};

// Null takes everything, -1 takes only messages without a window, and any other handle takes just
// its own.
bool windowMatches(HWND window, HWND filter) {
  if (!filter) return true;
  if (filter == reinterpret_cast<HWND>(static_cast<intptr_t>(-1))) return window == nullptr;
  return window == filter;
}

// 0 to 0 means no range. Otherwise both ends count, and WM_QUIT passes whatever the range, so that
// a loop reading a narrow range still learns that it should end.
bool messageMatches(UINT message, const Filter& filter) {
  if (filter.first == 0 && filter.last == 0) return true;
  return message == WM_QUIT || (filter.first <= message && message <= filter.last);
}

// Picks the longest overdue timer, so that one with a short period cannot starve the rest. Of two
// due at the same instant, the one earlier in the list wins.
Timer* dueTimer(ThreadQueue& queue, const Filter& filter, Clock::time_point now) {
  if (!(filter.wakeMask & QS_TIMER) || !messageMatches(WM_TIMER, filter)) return nullptr;
  Timer* earliest = nullptr;
  for (Timer& timer : queue.timers) {
    if (timer.due <= now && windowMatches(timer.window, filter.window) && (!earliest || timer.due < earliest->due))
      earliest = &timer;
  }
  return earliest;
}

bool postedMatches(const ThreadQueue& queue, const Filter& filter) {
  if (!(filter.wakeMask & (QS_POSTMESSAGE | QS_ALLPOSTMESSAGE))) return false;
  return std::any_of(queue.posted.begin(), queue.posted.end(), [&](const MSG& msg) {
    return windowMatches(msg.hwnd, filter.window) && messageMatches(msg.message, filter);
  });
}

bool hasInput(ThreadQueue& queue, const Filter& filter) {
  // Sent messages ignore the window and range filter, since processSentMessages has to run them
  // whatever the caller is reading.
  if ((filter.wakeMask & QS_SENDMESSAGE) && !queue.sent.empty()) return true;
  return postedMatches(queue, filter) || dueTimer(queue, filter, clockNow()) != nullptr;
}

// Milliseconds until the next timer the filter takes is due, rounded up so that poll() never
// wakes early; bound when none comes sooner.
int msUntilNextTimer(const ThreadQueue& queue, const Filter& filter, int bound) {
  if (!(filter.wakeMask & QS_TIMER) || !messageMatches(WM_TIMER, filter)) return bound;
  auto now = clockNow();
  for (const Timer& timer : queue.timers) {
    if (!windowMatches(timer.window, filter.window)) continue;
    // With 12.3 ms left and a bound of -1 the answer is 13; a bound of 5 stays 5; an overdue timer
    // gives 0.
    auto left = std::chrono::ceil<std::chrono::milliseconds>(timer.due - now).count();
    if (left < 0) left = 0;
    if (bound < 0 || left < bound) bound = static_cast<int>(left);
  }
  return bound;
}

// One turn of the thread's event sources: sleeps at most boundMs (-1: unbounded) in poll() on
// the wake-up, its sockets and its nearest timer, then turns what happened into messages.
// Returns whether input matching the filter is now there.
bool gatherEvents(int boundMs, const Filter& filter) {
  std::unique_lock<std::mutex> lock(tableLock());
  ThreadQueue& queue = ownQueue();
  // Entry 0 is the wake-up. Each socket adds one entry to both lists, so watches[i] belongs to
  // fds[i + 1].
  std::vector<pollfd> fds{{queue.wake.fd(), POLLIN, 0}};
  std::vector<SocketWatch> watches;
  watchSockets(queue.thread, fds, watches);
  int timeout = 0;
  // These checks run under the lock that posting threads need too. What they post after the unlock
  // below signals the wake-up, so the poll ends at once and nothing is slept through.
  if (boundMs != 0 && !hasInput(queue, filter) && !lookupsReady(queue.thread))
    timeout = msUntilNextTimer(queue, filter, boundMs);
  // The wake-up only ends a sleep (what other threads post is queued already): a look with no
  // socket to watch and no time to wait needs no poll.
  if (timeout == 0 && watches.empty()) {
    deliverLookups(queue.thread, lock);
    return hasInput(queue, filter);
  }
  // The lock must be free during the sleep, or no other thread could post, send or set a timer.
  lock.unlock();
  int ready = sys::poll(fds.data(), fds.size(), timeout);
  lock.lock();
  if (ready > 0) {
    if (fds[0].revents) queue.wake.drain();
    deliverSocketEvents(fds.data() + 1, watches);
  }
  deliverLookups(queue.thread, lock);
  return hasInput(queue, filter);
}

// The procedure is looked up under the lock but called without it, because it may call back into
// functions that take this lock, which is not recursive. A window that is gone or belongs to
// another thread gives 0.
LRESULT callProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
  WNDPROC proc = nullptr;
  {
    std::lock_guard<std::mutex> lock(tableLock());
    Window* entry = findWindow(window);
    if (entry && entry->thread == currentThread()) proc = entry->proc;
  }
  return proc ? proc(window, message, wParam, lParam) : 0;
}

// Carries out the messages other threads sent to this thread's windows.
void processSentMessages() {
  std::unique_lock<std::mutex> lock(tableLock());
  ThreadQueue& queue = ownQueue();
  while (!queue.sent.empty()) {
    // The record leaves the queue before its procedure runs, so that a nested call, from a
    // procedure that itself peeks or sends, does not run it twice.
    std::shared_ptr<SentMessage> sent = queue.sent.front();
    queue.sent.pop_front();
    lock.unlock();
    LRESULT result = callProc(sent->window, sent->message, sent->wParam, sent->lParam);
    lock.lock();
    sent->result = result;
    sent->done = true;
    wakeThread(sent->sender);
  }
}

// Queues the message for the window's thread and sleeps until that thread has answered or ended.
// The caller's lock is held on entry and on return. The target is touched only before the first
// unlock, as its thread may end afterwards and free the queue.
LRESULT sendToOtherThread(ThreadQueue& target, HWND window, UINT message, WPARAM wParam, LPARAM lParam,
                          std::unique_lock<std::mutex>& lock) {
  ThreadQueue& own = ownQueue();
  auto sent = std::make_shared<SentMessage>(SentMessage{window, message, wParam, lParam, own.thread});
  target.sent.push_back(sent);
  target.wake.signal();
  while (!sent->done) {
    lock.unlock();
    processSentMessages();  // a thread waiting for a reply still answers what is sent to it
    pollfd wake{own.wake.fd(), POLLIN, 0};
    lock.lock();
    // Checked again under the lock, because a procedure run just above may itself have sent a
    // message and drained the wake-up that announced this reply.
    if (sent->done || !own.sent.empty()) continue;
    lock.unlock();
    sys::poll(&wake, 1, -1);
    own.wake.drain();
    lock.lock();
  }
  return sent->result;
}

// The caller holds the table lock. Timers, posted messages and socket notifications that name the
// window go with it, so nothing is delivered to a dead handle later.
void dropWindowState(HWND window, DWORD thread) {
  tables().windows.erase(window);
  if (ThreadQueue* queue = queueOf(thread)) {
    auto& timers = queue->timers;
    timers.erase(std::remove_if(timers.begin(), timers.end(), [&](const Timer& t) { return t.window == window; }),
                 timers.end());
    auto& posted = queue->posted;
    posted.erase(std::remove_if(posted.begin(), posted.end(), [&](const MSG& m) { return m.hwnd == window; }),
                 posted.end());
  }
  forgetWindowSockets(window);
}

void forgetThread(DWORD thread) {
  std::lock_guard<std::mutex> lock(tableLock());
  // Handles are collected first because dropWindowState erases from the map that this loop walks.
  std::vector<HWND> owned;
  for (const auto& [handle, window] : tables().windows) {
    if (window.thread == thread) owned.push_back(handle);
  }
  for (HWND handle : owned) dropWindowState(handle, thread);
  if (ThreadQueue* queue = queueOf(thread)) {
    // Senders still waiting for this thread are released with the result 0; otherwise they would
    // sleep forever.
    for (auto& sent : queue->sent) {
      sent->done = true;
      wakeThread(sent->sender);
    }
  }
  tables().queues.erase(thread);
}

}  // namespace

std::mutex& tableLock() { return tables().lock; }

size_t countWindows() { return tables().windows.size(); }

size_t countTimers() {
  size_t timers = 0;
  for (const auto& entry : tables().queues) timers += entry.second->timers.size();
  return timers;
}

size_t countQueues() { return tables().queues.size(); }

DWORD currentThread() {
  // Asked of the system once per thread, then answered from the thread's own copy.
  static thread_local DWORD id = static_cast<DWORD>(::gettid());
  return id;
}

DWORD windowThread(HWND window) {
  Window* entry = findWindow(window);
  return entry ? entry->thread : 0;
}

bool postToWindow(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
  Window* entry = findWindow(window);
  ThreadQueue* queue = entry ? queueOf(entry->thread) : nullptr;
  return queue && postToQueue(*queue, makeMessage(window, message, wParam, lParam));
}

void wakeThread(DWORD thread) {
  if (ThreadQueue* queue = queueOf(thread); queue && thread != currentThread()) queue->wake.signal();
}

}  // namespace win::detail

namespace win {

using namespace detail;

ATOM RegisterClassA(const WNDCLASSA* wndClass) {
  if (!wndClass || !wndClass->lpfnWndProc || !wndClass->lpszClassName || isAtom(wndClass->lpszClassName))
    return 0;
  std::lock_guard<std::mutex> lock(tableLock());
  // Names are compared without regard to case, so "Net" is refused when "NET" is registered.
  if (findClass(wndClass->lpszClassName)) return 0;
  ATOM atom = ++tables().lastAtom;
  tables().classes.push_back({wndClass->lpszClassName, atom, wndClass->lpfnWndProc, wndClass->hInstance});
  return atom;
}

BOOL UnregisterClassA(LPCSTR className, HINSTANCE instance) {
  if (!className) return FALSE;
  std::lock_guard<std::mutex> lock(tableLock());
  WindowClass* cls = findClass(className);
  if (!cls || cls->instance != instance) return FALSE;
  for (const auto& entry : tables().windows) {
    if (entry.second.atom == cls->atom) return FALSE;  // the class still has windows
  }
  auto& classes = tables().classes;
  // The pointer's distance from the start of the vector is the index to erase.
  classes.erase(classes.begin() + (cls - classes.data()));
  return TRUE;
}

HWND CreateWindowExA(DWORD exStyle, LPCSTR className, LPCSTR windowName, DWORD style, int x, int y, int width,
                     int height, HWND parent, HMENU menu, HINSTANCE instance, void* param) {
  if (!className) return nullptr;
  HWND window;
  {
    std::lock_guard<std::mutex> lock(tableLock());
    WindowClass* cls = findClass(className);
    if (!cls) return nullptr;
    // The thread needs a queue before a window names it as owner: posts and timers for the window
    // look that queue up and fail without one.
    ownQueue();
    window = reinterpret_cast<HWND>(++tables().lastWindow);
    // The window is entered before WM_NCCREATE is sent, because callProc finds the procedure here
    // and the procedure may already post to the handle.
    tables().windows[window] = Window{cls->proc, currentThread(), cls->atom};
  }
  CREATESTRUCTA create{param, instance,   menu, parent, height, width, y, x, static_cast<LONG>(style), windowName,
                       className, exStyle};
  LPARAM createParam = reinterpret_cast<LPARAM>(&create);
  // An answer of 0 refuses the window, which is dropped without WM_DESTROY. A -1 from WM_CREATE
  // further down goes through DestroyWindow and its two messages.
  if (!callProc(window, WM_NCCREATE, 0, createParam)) {
    std::lock_guard<std::mutex> lock(tableLock());
    dropWindowState(window, currentThread());
    return nullptr;
  }
  if (callProc(window, WM_CREATE, 0, createParam) == -1) {
    DestroyWindow(window);
    return nullptr;
  }
  return window;
}

BOOL DestroyWindow(HWND window) {
  {
    std::lock_guard<std::mutex> lock(tableLock());
    Window* entry = findWindow(window);
    if (!entry || entry->destroying || entry->thread != currentThread()) return FALSE;
    // The entry stays in the table until both messages have run, so that the procedure can still
    // use the handle.
    entry->destroying = true;
  }
  callProc(window, WM_DESTROY, 0, 0);
  callProc(window, WM_NCDESTROY, 0, 0);
  std::lock_guard<std::mutex> lock(tableLock());
  dropWindowState(window, currentThread());
  return TRUE;
}

BOOL IsWindow(HWND window) {
  std::lock_guard<std::mutex> lock(tableLock());
  return findWindow(window) != nullptr;
}

LRESULT DefWindowProcA(HWND window, UINT message, WPARAM, LPARAM) {
  switch (message) {
    case WM_NCCREATE:
      // Without this TRUE, CreateWindowExA would fail for a procedure that leaves WM_NCCREATE to
      // the default.
      return TRUE;
    case WM_CLOSE:
      DestroyWindow(window);
      return 0;
    default:
      return 0;
  }
}

BOOL PostMessageA(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
  std::lock_guard<std::mutex> lock(tableLock());
  if (!window) return postToQueue(ownQueue(), makeMessage(nullptr, message, wParam, lParam));
  return postToWindow(window, message, wParam, lParam);
}

BOOL PostThreadMessageA(DWORD threadId, UINT message, WPARAM wParam, LPARAM lParam) {
  std::lock_guard<std::mutex> lock(tableLock());
  // A thread has no queue until it first needs one, and a post to it fails until then.
  ThreadQueue* queue = queueOf(threadId);
  return queue && postToQueue(*queue, makeMessage(nullptr, message, wParam, lParam));
}

void PostQuitMessage(int exitCode) {
  std::lock_guard<std::mutex> lock(tableLock());
  // Queued like any other post, so messages posted earlier are read before the loop sees WM_QUIT.
  postToQueue(ownQueue(), makeMessage(nullptr, WM_QUIT, static_cast<WPARAM>(exitCode), 0));
}

LRESULT SendMessageA(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
  std::unique_lock<std::mutex> lock(tableLock());
  Window* entry = findWindow(window);
  if (!entry) return 0;
  if (entry->thread != currentThread()) {
    ThreadQueue* target = queueOf(entry->thread);
    return target ? sendToOtherThread(*target, window, message, wParam, lParam, lock) : 0;
  }
  // Copied before the unlock, as the entry may vanish afterwards. The procedure runs at once,
  // ahead of whatever is queued.
  WNDPROC proc = entry->proc;
  lock.unlock();
  return proc(window, message, wParam, lParam);
}

namespace {

// The first posted message the filter takes, taken off the queue when remove is set.
bool takePosted(ThreadQueue& queue, const Filter& filter, bool remove, LPMSG msg) {
  for (auto it = queue.posted.begin(); it != queue.posted.end(); ++it) {
    if (windowMatches(it->hwnd, filter.window) && messageMatches(it->message, filter)) {
      *msg = *it;
      if (remove) queue.posted.erase(it);
      return true;
    }
  }
  return false;
}

}  // namespace

// Sent messages run first, then come posted ones, then what sockets and look-ups bring, and last
// the due timers; a steady stream of matching posts therefore holds timers back.
BOOL PeekMessageA(LPMSG msg, HWND window, UINT filterMin, UINT filterMax, UINT removeMsg) {
  if (!msg) return FALSE;
  processSentMessages();
  Filter filter{window, filterMin, filterMax, QS_ALLINPUT};
  bool remove = removeMsg & PM_REMOVE;
  {
    // A message already queued comes before anything the sockets could post now.
    std::lock_guard<std::mutex> lock(tableLock());
    if (takePosted(ownQueue(), filter, remove, msg)) return TRUE;
  }
  gatherEvents(0, filter);
  std::lock_guard<std::mutex> lock(tableLock());
  ThreadQueue& queue = ownQueue();
  if (takePosted(queue, filter, remove, msg)) return TRUE;
  auto now = clockNow();
  if (Timer* timer = dueTimer(queue, filter, now)) {
    *msg = makeMessage(timer->window, WM_TIMER, timer->id, reinterpret_cast<LPARAM>(timer->proc));
    // Counted from now and not from the missed due time: a 100 ms timer read 250 ms late is next
    // due 100 ms after this read. Without removal the timer stays due and is found again.
    if (remove) timer->due = now + std::chrono::milliseconds(timer->periodMs);
    return TRUE;
  }
  return FALSE;
}

BOOL GetMessageA(LPMSG msg, HWND window, UINT filterMin, UINT filterMax) {
  // An error answers -1, which a plain truth test takes for a message; only WM_QUIT answers 0.
  if (!msg) return -1;
  if (window && window != reinterpret_cast<HWND>(static_cast<intptr_t>(-1)) && !IsWindow(window)) return -1;
  Filter filter{window, filterMin, filterMax, QS_ALLINPUT};
  while (!PeekMessageA(msg, window, filterMin, filterMax, PM_REMOVE)) gatherEvents(-1, filter);
  return msg->message != WM_QUIT;
}

BOOL TranslateMessage(const MSG*) { return FALSE; }  // there is no keyboard input to translate

LRESULT DispatchMessageA(const MSG* msg) {
  if (!msg) return 0;
  // A timer set with a procedure carries it in lParam, and it is called in place of the window's
  // procedure.
  if (msg->message == WM_TIMER && msg->lParam) {
    reinterpret_cast<TIMERPROC>(msg->lParam)(msg->hwnd, WM_TIMER, msg->wParam, tickCount());
    return 0;
  }
  return msg->hwnd ? callProc(msg->hwnd, msg->message, msg->wParam, msg->lParam) : 0;
}

UINT_PTR SetTimer(HWND window, UINT_PTR id, UINT elapseMs, TIMERPROC timerProc) {
  // A time of 0 becomes 10 ms.
  UINT period = std::clamp<UINT>(elapseMs, USER_TIMER_MINIMUM, USER_TIMER_MAXIMUM);
  std::lock_guard<std::mutex> lock(tableLock());
  ThreadQueue* queue;
  if (window) {
    Window* entry = findWindow(window);
    queue = entry ? queueOf(entry->thread) : nullptr;
    if (!queue) return 0;
  } else {
    queue = &ownQueue();
  }
  auto due = clockNow() + std::chrono::milliseconds(period);
  auto& timers = queue->timers;
  auto same = std::find_if(timers.begin(), timers.end(), [&](const Timer& t) { return t.window == window && t.id == id; });
  if (same != timers.end()) {
    *same = Timer{window, id, period, timerProc, due};
  } else {
    if (!window) {
      // A thread timer gets an id of its own, as the caller's id is only a hint.
      auto taken = [&](UINT_PTR candidate) {
        return std::any_of(timers.begin(), timers.end(), [&](const Timer& t) { return !t.window && t.id == candidate; });
      };
      while (queue->nextThreadTimer == 0 || taken(queue->nextThreadTimer)) ++queue->nextThreadTimer;
      // Starting from 1, the first thread timers get 1, 2 and 3. The loop above passes over 0,
      // which would read as failure, and over ids still in use.
      id = queue->nextThreadTimer++;
    }
    timers.push_back(Timer{window, id, period, timerProc, due});
  }
  // The owner may be asleep in a poll() whose time-out was worked out without this timer.
  wakeThread(queue->thread);
  // A window timer set with id 0 keeps 0 in the queue but answers 1, as 0 would report failure.
  return window ? (id ? id : 1) : id;
}

BOOL KillTimer(HWND window, UINT_PTR id) {
  std::lock_guard<std::mutex> lock(tableLock());
  ThreadQueue* queue;
  if (window) {
    Window* entry = findWindow(window);
    queue = entry ? queueOf(entry->thread) : nullptr;
  } else {
    queue = &ownQueue();
  }
  if (!queue) return FALSE;
  auto& timers = queue->timers;
  auto found = std::find_if(timers.begin(), timers.end(), [&](const Timer& t) { return t.window == window && t.id == id; });
  if (found == timers.end()) return FALSE;
  timers.erase(found);
  return TRUE;
}

// Reports that input is there without taking it. Sent messages are run on each turn whatever
// wakeMask says, so that their senders are not kept waiting.
DWORD MsgWaitForMultipleObjects(DWORD count, const HANDLE*, BOOL, DWORD milliseconds, DWORD wakeMask) {
  if (count != 0) return WAIT_FAILED;
  Filter filter{nullptr, 0, 0, wakeMask};
  auto deadline = clockNow() + std::chrono::milliseconds(milliseconds);
  for (;;) {
    processSentMessages();
    int bound = -1;
    if (milliseconds != INFINITE) {
      // Rounded up, so 1.2 ms left becomes 2 and the wait does not end early. A deadline already
      // past becomes 0.
      auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline - clockNow()).count();
      bound = static_cast<int>(std::max<decltype(left)>(left, 0));
    }
    if (gatherEvents(bound, filter)) return WAIT_OBJECT_0;
    // Tested after gatherEvents, so that a wait of 0 ms still looks at the sources once.
    if (bound == 0) return WAIT_TIMEOUT;
  }
}

HMODULE GetModuleHandleA(LPCSTR moduleName) {
  // On POSIX the process has one module handle; modules by name are LoadLibraryA's business.
  static char processModule;
  // The address of a static byte serves as a handle that is not null and stays the same while the
  // process runs.
  return moduleName ? nullptr : reinterpret_cast<HMODULE>(&processModule);
}

BOOL DisableThreadLibraryCalls(HMODULE) { return TRUE; }  // there are no thread notifications to disable

}  // namespace win
