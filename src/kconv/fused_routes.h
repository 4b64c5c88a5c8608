// Single passes for the routes through the ANSI code page: one piece of text straight into the
// target code, byte for byte what the route's steps would make of the same piece. A pass gives
// up on anything its tables do not make certain, and the piece then takes the steps.
#pragma once

#include "kconv/char_code.h"
#include "kconv/code_buffer.h"

// What a pass read and wrote; read is -1 when it gave up (what it wrote is then of no use).
struct FusedPiece {
  int32_t read;
  int32_t written;
};

// Converts a piece from the start of text into out, which has room bytes. The ISO-2022-JP
// passes find their own piece end as JisPieceEnd would (for target, the least piece length);
// the others convert the whole text given, which is one piece.
typedef FusedPiece (*FusedPass)(const BYTE* text, int32_t length, int32_t target, BYTE* out, uint64_t room);

// The pass for the route; null when there is none, when the system's code page cannot be
// learnt, or when its tables are not learnt yet and mayLearn is false.
FusedPass FindFusedPass(CharCode from, CharCode to, bool mayLearn);
