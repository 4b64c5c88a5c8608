// POSIX: BSTRs, variants and safe arrays, laid out and owned as OLE Automation does it.
#include "platform/posix/oleauto.h"
#include "platform/posix/syscalls.h"

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <limits>

namespace {

// The byte length that precedes every BSTR.
typedef uint32_t BstrPrefix;

// Room before a descriptor for its element type, keeping the descriptor aligned as malloc's blocks are.
constexpr size_t kDescriptorPrefix = alignof(std::max_align_t);
// The most locks one array takes: with 65535 held, SafeArrayLock answers E_UNEXPECTED and leaves
// the count alone.
constexpr ULONG kMaxLocks = 0xFFFF;

// Valid only for a non-null BSTR made by AllocateBstr. The result is also the start of the malloc
// block, so SysFreeString must free this address and not the text's own.
BstrPrefix* PrefixOf(BSTR text) { return reinterpret_cast<BstrPrefix*>(text) - 1; }

// Builds length prefix, content and terminator in one block and returns the address of the
// content. The prefix counts bytes and leaves out the terminator.
BSTR AllocateBstr(const void* content, uint32_t byteLength) {
  // Refuses lengths whose block size would pass 32 bits, so the sum below cannot wrap even where
  // size_t is that narrow.
  if (byteLength > std::numeric_limits<uint32_t>::max() - sizeof(BstrPrefix) - sizeof(OLECHAR) - 1) return nullptr;
  // One spare byte keeps a zero unit after an odd byte length too.
  size_t blockSize = sizeof(BstrPrefix) + size_t{byteLength} + sizeof(OLECHAR) + 1;
  auto* block = static_cast<unsigned char*>(win::sys::allocate(blockSize));
  if (block == nullptr) return nullptr;
  std::memcpy(block, &byteLength, sizeof(BstrPrefix));
  unsigned char* characters = block + sizeof(BstrPrefix);
  if (content != nullptr) {
    std::memcpy(characters, content, byteLength);
  } else {
    std::memset(characters, 0, byteLength);  // never hand out another allocation's old bytes
  }
  std::memset(characters + byteLength, 0, sizeof(OLECHAR) + 1);
  return reinterpret_cast<BSTR>(characters);
}

// The size of one element of a safe array of this type, 0 for types it cannot hold.
ULONG ElementSize(VARTYPE type) {
  switch (type) {
    case VT_I1:
    case VT_UI1:
      return 1;
    case VT_I2:
    case VT_UI2:
    case VT_BOOL:
      return 2;
    case VT_I4:
    case VT_UI4:
    case VT_R4:
    case VT_ERROR:
    case VT_INT:
    case VT_UINT:
      return 4;
    case VT_R8:
    case VT_CY:
    case VT_DATE:
    case VT_I8:
    case VT_UI8:
      return 8;
    case VT_DECIMAL:
      return sizeof(DECIMAL);
    case VT_BSTR:
      return sizeof(BSTR);
    case VT_VARIANT:
      return sizeof(VARIANT);
    default:
      return 0;
  }
}

// These bits steer ReleaseElements and SafeArrayGetVartype later. No storage flag is set here, so
// OwnsStorage holds for arrays from SafeArrayCreate.
USHORT FeaturesOf(VARTYPE type) {
  USHORT features = FADF_HAVEVARTYPE;
  if (type == VT_BSTR) features |= FADF_BSTR;
  if (type == VT_VARIANT) features |= FADF_VARIANT;
  return features;
}

// SAFEARRAY already contains the first bound, so three dimensions add two more. dims must be at
// least 1, as the unsigned subtraction would wrap at 0.
size_t DescriptorSize(UINT dims) { return sizeof(SAFEARRAY) + (dims - 1) * sizeof(SAFEARRAYBOUND); }

// The type sits in the ULONG-sized slot just before the descriptor, inside kDescriptorPrefix. It
// may be read only when FADF_HAVEVARTYPE is set.
VARTYPE* StoredTypeOf(SAFEARRAY* array) {
  return reinterpret_cast<VARTYPE*>(reinterpret_cast<unsigned char*>(array) - sizeof(ULONG));
}

// The number of elements, or false when it or the byte size overflows or an upper bound leaves LONG.
bool CountElements(UINT dims, const SAFEARRAYBOUND* bounds, ULONG elementSize, size_t* count) {
  size_t total = 1;
  for (UINT i = 0; i < dims; ++i) {
    // Worked out in 64 bits because a signed bound meets an unsigned count: lower bound 1 with 3
    // elements gives 3, while 2147483647 with 2 elements gives 2147483648 and is refused.
    int64_t upper = int64_t{bounds[i].lLbound} + int64_t{bounds[i].cElements} - 1;
    if (upper > std::numeric_limits<LONG>::max()) return false;
    // The test for 0 avoids dividing by zero. One empty dimension makes the total 0, and it stays
    // 0 through the remaining ones.
    if (bounds[i].cElements != 0 && total > std::numeric_limits<size_t>::max() / bounds[i].cElements) return false;
    total *= bounds[i].cElements;
  }
  // elementSize must not be 0 here, which SafeArrayCreate checks before it calls.
  if (total > std::numeric_limits<size_t>::max() / elementSize) return false;
  *count = total;
  return true;
}

size_t ElementCount(const SAFEARRAY* array) {
  size_t total = 1;
  for (USHORT i = 0; i < array->cDims; ++i) total *= array->rgsabound[i].cElements;
  return total;
}

// Frees what the elements own, not the data block itself. Slots never filled are harmless: the
// block starts zeroed, so they read as null strings or VT_EMPTY variants. A variant that holds an
// array leads back here through VariantClear and SafeArrayDestroy.
void ReleaseElements(SAFEARRAY* array) {
  if (array->pvData == nullptr) return;
  size_t count = ElementCount(array);
  if (array->fFeatures & FADF_BSTR) {
    auto* strings = static_cast<BSTR*>(array->pvData);
    for (size_t i = 0; i < count; ++i) SysFreeString(strings[i]);
  } else if (array->fFeatures & FADF_VARIANT) {
    auto* variants = static_cast<VARIANT*>(array->pvData);
    for (size_t i = 0; i < count; ++i) VariantClear(&variants[i]);
  }
}

// Arrays on the stack, in static memory or embedded in a structure have their elements released,
// but their memory is not passed to free.
bool OwnsStorage(const SAFEARRAY* array) { return (array->fFeatures & (FADF_AUTO | FADF_STATIC | FADF_EMBEDDED)) == 0; }

// A type missing from this list makes VariantClear fail with DISP_E_BADVARTYPE instead of dropping
// a value it cannot release.
bool HoldsNothingToFree(VARTYPE type) {
  switch (type) {
    case VT_EMPTY:
    case VT_NULL:
    case VT_I2:
    case VT_I4:
    case VT_R4:
    case VT_R8:
    case VT_CY:
    case VT_DATE:
    case VT_ERROR:
    case VT_BOOL:
    case VT_DECIMAL:
    case VT_I1:
    case VT_UI1:
    case VT_UI2:
    case VT_UI4:
    case VT_I8:
    case VT_UI8:
    case VT_INT:
    case VT_UINT:
      return true;
    default:
      return false;
  }
}

}  // namespace

