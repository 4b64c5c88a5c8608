// The kernels for AVX2, 32 source bytes a step. The build compiles this file alone for AVX2, and
// the converters call it only where the processor and the system have it.
#include "kconv/x86/kernel_steps.h"
#include "kconv/x86/store_kept.h"
#include "kconv/x86/utf16_steps.h"

#include <immintrin.h>

namespace {

struct Avx2 {
  typedef __m256i Vec;
  static constexpr int32_t Lanes = 32;

  static Vec Zero() { return _mm256_setzero_si256(); }
  static Vec Bytes(int value) { return Load(kRepeatedBytes.value[value & 0xFF]); }
  static Vec Load(const BYTE* p) { return _mm256_loadu_si256(reinterpret_cast<const Vec*>(p)); }
  static void Store(BYTE* p, Vec v) { _mm256_storeu_si256(reinterpret_cast<Vec*>(p), v); }
  static uint32_t MaskOf(Vec v) { return static_cast<uint32_t>(_mm256_movemask_epi8(v)); }

  static Vec And(Vec a, Vec b) { return _mm256_and_si256(a, b); }
  static Vec AndNot(Vec a, Vec b) { return _mm256_andnot_si256(a, b); }
  static Vec Or(Vec a, Vec b) { return _mm256_or_si256(a, b); }
  static Vec Xor(Vec a, Vec b) { return _mm256_xor_si256(a, b); }
  static Vec Add(Vec a, Vec b) { return _mm256_add_epi8(a, b); }
  static Vec Sub(Vec a, Vec b) { return _mm256_sub_epi8(a, b); }
  static Vec Equal(Vec a, Vec b) { return _mm256_cmpeq_epi8(a, b); }
  static Vec Greater(Vec a, Vec b) { return _mm256_cmpgt_epi8(a, b); }  // signed
  static Vec MinUnsigned(Vec a, Vec b) { return _mm256_min_epu8(a, b); }
  static Vec AverageWithZero(Vec a) { return _mm256_avg_epu8(a, _mm256_setzero_si256()); }
  // Lanes of yes where mask is set, of no elsewhere (mask lanes are 0 or 0xFF).
  static Vec Select(Vec mask, Vec yes, Vec no) { return _mm256_blendv_epi8(no, yes, mask); }

  // Shifts work inside each 16-byte half; the upper half's lanes before it come from the lower one.
  static Vec LaneBefore(Vec v, Vec previous) {
    return _mm256_alignr_epi8(v, _mm256_permute2x128_si256(previous, v, 0x21), 15);
  }
  // The lower half's last lane in every lane of the upper half, zero in the lower half.
  static Vec LowerHalfsLastLane(Vec x) {
    return _mm256_shuffle_epi8(_mm256_permute2x128_si256(x, x, 0x08), Bytes(15));
  }

  // Lane k is 0xFF where bit k of mask is set.
  static Vec LanesOf(uint64_t mask) {
    Vec spread = _mm256_shuffle_epi8(_mm256_set1_epi32(static_cast<int>(mask)), Load(kLaneMaskBytes.byteOfLane));
    Vec bits = Load(kLaneMaskBytes.bitOfLane);
    return Equal(And(spread, bits), bits);
  }

  // Each lane combined with all lanes before it: doubling steps inside each half, then the
  // upper half combined with the lower half's result.
  static Vec PrefixXor(Vec x) {
    x = Xor(x, _mm256_slli_si256(x, 1));
    x = Xor(x, _mm256_slli_si256(x, 2));
    x = Xor(x, _mm256_slli_si256(x, 4));
    x = Xor(x, _mm256_slli_si256(x, 8));
    return Xor(x, LowerHalfsLastLane(x));
  }

  static BYTE* StoreKept(Vec bytes, uint32_t keep, BYTE* out) {
    out = StoreKept16(_mm256_castsi256_si128(bytes), keep, out);
    return StoreKept16(_mm256_extracti128_si256(bytes, 1), keep >> 16, out);
  }
  static BYTE* StoreExpanded(Vec bytes, uint32_t keep, uint32_t prefixed, BYTE* out) {
    out = StoreExpanded16(_mm256_castsi256_si128(bytes), keep, prefixed, out);
    return StoreExpanded16(_mm256_extracti128_si256(bytes, 1), keep >> 16, prefixed >> 16, out);
  }
};

}  // namespace

const ByteKernels& Avx2ByteKernels() {
  static const ByteKernels kernels = KernelSetOf<Avx2>();
  return kernels;
}
