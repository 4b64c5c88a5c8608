#include "kconv/kconv_variant.h"

#include "platform/win.h"

const BYTE* GetByteArray(const VARIANT& variant, SAFEARRAY** locked, int32_t* count) {
  *locked = nullptr;
  *count = 0;
  const VARIANT* value = &variant;
  if (value->vt == (VT_BYREF | VT_VARIANT)) value = value->pvarVal;
  // An array held by reference is not one of the array's own.
  if (!value || !(value->vt & VT_ARRAY) || (value->vt & VT_BYREF) || !value->parray) return nullptr;
  // Only an array of bytes holds text; the bytes of wider elements are no characters.
  VARTYPE element = value->vt & VT_TYPEMASK;
  if (element != VT_UI1 && element != VT_I1) return nullptr;
  SAFEARRAY* array = value->parray;
  if (win::SafeArrayGetDim(array) != 1) return nullptr;
  LONG lower = 0, upper = 0;
  if (win::SafeArrayGetLBound(array, 1, &lower) < 0 ||
      win::SafeArrayGetUBound(array, 1, &upper) < 0) {
    return nullptr;
  }
  int64_t elements = static_cast<int64_t>(upper) - lower + 1;
  if (elements <= 0 || elements > INT32_MAX - 1) return nullptr;
  void* data = nullptr;
  if (win::SafeArrayAccessData(array, &data) < 0) return nullptr;
  *locked = array;
  *count = static_cast<int32_t>(elements);
  return static_cast<const BYTE*>(data);
}

ByteArrayAccess::~ByteArrayAccess() {
  if (array) win::SafeArrayUnaccessData(array);
}