BSTR TARVEL_API SysAllocString(const OLECHAR* text) {
  if (text == nullptr) return nullptr;
  size_t length = 0;
  while (text[length] != 0) ++length;
  // Keeps the multiplication and the cast to 32 bits below from cutting the length short.
  if (length > std::numeric_limits<uint32_t>::max() / sizeof(OLECHAR)) return nullptr;
  return AllocateBstr(text, static_cast<uint32_t>(length * sizeof(OLECHAR)));
}

// Takes exactly length units, zeros among them included. Null text still yields a string, filled
// with zeros, whereas SysAllocString returns null for it.
BSTR TARVEL_API SysAllocStringLen(const OLECHAR* text, UINT length) {
  if (length > std::numeric_limits<uint32_t>::max() / sizeof(OLECHAR)) return nullptr;
  return AllocateBstr(text, static_cast<uint32_t>(length * sizeof(OLECHAR)));
}

BSTR TARVEL_API SysAllocStringByteLen(const char* bytes, UINT length) { return AllocateBstr(bytes, length); }

void TARVEL_API SysFreeString(BSTR text) {
  if (text != nullptr) std::free(PrefixOf(text));
}

// Rounds down when the byte length is not a whole number of units; SysStringByteLen gives the
// exact figure.
UINT TARVEL_API SysStringLen(BSTR text) { return text == nullptr ? 0 : *PrefixOf(text) / sizeof(OLECHAR); }

