// The socket queues (YCStr) and the TLS layer's record buffers take their blocks from the nothrow
// form of operator new[]; in this program it goes through the fault seam, so that the torture
// run refuses those blocks in turn with every other allocation.
#include "platform/posix/fault_seam.h"

#include <cstddef>
#include <new>

void* operator new[](std::size_t size, const std::nothrow_t&) noexcept {
  if (win::faults::RefusesBlock()) return nullptr;
  try {
    return ::operator new[](size);
  } catch (...) {
    return nullptr;
  }
}
