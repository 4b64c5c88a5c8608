// Every route of the conversion engine timed on its own, with no benchmark library and no rival,
// so that one program measures both builds on one machine: natively and under Wine.
//
//     kconv_routes CORPUS_DIR [RUNS]     one line per route: MB/s of input, the median of RUNS
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "kconv/convert_code.h"

namespace {

const char* const kSuffix[] = {"", "sjis", "euc", "jis", "ucs2", "utf8"};

std::string ReadAll(const std::string& name) {
  std::ifstream in(name, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// Seconds of one conversion of the whole text; negative when it failed.
double TimeOnce(const std::string& text, CharCode from, CharCode to) {
  auto start = std::chrono::steady_clock::now();
  int32_t length = 0;
  BYTE* out = ConvertCode(reinterpret_cast<const BYTE*>(text.data()), static_cast<int32_t>(text.size()), from, to,
                          &length);
  std::chrono::duration<double> took = std::chrono::steady_clock::now() - start;
  if (out == nullptr) return -1;
  FreeCodeBuffer(out);
  return took.count();
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2) {
    std::fprintf(stderr, "usage: %s CORPUS_DIR [RUNS]\n", argv[0]);
    return 2;
  }
  int runs = argc > 2 ? std::max(1, std::atoi(argv[2])) : 5;
  std::string texts[6];
  for (int code = 1; code <= 5; ++code) texts[code] = ReadAll(std::string(argv[1]) + "/corpus." + kSuffix[code]);
  for (CharCode from = 1; from <= 5; ++from) {
    if (texts[from].empty()) {
      std::fprintf(stderr, "no corpus.%s in %s\n", kSuffix[from], argv[1]);
      return 1;
    }
    for (CharCode to = 1; to <= 5; ++to) {
      if (from == to) continue;
      std::vector<double> seconds;
      for (int run = 0; run < runs; ++run) seconds.push_back(TimeOnce(texts[from], from, to));
      std::sort(seconds.begin(), seconds.end());
      double median = seconds[seconds.size() / 2];
      if (seconds.front() < 0) {
        std::printf("%s->%s failed\n", kSuffix[from], kSuffix[to]);
        continue;
      }
      std::printf("%s->%s %.1f\n", kSuffix[from], kSuffix[to], texts[from].size() / median / 1e6);
    }
  }
  return 0;
}
