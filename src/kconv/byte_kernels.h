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

typedef int32_t (*EucKernel)(const BYTE* source, int32_t length, BYTE*& out);
// Starts and ends at a character boundary in mode, which it updates.
typedef int32_t (*JisKernel)(const BYTE* source, int32_t length, JisMode& mode, BYTE*& out);

struct ByteKernels {
  EucKernel eucToSjis;
  JisKernel jisToSjis;
};

// The widest kernels this processor runs, or null ones; chosen once.
const ByteKernels& UsableByteKernels();

// One set per instruction set; callers that are not tests go through UsableByteKernels.
int32_t EucToSjisKernel(const BYTE* source, int32_t length, BYTE*& out);          // SSSE3
int32_t JisToSjisKernel(const BYTE* source, int32_t length, JisMode& mode, BYTE*& out);
int32_t EucToSjisKernelAvx2(const BYTE* source, int32_t length, BYTE*& out);      // AVX2
int32_t JisToSjisKernelAvx2(const BYTE* source, int32_t length, JisMode& mode, BYTE*& out);
