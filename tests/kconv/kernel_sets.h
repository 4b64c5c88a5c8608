// The vector kernel sets, each with the processor feature it needs: the tests and the fuzz
// targets hold every set this processor runs to the same rules.
#pragma once

#include "kconv/byte_kernels.h"
#include "platform/win.h"

struct KernelSet {
  const char* name;
  DWORD feature;
  EucKernel eucToSjis;
  JisKernel jisToSjis;
  LayoutKernel jisLayout;
  Utf16Kernel utf16ToUtf8;
  Utf8Kernel utf8ToUtf16;
  GrowingKernel sjisToEuc;
  ToJisKernel sjisToJis;
  ToJisKernel eucToJis;
  JisKernel jisToEuc;
};

const KernelSet kKernelSets[] = {
    {"ssse3", PF_SSSE3_INSTRUCTIONS_AVAILABLE, EucToSjisKernel, JisToSjisKernel, JisLayoutKernel, Utf16ToUtf8Kernel,
     Utf8ToUtf16Kernel, SjisToEucKernel, SjisToJisKernel, EucToJisKernel, JisToEucKernel},
    {"avx2", PF_AVX2_INSTRUCTIONS_AVAILABLE, EucToSjisKernelAvx2, JisToSjisKernelAvx2, JisLayoutKernelAvx2,
     Utf16ToUtf8KernelAvx2, Utf8ToUtf16KernelAvx2, SjisToEucKernelAvx2, SjisToJisKernelAvx2, EucToJisKernelAvx2,
     JisToEucKernelAvx2},
};
