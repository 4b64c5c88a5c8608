// GetByteArray: the bytes of a one-dimensional safe array held in a VARIANT.
#pragma once

#include "tarvel_platform.h"
#include <cstdint>

// Yields the array's data and element count, or count 0 when the VARIANT (after one
// VT_BYREF | VT_VARIANT level) holds no one-dimensional array of bytes (VT_UI1, VT_I1) of its own.
const BYTE* GetByteArray(const VARIANT& variant, SAFEARRAY** locked, int32_t* count);

// Holds the array's data accessible while the bytes are copied.
class ByteArrayAccess {
public:
  explicit ByteArrayAccess(const VARIANT& variant) : data(GetByteArray(variant, &array, &count)) {}
  ~ByteArrayAccess();
  ByteArrayAccess(const ByteArrayAccess&) = delete;
  ByteArrayAccess& operator=(const ByteArrayAccess&) = delete;
  int32_t Count() const { return count; }
  const BYTE* Data() const { return data; }

private:
  SAFEARRAY* array = nullptr;
  int32_t count = 0;
  const BYTE* data;
};
