// Japanese character-code conversion: in memory (Kconv) and file to file (KconvFile).
// Codes: 0 automatic, 1 Shift_JIS (the ANSI code page), 2 EUC-JP, 3 ISO-2022-JP,
// 4 UTF-16LE, 5 UTF-8. Every argument is passed by reference, as Automation clients do.
#pragma once

#include "tarvel_platform.h"
#include <cstdint>

// source: a string (VT_BSTR) or a one-dimensional byte array, possibly behind one
// VT_BYREF | VT_VARIANT. Result: VT_I4 with to = 0, VT_BSTR for to = 3 or 4, otherwise a
// VT_ARRAY | VT_UI1 byte array; the empty string on any failure. The caller owns the result.
TARVEL_C_EXPORT VARIANT TARVEL_API Kconv(VARIANT* source, int32_t* to, int32_t* from);

// Converts the file *inputName into *outputName. Result: the bytes written, with to = 0 the
// detected code (nothing written), or -1 to -8 on failure.
TARVEL_C_EXPORT int32_t TARVEL_API KconvFile(const char* const* inputName,
                                             const char* const* outputName, int32_t* to,
                                             int32_t* from);
