// Cuts text lines ending in LF or CR LF out of a receive queue.
#pragma once

#include "tarvel/ycstr.h"

#include <cstdint>

// The next complete line from *position on, NUL-terminated inside the buffer's storage, with
// *position moved past its terminator; null when no complete line is there. When the position
// reaches the content's end, both the position and the content length go back to 0.
char* NextLine(YCStr& buffer, int32_t* position);
