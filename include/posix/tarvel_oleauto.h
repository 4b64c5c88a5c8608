// POSIX: OLE Automation variants and safe arrays with the Windows layouts (the strings are in
// tarvel_platform.h). As for the strings, the library exports these functions under the prefix
// Tarvel (TarvelVariantInit, ...) and the Win32 names are macros that name them.
#pragma once

#include "tarvel_platform.h"

#include <cstdint>

typedef unsigned short VARTYPE;
typedef short VARIANT_BOOL;
// Fixed 32 bits, because long has 64 on common 64-bit POSIX systems and would change the layouts.
typedef int32_t SCODE;
typedef double DATE;
typedef int64_t LONGLONG;
typedef uint64_t ULONGLONG;

// True is -1, all 16 bits set, so a comparison with 1 or TRUE fails; test against VARIANT_FALSE.
#define VARIANT_TRUE ((VARIANT_BOOL)-1)
#define VARIANT_FALSE ((VARIANT_BOOL)0)

// The 16-bit base matches the vt field. The low bits name the element type and the flags are added
// to it: a byte array is VT_ARRAY | VT_UI1 = 0x2011, and masking with VT_TYPEMASK gives back 0x11,
// VT_UI1.
enum VARENUM : VARTYPE {
  VT_EMPTY = 0,
  VT_NULL = 1,
  VT_I2 = 2,
  VT_I4 = 3,
  VT_R4 = 4,
  VT_R8 = 5,
  VT_CY = 6,
  VT_DATE = 7,
  VT_BSTR = 8,
  VT_DISPATCH = 9,
  VT_ERROR = 10,
  VT_BOOL = 11,
  VT_VARIANT = 12,
  VT_UNKNOWN = 13,
  VT_DECIMAL = 14,
  VT_I1 = 16,
  VT_UI1 = 17,
  VT_UI2 = 18,
  VT_UI4 = 19,
  VT_I8 = 20,
  VT_UI8 = 21,
  VT_INT = 22,
  VT_UINT = 23,
  VT_ARRAY = 0x2000,
  VT_BYREF = 0x4000,
  VT_TYPEMASK = 0x0FFF,
};

// HRESULT values of the functions below.
#define S_OK ((HRESULT)0)
// The cast to a 32-bit signed type turns the top bit into the sign, which SUCCEEDED and FAILED
// test.
#define E_UNEXPECTED ((HRESULT)0x8000FFFF)
#define E_OUTOFMEMORY ((HRESULT)0x8007000E)
#define E_INVALIDARG ((HRESULT)0x80070057)
#define DISP_E_BADVARTYPE ((HRESULT)0x80020008)
#define DISP_E_ARRAYISLOCKED ((HRESULT)0x8002000D)
#define DISP_E_BADINDEX ((HRESULT)0x8002000B)
#define SUCCEEDED(hr) (((HRESULT)(hr)) >= 0)
#define FAILED(hr) (((HRESULT)(hr)) < 0)

// Safe-array features.
#define FADF_AUTO 0x0001
// Separate bits, combined in the 16-bit fFeatures.
#define FADF_STATIC 0x0002
#define FADF_EMBEDDED 0x0004
#define FADF_FIXEDSIZE 0x0010
#define FADF_HAVEVARTYPE 0x0080
#define FADF_BSTR 0x0100
#define FADF_VARIANT 0x0800

// Currency as a 64-bit integer counting ten-thousandths: 12.5 is stored as 125000. Lo before Hi
// matches int64 on little-endian machines, and Hi carries the sign.
typedef union tagCY {
  struct {
    uint32_t Lo;
    int32_t Hi;
  };
  LONGLONG int64;
} CY;

// A 96-bit integer divided by a power of ten: 1.25 is Lo64 = 125 with scale 2. The sign is kept
// apart, in its own byte.
typedef struct tagDEC {
  USHORT wReserved;
  union {
    struct {
      BYTE scale;
      BYTE sign;
    };
    USHORT signscale;
  };
  ULONG Hi32;
  union {
    struct {
      ULONG Lo32;
      ULONG Mid32;
    };
    ULONGLONG Lo64;
  };
} DECIMAL;

// The upper bound is lLbound + cElements - 1: 5 elements from -2 end at 2. With no elements it
// lies one below the lower bound.
typedef struct tagSAFEARRAYBOUND {
  ULONG cElements;
  LONG lLbound;
} SAFEARRAYBOUND, *LPSAFEARRAYBOUND;

// rgsabound[0] is the left-most dimension, as Windows documents it.
typedef struct tagSAFEARRAY {
  USHORT cDims;
  USHORT fFeatures;
  // Size of one element in bytes, not of the whole data.
  ULONG cbElements;
  // A count rather than a flag, so locks can nest and need as many unlocks.
  ULONG cLocks;
  void* pvData;
  // Declared with one entry but holding cDims of them, so a descriptor of several dimensions is
  // larger than sizeof(SAFEARRAY) and copying the struct by value loses the rest.
  SAFEARRAYBOUND rgsabound[1];
} SAFEARRAY;

typedef struct tagVARIANT VARIANT, VARIANTARG;

