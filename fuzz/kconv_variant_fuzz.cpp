// Kconv over VARIANTs of every shape a caller can hand it: strings (null, odd byte lengths),
// byte arrays with any lower bound, empty or of two dimensions, arrays of other element types,
// arrays held by reference, plain values, and one or two levels of VT_BYREF | VT_VARIANT, some
// pointing at nothing; with any target and source code. The result must be a value the caller
// can free, of the type the target names, and nothing may leak.
#include <cstdint>
#include <cstdlib>
#include <cstring>

#include "platform/win.h"
#include "tarvel/kconv.h"

namespace {

void Require(bool condition) {
  if (!condition) std::abort();
}

// Codes -1 to 6 mostly, now and then the ends of the range.
int32_t CodeOf(uint8_t b) {
  if (b >= 0xFE) return b == 0xFE ? INT32_MIN : INT32_MAX;
  return b % 8 - 1;
}

SAFEARRAY* ByteArray(LONG lower, const uint8_t* text, size_t size) {
  SAFEARRAY* array = win::SafeArrayCreateVector(VT_UI1, lower, static_cast<ULONG>(size));
  if (!array || size == 0) return array;
  void* data = nullptr;
  Require(win::SafeArrayAccessData(array, &data) >= 0);
  std::memcpy(data, text, size);
  win::SafeArrayUnaccessData(array);
  return array;
}

// The value the shape byte names, built over text; arrays the VARIANT holds by reference are
// kept in *held for the caller to destroy.
VARIANT MakeValue(uint8_t shape, LONG lower, const uint8_t* text, size_t size, SAFEARRAY** held) {
  VARIANT value;
  win::VariantInit(&value);
  switch (shape % 10) {
    case 0:
      value.vt = VT_BSTR;
      value.bstrVal = win::SysAllocStringLen(nullptr, static_cast<UINT>(size / 2));
      if (value.bstrVal) std::memcpy(value.bstrVal, text, size / 2 * 2);
      break;
    case 1:
      value.vt = VT_BSTR;
      value.bstrVal = shape & 0x10 ? nullptr : win::SysAllocStringByteLen(reinterpret_cast<const char*>(text), static_cast<UINT>(size));
      break;
    case 2:
      value.vt = VT_ARRAY | VT_UI1;
      value.parray = ByteArray(lower, text, size);
      break;
    case 3: {
      // Two dimensions, sized by the text's length: Kconv takes one only.
      SAFEARRAYBOUND bounds[2] = {{static_cast<ULONG>(size % 5), lower}, {static_cast<ULONG>(size / 5), 0}};
      value.vt = VT_ARRAY | VT_UI1;
      value.parray = win::SafeArrayCreate(VT_UI1, 2, bounds);
      break;
    }
    case 4:
      value.vt = VT_ARRAY | VT_I4;
      value.parray = win::SafeArrayCreateVector(VT_I4, lower, static_cast<ULONG>(size / 4));
      break;
    case 5:
      value.vt = VT_ARRAY | VT_VARIANT;
      value.parray = win::SafeArrayCreateVector(VT_VARIANT, 0, static_cast<ULONG>(size % 9));
      break;
    case 6:
      value.vt = VT_ARRAY | VT_UI1;
      value.parray = nullptr;
      break;
    case 7:
      // An array held by reference is the caller's: Kconv must not take it as its own.
      *held = ByteArray(lower, text, size);
      value.vt = VT_ARRAY | VT_UI1 | VT_BYREF;
      value.pparray = held;
      break;
    case 8:
      value.vt = shape & 0x10 ? VT_NULL : VT_EMPTY;
      break;
    default:
      value.vt = VT_I4;
      value.lVal = static_cast<LONG>(size);
      break;
  }
  return value;
}

bool IsResultType(const VARIANT& result) {
  if (result.vt == VT_I4) return result.lVal >= 0 && result.lVal <= 5;
  if (result.vt == VT_BSTR) return true;
  if (result.vt != (VT_ARRAY | VT_UI1) || !result.parray) return false;
  LONG lower = -1;
  return win::SafeArrayGetDim(result.parray) == 1 && win::SafeArrayGetLBound(result.parray, 1, &lower) >= 0 && lower == 0;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 4 || size > 8192) return 0;
  uint8_t shape = data[0];
  int32_t to = CodeOf(data[1]), from = CodeOf(data[2]);
  LONG lower = static_cast<LONG>(static_cast<int8_t>(data[3])) * 0x1000000;
  SAFEARRAY* held = nullptr;
  VARIANT value = MakeValue(shape, lower, data + 4, size - 4, &held);

  // Bits 5 to 7: one or two levels of reference, the outer one maybe pointing at nothing.
  VARIANT inner, outer;
  win::VariantInit(&inner);
  win::VariantInit(&outer);
  VARIANT* argument = &value;
  if (shape & 0x80) {
    inner.vt = VT_BYREF | VT_VARIANT;
    inner.pvarVal = shape & 0x20 ? nullptr : &value;
    argument = &inner;
    if (shape & 0x40) {
      outer.vt = VT_BYREF | VT_VARIANT;
      outer.pvarVal = &inner;
      argument = &outer;
    }
  }
  VARIANT result = Kconv(argument, &to, &from);
  Require(IsResultType(result));
  // With target 0 a code is answered, with 3 and 4 a string; anything else answers bytes.
  if (result.vt == VT_I4) Require(to == 0);
  if (result.vt == (VT_ARRAY | VT_UI1)) Require(to == 1 || to == 2 || to == 5);
  // A code out of range names no conversion, and an array of other elements holds no text.
  bool known = to >= 0 && to <= 5 && from >= 0 && from <= 5;
  if (!known || shape % 10 == 4 || shape % 10 == 5) Require(result.vt == VT_BSTR);
  Require(win::VariantClear(&result) >= 0);
  Require(win::VariantClear(&value) >= 0);
  if (held) Require(win::SafeArrayDestroy(held) >= 0);
  VARIANT refused = Kconv(nullptr, &to, &from);
  Require(refused.vt == VT_BSTR && win::VariantClear(&refused) >= 0);
  return 0;
}
