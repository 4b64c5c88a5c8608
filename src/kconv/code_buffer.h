// Buffers that the converters hand to their callers, released with FreeCodeBuffer. Large ones
// come from VirtualAlloc, whose fresh pages the system may back with huge pages, so a result
// costs far fewer page faults; a header before the bytes says which allocator made them.
#pragma once

#include "tarvel_platform.h"
#include "platform/win.h"
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <memory>

constexpr uint64_t kLargeCodeBuffer = 4u << 20;
constexpr size_t kCodeBufferHeader = 16;  // keeps the bytes aligned as malloc aligns them

// The blocks of kKeptSmallBlock bytes and more that the pieces of a file conversion release, kept
// for its next pieces: such blocks lie at the top of the heap, which is given back
// to the system after each piece and faulted in afresh for the next (6,800 brk calls and three
// times the page faults for a 74 MB file). At most kKeptSmallBlocks are kept, so they never hold
// more than one piece's buffers did; none where the sanitizer guards every block's end.
constexpr size_t kKeptSmallBlock = 64u << 10;

// The smaller buffers come from the process heap, which the platform layer can refuse in tests.
inline void FreeHeapBlock(void* block) {
  if (block) win::HeapFree(win::GetProcessHeap(), 0, block);
}

// No destructor of its own: the outermost conversion has given every kept block back before its
// thread can end, and this thread_local with one brought down threads that ended under Wine.
class KeptSmallBlocks {
public:
  static constexpr int kKeptSmallBlocks = 4;
  // The smallest kept block of at least *size bytes (its own size in *size), or null.
  void* Take(size_t* size) {
    int best = -1;
    for (int k = 0; k < kKeptSmallBlocks; ++k) {
      if (block[k] && blockSize[k] >= *size && (best < 0 || blockSize[k] < blockSize[best])) best = k;
    }
    if (best < 0) return nullptr;
    void* taken = block[best];
    *size = blockSize[best];
    block[best] = nullptr;
    return taken;
  }
  // Keeps the block in a free place, or in the place of a smaller one; frees what is not kept.
  void Keep(void* released, size_t size) {
    int place = 0;
    for (int k = 0; k < kKeptSmallBlocks; ++k) {
      if (!block[k]) {
        place = k;
        break;
      }
      if (blockSize[k] < blockSize[place]) place = k;
    }
    if (block[place] && blockSize[place] >= size) {
      FreeHeapBlock(released);
      return;
    }
    FreeHeapBlock(block[place]);
    block[place] = released;
    blockSize[place] = size;
  }
  void Release() {
    for (int k = 0; k < kKeptSmallBlocks; ++k) {
      FreeHeapBlock(block[k]);
      block[k] = nullptr;
    }
  }
  static KeptSmallBlocks& OfThisThread() {
    static thread_local KeptSmallBlocks kept;
    return kept;
  }

private:
  void* block[kKeptSmallBlocks] = {};
  size_t blockSize[kKeptSmallBlocks] = {};
};

// While one lives, this thread's buffers all come from the process heap: a huge page at the end
// of a result would add up to 2 MB to the peak memory, which file conversion keeps to input and
// output.
// The blocks its pieces release are kept until the outermost one ends.
class SmallPageBuffers {
public:
  SmallPageBuffers() : previous(active) { active = true; }
  ~SmallPageBuffers() {
    active = previous;
    if (!active) KeptSmallBlocks::OfThisThread().Release();
  }
  SmallPageBuffers(const SmallPageBuffers&) = delete;
  SmallPageBuffers& operator=(const SmallPageBuffers&) = delete;
  static bool Active() { return active; }

private:
  static inline thread_local bool active = false;
  bool previous;
};

// The last large block this thread released, kept for its next large buffer: its pages are
// touched already, and the first touch of fresh pages costs more than many a conversion (under
// Wine, which backs blocks with small pages, 15 ms for 24 MB). Blocks beyond kLargestKeptBlock
// go back to the system, so that one huge text does not hold its memory for ever.
constexpr size_t kLargestKeptBlock = 256u << 20;

