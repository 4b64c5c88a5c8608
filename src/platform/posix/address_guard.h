// Memory that the system maps for the library gets, in an AddressSanitizer build, the same guard
// at its end that heap blocks have: VirtualAlloc's blocks come from the sanitizer's allocator, and
// the rest of a file view's last page is poisoned. In any other build these are mmap as it is.
#pragma once

#include <sys/mman.h>

#include <cstddef>
#include <cstdlib>
#include <cstring>

#if defined(__SANITIZE_ADDRESS__)
#define TARVEL_ADDRESS_GUARD 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
#define TARVEL_ADDRESS_GUARD 1
#endif
#endif

#ifdef TARVEL_ADDRESS_GUARD
#include <sanitizer/asan_interface.h>
#endif

namespace win {
namespace guard {

constexpr size_t kPage = 4096;

#ifdef TARVEL_ADDRESS_GUARD
constexpr bool kHeapBlocks = true;
#else
constexpr bool kHeapBlocks = false;
#endif

// A zeroed, page-aligned block of size bytes, or null; the sanitizer's allocator knows its end.
inline void* MapBlock(size_t size) {
  if (kHeapBlocks) {
    void* block = nullptr;
    if (posix_memalign(&block, kPage, size) != 0) return nullptr;
    return std::memset(block, 0, size);
  }
  void* block = mmap(nullptr, size, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
  return block == MAP_FAILED ? nullptr : block;
}

inline void UnmapBlock(void* block, size_t size) {
  if (kHeapBlocks) {
    std::free(block);
  } else {
    munmap(block, size);
  }
}

// The bytes after a view of length bytes up to the end of its last page, which the system maps
// too, are made unreadable to the sanitizer while the view lives.
inline void PoisonViewTail(const void* view, size_t length) {
#ifdef TARVEL_ADDRESS_GUARD
  size_t tail = (kPage - length % kPage) % kPage;
  ASAN_POISON_MEMORY_REGION(static_cast<const char*>(view) + length, tail);
#else
  (void)view, (void)length;
#endif
}

inline void UnpoisonViewTail(const void* view, size_t length) {
#ifdef TARVEL_ADDRESS_GUARD
  size_t tail = (kPage - length % kPage) % kPage;
  ASAN_UNPOISON_MEMORY_REGION(static_cast<const char*>(view) + length, tail);
#else
  (void)view, (void)length;
#endif
}

}  // namespace guard
}  // namespace win
