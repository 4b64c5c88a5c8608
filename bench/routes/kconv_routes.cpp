// Every route of the conversion engine timed on its own, with no benchmark library and no rival,
// so that one program measures both builds on one machine: natively and under Wine.
//
//     kconv_routes CORPUS_DIR [RUNS [ROUTE...]]   one line per route (all, or those named, such as
//                                                 sjis->ucs2): MB/s of input, the median of RUNS
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "kconv/convert_code.h"

namespace {

const char* const kSuffix[] = {"", "sjis", "euc", "jis", "ucs2", "utf8"};

// The whole file in one read, so that loading a corpus costs little beside the conversions
// (under Wine a stream read byte by byte took longer than all the runs of a route).
std::string ReadAll(const std::string& name) {
  std::string text;
  std::FILE* file = std::fopen(name.c_str(), "rb");
  if (!file) return text;
  if (std::fseek(file, 0, SEEK_END) == 0) {
    long size = std::ftell(file);
    if (size > 0 && std::fseek(file, 0, SEEK_SET) == 0) {
      text.resize(static_cast<size_t>(size));
      text.resize(std::fread(&text[0], 1, text.size(), file));
    }
  }
  std::fclose(file);
  return text;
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

std::string RouteName(CharCode from, CharCode to) { return std::string(kSuffix[from]) + "->" + kSuffix[to]; }

bool IsRoute(const std::string& name) {
  for (CharCode from = 1; from <= 5; ++from) {
    for (CharCode to = 1; to <= 5; ++to) {
      if (from != to && name == RouteName(from, to)) return true;
    }
  }
  return false;
}

bool Chosen(const std::string& name, int argc, char** argv) {
  if (argc <= 3) return true;
  for (int k = 3; k < argc; ++k) {
    if (name == argv[k]) return true;
  }
  return false;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2) {
    std::fprintf(stderr, "usage: %s CORPUS_DIR [RUNS [ROUTE...]]\n", argv[0]);
    return 2;
  }
  int runs = argc > 2 ? std::max(1, std::atoi(argv[2])) : 5;
  for (int k = 3; k < argc; ++k) {
    if (!IsRoute(argv[k])) {
      std::fprintf(stderr, "%s is not one of the twenty routes (sjis->euc ... utf8->ucs2)\n", argv[k]);
      return 2;
    }
  }
  for (CharCode from = 1; from <= 5; ++from) {
    std::string text;
    for (CharCode to = 1; to <= 5; ++to) {
      std::string name = RouteName(from, to);
      if (from == to || !Chosen(name, argc, argv)) continue;
      if (text.empty()) text = ReadAll(std::string(argv[1]) + "/corpus." + kSuffix[from]);
      if (text.empty()) {
        std::fprintf(stderr, "no corpus.%s in %s\n", kSuffix[from], argv[1]);
        return 1;
      }
      std::vector<double> seconds;
      for (int run = 0; run < runs; ++run) seconds.push_back(TimeOnce(text, from, to));
      std::sort(seconds.begin(), seconds.end());
      if (seconds.front() < 0) {
        std::printf("%s failed\n", name.c_str());
        continue;
      }
      std::printf("%s %.1f\n", name.c_str(), text.size() / seconds[seconds.size() / 2] / 1e6);
    }
  }
  return 0;
}
