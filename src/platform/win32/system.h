#pragma once

#include "platform/win32/common.h"

// Older SDK headers lack the newer feature numbers; Windows before 10 reports them absent.
#ifndef PF_SSSE3_INSTRUCTIONS_AVAILABLE
#define PF_SSSE3_INSTRUCTIONS_AVAILABLE 36
#endif
#ifndef PF_AVX2_INSTRUCTIONS_AVAILABLE
#define PF_AVX2_INSTRUCTIONS_AVAILABLE 40
#endif

namespace win {

using ::GetLastError;
using ::SetLastError;
using ::GetLocalTime;
using ::Sleep;
using ::VirtualAlloc;
using ::VirtualFree;
using ::GetProcessHeap;
using ::HeapAlloc;
using ::HeapFree;
using ::FlsAlloc;
using ::FlsGetValue;
using ::FlsSetValue;
using ::IsProcessorFeaturePresent;
using ::GetStdHandle;
using ::GetConsoleMode;
using ::lstrlenA;
using ::lstrcmpA;
using ::lstrcmpiA;
using ::wsprintfA;

// VirtualAlloc's blocks carry no guard of their own here.
constexpr bool kGuardedBlocks = false;

}  // namespace win
