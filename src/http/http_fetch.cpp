#include "http/http_fetch.h"

#include <cstring>

// Placeholder until the HTTP exchange lands: every job fails as an unreachable server does.
int32_t HttpFetch(W3Job& job) {
  std::strcpy(job.resultText, "cannot connect");
  return -3;
}
