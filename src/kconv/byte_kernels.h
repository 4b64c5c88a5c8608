// Vector kernels for the common case of the byte-code converters. Each converts whole characters
// from the start of its source for as long as the text is plain (every pair complete, every mode
// sequence known) and returns how many source bytes it took, 0 when it can take none; the
// converter's own loop does everything else. A kernel reads only inside its source and writes
// only inside the first length bytes after out, since no character grows; the bytes after what
// it reports written may have been overwritten.
#pragma once

#include "tarvel_platform.h"

#include <cstdint>

enum JisMode { kSingleByteMode, kTwoByteMode, kKanaMode };

// Whether this processor runs the kernels; asked once.
bool ByteKernelsUsable();

int32_t EucToSjisKernel(const BYTE* source, int32_t length, BYTE*& out);
// Starts and ends at a character boundary in mode, which it updates.
int32_t JisToSjisKernel(const BYTE* source, int32_t length, JisMode& mode, BYTE*& out);
