// Fetches one document by URL into a folder and converts its text to UTF-8:
//   fetch FOLDER URL        e.g. fetch /tmp http://127.0.0.1:8080/page.html
#include <tarvel.h>

#include <cstdio>
#include <string>

// Called with the announced length before the body, then with the running total after each
// block; name is the output path. Any result but 0 stops the job.
static int32_t TARVEL_API ShowProgress(int32_t count, const void* name) {
  std::fprintf(stderr, "%s: %d bytes\n", static_cast<const char*>(name), count);
  return 0;
}

int main(int argc, char** argv) {
  if (argc != 3) {
    std::fprintf(stderr, "usage: fetch FOLDER URL\n");
    return 2;
  }
  // One command string: options (-d folder, -j target code), then the URL.
  std::string command = std::string("-d ") + argv[1] + " -j utf8 " + argv[2];
  int32_t result = D3evo(command.c_str(), ShowProgress);
  // Positive: fetched; 0: nothing fetched; negative: why not (see docs/results.md).
  std::printf("D3evo: %d\n", result);
  return result > 0 ? 0 : 1;
}
