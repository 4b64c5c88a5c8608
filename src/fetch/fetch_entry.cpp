// The exported fetch functions: both run the command through the fetch driver.
#include "tarvel/fetch.h"

#include <cstring>

#include "common/ansi_bstr.h"
#include "fetch/bstr_relay.h"
#include "fetch/job_options.h"
#include "fetch/run_fetch.h"
#include "platform/win.h"
#include "tarvel/result.h"

int32_t TARVEL_API BstrRelay(ProgressProc proc, int32_t count, const char* name) {
  BSTR text = AnsiToBstr(name);
  int32_t result = proc(count, text);
  win::SysFreeString(text);
  return result;
}

namespace {

// No exception leaves the library: the caller's language may know nothing of them.
int32_t RunFetchCaught(const char* command, ProgressProc progress, ProgressRelay relay) {
  try {
    return RunFetch(command, progress, relay);
  } catch (...) {
    // Memory ran out inside a job (the one exception the library's own code raises).
    return TARVEL_OUT_OF_SPACE;
  }
}

}  // namespace

TARVEL_C_EXPORT int32_t TARVEL_API D3evo(const char* command, ProgressProc progress) {
  return RunFetchCaught(command, progress, nullptr);
}

TARVEL_C_EXPORT int32_t TARVEL_API W3getv(const BSTR* command, const ProgressProc* progress) {
  // The BSTR carries ANSI bytes; its byte length bounds them, whatever follows.
  BSTR bytes = command != nullptr ? *command : nullptr;
  UINT length = bytes != nullptr ? win::SysStringByteLen(bytes) : 0;
  if (length >= static_cast<UINT>(kCommandSize)) return kBadCommand;
  char text[kCommandSize];
  if (length > 0) std::memcpy(text, bytes, length);
  text[length] = '\0';
  ProgressProc proc = progress != nullptr ? *progress : nullptr;
  return RunFetchCaught(text, proc, BstrRelay);
}
