#pragma once

#include "platform/win32/common.h"

namespace win {}  // namespace win
