// DetectCode: guesses the character code of a buffer in one pass, without allocating.
#pragma once

#include "kconv/char_code.h"
#include "tarvel_platform.h"

// 0 undecided (7-bit text or nothing), 1 Shift_JIS, 2 EUC-JP, 3 ISO-2022-JP, 4 UTF-16, 5 UTF-8.
CharCode DetectCode(const BYTE* buffer, int32_t size);

// The UTF-8 test and the byte scan, without the system's Unicode test.
CharCode DetectByteCode(const BYTE* buffer, int32_t size);
