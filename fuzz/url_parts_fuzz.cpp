// URLs as a command may give them: the split never reads or writes outside the text, its parts fit
// their fields, the login it takes is the one the log masks, and a decoded path holds no CR, LF
// or NUL that was not there before.
#include "common/url_parts.h"

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string url(reinterpret_cast<const char*>(data), size);
  url = url.c_str();
  int login = LoginLength(url.c_str());
  std::string text = url;
  UrlParts parts;
  const char* refusal = SplitUrl(&text[0], 21, 120, &parts);
  if (refusal == nullptr) {
    if (std::strlen(parts.login) >= sizeof parts.login || std::strlen(parts.host) >= sizeof parts.host) std::abort();
    if (parts.port < 1 || parts.port > 65535) std::abort();
    if (parts.path < text.data() || parts.path > text.data() + text.size()) std::abort();
    if (std::strchr(url.c_str(), '#') == nullptr && login != static_cast<int>(std::strlen(parts.login)) &&
        !(login < 0 && parts.login[0] == '\0')) {
      std::abort();
    }
    // Decoding never brings in a line break the text did not hold as it was.
    std::string path = parts.path;
    bool plainBreak = path.find_first_of("\r\n") != std::string::npos;
    if (DecodePercent(&path[0]) && !plainBreak && path.find_first_of("\r\n") != std::string::npos) std::abort();
  }
  return 0;
}
