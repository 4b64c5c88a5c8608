// YCStr: a growable byte buffer that always keeps a NUL after its content.
#pragma once

#include "tarvel_platform.h"
#include <cstdint>

class TARVEL_CLASS YCStr {
public:
  YCStr();
  ~YCStr();
  YCStr(const YCStr&) = delete;
  YCStr& operator=(const YCStr&) = delete;

  void Add(const void* data, int32_t count);
  void AddByte(int c);
  void Clear();
  void Compact(int32_t position);
  void Expand(int32_t count);
  void Detach();
  char* GetBuffer() const;
  int32_t GetLength() const;
  int32_t GetSize() const;
  int32_t GetSpace() const;

private:
  void Reallocate(int64_t newAllocated);

  char* buffer;
  int32_t allocated;
  int32_t length;
};