// vt tells which member of the inner union is valid; reading another reinterprets its bytes. With
// VT_BYREF the value is a pointer to the caller's variable: VT_BYREF | VT_I4 uses plVal.
struct tagVARIANT {
  union {
    struct {
      VARTYPE vt;
      WORD wReserved1;
      WORD wReserved2;
      WORD wReserved3;
      union {
        LONGLONG llVal;
        LONG lVal;
        BYTE bVal;
        SHORT iVal;
        float fltVal;
        double dblVal;
        VARIANT_BOOL boolVal;
        SCODE scode;
        CY cyVal;
        DATE date;
        BSTR bstrVal;
        SAFEARRAY* parray;
        BYTE* pbVal;
        SHORT* piVal;
        LONG* plVal;
        LONGLONG* pllVal;
        float* pfltVal;
        double* pdblVal;
        VARIANT_BOOL* pboolVal;
        SCODE* pscode;
        CY* pcyVal;
        DATE* pdate;
        BSTR* pbstrVal;
        SAFEARRAY** pparray;
        VARIANT* pvarVal;
        void* byref;
        CHAR cVal;
        USHORT uiVal;
        ULONG ulVal;
        ULONGLONG ullVal;
        int intVal;
        unsigned int uintVal;
        DECIMAL* pdecVal;
        CHAR* pcVal;
        USHORT* puiVal;
        ULONG* pulVal;
        ULONGLONG* pullVal;
        int* pintVal;
        unsigned int* puintVal;
        // Two pointers, the widest member: on 64-bit systems they bring the variant to 8 + 16 = 24
        // bytes.
        struct {
          void* pvRecord;
          void* pRecInfo;
        } brecVal;
      };
    };
    // Covers the whole variant, its wReserved lying on vt. Storing a DECIMAL overwrites the type,
    // so set vt afterwards.
    DECIMAL decVal;
  };
};

// These must come before the declarations below, which thereby declare the prefixed names. Having
// no parameters, the macros also work where a function's address is taken.
#define VariantInit TarvelVariantInit
#define VariantClear TarvelVariantClear
#define SafeArrayCreate TarvelSafeArrayCreate
#define SafeArrayCreateVector TarvelSafeArrayCreateVector
#define SafeArrayDestroy TarvelSafeArrayDestroy
#define SafeArrayGetDim TarvelSafeArrayGetDim
#define SafeArrayGetElemsize TarvelSafeArrayGetElemsize
#define SafeArrayGetVartype TarvelSafeArrayGetVartype
#define SafeArrayGetLBound TarvelSafeArrayGetLBound
#define SafeArrayGetUBound TarvelSafeArrayGetUBound
#define SafeArrayLock TarvelSafeArrayLock
#define SafeArrayUnlock TarvelSafeArrayUnlock
#define SafeArrayAccessData TarvelSafeArrayAccessData
#define SafeArrayUnaccessData TarvelSafeArrayUnaccessData

// For storage not yet initialised; VariantClear reads vt to know what to release, so it needs a
// variant that has been set up.
TARVEL_C_EXPORT void TARVEL_API VariantInit(VARIANTARG* variant);
TARVEL_C_EXPORT HRESULT TARVEL_API VariantClear(VARIANTARG* variant);

// bounds points to dims entries, one for each dimension.
TARVEL_C_EXPORT SAFEARRAY* TARVEL_API SafeArrayCreate(VARTYPE type, UINT dims, SAFEARRAYBOUND* bounds);
TARVEL_C_EXPORT SAFEARRAY* TARVEL_API SafeArrayCreateVector(VARTYPE type, LONG lowerBound, ULONG count);
TARVEL_C_EXPORT HRESULT TARVEL_API SafeArrayDestroy(SAFEARRAY* array);
TARVEL_C_EXPORT UINT TARVEL_API SafeArrayGetDim(SAFEARRAY* array);
TARVEL_C_EXPORT UINT TARVEL_API SafeArrayGetElemsize(SAFEARRAY* array);
TARVEL_C_EXPORT HRESULT TARVEL_API SafeArrayGetVartype(SAFEARRAY* array, VARTYPE* type);
// As on Windows, dim counts from 1, while rgsabound is indexed from 0.
TARVEL_C_EXPORT HRESULT TARVEL_API SafeArrayGetLBound(SAFEARRAY* array, UINT dim, LONG* bound);
TARVEL_C_EXPORT HRESULT TARVEL_API SafeArrayGetUBound(SAFEARRAY* array, UINT dim, LONG* bound);
TARVEL_C_EXPORT HRESULT TARVEL_API SafeArrayLock(SAFEARRAY* array);
TARVEL_C_EXPORT HRESULT TARVEL_API SafeArrayUnlock(SAFEARRAY* array);
// As on Windows, this also locks the array, so pair it with SafeArrayUnaccessData.
TARVEL_C_EXPORT HRESULT TARVEL_API SafeArrayAccessData(SAFEARRAY* array, void** data);
TARVEL_C_EXPORT HRESULT TARVEL_API SafeArrayUnaccessData(SAFEARRAY* array);
