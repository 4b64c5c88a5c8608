// The tarvel program's readers of outside text: its fetch arguments (NUL-separated), the proxy
// settings of the environment, the strict check of a text in each code and the progress line.
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "fetch_options.h"
#include "progress_line.h"
#include "proxy_env.h"
#include "strict_check.h"

namespace {

// The list begins with one empty piece, so pieces[0] exists even for empty input. Opening the 64th
// piece ends the loop: that piece stays empty and the remaining bytes are dropped.
std::vector<std::string> Pieces(const uint8_t* data, size_t size) {
  std::vector<std::string> pieces(1);
  for (size_t i = 0; i < size && pieces.size() < 64; ++i) {
    if (data[i] == 0) {
      pieces.emplace_back();
    } else {
      pieces.back() += static_cast<char>(data[i]);
    }
  }
  return pieces;
}

// Global because Lookup receives nothing but a name; each run replaces it before
// ProxyFromEnvironment is called.
std::vector<std::string> environment;

const char* Lookup(const char* name) {
  // The length of the name picks the piece: a ten-letter name gets environment[2], or null when
  // there are fewer than three pieces.
  size_t index = std::strlen(name) % 4;
  return index < environment.size() ? environment[index].c_str() : nullptr;
}

void CheckArguments(std::vector<std::string>& pieces) {
  std::vector<char*> argv;
  for (std::string& piece : pieces) argv.push_back(&piece[0]);
  FetchRequest request;
  std::string problem, command;
  if (!ParseFetchArguments(static_cast<int>(argv.size()), argv.data(), &request, &problem)) {
    // A refusal must come with a message, and the message must be a single line.
    if (problem.empty() || problem.find('\n') != std::string::npos) std::abort();
    return;
  }
  if (!ComposeFetchCommand(request, request.url, request.output, request.jobLog, &command, &problem)) return;
  for (unsigned char c : command) {
    if (c < 0x20) std::abort();  // a value may never carry a control byte into the command
  }
}

void CheckProgressLine(const std::string& name, const uint8_t* data, size_t size) {
  if (size < 12) return;
  ProgressFigures figures;
  std::memcpy(&figures.bytes, data, 4);
  std::memcpy(&figures.total, data + 4, 4);
  // Clearing the sign bit keeps both counts from 0 to 2147483647; total may still be less than
  // bytes.
  figures.bytes &= 0x7FFFFFFF;
  figures.total &= 0x7FFFFFFF;
  figures.seconds = data[8] / 10.0;
  int width = data[9] | (data[10] & 0x01) << 8;
  std::string ascii;
  for (char c : name) ascii += (c >= 0x20 && c < 0x7F) ? c : '_';
  std::string line = FormatProgressLine(ascii, figures, width);
  // The line must leave the last column free: width 80 allows 79 bytes, widths 0 and 1 allow none.
  size_t room = width > 1 ? static_cast<size_t>(width - 1) : 0;
  if (line.size() > room) std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::vector<std::string> pieces = Pieces(data, size);
  environment = pieces;
  EnvironmentProxy proxy;
  std::string problem;
  ProxyFromEnvironment(pieces[0], Lookup, &proxy, &problem);
  NoProxyMatches(pieces[0], pieces.size() > 1 ? pieces[1] : "");
  for (CharCode code = kCodeSjis; code <= kCodeUtf8; ++code) {
    int64_t bad = FirstBadSequence(data, size, code);
    // A negative answer passes; any other must be an offset inside the data, so empty input allows
    // only a negative one.
    if (bad >= static_cast<int64_t>(size)) std::abort();
  }
  CheckProgressLine(pieces[0], data, size);
  CheckArguments(pieces);
  return 0;
}
