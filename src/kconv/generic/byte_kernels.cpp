// Processors without the kernels' vector instructions: no kernel is usable, and the converters'
// own loops do all the work.
#include "kconv/byte_kernels.h"

int32_t EucToSjisKernel(const BYTE*, int32_t, BYTE*&) { return 0; }
int32_t JisToSjisKernel(const BYTE*, int32_t, JisMode&, BYTE*&) { return 0; }
int32_t JisLayoutKernel(const BYTE*, int32_t, JisMode&, JisLayout*) { return 0; }
int32_t EucToSjisKernelAvx2(const BYTE*, int32_t, BYTE*&) { return 0; }
int32_t JisToSjisKernelAvx2(const BYTE*, int32_t, JisMode&, BYTE*&) { return 0; }
int32_t JisLayoutKernelAvx2(const BYTE*, int32_t, JisMode&, JisLayout*) { return 0; }
int32_t Utf16ToUtf8Kernel(const BYTE*, int32_t, BYTE*&) { return 0; }
int32_t Utf16ToUtf8KernelAvx2(const BYTE*, int32_t, BYTE*&) { return 0; }
int32_t Utf8ToUtf16Kernel(const BYTE*, int32_t, BYTE*&) { return 0; }
int32_t Utf8ToUtf16KernelAvx2(const BYTE*, int32_t, BYTE*&) { return 0; }
int32_t SjisToEucKernel(const BYTE*, int32_t, BYTE*&) { return 0; }
int32_t SjisToJisKernel(const BYTE*, int32_t, JisMode&, BYTE*&) { return 0; }
int32_t EucToJisKernel(const BYTE*, int32_t, JisMode&, BYTE*&) { return 0; }
int32_t JisToEucKernel(const BYTE*, int32_t, JisMode&, BYTE*&) { return 0; }
int32_t SjisToEucKernelAvx2(const BYTE*, int32_t, BYTE*&) { return 0; }
int32_t SjisToJisKernelAvx2(const BYTE*, int32_t, JisMode&, BYTE*&) { return 0; }
int32_t EucToJisKernelAvx2(const BYTE*, int32_t, JisMode&, BYTE*&) { return 0; }
int32_t JisToEucKernelAvx2(const BYTE*, int32_t, JisMode&, BYTE*&) { return 0; }
