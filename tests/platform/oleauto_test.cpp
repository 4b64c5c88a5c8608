/*
 * Pins down the OLE automation types and the calls in namespace win that work on them. The layout
 * tests compare field offsets, sizes and constants with fixed numbers, some chosen by pointer
 * size, because code elsewhere may reach these structs by raw offset. The other tests create a
 * value, inspect it and release it, so the release calls are under test as much as the creating
 * ones. Ownership runs through them: a BSTR is freed directly, or by clearing the VARIANT or
 * destroying the array that holds it. No state is shared between tests.
 */
#include "platform/win.h"

#include <gtest/gtest.h>

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>

namespace {

// OLECHAR is a 16-bit unit on both targets, though Windows names it wchar_t and POSIX char16_t.
const OLECHAR* Ole(const char16_t* text) { return reinterpret_cast<const OLECHAR*>(text); }
// Stops at the first zero unit, so text with embedded zeros needs the counted overload below.
std::u16string Utf16(const OLECHAR* text) { return reinterpret_cast<const char16_t*>(text); }
std::u16string Utf16(const OLECHAR* text, size_t count) {
  return std::u16string(reinterpret_cast<const char16_t*>(text), count);
}

TEST(OleLayout, VariantMatchesWindows) {
  EXPECT_EQ(offsetof(VARIANT, vt), 0u);
  EXPECT_EQ(offsetof(VARIANT, wReserved1), 2u);
  EXPECT_EQ(offsetof(VARIANT, wReserved2), 4u);
  EXPECT_EQ(offsetof(VARIANT, wReserved3), 6u);
  EXPECT_EQ(offsetof(VARIANT, lVal), 8u);
  EXPECT_EQ(offsetof(VARIANT, bstrVal), 8u);
  EXPECT_EQ(offsetof(VARIANT, parray), 8u);
  EXPECT_EQ(offsetof(VARIANT, pvarVal), 8u);
  // The DECIMAL overlays the VARIANT from its first byte, unlike the other members, which start
  // after the 8-byte header.
  EXPECT_EQ(offsetof(VARIANT, decVal), 0u);
  EXPECT_EQ(sizeof(DECIMAL), 16u);
  // The header takes 8 bytes and the widest member after it is a pair of pointers: 8 + 16 = 24 on
  // 64-bit targets, 8 + 8 = 16 on 32-bit ones.
  EXPECT_EQ(sizeof(VARIANT), sizeof(void*) == 8 ? 24u : 16u);
}

TEST(OleLayout, DecimalOverlapsTheWholeVariant) {
  VARIANT v;
  std::memset(&v, 0, sizeof v);
  v.vt = VT_DECIMAL;
  v.decVal.Lo64 = 0x1122334455667788ull;
  EXPECT_EQ(v.vt, VT_DECIMAL);  // the DECIMAL's reserved word is the type
  EXPECT_EQ(offsetof(DECIMAL, Hi32), 4u);
  EXPECT_EQ(offsetof(DECIMAL, Lo64), 8u);
  // Lo64 and llVal both start at offset 8, so a value written through one is read back through the
  // other.
  EXPECT_EQ(v.llVal, 0x1122334455667788ll);
}

TEST(OleLayout, SafeArrayMatchesWindows) {
  EXPECT_EQ(offsetof(SAFEARRAY, cDims), 0u);
  EXPECT_EQ(offsetof(SAFEARRAY, fFeatures), 2u);
  EXPECT_EQ(offsetof(SAFEARRAY, cbElements), 4u);
  EXPECT_EQ(offsetof(SAFEARRAY, cLocks), 8u);
  // cLocks ends at byte 12. A 64-bit pointer needs 4 bytes of padding to start at 16, while a
  // 32-bit one follows directly; the bounds then come right after the pointer.
  EXPECT_EQ(offsetof(SAFEARRAY, pvData), sizeof(void*) == 8 ? 16u : 12u);
  EXPECT_EQ(offsetof(SAFEARRAY, rgsabound), sizeof(void*) == 8 ? 24u : 16u);
  EXPECT_EQ(sizeof(SAFEARRAYBOUND), 8u);
  EXPECT_EQ(offsetof(SAFEARRAYBOUND, lLbound), 4u);
}

TEST(OleLayout, TypeNumbersAndResults) {
  EXPECT_EQ(VT_BYREF | VT_VARIANT, 0x400C);
  EXPECT_EQ(VT_ARRAY | VT_UI1, 0x2011);
  EXPECT_EQ(VT_BSTR, 8);
  EXPECT_EQ(VT_I4, 3);
  // HRESULT is signed and failure codes have the top bit set, so the cast lets them be compared
  // with unsigned literals.
  EXPECT_EQ(static_cast<uint32_t>(E_INVALIDARG), 0x80070057u);
  EXPECT_EQ(static_cast<uint32_t>(E_OUTOFMEMORY), 0x8007000Eu);
  EXPECT_EQ(static_cast<uint32_t>(E_UNEXPECTED), 0x8000FFFFu);
  EXPECT_EQ(static_cast<uint32_t>(DISP_E_BADINDEX), 0x8002000Bu);
  EXPECT_EQ(static_cast<uint32_t>(DISP_E_ARRAYISLOCKED), 0x8002000Du);
}

TEST(Bstr, CarriesItsByteLengthBeforeTheCharacters) {
  BSTR s = win::SysAllocString(Ole(u"abc"));
  ASSERT_NE(s, nullptr);
  uint32_t prefix = 0;
  // The length sits in the 4 bytes before the address a BSTR points to. It counts bytes without
  // the terminator: 3 characters of 2 bytes give 6.
  std::memcpy(&prefix, reinterpret_cast<const char*>(s) - 4, 4);
  EXPECT_EQ(prefix, 6u);
  EXPECT_EQ(win::SysStringLen(s), 3u);
  EXPECT_EQ(win::SysStringByteLen(s), 6u);
  EXPECT_EQ(s[3], 0);
  EXPECT_EQ(Utf16(s), u"abc");
  win::SysFreeString(s);
}

TEST(Bstr, KeepsEmbeddedZeroCharacters) {
  const char16_t text[] = {u'a', 0, u'b', 0x3042};
  // The array has no terminator and holds a zero at index 1, so only the passed count can tell
  // where the text ends.
  BSTR s = win::SysAllocStringLen(Ole(text), 4);
  ASSERT_NE(s, nullptr);
  EXPECT_EQ(win::SysStringLen(s), 4u);
  EXPECT_EQ(Utf16(s, 4), std::u16string(text, 4));
  EXPECT_EQ(s[4], 0);
  win::SysFreeString(s);
}

TEST(Bstr, NullSourceGivesRoomOfTheAskedLength) {
  BSTR s = win::SysAllocStringLen(nullptr, 5);
  ASSERT_NE(s, nullptr);
  EXPECT_EQ(win::SysStringLen(s), 5u);
  EXPECT_EQ(s[5], 0);
  for (int i = 0; i < 5; ++i) s[i] = static_cast<OLECHAR>(u'x');  // the room is writable
  // Reading up to a zero works because the loop filled units 0 to 4 and left the terminator at
  // index 5 alone.
  EXPECT_EQ(Utf16(s), u"xxxxx");
  win::SysFreeString(s);
}

TEST(Bstr, EmptyAndNullStrings) {
  // An empty string is a real allocation that must be freed, whereas a null source yields a null
  // BSTR. Both report length 0, so length alone can't tell them apart.
  BSTR empty = win::SysAllocString(Ole(u""));
  ASSERT_NE(empty, nullptr);
  EXPECT_EQ(win::SysStringLen(empty), 0u);
  EXPECT_EQ(empty[0], 0);
  win::SysFreeString(empty);
  EXPECT_EQ(win::SysAllocString(nullptr), nullptr);
  EXPECT_EQ(win::SysStringLen(nullptr), 0u);
  EXPECT_EQ(win::SysStringByteLen(nullptr), 0u);
  win::SysFreeString(nullptr);
}

TEST(Bstr, ByteLengthStringsKeepOddLengths) {
  BSTR s = win::SysAllocStringByteLen("abc", 3);
  ASSERT_NE(s, nullptr);
  EXPECT_EQ(win::SysStringByteLen(s), 3u);
  // The character count is the byte count halved and rounded down: 3 / 2 = 1.
  EXPECT_EQ(win::SysStringLen(s), 1u);
  // Even after an odd length, two zero bytes follow the data, so 3 + 2 = 5 bytes are compared.
  EXPECT_EQ(std::memcmp(s, "abc\0\0", 5), 0);
  win::SysFreeString(s);
}

TEST(Variant, InitMakesItEmpty) {
  VARIANT v;
  // The type claims a string while the pointer is still uninitialised. VariantInit has to
  // overwrite the type without releasing anything, or it would free a garbage pointer.
  v.vt = VT_BSTR;
  win::VariantInit(&v);
  EXPECT_EQ(v.vt, VT_EMPTY);
  EXPECT_EQ(win::VariantClear(&v), S_OK);
  EXPECT_EQ(win::VariantClear(nullptr), E_INVALIDARG);
}

// Ownership: a leak or a double release here shows under valgrind or -fsanitize=address.
TEST(Variant, ClearReleasesTheStringAndArrayItOwns) {
  VARIANT s;
  win::VariantInit(&s);
  s.vt = VT_BSTR;
  s.bstrVal = win::SysAllocString(Ole(u"owned"));
  EXPECT_EQ(win::VariantClear(&s), S_OK);
  EXPECT_EQ(s.vt, VT_EMPTY);

  VARIANT a;
  win::VariantInit(&a);
  a.vt = VT_ARRAY | VT_BSTR;
  a.parray = win::SafeArrayCreateVector(VT_BSTR, 0, 2);
  ASSERT_NE(a.parray, nullptr);
  // The array now owns this string, and the second element stays as it was created, so clearing
  // must also cope with an element that was never filled.
  static_cast<BSTR*>(a.parray->pvData)[0] = win::SysAllocString(Ole(u"element"));
  EXPECT_EQ(win::VariantClear(&a), S_OK);
  EXPECT_EQ(a.vt, VT_EMPTY);
}

TEST(Variant, ClearLeavesByReferenceTargetsAlone) {
  VARIANT target;
  win::VariantInit(&target);
  target.vt = VT_BSTR;
  target.bstrVal = win::SysAllocString(Ole(u"target"));
  VARIANT ref;
  win::VariantInit(&ref);
  // VT_BYREF marks a borrowed pointer: clearing resets the type of the reference and leaves what
  // it points to for its owner to release.
  ref.vt = VT_BYREF | VT_VARIANT;
  ref.pvarVal = &target;
  EXPECT_EQ(win::VariantClear(&ref), S_OK);
  EXPECT_EQ(ref.vt, VT_EMPTY);
  EXPECT_EQ(target.vt, VT_BSTR);
  EXPECT_EQ(Utf16(target.bstrVal), u"target");

  SAFEARRAY* array = win::SafeArrayCreateVector(VT_UI1, 0, 4);
  VARIANT arrayRef;
  arrayRef.vt = VT_BYREF | VT_ARRAY | VT_UI1;
  arrayRef.pparray = &array;
  EXPECT_EQ(win::VariantClear(&arrayRef), S_OK);
  EXPECT_EQ(win::SafeArrayDestroy(array), S_OK);  // still alive, released exactly once
  EXPECT_EQ(win::VariantClear(&target), S_OK);
}

TEST(Variant, ClearRefusesALockedArrayAndUnknownTypes) {
  VARIANT v;
  v.vt = VT_ARRAY | VT_UI1;
  v.parray = win::SafeArrayCreateVector(VT_UI1, 0, 1);
  void* data = nullptr;
  ASSERT_EQ(win::SafeArrayAccessData(v.parray, &data), S_OK);
  EXPECT_EQ(win::VariantClear(&v), DISP_E_ARRAYISLOCKED);
  // A refused clear must keep the type, or the VARIANT would lose track of the array it still owns
  // and the clear after unlocking would have nothing to release.
  EXPECT_EQ(v.vt, VT_ARRAY | VT_UI1);
  ASSERT_EQ(win::SafeArrayUnaccessData(v.parray), S_OK);
  EXPECT_EQ(win::VariantClear(&v), S_OK);

  v.vt = 0x0FFF;
  EXPECT_EQ(win::VariantClear(&v), DISP_E_BADVARTYPE);
}

TEST(SafeArray, BoundsAndDimensions) {
  // Each entry is {count, lower bound}, and the upper bound is lower + count - 1: {3, -1} spans -1
  // to 1 and {10, 5} spans 5 to 14.
  SAFEARRAYBOUND bounds[2] = {{3, -1}, {10, 5}};
  SAFEARRAY* array = win::SafeArrayCreate(VT_I4, 2, bounds);
  ASSERT_NE(array, nullptr);
  EXPECT_EQ(win::SafeArrayGetDim(array), 2u);
  EXPECT_EQ(array->cbElements, 4u);
  EXPECT_EQ(win::SafeArrayGetElemsize(array), 4u);
  LONG lower = 0, upper = 0;
  EXPECT_EQ(win::SafeArrayGetLBound(array, 1, &lower), S_OK);
  EXPECT_EQ(win::SafeArrayGetUBound(array, 1, &upper), S_OK);
  EXPECT_EQ(lower, -1);
  EXPECT_EQ(upper, 1);
  EXPECT_EQ(win::SafeArrayGetLBound(array, 2, &lower), S_OK);
  EXPECT_EQ(win::SafeArrayGetUBound(array, 2, &upper), S_OK);
  EXPECT_EQ(lower, 5);
  EXPECT_EQ(upper, 14);
  // Dimensions are numbered from 1, so with two of them both 0 and 3 are out of range.
  EXPECT_EQ(win::SafeArrayGetLBound(array, 0, &lower), DISP_E_BADINDEX);
  EXPECT_EQ(win::SafeArrayGetUBound(array, 3, &upper), DISP_E_BADINDEX);
  VARTYPE type = VT_EMPTY;
  EXPECT_EQ(win::SafeArrayGetVartype(array, &type), S_OK);
  EXPECT_EQ(type, VT_I4);
  auto* cells = static_cast<int32_t*>(array->pvData);
  // The 3 * 10 = 30 elements lie in one block and start out zeroed.
  for (int i = 0; i < 30; ++i) EXPECT_EQ(cells[i], 0);
  EXPECT_EQ(win::SafeArrayDestroy(array), S_OK);
}

TEST(SafeArray, EmptyVectorHasUpperBoundBelowLower) {
  SAFEARRAY* array = win::SafeArrayCreateVector(VT_UI1, 0, 0);
  ASSERT_NE(array, nullptr);
  LONG upper = 99;
  EXPECT_EQ(win::SafeArrayGetUBound(array, 1, &upper), S_OK);
  // 0 + 0 - 1 = -1, so a loop from lower to upper bound runs zero times. The data pointer is still
  // not null.
  EXPECT_EQ(upper, -1);
  void* data = nullptr;
  EXPECT_EQ(win::SafeArrayAccessData(array, &data), S_OK);
  EXPECT_NE(data, nullptr);
  EXPECT_EQ(win::SafeArrayUnaccessData(array), S_OK);
  EXPECT_EQ(win::SafeArrayDestroy(array), S_OK);
}

TEST(SafeArray, LocksAreCounted) {
  SAFEARRAY* array = win::SafeArrayCreateVector(VT_UI1, 0, 3);
  ASSERT_NE(array, nullptr);
  void* first = nullptr;
  void* second = nullptr;
  EXPECT_EQ(win::SafeArrayAccessData(array, &first), S_OK);
  EXPECT_EQ(win::SafeArrayAccessData(array, &second), S_OK);
  EXPECT_EQ(first, array->pvData);
  EXPECT_EQ(second, first);
  EXPECT_EQ(array->cLocks, 2u);
  // A refused destroy must leave the array whole, since the lines below go on using it. The count
  // falls from 2 to 1 to 0, and only at 0 can the array be destroyed.
  EXPECT_EQ(win::SafeArrayDestroy(array), DISP_E_ARRAYISLOCKED);
  EXPECT_EQ(win::SafeArrayUnaccessData(array), S_OK);
  EXPECT_EQ(win::SafeArrayDestroy(array), DISP_E_ARRAYISLOCKED);
  EXPECT_EQ(win::SafeArrayUnaccessData(array), S_OK);
  // One release too many is reported and leaves the unsigned count at 0 instead of wrapping it
  // round.
  EXPECT_EQ(win::SafeArrayUnaccessData(array), E_UNEXPECTED);
  EXPECT_EQ(array->cLocks, 0u);
  EXPECT_EQ(win::SafeArrayDestroy(array), S_OK);
}

TEST(SafeArray, NullAndInvalidArguments) {
  LONG bound = 0;
  void* data = nullptr;
  EXPECT_EQ(win::SafeArrayGetDim(nullptr), 0u);
  EXPECT_EQ(win::SafeArrayGetLBound(nullptr, 1, &bound), E_INVALIDARG);
  EXPECT_EQ(win::SafeArrayGetUBound(nullptr, 1, &bound), E_INVALIDARG);
  EXPECT_EQ(win::SafeArrayAccessData(nullptr, &data), E_INVALIDARG);
  EXPECT_EQ(win::SafeArrayUnaccessData(nullptr), E_INVALIDARG);
  EXPECT_EQ(win::SafeArrayDestroy(nullptr), E_INVALIDARG);

  SAFEARRAYBOUND one = {1, 0};
  EXPECT_EQ(win::SafeArrayCreate(VT_UI1, 0, &one), nullptr);
  EXPECT_EQ(win::SafeArrayCreate(VT_UI1, 1, nullptr), nullptr);
  EXPECT_EQ(win::SafeArrayCreate(0x0FFF, 1, &one), nullptr);
  SAFEARRAYBOUND beyond = {2, 0x7FFFFFFF};  // its upper bound does not fit a LONG
  EXPECT_EQ(win::SafeArrayCreate(VT_UI1, 1, &beyond), nullptr);
  // The product of the two counts just fits 64 bits, but multiplied by the size of a VARIANT it
  // overflows. Creation has to fail rather than allocate a wrapped, far smaller size.
  SAFEARRAYBOUND huge[2] = {{0xFFFFFFFFu, 0}, {0xFFFFFFFFu, 0}};
  EXPECT_EQ(win::SafeArrayCreate(VT_VARIANT, 2, huge), nullptr);
}

TEST(SafeArray, DestroyReleasesVariantElements) {
  SAFEARRAY* array = win::SafeArrayCreateVector(VT_VARIANT, 1, 2);
  ASSERT_NE(array, nullptr);
  EXPECT_EQ(array->cbElements, sizeof(VARIANT));
  VARTYPE type = VT_EMPTY;
  EXPECT_EQ(win::SafeArrayGetVartype(array, &type), S_OK);
  EXPECT_EQ(type, VT_VARIANT);
  // The lower bound of 1 affects only logical indexes; the raw data is still indexed from 0.
  auto* cells = static_cast<VARIANT*>(array->pvData);
  EXPECT_EQ(cells[0].vt, VT_EMPTY);
  cells[1].vt = VT_BSTR;
  cells[1].bstrVal = win::SysAllocString(Ole(u"inside"));
  // Destroying the array clears each VARIANT in it, which frees the string, so no separate
  // SysFreeString may follow.
  EXPECT_EQ(win::SafeArrayDestroy(array), S_OK);
}

}  // namespace
