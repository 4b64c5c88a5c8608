/*
 * Converts text held in a VARIANT, or in files, from one character code to another behind two
 * exported C functions. Kconv checks its arguments, follows one level of reference and branches on
 * whether the value is an array or a string. Either branch works on its own CodeBuffer copy, so
 * the caller's value is only read, and ShapeResult then picks a string or a byte array for the
 * converted bytes. A target of kCodeAuto asks for the source's code instead and yields a number.
 * Failures in Kconv come back as an empty string, so a caller cannot tell them from an empty
 * result.
 */
#include "tarvel/kconv.h"

#include <cstring>

#include "kconv/convert_code.h"
#include "kconv/convert_file.h"
#include "kconv/detect_code.h"
#include "kconv/kconv_variant.h"
#include "platform/win.h"

namespace {

constexpr VARTYPE kVariantReference = VT_BYREF | VT_VARIANT;

// If this allocation fails too, bstrVal is null, which by BSTR convention also reads as an empty
// string.
VARIANT EmptyString() {
  VARIANT result;
  win::VariantInit(&result);
  result.vt = VT_BSTR;
  result.bstrVal = win::SysAllocStringLen(nullptr, 0);
  return result;
}

VARIANT CodeNumber(CharCode code) {
  VARIANT result;
  win::VariantInit(&result);
  result.vt = VT_I4;
  result.lVal = code;
  return result;
}

// The whole text, NUL characters too: a BSTR carries its length.
VARIANT StringOf(const BYTE* ansi, int32_t length) {
  const char* text = reinterpret_cast<const char*>(ansi);
  // The first call only measures. It is skipped for length 0, which MultiByteToWideChar treats as
  // an error.
  int units = length > 0 ? win::MultiByteToWideChar(CP_ACP, 0, text, length, nullptr, 0) : 0;
  if (units < 0) units = 0;
  BSTR string = win::SysAllocStringLen(nullptr, static_cast<UINT>(units));
  if (!string) return EmptyString();
  if (units > 0 && win::MultiByteToWideChar(CP_ACP, 0, text, length, string, units) != units) {
    // No VARIANT owns the string yet, so it must be freed here.
    win::SysFreeString(string);
    return EmptyString();
  }
  VARIANT result;
  win::VariantInit(&result);
  result.vt = VT_BSTR;
  result.bstrVal = string;
  return result;
}

// A result array that cannot be made gives the empty string, like every other failure.
VARIANT ByteArrayOf(const BYTE* bytes, int32_t length) {
  SAFEARRAYBOUND bound;
  bound.cElements = static_cast<ULONG>(length);
  bound.lLbound = 0;
  SAFEARRAY* array = win::SafeArrayCreate(VT_UI1, 1, &bound);
  if (!array) return EmptyString();
  void* data = nullptr;
  if (win::SafeArrayAccessData(array, &data) < 0) {
    win::SafeArrayDestroy(array);
    return EmptyString();
  }
  if (length > 0) std::memcpy(data, bytes, static_cast<size_t>(length));
  // The lock has to be released before the array is handed over, since a locked safe array cannot
  // be destroyed by its new owner.
  win::SafeArrayUnaccessData(array);
  VARIANT result;
  win::VariantInit(&result);
  result.vt = VT_ARRAY | VT_UI1;
  result.parray = array;
  return result;
}

VARIANT ShapeResult(const CodeBuffer& converted, int32_t length, CharCode to) {
  if (!converted) return EmptyString();
  if (to == kCodeJis || to == kCodeUcs2) return StringOf(converted.get(), length);
  return ByteArrayOf(converted.get(), length);
}

VARIANT ConvertByteArray(const VARIANT& source, CharCode to, CharCode from) {
  CodeBuffer copy;
  int32_t count = 0;
  {
    // The inner scope ends the array access as soon as the bytes are copied, before any conversion
    // runs. Count is also 0 for arrays whose elements are not bytes.
    ByteArrayAccess array(source);
    count = array.Count();
    if (count == 0) return EmptyString();
    copy.reset(CopyCodeBytes(array.Data(), count, &count));
  }
  if (!copy) return EmptyString();
  if (to == kCodeAuto) return CodeNumber(DetectCode(copy.get(), count));
  int32_t length = 0;
  if (to == kCodeUcs2) {
    // UTF-16 results are always made through the ANSI code page.
    if (from == kCodeSjis) return StringOf(copy.get(), count);
    CodeBuffer ansi(ConvertCode(copy.get(), count, from, kCodeSjis, &length));
    return ShapeResult(ansi, length, to);
  }
  CodeBuffer converted(ConvertCode(copy.get(), count, from, to, &length));
  return ShapeResult(converted, length, to);
}

// The whole string by its length, NUL characters too, with a NUL after it.
CodeBuffer StringToAnsi(BSTR text, int32_t* length) {
  if (!text) return CodeBuffer();
  int units = static_cast<int>(win::SysStringLen(text));
  int size = units > 0 ? win::WideCharToMultiByte(CP_ACP, 0, text, units, nullptr, 0, nullptr, nullptr) : 0;
  // Size 0 is a failure only when there were units to convert; an empty string goes on and becomes
  // a lone NUL.
  if (size < 0 || (units > 0 && size == 0)) return CodeBuffer();
  // The sum is made in 64 bits, so adding the NUL cannot overflow an int.
  CodeBuffer ansi(AllocCodeBuffer(static_cast<uint64_t>(size) + 1));
  if (!ansi) return CodeBuffer();
  if (size > 0 && win::WideCharToMultiByte(CP_ACP, 0, text, units, reinterpret_cast<char*>(ansi.get()), size,
                                           nullptr, nullptr) != size) {
    return CodeBuffer();
  }
  *length = size;
  ansi.get()[size] = 0;
  return ansi;
}

VARIANT ConvertString(BSTR text, CharCode to, CharCode from) {
  if (to == kCodeAuto) return CodeNumber(kCodeUcs2);
  int32_t ansiLength = 0;
  CodeBuffer ansi = StringToAnsi(text, &ansiLength);
  if (!ansi) return EmptyString();
  // A string's ANSI bytes are Shift_JIS, unless it carries 7-bit ISO-2022-JP.
  CharCode source = from == kCodeJis ? kCodeJis : kCodeSjis;
  // For kCodeUcs2 the bytes stop at Shift_JIS, and ShapeResult, still given the original target,
  // widens them.
  CharCode target = to == kCodeUcs2 ? kCodeSjis : to;
  int32_t length = 0;
  CodeBuffer converted(ConvertCode(ansi.get(), ansiLength, source, target, &length));
  return ShapeResult(converted, length, to);
}

}  // namespace

TARVEL_C_EXPORT VARIANT TARVEL_API Kconv(VARIANT* source, int32_t* to, int32_t* from) {
  if (!source || !to || !from) return EmptyString();
  // A code out of range names no conversion: refused like every other failure.
  if (!IsKnownCode(*to) || !IsKnownCode(*from)) return EmptyString();
  const VARIANT* value = source;
  if (value->vt == kVariantReference) value = value->pvarVal;  // one level only
  if (!value) return EmptyString();
  // VT_ARRAY is a flag combined with the element type, as in 0x2011 for bytes, so it is tested as
  // a bit, while VT_BSTR must match whole.
  if (value->vt & VT_ARRAY) return ConvertByteArray(*value, *to, *from);
  if (value->vt == VT_BSTR) return ConvertString(value->bstrVal, *to, *from);
  return EmptyString();
}

TARVEL_C_EXPORT int32_t TARVEL_API KconvFile(const char* const* inputName,
                                             const char* const* outputName, int32_t* to,
                                             int32_t* from) {
  if (!inputName || !outputName || !to || !from) return kFileBadArgument;
  // ConvertFileCode takes the source code before the target, the reverse of this function's own
  // parameters.
  return ConvertFileCode(*inputName, *outputName, *from, *to);
}
