#pragma once

#include "platform/win32/common.h"

namespace win {

using ::GetLastError;
using ::SetLastError;
using ::GetLocalTime;
using ::Sleep;
using ::VirtualAlloc;
using ::VirtualFree;
using ::lstrlenA;
using ::lstrcmpA;
using ::lstrcmpiA;
using ::wsprintfA;

}  // namespace win
