// POSIX: how the module table reaches the provider's and the store's entry points.
#pragma once

#include "platform/posix/security.h"

namespace win::detail {

// The entry point of that name in "Secur32.dll" or "Crypt32.dll"; null when there is none.
FARPROC secur32Entry(LPCSTR name);
FARPROC crypt32Entry(LPCSTR name);

}  // namespace win::detail
