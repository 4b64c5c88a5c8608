// POSIX: the OLE Automation services are the library's own exported functions
// (include/posix/tarvel_platform.h, tarvel_oleauto.h), exported as TarvelSysAllocString and so on
// and seen here under their Win32 names, which those headers map onto the exported ones.
#pragma once

#include "tarvel_platform.h"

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