// The block is held in a fiber-local slot, whose callback releases it when the thread ends: in
// the Windows build a thread_local object with a destructor held another value than it was given
// by the time its thread ended, and released a heap address as a block.
class KeptBlock {
public:
  // A kept block of at least size bytes (its own size in *size), or null.
  static void* Take(size_t* size) {
    void* block = Kept();
    if (!block || SizeOf(block) < *size) return nullptr;
    *size = SizeOf(block);
    win::FlsSetValue(Slot(), nullptr);
    return block;
  }
  // Keeps the block (the larger of it and the one kept) unless the system is to guard its end.
  static void Keep(void* released, size_t size) {
    void* block = Kept();
    if (win::kGuardedBlocks || size > kLargestKeptBlock || (block && SizeOf(block) >= size) ||
        !win::FlsSetValue(Slot(), released)) {
      win::VirtualFree(released, 0, MEM_RELEASE);
      return;
    }
    if (block) win::VirtualFree(block, 0, MEM_RELEASE);
  }

private:
  static void WINAPI ReleaseAtThreadEnd(LPVOID block) {
    if (block) win::VirtualFree(block, 0, MEM_RELEASE);
  }
  static DWORD Slot() {
    static const DWORD slot = win::FlsAlloc(ReleaseAtThreadEnd);
    return slot;
  }
  static void* Kept() { return Slot() == FLS_OUT_OF_INDEXES ? nullptr : win::FlsGetValue(Slot()); }
  // A block's whole size, which its header holds from AllocCodeBuffer on.
  static size_t SizeOf(const void* block) {
    size_t size;
    std::memcpy(&size, static_cast<const BYTE*>(block) + 8, sizeof size);
    return size;
  }
};

// Sizes are computed wide so that a worst-case factor can never wrap. A worst case may pass
// 2 GB where the address space has room for it (the pages a result never reaches cost nothing);
// a result itself never does, as its length is 32-bit: FitsResultLength says so.
inline BYTE* AllocCodeBuffer(uint64_t size) {
  if (size > std::numeric_limits<size_t>::max() - kCodeBufferHeader) return nullptr;
  bool large = size >= kLargeCodeBuffer && !SmallPageBuffers::Active();
  size_t total = static_cast<size_t>(size) + kCodeBufferHeader;
  size_t blockSize = total;
  void* block = nullptr;
  if (large) {
    block = KeptBlock::Take(&blockSize);
    if (!block) block = win::VirtualAlloc(nullptr, total, MEM_COMMIT | MEM_RESERVE, PAGE_READWRITE);
  } else {
    if (SmallPageBuffers::Active() && total >= kKeptSmallBlock) block = KeptSmallBlocks::OfThisThread().Take(&blockSize);
    if (!block) block = win::HeapAlloc(win::GetProcessHeap(), 0, total);
  }
  if (!block) return nullptr;
  BYTE* header = static_cast<BYTE*>(block);
  header[0] = large ? 1 : 0;
  std::memcpy(header + 8, &blockSize, sizeof blockSize);  // a large block's whole size, for its reuse
  return header + kCodeBufferHeader;
}

inline bool FitsResultLength(uint64_t length) { return length <= INT32_MAX; }

inline void FreeCodeBuffer(void* buffer) {
  if (!buffer) return;
  BYTE* header = static_cast<BYTE*>(buffer) - kCodeBufferHeader;
  if (header[0]) {
    size_t blockSize;
    std::memcpy(&blockSize, header + 8, sizeof blockSize);
    KeptBlock::Keep(header, blockSize);
  } else {
    size_t blockSize;
    std::memcpy(&blockSize, header + 8, sizeof blockSize);
    if (SmallPageBuffers::Active() && blockSize >= kKeptSmallBlock && !win::kGuardedBlocks) {
      KeptSmallBlocks::OfThisThread().Keep(header, blockSize);
    } else {
      FreeHeapBlock(header);
    }
  }
}

struct CodeBufferFree {
  void operator()(void* buffer) const { FreeCodeBuffer(buffer); }
};
typedef std::unique_ptr<BYTE, CodeBufferFree> CodeBuffer;
