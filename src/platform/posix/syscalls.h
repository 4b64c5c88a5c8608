// Every call this layer makes into the operating system goes through one table of function
// pointers, so that a test can put a failing call in the place of any of them (fault_seam.h).
// Unused, the table holds the system's own functions and each call costs one pointer call.
#pragma once

#include <netdb.h>
#include <poll.h>
#include <sys/select.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/types.h>
#include <time.h>

#include <cstddef>

// Declared here so that users of the table need no OpenSSL header. SSL is OpenSSL's typedef of
// this struct, so SSL_write fits the sealRecord entry.
struct ssl_st;

namespace win::sys {

// An aggregate filled by position in syscalls.cpp: a new member needs its initialiser at the same
// place there. A member left without one at the end would be a null pointer, and calling it would
// crash.
struct Table {
  // Files.
  int (*open)(const char* path, int flags, mode_t mode);
  // Writes the chosen name over the XXXXXX in pattern, so pattern must be a writable array, not a
  // literal.
  int (*mkostemp)(char* pattern, int flags);
  int (*close)(int fd);
  // Plain read: a short count or EINTR reaches the caller as it is, since no entry here retries.
  ssize_t (*read)(int fd, void* buffer, size_t count);
  ssize_t (*write)(int fd, const void* buffer, size_t count);
  off_t (*lseek)(int fd, off_t offset, int whence);
  int (*stat)(const char* path, struct stat* status);
  // Looks at a symbolic link itself, where stat follows it.
  int (*lstat)(const char* path, struct stat* status);
  int (*fstat)(int fd, struct stat* status);
  int (*ftruncate)(int fd, off_t length);
  int (*truncate)(const char* path, off_t length);
  int (*fsync)(int fd);
  int (*fchmod)(int fd, mode_t mode);
  int (*rename)(const char* from, const char* to);
  // Fails with EEXIST when the target exists. Check and rename are one step in the kernel, so no
  // other process can create the target in between, as it could after a separate stat.
  int (*renameNoReplace)(const char* from, const char* to);
  int (*link)(const char* from, const char* to);
  int (*unlink)(const char* path);
  // Failure is MAP_FAILED, not null; mapBlock differs, as its caller VirtualAlloc tests for null.
  void* (*mmap)(void* address, size_t length, int protection, int flags, int fd, off_t offset);
  int (*munmap)(void* address, size_t length);
  // Memory: the large blocks of VirtualAlloc, their paging hint, and the layer's heap blocks
  // (strings, arrays, provider tokens), which are released with free().
  void* (*mapBlock)(size_t size);
  int (*madvise)(void* address, size_t length, int advice);
  void* (*allocate)(size_t size);
  // As calloc, refuses a count and size whose product overflows, instead of giving a block that is
  // too small.
  void* (*allocateZeroed)(size_t count, size_t size);
  // Sockets.
  int (*socket)(int family, int type, int protocol);
  int (*connect)(int fd, const sockaddr* address, socklen_t length);
  ssize_t (*send)(int fd, const void* buffer, size_t count, int flags);
  ssize_t (*recv)(int fd, void* buffer, size_t count, int flags);
  int (*shutdown)(int fd, int how);
  int (*bind)(int fd, const sockaddr* address, socklen_t length);
  int (*listen)(int fd, int backlog);
  // The flags set close-on-exec or non-blocking mode together with the accept, so no fork can slip
  // in before a later fcntl.
  int (*accept4)(int fd, sockaddr* address, socklen_t* length, int flags);
  int (*getsockname)(int fd, sockaddr* address, socklen_t* length);
  int (*getpeername)(int fd, sockaddr* address, socklen_t* length);
  int (*getsockopt)(int fd, int level, int name, void* value, socklen_t* length);
  int (*setsockopt)(int fd, int level, int name, const void* value, socklen_t length);
  // fcntl is variadic, so its two uses have an entry each with fixed types. The result is the flag
  // word, or -1.
  int (*getFlags)(int fd);
  // Replaces the status flags as a set: to add O_NONBLOCK, take the word from getFlags, add the
  // bit and pass the whole back.
  int (*setFlags)(int fd, int flags);
  // Puts into count the bytes that can be read now without waiting; the return value tells only
  // success or failure.
  int (*unreadCount)(int fd, int* count);
  // Waits.
  int (*poll)(pollfd* fds, nfds_t count, int timeoutMs);
  // Overwrites the sets with the ready descriptors, and on Linux the timeout with the time left,
  // so all of them must be filled again before another call.
  int (*select)(int count, fd_set* read, fd_set* write, fd_set* except, timeval* timeout);
  int (*eventfd)(unsigned int initial, int flags);
  // The same system read as the file entry, in a slot of its own, so that a failing call put here
  // leaves file reads alone. An eventfd moves 8 bytes at a time; a smaller buffer fails with
  // EINVAL.
  ssize_t (*eventRead)(int fd, void* buffer, size_t count);
  ssize_t (*eventWrite)(int fd, const void* buffer, size_t count);
  // Clocks, sleeps and threads (a thread is started detached).
  int (*clock_gettime)(clockid_t clock, timespec* now);
  int (*nanosleep)(const timespec* wanted, timespec* remaining);
  // Returns 0, or -1 with errno. The new thread may not have run yet when this returns, so
  // argument must not point at something the caller is about to destroy.
  int (*startThread)(void* (*body)(void*), void* argument);
  // Names.
  int (*getaddrinfo_a)(int mode, gaicb** list, int count, sigevent* done);
  // Gives EAI_INPROGRESS while the lookup runs, and 0 or its error code afterwards.
  int (*gai_error)(gaicb* request);
  // Can answer EAI_NOTCANCELED: the lookup is then still using the request, whose memory must stay
  // valid.
  int (*gai_cancel)(gaicb* request);
  // Reports failure as an EAI_ code in the result, not as -1 with errno; only EAI_SYSTEM points to
  // errno.
  int (*getnameinfo)(const sockaddr* address, socklen_t length, char* host, socklen_t hostLength, char* service,
                     socklen_t serviceLength, int flags);
  int (*gethostname)(char* name, size_t length);
  // The security provider: one record's plaintext sealed by the TLS library (SSL_write).
  int (*sealRecord)(ssl_st* ssl, const void* data, int count);
};

// The calls in use; fault_seam.h swaps entries, nothing else writes it.
extern Table table;
// The system's own functions, as the table holds them when no test has changed it.
extern const Table systemCalls;

// Like the wrappers below, this looks the entry up at each call, so a swap takes effect from the
// next call on. No lock is taken, so entries should be swapped while no other thread is calling.
// The default mode suits opens that create nothing; with O_CREAT a mode must be given, or the new
// file gets no permission bits.
inline int open(const char* path, int flags, mode_t mode = 0) { return table.open(path, flags, mode); }
inline int mkostemp(char* pattern, int flags) { return table.mkostemp(pattern, flags); }
// On Linux the descriptor is gone even after EINTR; closing again could hit one that another
// thread has just opened.
inline int close(int fd) { return table.close(fd); }
inline ssize_t read(int fd, void* buffer, size_t count) { return table.read(fd, buffer, count); }
inline ssize_t write(int fd, const void* buffer, size_t count) { return table.write(fd, buffer, count); }
inline off_t lseek(int fd, off_t offset, int whence) { return table.lseek(fd, offset, whence); }
inline int stat(const char* path, struct stat* status) { return table.stat(path, status); }
inline int lstat(const char* path, struct stat* status) { return table.lstat(path, status); }
inline int fstat(int fd, struct stat* status) { return table.fstat(fd, status); }
inline int ftruncate(int fd, off_t length) { return table.ftruncate(fd, length); }
inline int truncate(const char* path, off_t length) { return table.truncate(path, length); }
inline int fsync(int fd) { return table.fsync(fd); }
inline int fchmod(int fd, mode_t mode) { return table.fchmod(fd, mode); }
inline int rename(const char* from, const char* to) { return table.rename(from, to); }
inline int renameNoReplace(const char* from, const char* to) { return table.renameNoReplace(from, to); }
inline int link(const char* from, const char* to) { return table.link(from, to); }
inline int unlink(const char* path) { return table.unlink(path); }
inline void* mmap(void* address, size_t length, int protection, int flags, int fd, off_t offset) {
  return table.mmap(address, length, protection, flags, fd, offset);
}
inline int munmap(void* address, size_t length) { return table.munmap(address, length); }
// Blocks from here go back through guard::UnmapBlock with the same size, as VirtualFree does, not
// through free().
inline void* mapBlock(size_t size) { return table.mapBlock(size); }
inline int madvise(void* address, size_t length, int advice) { return table.madvise(address, length, advice); }
inline void* allocate(size_t size) { return table.allocate(size); }
inline void* allocateZeroed(size_t count, size_t size) { return table.allocateZeroed(count, size); }
inline int socket(int family, int type, int protocol) { return table.socket(family, type, protocol); }
inline int connect(int fd, const sockaddr* address, socklen_t length) { return table.connect(fd, address, length); }
inline ssize_t send(int fd, const void* buffer, size_t count, int flags) {
  return table.send(fd, buffer, count, flags);
}
inline ssize_t recv(int fd, void* buffer, size_t count, int flags) { return table.recv(fd, buffer, count, flags); }
inline int shutdown(int fd, int how) { return table.shutdown(fd, how); }
inline int bind(int fd, const sockaddr* address, socklen_t length) { return table.bind(fd, address, length); }
inline int listen(int fd, int backlog) { return table.listen(fd, backlog); }
inline int accept4(int fd, sockaddr* address, socklen_t* length, int flags) {
  return table.accept4(fd, address, length, flags);
}
inline int getsockname(int fd, sockaddr* address, socklen_t* length) {
  return table.getsockname(fd, address, length);
}
inline int getpeername(int fd, sockaddr* address, socklen_t* length) {
  return table.getpeername(fd, address, length);
}
inline int getsockopt(int fd, int level, int name, void* value, socklen_t* length) {
  return table.getsockopt(fd, level, name, value, length);
}
inline int setsockopt(int fd, int level, int name, const void* value, socklen_t length) {
  return table.setsockopt(fd, level, name, value, length);
}
inline int getFlags(int fd) { return table.getFlags(fd); }
inline int setFlags(int fd, int flags) { return table.setFlags(fd, flags); }
inline int unreadCount(int fd, int* count) { return table.unreadCount(fd, count); }
// A timeout of 0 returns at once and a negative one waits without limit.
inline int poll(pollfd* fds, nfds_t count, int timeoutMs) { return table.poll(fds, count, timeoutMs); }
inline int select(int count, fd_set* read, fd_set* write, fd_set* except, timeval* timeout) {
  return table.select(count, read, write, except, timeout);
}
inline int eventfd(unsigned int initial, int flags) { return table.eventfd(initial, flags); }
inline ssize_t eventRead(int fd, void* buffer, size_t count) { return table.eventRead(fd, buffer, count); }
inline ssize_t eventWrite(int fd, const void* buffer, size_t count) { return table.eventWrite(fd, buffer, count); }
inline int clock_gettime(clockid_t clock, timespec* now) { return table.clock_gettime(clock, now); }
// Both pointers may name the same object, which is how Sleep carries on after a signal.
inline int nanosleep(const timespec* wanted, timespec* remaining) { return table.nanosleep(wanted, remaining); }
inline int startThread(void* (*body)(void*), void* argument) { return table.startThread(body, argument); }
inline int gai_error(gaicb* request) { return table.gai_error(request); }
inline int gai_cancel(gaicb* request) { return table.gai_cancel(request); }
// With GAI_NOWAIT the requests in list must stay in place until gai_error stops giving
// EAI_INPROGRESS.
inline int getaddrinfo_a(int mode, gaicb** list, int count, sigevent* done) {
  return table.getaddrinfo_a(mode, list, count, done);
}
inline int getnameinfo(const sockaddr* address, socklen_t length, char* host, socklen_t hostLength, char* service,
                       socklen_t serviceLength, int flags) {
  return table.getnameinfo(address, length, host, hostLength, service, serviceLength, flags);
}
inline int gethostname(char* name, size_t length) { return table.gethostname(name, length); }
// A positive result is the number of bytes taken; for anything else the reason comes from
// SSL_get_error.
inline int sealRecord(ssl_st* ssl, const void* data, int count) { return table.sealRecord(ssl, data, count); }

}  // namespace win::sys
