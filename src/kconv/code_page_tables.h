// What the system's ANSI code page does with each character, learnt once from its own
// conversions, so that a single pass can convert text exactly as the chain of steps through
// the code page would. Every table marks what it cannot make certain; a pass that meets such
// a mark gives up and leaves the text to the steps.
#pragma once

#include "kconv/code_buffer.h"

#include <cstdint>

// Surrogate units never come out of a table: the mark of a character whose unit is not certain.
constexpr WCHAR kUncertainUnit = 0xD800;

inline bool IsSurrogateUnit(uint32_t unit) { return (unit & 0xF800) == 0xD800; }

constexpr uint32_t kUncertainUtf8 = 0x010000FF;

// What one reader of the route (Shift_JIS, EUC-JP or ISO-2022-JP, each by way of the code page)
// gives for every character it meets. Entries are UTF-16 units (kUncertainUnit where not
// certain) or UTF-8 bytes as they lie with their count in the top byte (kUncertainUtf8 where
// not certain: the byte 0xFF, which no UTF-8 holds).
template <typename Entry>
struct CharTable {
  // First by the character's first byte plus 256 times the byte after it (the byte order of a
  // 16-bit little-endian load at the character); a byte that is a character by itself has its
  // entry whatever follows. Then, from kSingleEntries on, by byte, for the bytes of ISO-2022-JP
  // outside two-byte mode, which reach the code page as they stand.
  static constexpr uint32_t kSingleEntries = 65536;
  Entry entry[kSingleEntries + 256];
  // Shift_JIS: the bytes that take the next byte with them.
  bool lead[256];
  // Shift_JIS and EUC-JP: every byte below 0x80 is a character by itself, whatever follows it,
  // whose entry is the byte as its own unit, so that ASCII can be copied as it stands.
  bool asciiAsItself;

  Entry& Pair(uint32_t firstAndSecond) { return entry[firstAndSecond]; }
  Entry& Single(uint32_t b) { return entry[kSingleEntries + b]; }
  const Entry& Pair(uint32_t firstAndSecond) const { return entry[firstAndSecond]; }
  const Entry& Single(uint32_t b) const { return entry[kSingleEntries + b]; }
};

typedef CharTable<WCHAR> UnitTable;
typedef CharTable<uint32_t> Utf8Table;

enum class Reader { kSjis, kEuc, kJis };

// UTF-16 to the ANSI code page: the bytes of each unit in the order they are written, the
// second 0 for a single byte; 0 where the result is not certain (zero units, surrogates).
struct WideCodes {
  uint16_t code[65536];
  // Every unit from 1 to 0x7F is its own single byte, so that ASCII can be copied as it stands.
  bool asciiAsItself;
};

// Each is learnt on the first call that lets it learn and then shared by all threads; a call
// that may not learn gets null until then. Null also when the system's code page does not
// convert character by character (the fused passes are then never used).
const UnitTable* SharedUnitTable(Reader reader, bool mayLearn);
const Utf8Table* SharedUtf8Table(Reader reader, bool mayLearn);
const WideCodes* SharedWideCodes(bool mayLearn);
