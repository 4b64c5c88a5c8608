// One http:// job from the command line, for the fetch benchmark: fetch_one HOST:PORT/PATH DIR
// [OUTPUT]. Prints the job's result and text; exits 0 only for a stored body.
#include "common/w3job.h"
#include "http/http_fetch.h"

#include <cstdio>
#include <string>

int main(int argc, char** argv) {
  if (argc < 3 || argc > 4) {
    std::fprintf(stderr, "usage: %s HOST:PORT/PATH DIR [OUTPUT]\n", argv[0]);
    return 2;
  }
  std::string url = argv[1], directory = argv[2], output = argc == 4 ? argv[3] : "";
  W3Job job = {};
  job.url = url.data();
  job.directory = directory.data();
  job.outputName = output.empty() ? nullptr : output.data();
  job.timeoutSec = 120;
  int32_t result = HttpFetch(job);
  std::printf("%d %s\n", static_cast<int>(result), job.resultText);
  return result == 1 ? 0 : 1;
}
