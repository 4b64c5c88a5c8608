/*
 * Checks what Kconv hands back for each kind of source VARIANT, and which arguments KconvFile
 * refuses with -1. SetString or SetArray fills an Owned source, Call passes it to Kconv, and a
 * second Owned takes the result so that it is cleared when its scope ends. The Expect helpers then
 * compare the type before the content. Codes are 1 Shift_JIS, 2 EUC, 3 JIS, 4 UCS-2 and 5 UTF-8;
 * target 0 asks for detection, which answers with a number.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "platform/win.h"
#include "tarvel/kconv.h"
#include "kconv_test_support.h"

namespace {

// Takes string literals only: sizeof counts the closing NUL, hence the minus one, and the explicit
// length keeps inner NULs, so B("A\0B\0") holds 4 bytes.
#define B(s) Bytes(s, sizeof(s) - 1)

// A VARIANT that clears itself: the test owns both the sources it builds and Kconv's results.
struct Owned {
  VARIANT v;
  Owned() { win::VariantInit(&v); }
  // Takes over the string or array behind from without copying it, so nothing else may clear that
  // VARIANT afterwards.
  explicit Owned(const VARIANT& from) : v(from) {}
  ~Owned() { win::VariantClear(&v); }
  Owned(const Owned&) = delete;
  Owned& operator=(const Owned&) = delete;
};

void SetString(Owned& o, const std::u16string& text) {
  o.v.vt = VT_BSTR;
  o.v.bstrVal = win::SysAllocStringLen(reinterpret_cast<const OLECHAR*>(text.data()),
                                       static_cast<UINT>(text.size()));
}

// An array of the element type, its elements' bytes taken from bytes (a whole number of them).
void SetArray(Owned& o, const Bytes& bytes, LONG lowerBound = 0, VARTYPE element = VT_UI1, size_t size = 1) {
  SAFEARRAYBOUND bound;
  bound.cElements = static_cast<ULONG>(bytes.size() / size);
  bound.lLbound = lowerBound;
  SAFEARRAY* array = win::SafeArrayCreate(element, 1, &bound);
  if (array == nullptr) {
    ADD_FAILURE() << "no array could be made for the test";  // the torture run refuses its memory too
    return;
  }
  void* data = nullptr;
  win::SafeArrayAccessData(array, &data);
  if (!bytes.empty()) std::memcpy(data, bytes.data(), bytes.size());
  win::SafeArrayUnaccessData(array);
  // The type is set only once the array exists: after a failed creation o is still VT_EMPTY, which
  // ArrayBytes and VariantClear can both handle.
  o.v.vt = static_cast<VARTYPE>(VT_ARRAY | element);
  o.v.parray = array;
}

VARIANT Call(VARIANT& source, int32_t to, int32_t from) { return Kconv(&source, &to, &from); }

Bytes ArrayBytes(const VARIANT& v) {
  if ((v.vt & VT_ARRAY) == 0) return Bytes();  // SetArray could not make one
  void* data = nullptr;
  LONG lower = 0, upper = -1;
  win::SafeArrayGetLBound(v.parray, 1, &lower);
  win::SafeArrayGetUBound(v.parray, 1, &upper);
  win::SafeArrayAccessData(v.parray, &data);
  // Both bounds are inclusive: four elements with lower bound 5 end at 8, and 8 - 5 + 1 gives 4.
  // An empty array's upper bound is one below its lower, giving 0.
  Bytes bytes(static_cast<const char*>(data), static_cast<size_t>(upper - lower + 1));
  win::SafeArrayUnaccessData(v.parray);
  return bytes;
}

std::u16string StringOf(const VARIANT& v) {
  // SysStringLen counts inner NULs and gives 0 for a null BSTR, so ExpectString accepts a null
  // string as an empty one.
  return std::u16string(reinterpret_cast<const char16_t*>(v.bstrVal), win::SysStringLen(v.bstrVal));
}

void ExpectArray(const VARIANT& v, const Bytes& expected, const char* what) {
  // The type must hold before parray is read. A failed ASSERT leaves only this helper; the calling
  // test goes on.
  ASSERT_EQ(v.vt, VT_ARRAY | VT_UI1) << what;
  EXPECT_EQ(win::SafeArrayGetDim(v.parray), 1u) << what;
  EXPECT_EQ(Hex(ArrayBytes(v)), Hex(expected)) << what;
}

void ExpectString(const VARIANT& v, const std::u16string& expected, const char* what) {
  ASSERT_EQ(v.vt, VT_BSTR) << what;
  EXPECT_TRUE(StringOf(v) == expected) << what << ": " << StringOf(v).size() << " characters";
}

void ExpectNumber(const VARIANT& v, int32_t expected, const char* what) {
  ASSERT_EQ(v.vt, VT_I4) << what;
  EXPECT_EQ(v.lVal, expected) << what;
}

const Bytes kSjisNihon = B("\x93\xFA\x96\x7B");  // 日本
const Bytes kEucNihon = B("\xC6\xFC\xCB\xDC");
// The EUC bytes with their high bits removed, C6 FC CB DC becoming 46 7C 4B 5C or "F|K\", between
// the escape into two-byte characters and the escape back to single bytes.
const Bytes kJisNihon = B("\033$BF|K\\\033(J");
const Bytes kUtf8Nihon = B("\xE6\x97\xA5\xE6\x9C\xAC");
const std::u16string kNihon = u"\u65E5\u672C";
const std::u16string kJisNihonText = u"\x1B$BF|K\\\x1B(J";

// One conversion and its expected result: shape decides whether bytes, text or number is compared,
// and the other two are ignored.
struct ArrayCase {
  const char* name;
  Bytes source;
  int32_t to, from;
  enum { kArray, kString, kNumber } shape;
  Bytes bytes;
  std::u16string text;
  int32_t number;
};

// Names the case in test output (the struct's padding bytes are no part of it).
void PrintTo(const ArrayCase& c, std::ostream* os) { *os << c.name; }

// Targets 3 and 4 give strings, 1, 2 and 5 byte arrays. The lone byte B1 is a half-width katakana,
// which grows to two bytes in EUC and three in UTF-8. The JIS string with a NUL has 17 units: 8
// for each escaped character and 1 for the NUL. In the last row D55C is a Hangul syllable without
// a Shift_JIS form, so it becomes "?".
const ArrayCase kArrayCases[] = {
    {"sjis to euc", kSjisNihon, 2, 1, ArrayCase::kArray, kEucNihon, u"", 0},
    {"detect", kSjisNihon, 0, 0, ArrayCase::kNumber, "", u"", 1},
    {"sjis to ucs2 is a string", kSjisNihon, 4, 1, ArrayCase::kString, "", kNihon, 0},
    {"euc to ucs2 is a string", kEucNihon, 4, 2, ArrayCase::kString, "", kNihon, 0},
    {"sjis to jis is a string", kSjisNihon, 3, 1, ArrayCase::kString, "", kJisNihonText, 0},
    {"sjis to utf8", kSjisNihon, 5, 1, ArrayCase::kArray, kUtf8Nihon, u"", 0},
    {"utf8 to sjis", kUtf8Nihon, 1, 5, ArrayCase::kArray, kSjisNihon, u"", 0},
    {"a target out of range gives the empty string", kSjisNihon, 7, 1, ArrayCase::kString, "", u"", 0},
    {"a negative target gives the empty string", kSjisNihon, -1, 1, ArrayCase::kString, "", u"", 0},
    {"a source out of range gives the empty string", kSjisNihon, 2, 6, ArrayCase::kString, "", u"", 0},
    {"one byte converts", B("\xB1"), 2, 1, ArrayCase::kArray, B("\x8E\xB1"), u"", 0},
    {"one byte to utf-8", B("\xB1"), 5, 1, ArrayCase::kArray, B("\xEF\xBD\xB1"), u"", 0},
    {"one byte to ucs2", B("a"), 4, 2, ArrayCase::kString, "", u"a", 0},
    {"a NUL stays in the string", B("\x88\x9F\0\x88\x9F"), 4, 1, ArrayCase::kString, "",
     std::u16string(u"\u4E9C\0\u4E9C", 3), 0},
    {"a NUL stays in the jis string", B("\x88\x9F\0\x88\x9F"), 3, 1, ArrayCase::kString, "",
     std::u16string(u"\x1B$B0!\x1B(J\0\x1B$B0!\x1B(J", 17), 0},
    {"utf-16 to ucs2 goes through the code page", B("\x9C\x4E\x5C\xD5"), 4, 4,
     ArrayCase::kString, "", u"\u4E9C?", 0},
};

class KconvArrays : public testing::TestWithParam<ArrayCase> {};

TEST_P(KconvArrays, ConvertAndShape) {
  const ArrayCase& c = GetParam();
  Owned source;
  SetArray(source, c.source);
  Owned result(Call(source.v, c.to, c.from));
  if (c.shape == ArrayCase::kArray) ExpectArray(result.v, c.bytes, c.name);
  if (c.shape == ArrayCase::kString) ExpectString(result.v, c.text, c.name);
  if (c.shape == ArrayCase::kNumber) ExpectNumber(result.v, c.number, c.name);
}

INSTANTIATE_TEST_SUITE_P(Table, KconvArrays, testing::ValuesIn(kArrayCases));

// A BSTR is already UTF-16, so from values such as 1 or 5 change nothing. With from 3 its
// characters are decoded as JIS bytes; with from 1 the same escapes pass through as ordinary
// characters.
TEST(KconvStrings, FromCountsOnlyWhenItIsJis) {
  Owned source;
  SetString(source, kNihon);
  { Owned r(Call(source.v, 2, 1)); ExpectArray(r.v, kEucNihon, "to euc"); }
  { Owned r(Call(source.v, 1, 5)); ExpectArray(r.v, kSjisNihon, "from utf8 ignored"); }
  { Owned r(Call(source.v, 4, 2)); ExpectString(r.v, kNihon, "to ucs2"); }
  { Owned r(Call(source.v, 3, 1)); ExpectString(r.v, kJisNihonText, "to jis"); }
  { Owned r(Call(source.v, 5, 1)); ExpectArray(r.v, kUtf8Nihon, "to utf8"); }
  { Owned r(Call(source.v, 0, 1)); ExpectNumber(r.v, 4, "detect"); }
  Owned jis;
  SetString(jis, kJisNihonText);
  { Owned r(Call(jis.v, 1, 3)); ExpectArray(r.v, kSjisNihon, "jis text to sjis"); }
  { Owned r(Call(jis.v, 4, 3)); ExpectString(r.v, kNihon, "jis text to ucs2"); }
  { Owned r(Call(jis.v, 1, 1)); ExpectArray(r.v, kJisNihon, "jis text taken as sjis"); }
}

// An empty BSTR still gets the shape of its target, an empty array for 1, 2 and 5 and an empty
// string for 3 and 4. A null BSTR gives the empty string for all five, and detection answers 4 for
// both.
TEST(KconvStrings, EmptyAndNullStrings) {
  Owned empty;
  SetString(empty, u"");
  for (int32_t to : {1, 2, 5}) {
    Owned r(Call(empty.v, to, 0));
    ExpectArray(r.v, "", "empty string to a byte code");
  }
  for (int32_t to : {3, 4}) {
    Owned r(Call(empty.v, to, 0));
    ExpectString(r.v, u"", "empty string to a string code");
  }
  { Owned r(Call(empty.v, 0, 0)); ExpectNumber(r.v, 4, "detect empty"); }
  Owned null;
  null.v.vt = VT_BSTR;
  null.v.bstrVal = nullptr;
  for (int32_t to : {1, 2, 3, 4, 5}) {
    Owned r(Call(null.v, to, 1));
    ExpectString(r.v, u"", "null string");
  }
  { Owned r(Call(null.v, 0, 0)); ExpectNumber(r.v, 4, "detect null"); }
}

TEST(KconvStrings, EmbeddedNulIsKept) {
  Owned source;
  SetString(source, std::u16string(u"\u4E9C\0\u4E9C", 3));
  { Owned r(Call(source.v, 1, 1)); ExpectArray(r.v, B("\x88\x9F\0\x88\x9F"), "embedded NUL"); }
  { Owned r(Call(source.v, 4, 1)); ExpectString(r.v, std::u16string(u"\u4E9C\0\u4E9C", 3), "to ucs2"); }
}

// Only arrays of bytes hold text: wider elements are refused, not read as their bytes.
TEST(KconvShapes, ArraysOfOtherElementsAreRefused) {
  // Signed bytes are accepted like unsigned ones, and the result is still VT_UI1.
  Owned signedBytes;
  SetArray(signedBytes, kSjisNihon, 0, VT_I1);
  { Owned r(Call(signedBytes.v, 2, 1)); ExpectArray(r.v, kEucNihon, "VT_I1"); }
  Owned shorts;
  SetArray(shorts, B("A\0B\0"), 0, VT_I2, 2);
  { Owned r(Call(shorts.v, 1, 1)); ExpectString(r.v, u"", "VT_I2"); }
  { Owned r(Call(shorts.v, 0, 0)); ExpectString(r.v, u"", "VT_I2, detect"); }
  Owned words;
  SetArray(words, B("\x93\xFA\x96\x7B"), 0, VT_UI4, 4);
  { Owned r(Call(words.v, 2, 1)); ExpectString(r.v, u"", "VT_UI4"); }
}

TEST(KconvShapes, ReferencesAndOtherShapes) {
  Owned array;
  SetArray(array, kSjisNihon);
  // The reference VARIANTs below only borrow from array, which keeps ownership and must outlive
  // them.
  VARIANT byRef;
  win::VariantInit(&byRef);
  byRef.vt = VT_BYREF | VT_VARIANT;
  byRef.pvarVal = &array.v;
  { Owned r(Call(byRef, 2, 1)); ExpectArray(r.v, kEucNihon, "one level of reference"); }
  VARIANT twice;
  win::VariantInit(&twice);
  twice.vt = VT_BYREF | VT_VARIANT;
  twice.pvarVal = &byRef;
  { Owned r(Call(twice, 2, 1)); ExpectString(r.v, u"", "two levels"); }
  VARIANT arrayByRef;
  win::VariantInit(&arrayByRef);
  arrayByRef.vt = VT_ARRAY | VT_BYREF | VT_UI1;
  arrayByRef.pparray = &array.v.parray;
  { Owned r(Call(arrayByRef, 2, 1)); ExpectString(r.v, u"", "array held by reference"); }
  Owned number;
  number.v.vt = VT_I4;
  number.v.lVal = 42;
  { Owned r(Call(number.v, 2, 1)); ExpectString(r.v, u"", "a number"); }
  // Detection on an array without elements gives the empty string, not a number as it does for an
  // empty BSTR.
  Owned noElements;
  SetArray(noElements, "");
  { Owned r(Call(noElements.v, 0, 1)); ExpectString(r.v, u"", "an empty array"); }
  // The elements run from index 5 to 8, so a conversion that assumed a lower bound of 0 would fail
  // here.
  Owned shifted;
  SetArray(shifted, kSjisNihon, 5);
  { Owned r(Call(shifted.v, 2, 1)); ExpectArray(r.v, kEucNihon, "lower bound 5"); }
}

TEST(KconvShapes, TwoDimensionalArrayGivesTheEmptyString) {
  SAFEARRAYBOUND bounds[2];
  bounds[0].cElements = 2;
  bounds[0].lLbound = 0;
  bounds[1].cElements = 2;
  bounds[1].lLbound = 0;
  // Owned clears the grid even if the ASSERT below returns early. Its 2 x 2 elements make four
  // bytes, so the dimensions are what sets it apart.
  Owned grid;
  grid.v.vt = VT_ARRAY | VT_UI1;
  grid.v.parray = win::SafeArrayCreate(VT_UI1, 2, bounds);
  ASSERT_NE(grid.v.parray, nullptr);
  Owned r(Call(grid.v, 2, 1));
  ExpectString(r.v, u"", "two dimensions");
}

TEST(KconvShapes, CallersVariantIsLeftAsItWas) {
  Owned array;
  SetArray(array, kSjisNihon);
  // The same pointer shows that the array was not replaced, and comparing the bytes afterwards
  // shows that it was not rewritten in place.
  SAFEARRAY* before = array.v.parray;
  { Owned r(Call(array.v, 5, 1)); }
  EXPECT_EQ(array.v.vt, VT_ARRAY | VT_UI1);
  EXPECT_EQ(array.v.parray, before);
  EXPECT_EQ(Hex(ArrayBytes(array.v)), Hex(kSjisNihon));
  Owned text;
  SetString(text, kNihon);
  BSTR string = text.v.bstrVal;
  { Owned r(Call(text.v, 2, 1)); }
  EXPECT_EQ(text.v.bstrVal, string);
  EXPECT_TRUE(StringOf(text.v) == kNihon);
}

TEST(KconvShapes, NullArgumentsGiveTheEmptyString) {
  int32_t to = 1, from = 1;
  Owned r(Kconv(nullptr, &to, &from));
  ExpectString(r.v, u"", "null source");
}

TEST(KconvFileArguments, NullReferencesAndCodesAreRefused) {
  const char* name = "x";
  // The value 6 is one past the last code, 5. Each call below spoils a single argument.
  int32_t to = 1, from = 0, bad = 6;
  EXPECT_EQ(KconvFile(nullptr, &name, &to, &from), -1);
  EXPECT_EQ(KconvFile(&name, &name, nullptr, &from), -1);
  EXPECT_EQ(KconvFile(&name, &name, &bad, &from), -1);
  EXPECT_EQ(KconvFile(&name, &name, &to, &bad), -1);
}

}  // namespace
