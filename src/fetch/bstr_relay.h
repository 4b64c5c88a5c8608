// The progress relay of W3getv: the caller's progress function gets its file name as a BSTR.
#pragma once

#include "common/w3job.h"
#include <cstdint>

// Calls proc(count, a BSTR of name) and frees the BSTR after the call; proc's result.
int32_t TARVEL_API BstrRelay(ProgressProc proc, int32_t count, const char* name);