UINT TARVEL_API SysStringByteLen(BSTR text) { return text == nullptr ? 0 : *PrefixOf(text); }

// Releases nothing, so it suits fresh storage; a variant that already owns a value needs
// VariantClear.
void TARVEL_API VariantInit(VARIANTARG* variant) {
  if (variant != nullptr) variant->vt = VT_EMPTY;
}

HRESULT TARVEL_API VariantClear(VARIANTARG* variant) {
  if (variant == nullptr) return E_INVALIDARG;
  VARTYPE type = variant->vt;
  // Tested first because the flag is combined with other types: VT_BYREF | VT_BSTR must not reach
  // the branch that frees the string.
  if (type & VT_BYREF) {
    // The variant only points at the caller's storage: nothing of it is released.
  } else if (type & VT_ARRAY) {
    // Flags other than VT_ARRAY beside the element type are refused before parray is touched.
    if ((type & ~(VT_ARRAY | VT_TYPEMASK)) != 0) return DISP_E_BADVARTYPE;
    if (variant->parray != nullptr) {
      HRESULT result = SafeArrayDestroy(variant->parray);
      // A locked array survives, and the variant keeps its type, so the caller can unlock it and
      // clear again.
      if (FAILED(result)) return result;
    }
  } else if (type == VT_BSTR) {
    SysFreeString(variant->bstrVal);
  } else if (!HoldsNothingToFree(type)) {
    return DISP_E_BADVARTYPE;
  }
  // Set only after a successful release, so clearing the variant a second time frees nothing
  // twice.
  variant->vt = VT_EMPTY;
  return S_OK;
}

SAFEARRAY* TARVEL_API SafeArrayCreate(VARTYPE type, UINT dims, SAFEARRAYBOUND* bounds) {
  ULONG elementSize = ElementSize(type);
  size_t count = 0;
  // cDims is a USHORT, hence the limit of 0xFFFF. The zero checks must precede CountElements and
  // DescriptorSize, which rely on them.
  if (elementSize == 0 || dims == 0 || dims > 0xFFFF || bounds == nullptr) return nullptr;
  if (!CountElements(dims, bounds, elementSize, &count)) return nullptr;
  auto* block = static_cast<unsigned char*>(win::sys::allocateZeroed(1, kDescriptorPrefix + DescriptorSize(dims)));
  if (block == nullptr) return nullptr;
  // Even an empty array gets a data block, so that its data address is never null.
  void* data = win::sys::allocateZeroed(count == 0 ? 1 : count, elementSize);
  if (data == nullptr) {
    std::free(block);
    return nullptr;
  }
  // The caller gets an address inside the block, so only SafeArrayDestroy, which steps back by the
  // same prefix, can free it.
  auto* array = reinterpret_cast<SAFEARRAY*>(block + kDescriptorPrefix);
  array->cDims = static_cast<USHORT>(dims);
  array->fFeatures = FeaturesOf(type);
  array->cbElements = elementSize;
  array->pvData = data;
  std::memcpy(array->rgsabound, bounds, dims * sizeof(SAFEARRAYBOUND));
  *StoredTypeOf(array) = type;
  return array;
}

SAFEARRAY* TARVEL_API SafeArrayCreateVector(VARTYPE type, LONG lowerBound, ULONG count) {
  SAFEARRAYBOUND bound = {count, lowerBound};
  return SafeArrayCreate(type, 1, &bound);
}

