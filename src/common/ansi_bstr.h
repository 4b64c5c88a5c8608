// AnsiToBstr: a new BSTR (freed with SysFreeString) from NUL-terminated ANSI text.
#pragma once

#include "tarvel_platform.h"

BSTR AnsiToBstr(const char* text);
