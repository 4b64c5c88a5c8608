// The kernels for SSSE3, 16 source bytes a step. The build compiles this file alone for SSSE3,
// and the converters call it only where the processor has it.
#include "kconv/x86/kernel_steps.h"
#include "kconv/x86/store_kept.h"
#include "kconv/x86/utf16_steps.h"

#include <tmmintrin.h>

namespace {

struct Ssse3 {
  typedef __m128i Vec;
  static constexpr int32_t Lanes = 16;

  static Vec Zero() { return _mm_setzero_si128(); }
  static Vec Bytes(int value) { return _mm_set1_epi8(static_cast<char>(value)); }
  static Vec Load(const BYTE* p) { return _mm_loadu_si128(reinterpret_cast<const Vec*>(p)); }
  static void Store(BYTE* p, Vec v) { _mm_storeu_si128(reinterpret_cast<Vec*>(p), v); }
  static uint32_t MaskOf(Vec v) { return static_cast<uint32_t>(_mm_movemask_epi8(v)); }

  static Vec And(Vec a, Vec b) { return _mm_and_si128(a, b); }
  static Vec AndNot(Vec a, Vec b) { return _mm_andnot_si128(a, b); }
  static Vec Or(Vec a, Vec b) { return _mm_or_si128(a, b); }
  static Vec Xor(Vec a, Vec b) { return _mm_xor_si128(a, b); }
  static Vec Add(Vec a, Vec b) { return _mm_add_epi8(a, b); }
  static Vec Sub(Vec a, Vec b) { return _mm_sub_epi8(a, b); }
  static Vec Equal(Vec a, Vec b) { return _mm_cmpeq_epi8(a, b); }
  static Vec Greater(Vec a, Vec b) { return _mm_cmpgt_epi8(a, b); }  // signed
  static Vec MinUnsigned(Vec a, Vec b) { return _mm_min_epu8(a, b); }
  static Vec AverageWithZero(Vec a) { return _mm_avg_epu8(a, _mm_setzero_si128()); }
  // Lanes of yes where mask is set, of no elsewhere (mask lanes are 0 or 0xFF).
  static Vec Select(Vec mask, Vec yes, Vec no) { return Or(And(mask, yes), AndNot(mask, no)); }

  // Each lane gets the lane before it; lane 0 gets the previous vector's last lane.
  static Vec LaneBefore(Vec v, Vec previous) { return _mm_alignr_epi8(v, previous, 15); }

  // Lane k is 0xFF where bit k of mask is set.
  static Vec LanesOf(uint64_t mask) {
    Vec spread = _mm_shuffle_epi8(_mm_cvtsi32_si128(static_cast<int>(mask)), Load(kLaneMaskBytes.byteOfLane));
    Vec bits = Load(kLaneMaskBytes.bitOfLane);
    return Equal(And(spread, bits), bits);
  }

  // Each lane combined with all lanes before it, in four doubling steps.
  static Vec PrefixXor(Vec x) {
    x = Xor(x, _mm_slli_si128(x, 1));
    x = Xor(x, _mm_slli_si128(x, 2));
    x = Xor(x, _mm_slli_si128(x, 4));
    return Xor(x, _mm_slli_si128(x, 8));
  }

  static BYTE* StoreKept(Vec bytes, uint32_t keep, BYTE* out) { return StoreKept16(bytes, keep, out); }
  static BYTE* StoreExpanded(Vec bytes, uint32_t keep, uint32_t prefixed, BYTE* out) {
    return StoreExpanded16(bytes, keep, prefixed, out);
  }
};

}  // namespace

const ByteKernels& Ssse3ByteKernels() {
  static const ByteKernels kernels = KernelSetOf<Ssse3>();
  return kernels;
}
