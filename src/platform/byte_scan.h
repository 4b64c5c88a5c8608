// The search for one byte that the converters make over whole texts (line feeds, mode sequences,
// the marks a fused pass leaves). On Windows the C run-time's memchr is msvcrt's, under Wine a loop
// of one byte a turn that took half of some routes' time; this one reads sixteen bytes a compare.
#pragma once

#include <cstddef>

namespace scan {

// As memchr: the first of count bytes from text that equals value (as an unsigned char), or null.
const void* FindByte(const void* text, int value, size_t count);

}  // namespace scan
