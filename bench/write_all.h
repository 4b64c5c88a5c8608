// What the benchmarks' minimal clients share: a write that goes on until every byte is out.
#pragma once

#include <unistd.h>

#include <cstddef>

inline bool WriteAll(int fd, const char* bytes, size_t count) {
  while (count > 0) {
    ssize_t written = write(fd, bytes, count);
    if (written <= 0) return false;
    bytes += written;
    count -= static_cast<size_t>(written);
  }
  return true;
}
