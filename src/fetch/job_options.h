// The fetch command grammar: a row of options (hyphen, letter, blank, value) and a URL.
#pragma once

#include "common/w3job.h"
#include <cstdint>

// Result codes of the fetch front end.
constexpr int32_t kBadCommand = -101;
constexpr int32_t kNoDirectory = -102;
constexpr int32_t kJobLogNotCreated = -106;
constexpr int32_t kUrlWithoutSlash = -107;

// Fills job from text, which it cuts up in place with NUL bytes (the job's text fields point
// into it). Fields the record already holds stay unless an option sets them, so a list line
// parsed over the command's job inherits the command's options. 0, -101, -102 or -107.
int32_t ParseJobOptions(char* text, W3Job& job);
