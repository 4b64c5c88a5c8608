// KconvFile over any file: the first byte names the codes, the rest is the file. What it writes
// must be what the in-memory conversion gives for the same bytes, and with target 0 its answer is
// the detected code; the file is read through mapped views, whose ends the sanitizer guards.
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "kconv/convert_code.h"
#include "kconv/convert_file.h"
#include "kconv/detect_code.h"
#include "tarvel/kconv.h"

namespace {

void Require(bool condition) {
  if (!condition) std::abort();
}

std::string Scratch(const char* what) {
  const char* folder = std::getenv("TMPDIR");
  return std::string(folder && *folder ? folder : "/tmp") + "/tarvel_file_fuzz_" + std::to_string(getpid()) + what;
}

void WriteAll(const std::string& name, const std::string& bytes) {
  FILE* file = std::fopen(name.c_str(), "wb");
  Require(file != nullptr);
  Require(std::fwrite(bytes.data(), 1, bytes.size(), file) == bytes.size());
  Require(std::fclose(file) == 0);
}

std::string ReadAll(const std::string& name) {
  FILE* file = std::fopen(name.c_str(), "rb");
  Require(file != nullptr);
  std::string bytes;
  char chunk[4096];
  for (size_t n; (n = std::fread(chunk, 1, sizeof chunk, file)) > 0;) bytes.append(chunk, n);
  std::fclose(file);
  return bytes;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 1 || size > (1u << 18)) return 0;
  static const std::string inputName = Scratch(".in"), outputName = Scratch(".out");
  int32_t from = data[0] % 6, to = data[0] / 6 % 6;
  std::string text(reinterpret_cast<const char*>(data) + 1, size - 1);
  WriteAll(inputName, text);
  std::remove(outputName.c_str());
  const char* in = inputName.c_str();
  const char* out = outputName.c_str();
  // Odd sizes go through views of the smallest size, so that a text of a few pieces takes several.
  int32_t result = size % 2 ? ConvertFileCodeInWindows(in, out, from, to, 64 << 10) : KconvFile(&in, &out, &to, &from);
  const BYTE* bytes = reinterpret_cast<const BYTE*>(text.data());
  int32_t length = static_cast<int32_t>(text.size());
  if (length < 2 && to == 0) {
    Require(result == -3);
  } else if (to == 0) {
    Require(result == DetectCode(bytes, length));
  } else {
    int32_t expectedLength = 0;
    CodeBuffer expected(ConvertCode(bytes, length, from, to, &expectedLength));
    Require(expected != nullptr && result == expectedLength);
    Require(ReadAll(outputName) == std::string(reinterpret_cast<char*>(expected.get()), static_cast<size_t>(expectedLength)));
  }
  std::remove(inputName.c_str());
  std::remove(outputName.c_str());
  return 0;
}
