/*
 * Gives the table its starting contents: libc and OpenSSL functions, small lambdas that fix a
 * signature or some arguments, and this layer's own MapBlock and StartDetached. The live table and
 * the untouched reference are both copies of one constant, so a swapped entry can be put back from
 * the reference. Entries are matched by position to the members of Table; two of the same
 * signature in the wrong order, such as getsockname and getpeername, would still compile.
 */
#include "platform/posix/syscalls.h"

#include "platform/posix/address_guard.h"

#include <fcntl.h>
#include <openssl/ssl.h>
#include <pthread.h>
#include <stdio.h>
#include <stdlib.h>
#include <sys/eventfd.h>
#include <sys/ioctl.h>
#include <sys/mman.h>
#include <unistd.h>

#include <cerrno>

namespace win::sys {

namespace {

// pthread_create's result is the error itself; the table's calls answer -1 and errno.
int StartDetached(void* (*body)(void*), void* argument) {
  pthread_t thread;
  int error = ::pthread_create(&thread, nullptr, body, argument);
  if (error != 0) {
    errno = error;
    return -1;
  }
  ::pthread_detach(thread);
  // Once detached, the thread cannot be joined and what body returns is lost.
  return 0;
}

// Every entry is a plain address, so both tables are filled before any code of the process runs.
constexpr Table kSystem = {
    [](const char* path, int flags, mode_t mode) { return ::open(path, flags, mode); },
    ::mkostemp,
    ::close,
    ::read,
    ::write,
    ::lseek,
    [](const char* path, struct stat* status) { return ::stat(path, status); },
    [](const char* path, struct stat* status) { return ::lstat(path, status); },
    [](int fd, struct stat* status) { return ::fstat(fd, status); },
    ::ftruncate,
    ::truncate,
    ::fsync,
    ::fchmod,
    ::rename,
    [](const char* from, const char* to) { return ::renameat2(AT_FDCWD, from, AT_FDCWD, to, RENAME_NOREPLACE); },
    ::link,
    ::unlink,
    ::mmap,
    ::munmap,
    guard::MapBlock,
    ::madvise,
    ::malloc,
    ::calloc,
    ::socket,
    ::connect,
    ::send,
    ::recv,
    ::shutdown,
    ::bind,
    ::listen,
    ::accept4,
    ::getsockname,
    ::getpeername,
    ::getsockopt,
    ::setsockopt,
    [](int fd) { return ::fcntl(fd, F_GETFL); },
    [](int fd, int flags) { return ::fcntl(fd, F_SETFL, flags); },
    [](int fd, int* count) { return ::ioctl(fd, FIONREAD, count); },
    ::poll,
    ::select,
    ::eventfd,
    ::read,
    ::write,
    ::clock_gettime,
    ::nanosleep,
    StartDetached,
    ::getaddrinfo_a,
    ::gai_error,
    ::gai_cancel,
    ::getnameinfo,
    ::gethostname,
    ::SSL_write,
};

}  // namespace

// The extern declaration in the header gives this const external linkage; alone it would be local
// to this file.
const Table systemCalls = kSystem;
Table table = kSystem;

}  // namespace win::sys
