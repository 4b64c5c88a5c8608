#pragma once

#include "platform/win32/common.h"

namespace win {

using ::GetACP;
using ::GetOEMCP;
using ::IsTextUnicode;
using ::MultiByteToWideChar;
using ::WideCharToMultiByte;

// The project's own: the code page of the program's arguments; the C runtime hands main ANSI text.
inline UINT ArgumentCodePage() { return CP_ACP; }

}  // namespace win
