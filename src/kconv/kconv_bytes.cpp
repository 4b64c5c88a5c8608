// KconvBytes: the conversion engine for callers that hold bytes, not VARIANTs. The engine's own
// buffer is handed over, so a result costs no copy; KconvFree gives it back to its allocator.
#include "tarvel/capi.h"

#include "kconv/char_code.h"
#include "kconv/convert_code.h"
#include "kconv/convert_file.h"
#include "kconv/detect_code.h"

namespace {

bool ArgumentsAreValid(const void* source, int32_t length, CharCode to, CharCode from, char** output) {
  return output != nullptr && length >= 0 && (source != nullptr || length == 0) && IsKnownCode(to) &&
         IsKnownCode(from);
}

}  // namespace

TARVEL_C_EXPORT int32_t TARVEL_API KconvBytes(const void* source, int32_t length, int32_t to,
                                              int32_t from, char** output) {
  if (output) *output = nullptr;
  if (!ArgumentsAreValid(source, length, to, from, output)) return kFileBadArgument;
  static const BYTE kNothing[1] = {0};
  const BYTE* bytes = length == 0 ? kNothing : static_cast<const BYTE*>(source);
  if (to == kCodeAuto) return DetectCode(bytes, length);
  int32_t converted = 0;
  BYTE* result = ConvertCode(bytes, length, from, to, &converted);
  if (!result) return kFileNoConversion;
  *output = reinterpret_cast<char*>(result);
  return converted;
}

TARVEL_C_EXPORT void TARVEL_API KconvFree(char* buffer) { FreeCodeBuffer(buffer); }
