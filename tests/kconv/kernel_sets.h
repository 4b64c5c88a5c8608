// The vector kernel sets, each with the processor feature it needs: the tests and the fuzz
// targets hold every set this processor runs to the same rules.
#pragma once

#include "kconv/byte_kernels.h"
#include "platform/win.h"

struct KernelSet : ByteKernels {
  const char* name;
  DWORD feature;
};

const KernelSet kKernelSets[] = {
    {Ssse3ByteKernels(), "ssse3", PF_SSSE3_INSTRUCTIONS_AVAILABLE},
    {Avx2ByteKernels(), "avx2", PF_AVX2_INSTRUCTIONS_AVAILABLE},
};
