#pragma once

#include "platform/win32/common.h"

namespace win {

using ::CreateWindowExA;
using ::DefWindowProcA;
using ::DestroyWindow;
using ::IsWindow;
using ::RegisterClassA;
using ::UnregisterClassA;

using ::DispatchMessageA;
using ::GetMessageA;
using ::PeekMessageA;
using ::PostMessageA;
using ::PostQuitMessage;
using ::PostThreadMessageA;
using ::SendMessageA;
using ::TranslateMessage;

using ::KillTimer;
using ::SetTimer;

using ::MsgWaitForMultipleObjects;

using ::DisableThreadLibraryCalls;
using ::GetModuleHandleA;
using ::GetModuleHandleExA;

}  // namespace win