HRESULT TARVEL_API SafeArrayDestroy(SAFEARRAY* array) {
  if (array == nullptr) return E_INVALIDARG;
  // A lock means someone may still hold the data pointer, so nothing is released until the count
  // is back to 0.
  if (array->cLocks > 0) return DISP_E_ARRAYISLOCKED;
  ReleaseElements(array);
  if (OwnsStorage(array)) {
    std::free(array->pvData);
    std::free(reinterpret_cast<unsigned char*>(array) - kDescriptorPrefix);
  }
  return S_OK;
}

UINT TARVEL_API SafeArrayGetDim(SAFEARRAY* array) { return array == nullptr ? 0 : array->cDims; }

UINT TARVEL_API SafeArrayGetElemsize(SAFEARRAY* array) { return array == nullptr ? 0 : array->cbElements; }

HRESULT TARVEL_API SafeArrayGetVartype(SAFEARRAY* array, VARTYPE* type) {
  if (array == nullptr || type == nullptr) return E_INVALIDARG;
  // The feature bits come first, so string and variant arrays are recognised even without a type
  // stored before the descriptor.
  if (array->fFeatures & FADF_BSTR) {
    *type = VT_BSTR;
  } else if (array->fFeatures & FADF_VARIANT) {
    *type = VT_VARIANT;
  } else if (array->fFeatures & FADF_HAVEVARTYPE) {
    *type = *StoredTypeOf(array);
  } else {
    return E_INVALIDARG;
  }
  return S_OK;
}

HRESULT TARVEL_API SafeArrayGetLBound(SAFEARRAY* array, UINT dim, LONG* bound) {
  if (array == nullptr || bound == nullptr) return E_INVALIDARG;
  // Dimensions count from 1: dimension 1 is rgsabound[0], in the order given to SafeArrayCreate.
  if (dim < 1 || dim > array->cDims) return DISP_E_BADINDEX;
  *bound = array->rgsabound[dim - 1].lLbound;
  return S_OK;
}

HRESULT TARVEL_API SafeArrayGetUBound(SAFEARRAY* array, UINT dim, LONG* bound) {
  if (array == nullptr || bound == nullptr) return E_INVALIDARG;
  if (dim < 1 || dim > array->cDims) return DISP_E_BADINDEX;
  // The upper bound is inclusive, so an empty dimension reports one less than its lower bound:
  // lower bound 0 with no elements gives -1.
  const SAFEARRAYBOUND& range = array->rgsabound[dim - 1];
  *bound = static_cast<LONG>(int64_t{range.lLbound} + int64_t{range.cElements} - 1);
  return S_OK;
}

HRESULT TARVEL_API SafeArrayLock(SAFEARRAY* array) {
  if (array == nullptr) return E_INVALIDARG;
  if (array->cLocks >= kMaxLocks) return E_UNEXPECTED;
  ++array->cLocks;
  return S_OK;
}

HRESULT TARVEL_API SafeArrayUnlock(SAFEARRAY* array) {
  if (array == nullptr) return E_INVALIDARG;
  // An unlock without a matching lock is refused, as the unsigned count would otherwise wrap and
  // block SafeArrayDestroy.
  if (array->cLocks == 0) return E_UNEXPECTED;
  --array->cLocks;
  return S_OK;
}

HRESULT TARVEL_API SafeArrayAccessData(SAFEARRAY* array, void** data) {
  if (array == nullptr || data == nullptr) return E_INVALIDARG;
  // The lock keeps SafeArrayDestroy from freeing the data while the caller uses the pointer, so
  // each successful call needs one SafeArrayUnaccessData. On failure *data is left as it was.
  HRESULT result = SafeArrayLock(array);
  if (FAILED(result)) return result;
  *data = array->pvData;
  return S_OK;
}

HRESULT TARVEL_API SafeArrayUnaccessData(SAFEARRAY* array) { return SafeArrayUnlock(array); }
