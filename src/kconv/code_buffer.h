// Buffers that the converters hand to their callers: malloc'd, released with FreeCodeBuffer.
#pragma once

#include "tarvel_platform.h"
#include <cstdint>
#include <cstdlib>
#include <memory>

// Sizes are computed wide so that a worst-case factor can never wrap; anything that would not
// fit a 32-bit length is refused.
inline BYTE* AllocCodeBuffer(uint64_t size) {
  if (size > INT32_MAX) return nullptr;
  return static_cast<BYTE*>(std::malloc(size ? static_cast<size_t>(size) : 1));
}

inline void FreeCodeBuffer(void* buffer) { std::free(buffer); }

struct CodeBufferFree {
  void operator()(void* buffer) const { FreeCodeBuffer(buffer); }
};
typedef std::unique_ptr<BYTE, CodeBufferFree> CodeBuffer;
