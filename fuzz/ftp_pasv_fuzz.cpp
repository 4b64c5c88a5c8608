// PASV replies as a server may send them.
#include "ftp/ftp_reply.h"

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string resp(reinterpret_cast<const char*>(data), size);
  // The -1 presets make a number that an accepted reply left unset fail the range check; a refused
  // reply's numbers are not looked at.
  int numbers[6] = {-1, -1, -1, -1, -1, -1};
  if (ParsePasvNumbers(resp.c_str(), numbers)) {
    for (int number : numbers) {
      if (number < 0 || number > 255) std::abort();
    }
  }
  return 0;
}
