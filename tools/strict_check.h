// Whether a text is well formed in its character code, for tarvel conv --strict.
#pragma once

#include <cstddef>
#include <cstdint>

#include "kconv/char_code.h"

// The offset of the first byte of the first sequence the code cannot hold, or -1 when every
// sequence is well formed. Shift_JIS is the ANSI code page 932; UTF-8 as RFC 3629 has it.
int64_t FirstBadSequence(const unsigned char* text, size_t length, CharCode code);
