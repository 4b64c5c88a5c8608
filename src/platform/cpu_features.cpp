#include "platform/cpu_features.h"

#if defined(__i386__) || defined(__x86_64__)
#include <cpuid.h>
#endif

namespace cpu {

#if defined(__i386__) || defined(__x86_64__)

namespace {

struct Registers {
  unsigned eax = 0, ebx = 0, ecx = 0, edx = 0;
};

// False when the processor has no such leaf.
bool Leaf(unsigned leaf, Registers* r) {
  if (static_cast<unsigned>(__get_cpuid_max(0, nullptr)) < leaf) return false;
  __cpuid_count(leaf, 0, r->eax, r->ebx, r->ecx, r->edx);
  return true;
}

// XCR0 bits 1 and 2: the system saves the SSE and AVX registers on every switch.
bool SystemSavesAvxState() {
  Registers one;
  if (!Leaf(1, &one) || (one.ecx & bit_OSXSAVE) == 0) return false;
  unsigned low = 0, high = 0;
  __asm__ volatile("xgetbv" : "=a"(low), "=d"(high) : "c"(0));
  return (low & 0x6) == 0x6;
}

}  // namespace

bool HasSsse3() {
  Registers one;
  return Leaf(1, &one) && (one.ecx & bit_SSSE3) != 0;
}

bool HasAvx2() {
  Registers seven;
  return Leaf(7, &seven) && (seven.ebx & bit_AVX2) != 0 && SystemSavesAvxState();
}

#else

// Other processors use the generic kernels, which need neither.
bool HasSsse3() { return false; }
bool HasAvx2() { return false; }

#endif

}  // namespace cpu
