#pragma once

#include "platform/win32/common.h"

namespace win {

using ::SafeArrayAccessData;
using ::SafeArrayCreate;
using ::SafeArrayCreateVector;
using ::SafeArrayDestroy;
using ::SafeArrayGetDim;
using ::SafeArrayGetElemsize;
using ::SafeArrayGetLBound;
using ::SafeArrayGetUBound;
using ::SafeArrayGetVartype;
using ::SafeArrayLock;
using ::SafeArrayUnaccessData;
using ::SafeArrayUnlock;
using ::SysAllocString;
using ::SysAllocStringByteLen;
using ::SysAllocStringLen;
using ::SysFreeString;
using ::SysStringByteLen;
using ::SysStringLen;
using ::VariantClear;
using ::VariantInit;

}  // namespace win
