// What the system's ANSI code page does with each character, learnt once from its own
// conversions, so that a single pass can convert text exactly as the chain of steps through
// the code page would. Every table marks what it cannot make certain; a pass that meets such
// a mark gives up and leaves the text to the steps.
#pragma once

#include "kconv/code_buffer.h"

#include <cstdint>

// Units at or above kFirstSurrogate and below 0xE000 never come out of a table: the mark of a
// character whose unit is not certain.
constexpr uint32_t kFirstSurrogate = 0xD800;
constexpr WCHAR kUncertainUnit = 0xD800;

inline bool IsSurrogateUnit(uint32_t unit) { return (unit & 0xF800) == 0xD800; }

// The unit of every character a reader meets, indexed by its first byte plus 256 times the
// byte after it (the byte order of a 16-bit little-endian load at the character).
struct CharUnits {
  WCHAR unit[65536];
};

// ANSI code page to UTF-16, by the first byte and the byte after it. A byte that is a
// character by itself has its unit for every following byte; any other byte is a lead byte.
struct AnsiUnits : CharUnits {
  bool lead[256];
};

// EUC-JP to UTF-16 by way of Shift_JIS: an ASCII byte, 0x8E with its katakana byte, or a pair.
struct EucUnits : CharUnits {};

// ISO-2022-JP to UTF-16 by way of Shift_JIS: pairs of two-byte mode, and the bytes of the
// single-byte and katakana modes, which reach the code page as they stand.
struct JisUnits : CharUnits {
  WCHAR byteUnit[256];
};

// UTF-16 to the ANSI code page: the bytes of each unit in the order they are written, the
// second 0 for a single byte; 0 where the result is not certain (zero units, surrogates).
struct WideCodes {
  uint16_t code[65536];
};

// Each is learnt on the first call that lets it learn and then shared by all threads; a call
// that may not learn gets null until then. Null also when the system's code page does not
// convert character by character (the fused passes are then never used).
const AnsiUnits* SharedAnsiUnits(bool mayLearn);
const EucUnits* SharedEucUnits(bool mayLearn);
const JisUnits* SharedJisUnits(bool mayLearn);
const WideCodes* SharedWideCodes(bool mayLearn);
