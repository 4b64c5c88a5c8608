// Japanese character-code conversion: in memory (Kconv) and file to file (KconvFile).
// Codes: 0 automatic, 1 Shift_JIS (the ANSI code page), 2 EUC-JP, 3 ISO-2022-JP,
// 4 UTF-16LE, 5 UTF-8. Every argument is passed by reference, as Automation clients do.
#pragma once

#include "tarvel_platform.h"
#include <cstdint>

// source: a string (VT_BSTR, read by its length) or a one-dimensional array of bytes (VT_UI1 or
// VT_I1), possibly behind one VT_BYREF | VT_VARIANT; arrays of other elements are refused. Codes
// 0 to 5; any other gives the empty string. Result: VT_I4 with to = 0 (the detected code, 0 to
// 5), VT_BSTR for to = 3 or 4 (the whole text, NULs included), otherwise a VT_ARRAY | VT_UI1 byte
// array; the empty string on any failure. The caller owns the result.
TARVEL_C_EXPORT VARIANT TARVEL_API Kconv(VARIANT* source, int32_t* to, int32_t* from);

// Converts the file *inputName into *outputName. Result: the bytes written, with to = 0 the
// detected code (nothing written), or -1 to -8 on failure (-3: a file under 2 bytes to detect).
TARVEL_C_EXPORT int32_t TARVEL_API KconvFile(const char* const* inputName,
                                             const char* const* outputName, int32_t* to,
                                             int32_t* from);
