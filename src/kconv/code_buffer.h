// Buffers that the converters hand to their callers, released with FreeCodeBuffer. Large ones
// come from VirtualAlloc, whose fresh pages the system may back with huge pages, so a result
// costs far fewer page faults; a header before the bytes says which allocator made them.
#pragma once

#include "tarvel_platform.h"
#include "platform/win.h"
#include <cstdint>
#include <cstdlib>
#include <limits>
#include <memory>

constexpr uint64_t kLargeCodeBuffer = 4u << 20;
constexpr size_t kCodeBufferHeader = 16;  // keeps the bytes aligned as malloc aligns them

// While one lives, this thread's buffers all come from malloc: a huge page at the end of a
// result would add up to 2 MB to the peak memory, which file conversion keeps to input and output.
class SmallPageBuffers {
public:
  SmallPageBuffers() : previous(active) { active = true; }
  ~SmallPageBuffers() { active = previous; }
  SmallPageBuffers(const SmallPageBuffers&) = delete;
  SmallPageBuffers& operator=(const SmallPageBuffers&) = delete;
  static bool Active() { return active; }

private:
  static inline thread_local bool active = false;
  bool previous;
};

// Sizes are computed wide so that a worst-case factor can never wrap. A worst case may pass
// 2 GB where the address space has room for it (the pages a result never reaches cost nothing);
// a result itself never does, as its length is 32-bit: FitsResultLength says so.
inline BYTE* AllocCodeBuffer(uint64_t size) {
  if (size > std::numeric_limits<size_t>::max() - kCodeBufferHeader) return nullptr;
  bool large = size >= kLargeCodeBuffer && !SmallPageBuffers::Active();
  size_t total = static_cast<size_t>(size) + kCodeBufferHeader;
  void* block = large ? win::VirtualAlloc(nullptr, total, MEM_COMMIT | MEM_RESERVE, PAGE_READWRITE)
                      : std::malloc(total);
  if (!block) return nullptr;
  BYTE* header = static_cast<BYTE*>(block);
  header[0] = large ? 1 : 0;
  return header + kCodeBufferHeader;
}

inline bool FitsResultLength(uint64_t length) { return length <= INT32_MAX; }

inline void FreeCodeBuffer(void* buffer) {
  if (!buffer) return;
  BYTE* header = static_cast<BYTE*>(buffer) - kCodeBufferHeader;
  if (header[0]) {
    win::VirtualFree(header, 0, MEM_RELEASE);
  } else {
    std::free(header);
  }
}

struct CodeBufferFree {
  void operator()(void* buffer) const { FreeCodeBuffer(buffer); }
};
typedef std::unique_ptr<BYTE, CodeBufferFree> CodeBuffer;
