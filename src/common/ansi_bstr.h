// AnsiToBstr: a new BSTR (freed with SysFreeString) from NUL-terminated ANSI text; null when
// memory for it or for its conversion runs out.
#pragma once

#include "tarvel_platform.h"

BSTR AnsiToBstr(const char* text);
