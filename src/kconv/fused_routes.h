// Single passes for the routes through the ANSI code page: one piece of text straight into the
// target code, byte for byte what the route's steps would make of the same piece. A pass gives
// up on anything its tables do not make certain, and the piece then takes the steps.
#pragma once

#include "kconv/char_code.h"
#include "kconv/code_buffer.h"

// Converts the piece into out, which has room bytes; returns the bytes written, or -1 when it
// gives up (what it wrote is then of no use).
typedef int32_t (*FusedPass)(const BYTE* piece, int32_t length, BYTE* out, uint64_t room);

// The pass for the route; null when there is none, when the system's code page cannot be
// learnt, or when its tables are not learnt yet and mayLearn is false.
FusedPass FindFusedPass(CharCode from, CharCode to, bool mayLearn);
