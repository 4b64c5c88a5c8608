// Japanese character-code conversion: in memory (Kconv over a VARIANT, KconvBytes over bytes)
// and file to file (KconvFile); the last two are declared in tarvel/capi.h, for C callers too.
// Codes: 0 automatic, 1 Shift_JIS (the ANSI code page), 2 EUC-JP, 3 ISO-2022-JP,
// 4 UTF-16LE, 5 UTF-8. Kconv and KconvFile take every argument by reference, as Automation
// clients do.
#pragma once

#include "tarvel_platform.h"
#include "tarvel/capi.h"
#include <cstdint>

// source: a string (VT_BSTR, read by its length) or a one-dimensional array of bytes (VT_UI1 or
// VT_I1), possibly behind one VT_BYREF | VT_VARIANT; arrays of other elements are refused. Codes
// 0 to 5; any other gives the empty string. Result: VT_I4 with to = 0 (the detected code, 0 to
// 5), VT_BSTR for to = 3 or 4 (the whole text, NULs included), otherwise a VT_ARRAY | VT_UI1 byte
// array; the empty string on any failure (KconvBytes tells a failure from empty text). The
// caller owns the result.
TARVEL_C_EXPORT VARIANT TARVEL_API Kconv(VARIANT* source, int32_t* to, int32_t* from);
