#include "platform/byte_scan.h"

#include <cstring>

#if defined(_WIN32) && defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace scan {

#if defined(_WIN32) && defined(__SSE2__)

namespace {

inline int EqualLanes(const unsigned char* at, __m128i wanted) {
  return _mm_movemask_epi8(_mm_cmpeq_epi8(_mm_loadu_si128(reinterpret_cast<const __m128i*>(at)), wanted));
}

inline bool AnyEqualIn64(const unsigned char* at, __m128i wanted) {
  auto equal = [&](int offset) {
    return _mm_cmpeq_epi8(_mm_loadu_si128(reinterpret_cast<const __m128i*>(at + offset)), wanted);
  };
  return _mm_movemask_epi8(_mm_or_si128(_mm_or_si128(equal(0), equal(16)), _mm_or_si128(equal(32), equal(48)))) != 0;
}

}  // namespace

// Every load lies inside the count bytes: a text's last bytes are compared one at a time.
const void* FindByte(const void* text, int value, size_t count) {
  const unsigned char* at = static_cast<const unsigned char*>(text);
  const unsigned char* end = at + count;
  const unsigned char wanted = static_cast<unsigned char>(value);
  const __m128i lanes = _mm_set1_epi8(static_cast<char>(wanted));
  while (end - at >= 64 && !AnyEqualIn64(at, lanes)) at += 64;
  for (; end - at >= 16; at += 16) {
    int equal = EqualLanes(at, lanes);
    if (equal != 0) return at + __builtin_ctz(static_cast<unsigned>(equal));
  }
  for (; at < end; ++at) {
    if (*at == wanted) return at;
  }
  return nullptr;
}

#else

// The C library's own is as fast as the memory (glibc's reads 32 bytes a compare).
const void* FindByte(const void* text, int value, size_t count) { return std::memchr(text, value, count); }

#endif

}  // namespace scan
