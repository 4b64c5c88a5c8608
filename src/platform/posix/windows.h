#pragma once

#include "tarvel_platform.h"

namespace win {}  // namespace win
