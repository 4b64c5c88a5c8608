// Processors without the kernels' vector instructions: no kernel is usable, and the converters'
// own loops do all the work.
#include "kconv/byte_kernels.h"

namespace {

int32_t TakesNothing(const BYTE*, int32_t, BYTE*&) { return 0; }
int32_t TakesNothingInMode(const BYTE*, int32_t, JisMode&, BYTE*&) { return 0; }
int32_t LaysOutNothing(const BYTE*, int32_t, JisMode&, JisLayout*) { return 0; }

const ByteKernels kTakeNothing = {TakesNothing,       TakesNothingInMode, LaysOutNothing,
                                  TakesNothing,       TakesNothing,       TakesNothing,
                                  TakesNothingInMode, TakesNothingInMode, TakesNothingInMode};

}  // namespace

const ByteKernels& Ssse3ByteKernels() { return kTakeNothing; }
const ByteKernels& Avx2ByteKernels() { return kTakeNothing; }
