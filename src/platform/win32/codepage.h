#pragma once

#include "platform/win32/common.h"

namespace win {

using ::GetACP;
using ::GetOEMCP;
using ::IsTextUnicode;
using ::MultiByteToWideChar;
using ::WideCharToMultiByte;

}  // namespace win
