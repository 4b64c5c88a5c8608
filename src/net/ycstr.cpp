#include "tarvel/ycstr.h"

#include <cstring>
#include <limits>
#include <new>

namespace {

// Appends grow by this much beyond what they need, so small appends rarely reallocate.
constexpr int32_t kGrowthSlack = 2048;

char outOfSpaceText[] = "YCStr out of space";

}  // namespace

YCStr::YCStr() : buffer(nullptr), allocated(0), length(0) {}

YCStr::~YCStr() { ::operator delete[](buffer); }

// Moves the content into a new block of newAllocated bytes; on exhaustion the object is
// left empty and the library's one exception is thrown.
void YCStr::Reallocate(int64_t newAllocated) {
  char* block = nullptr;
  if (newAllocated <= std::numeric_limits<int32_t>::max()) {
    block = static_cast<char*>(::operator new[](static_cast<size_t>(newAllocated), std::nothrow));
  }
  if (block == nullptr) {
    ::operator delete[](buffer);
    buffer = nullptr;
    allocated = 0;
    length = 0;
    throw outOfSpaceText;
  }
  if (buffer != nullptr) {
    std::memcpy(block, buffer, static_cast<size_t>(length));
  }
  ::operator delete[](buffer);
  buffer = block;
  allocated = static_cast<int32_t>(newAllocated);
}

void YCStr::Add(const void* data, int32_t count) {
  if (count <= 0) {
    return;
  }
  if (static_cast<int64_t>(length) + count >= allocated) {
    Reallocate(static_cast<int64_t>(allocated) + count + kGrowthSlack);
  }
  std::memcpy(buffer + length, data, static_cast<size_t>(count));
  length += count;
  buffer[length] = '\0';
}

void YCStr::AddByte(int c) {
  if (static_cast<int64_t>(length) + 1 >= allocated) {
    Reallocate(static_cast<int64_t>(allocated) + kGrowthSlack);
  }
  buffer[length] = static_cast<char>(c & 0xFF);
  ++length;
  buffer[length] = '\0';
}

void YCStr::Clear() { length = 0; }

void YCStr::Compact(int32_t position) {
  if (position < 0 || position >= length || buffer == nullptr) {
    return;
  }
  std::memmove(buffer, buffer + position, static_cast<size_t>(length - position));
  length -= position;
  buffer[length] = '\0';
}

void YCStr::Expand(int32_t count) {
  if (count <= 0) {
    return;
  }
  Reallocate(static_cast<int64_t>(allocated) + count);
  std::memset(buffer + length, 0, static_cast<size_t>(count));
}

void YCStr::Detach() {
  buffer = nullptr;
  allocated = 0;
  length = 0;
}

char* YCStr::GetBuffer() const { return buffer; }

int32_t YCStr::GetLength() const { return length; }

int32_t YCStr::GetSize() const { return allocated - 1; }

int32_t YCStr::GetSpace() const { return allocated - length - 1; }
