// The conversion engine: one buffer from one character code into another, routed through the
// byte-code converters, the ANSI code page and UTF-16.
#pragma once

#include "kconv/char_code.h"
#include "kconv/code_buffer.h"

// Returns a new buffer (FreeCodeBuffer) or null; never changes the source. Results in codes 1
// to 3 and plain copies carry a NUL after *outLength bytes, results in code 5 none.
BYTE* ConvertCode(const BYTE* source, int32_t length, CharCode from, CharCode to,
                  int32_t* outLength);

// ANSI code page to UTF-16LE; a zero unit follows the *outLength bytes.
BYTE* AnsiToWide(const BYTE* ansi, int32_t length, int32_t* outLength);
// UTF-16LE to the ANSI code page, zero units as NULs; a NUL follows the *outLength bytes.
BYTE* WideToAnsi(const BYTE* wide, int32_t length, int32_t* outLength);

// A copy of the bytes with a NUL after them.
BYTE* CopyCodeBytes(const BYTE* source, int32_t length, int32_t* outLength);
