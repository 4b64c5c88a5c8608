#include "common/failure_text.h"

#include <cstdio>

void DescribeSocketResult(int result, char* out, size_t size) {
  switch (result) {
    case -1: std::snprintf(out, size, "no connection"); break;
    case -2: std::snprintf(out, size, "timed out"); break;
    case -3: std::snprintf(out, size, "the server closed the connection"); break;
    default: std::snprintf(out, size, "socket error %d", result); break;
  }
}
