// Directory listings as a server may send them: the first line is the pattern, every further line
// a listing line whose name is matched against it and checked as a local file name.
#include "common/safe_file_name.h"
#include "ftp/ftp_listing.h"

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string input(reinterpret_cast<const char*>(data), size);
  size_t first = input.find('\n');
  if (first == std::string::npos) return 0;
  std::string pattern = input.substr(0, first).c_str();
  size_t start = first + 1;
  while (start < input.size()) {
    size_t end = input.find('\n', start);
    if (end == std::string::npos) end = input.size();
    std::string line = input.substr(start, end - start).c_str();
    const char* begin = &line[0];
    const char* name = ListingName(&line[0]);
    if (name < begin || name > begin + std::strlen(begin)) std::abort();
    int match = MatchName(pattern.c_str(), name);
    if (match != 0 && match != 1) std::abort();
    if (IsSafeFileComponent(name) && (std::strchr(name, '/') != nullptr || std::strcmp(name, "..") == 0)) {
      std::abort();
    }
    start = end + 1;
  }
  return 0;
}
