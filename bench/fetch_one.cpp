// One fetch command through D3evo, as a caller runs it, for the fetch benchmark:
// fetch_one "COMMAND". Prints the result; exits 0 only for a positive one.
#include <tarvel.h>

#include <cstdio>

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: %s \"-d DIR http://HOST:PORT/PATH\"\n", argv[0]);
    return 2;
  }
  int32_t result = D3evo(argv[1], nullptr);
  std::printf("%d\n", static_cast<int>(result));
  return result > 0 ? 0 : 1;
}
