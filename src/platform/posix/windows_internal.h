// POSIX: what the window tables share with the socket and look-up tables. Every function here
// expects the table lock to be held by the caller.
#pragma once

#include "platform/posix/windows.h"

#include <poll.h>

#include <cstddef>
#include <cstdint>
#include <mutex>
#include <vector>

namespace win::detail {

// One lock guards windows, classes, queues, timers, socket notifications and look-ups.
std::mutex& tableLock();

DWORD currentThread();

// The thread that owns a live window; 0 when the handle names none.
DWORD windowThread(HWND window);

// Appends a message to the queue of the window's thread; false when there is no such window or
// its queue is full.
bool postToWindow(HWND window, UINT message, WPARAM wParam, LPARAM lParam);

// Interrupts the thread's wait so that it looks at its sources again.
void wakeThread(DWORD thread);

// Sockets whose notifications go to windows of the given thread.
struct SocketWatch {
  int fd;
  uint64_t generation;
};
void watchSockets(DWORD thread, std::vector<pollfd>& fds, std::vector<SocketWatch>& watches);
void deliverSocketEvents(const pollfd* fds, const std::vector<SocketWatch>& watches);
void forgetWindowSockets(HWND window);

// What the tables hold, for tests.
size_t countWindows();
size_t countTimers();
size_t countQueues();
size_t countSockets();
size_t countLookups();

// Windows Sockets state shared with the look-ups.
bool winsockStarted();
int wsaErrorFromErrno(int error);

// Host look-ups whose replies go to windows of the given thread. deliverLookups holds the lock
// throughout: the resolving itself runs elsewhere.
bool lookupsReady(DWORD thread);
void deliverLookups(DWORD thread, std::unique_lock<std::mutex>& lock);

}  // namespace win::detail
