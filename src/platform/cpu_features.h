// The instruction sets the conversion kernels need, as the processor itself reports them (CPUID)
// and, for AVX2, only where the system saves the vector registers (XGETBV). Asked of the processor
// rather than of IsProcessorFeaturePresent, which Windows before 10 answers "absent" for both.
#pragma once

namespace cpu {

bool HasSsse3();
bool HasAvx2();

}  // namespace cpu
