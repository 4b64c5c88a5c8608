// Cuts text lines ending in LF or CR LF out of a receive queue.
#pragma once

#include "tarvel/ycstr.h"

#include <cstdint>

// The next complete line from *position on, NUL-terminated inside the buffer's storage, with
// *position moved past its terminator; null when no complete line is there. When the position
// reaches the content's end, both the position and the content length go back to 0.
char* NextLine(YCStr& buffer, int32_t* position);

enum class LineCut { kLine, kIncomplete, kTooLong };

// NextLine for lines of at most limit bytes (the terminator not counted): kLine with *line set
// as NextLine sets it; kIncomplete while the line may still end within the limit; kTooLong once
// it cannot, whether its end has come or not. Only kLine consumes anything. The scan never goes
// further than the limit, so a queue that keeps growing costs no more per call.
LineCut CutLine(YCStr& buffer, int32_t* position, int32_t limit, char** line);
