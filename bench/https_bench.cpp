// One https:// fetch job, as the benchmark script runs it beside curl: https_bench HOST:PORT/PATH DIR
// (trust comes from SSL_CERT_FILE). Prints the job's result and exits 0 when it was 1.
#include "common/w3job.h"
#include "http/http_fetch.h"

#include <cstdio>
#include <vector>

int main(int argc, char** argv) {
  if (argc != 3) {
    std::fprintf(stderr, "usage: %s HOST:PORT/PATH DIRECTORY\n", argv[0]);
    return 2;
  }
  std::vector<char> url(argv[1], argv[1] + std::char_traits<char>::length(argv[1]) + 1);
  std::vector<char> directory(argv[2], argv[2] + std::char_traits<char>::length(argv[2]) + 1);
  W3Job job{};
  job.url = url.data();
  job.directory = directory.data();
  job.timeoutSec = 60;
  job.schemeHttps = 1;
  int32_t result = HttpFetch(job);
  std::printf("result %d %s\n", static_cast<int>(result), job.resultText);
  return result == 1 ? 0 : 1;
}
