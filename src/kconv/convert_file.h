// ConvertFileCode: one file's character code into a new file, or only the file's code.
#pragma once

#include "kconv/char_code.h"
#include <cstdint>

// Results: bytes written (to != 0), the detected code 0 to 4 (to == 0), or
// -1 bad code or missing name, -2 input not openable, -3 input under 2 bytes to detect (to == 0),
// -4 no mapping,
// -5 no view, -6 output not creatable, -7 no conversion result, -8 writing failed.
int32_t ConvertFileCode(const char* inputName, const char* outputName, CharCode from,
                        CharCode to);

// The same through views of about window bytes of the input at a time (ConvertFileCode's are
// 4 MB); the result never depends on it.
int32_t ConvertFileCodeInWindows(const char* inputName, const char* outputName, CharCode from, CharCode to,
                                 uint64_t window);

enum ConvertFileResult : int32_t {
  kFileBadArgument = -1,
  kFileInputNotOpened = -2,
  kFileInputTooShort = -3,
  kFileNoMapping = -4,
  kFileNoView = -5,
  kFileOutputNotCreated = -6,
  kFileNoConversion = -7,
  kFileWriteFailed = -8,
};
