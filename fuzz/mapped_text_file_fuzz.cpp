// The list-file reader over any file: every line it gives is the file's next line (ended by LF,
// CR or CR LF) without its leading blanks and cut at 511 bytes, and it reads nothing past the
// file's end. The file is written once per input under the temporary folder.
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "common/mapped_text_file.h"

namespace {

void Require(bool condition) {
  if (!condition) std::abort();
}

std::vector<std::string> PlainLines(const std::string& text) {
  std::vector<std::string> lines;
  for (size_t at = 0; at < text.size();) {
    size_t end = text.find_first_of("\r\n", at);
    if (end == std::string::npos) end = text.size();
    std::string line = text.substr(at, end - at);
    line.erase(0, line.find_first_not_of(' ') == std::string::npos ? line.size() : line.find_first_not_of(' '));
    lines.push_back(line.substr(0, MappedTextFile::kLineSize - 1));
    at = end;
    if (at < text.size()) at += text.compare(at, 2, "\r\n") == 0 ? 2 : 1;
  }
  return lines;
}

const std::string& FileName() {
  static const std::string name = [] {
    const char* folder = std::getenv("TMPDIR");
    return std::string(folder && *folder ? folder : "/tmp") + "/tarvel_list_fuzz_" + std::to_string(getpid());
  }();
  return name;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size > 1 << 16) return 0;
  std::string text(reinterpret_cast<const char*>(data), size);
  FILE* file = std::fopen(FileName().c_str(), "wb");
  Require(file != nullptr);
  Require(std::fwrite(text.data(), 1, text.size(), file) == text.size());
  Require(std::fclose(file) == 0);

  std::vector<std::string> expected = PlainLines(text);
  MappedTextFile list;
  list.Open(FileName().c_str());
  for (const std::string& line : expected) {
    const char* got = list.ReadLine();
    Require(got != nullptr);
    // A NUL in the file ends the line's text as the caller sees it.
    Require(std::string(got) == line.substr(0, line.find('\0')));
  }
  Require(list.ReadLine() == nullptr);
  list.Close();
  Require(list.ReadLine() == nullptr);
  std::remove(FileName().c_str());
  return 0;
}
