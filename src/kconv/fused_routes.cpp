#include "kconv/fused_routes.h"

#include <cstring>

#include "kconv/code_page_tables.h"
#include "kconv/utf8_blocks.h"

// Both targets are little endian: units and packed bytes are stored with memcpy as they lie.
namespace {

constexpr int32_t kBlock = 64;
constexpr uint64_t kEvenBits = 0x5555555555555555ull;

inline uint32_t Load16(const BYTE* p) {
  uint16_t v;
  std::memcpy(&v, p, 2);
  return v;
}

inline uint64_t LowBits(int32_t count) { return count >= 64 ? ~0ull : (1ull << count) - 1; }

inline int TrailingZeros(uint64_t bits) { return __builtin_ctzll(bits); }

// Where the characters of a block start, given the bytes that take the next byte with them
// (lead bytes) and whether the block opens with the second byte of a pair. A run of lead bytes
// always begins a character, since any byte after a byte that is no lead begins one; within
// the run the characters start at every other byte.
struct PairLayout {
  uint64_t starts;
  uint64_t pairStarts;
};

inline PairLayout LayOutPairs(uint64_t leads, uint64_t& carry) {
  leads &= ~carry;
  uint64_t runStarts = leads & ~(leads << 1);
  uint64_t evenRuns = leads & ~(leads + (runStarts & kEvenBits));
  uint64_t pairStarts = (evenRuns & kEvenBits) | (leads & ~evenRuns & ~kEvenBits);
  uint64_t seconds = pairStarts << 1 | carry;
  carry = pairStarts >> 63;
  return {~seconds, pairStarts};
}

// Lead bytes of EUC-JP: every byte from 0x80 on takes the next byte.
inline uint64_t HighBitsOf(const BYTE* block) {
  uint64_t mask = 0;
  for (int k = 0; k < 8; ++k) {
    uint64_t word;
    std::memcpy(&word, block + 8 * k, 8);
    mask |= ((word & 0x8080808080808080ull) * 0x0002040810204081ull >> 56) << (8 * k);
  }
  return mask;
}

// Walks a piece in blocks of 64 bytes and hands each character's first byte to put; the last
// block is copied with zeros after it, so that no byte past the piece is read. False when a
// lead byte is cut off by the piece's end.
template <typename Leads, typename Put>
bool ForEachPairChar(const BYTE* piece, int32_t length, Leads leadsOf, Put& put) {
  uint64_t carry = 0;
  for (int32_t at = 0; at < length; at += kBlock) {
    int32_t size = length - at;
    const BYTE* block = piece + at;
    BYTE padded[kBlock + 8];
    if (size <= kBlock) {
      std::memset(padded, 0, sizeof padded);
      std::memcpy(padded, block, static_cast<size_t>(size));
      block = padded;
    }
    uint64_t inside = LowBits(size);
    PairLayout layout = LayOutPairs(leadsOf(block) & inside, carry);
    if (size <= kBlock && (layout.pairStarts >> (size - 1) & 1)) return false;
    for (uint64_t starts = layout.starts & inside; starts; starts &= starts - 1) {
      put(block + TrailingZeros(starts));
    }
  }
  return true;
}

// Writers of the table entries of one route: UTF-16LE units, or UTF-8 bytes with their count.
// Each remembers whether it met an entry that no table made certain.
class Utf16Out {
public:
  typedef UnitTable Table;
  explicit Utf16Out(BYTE* out) : start(out), next(out) {}
  static const Table* Shared(Reader reader) { return SharedUnitTable(reader, false); }
  static uint64_t Worst(int32_t length) { return 2 * static_cast<uint64_t>(length); }
  void Put(uint32_t unit) {
    uncertain |= IsSurrogateUnit(unit);
    std::memcpy(next, &unit, 2);
    next += 2;
  }
  int32_t Finish() const { return uncertain ? -1 : static_cast<int32_t>(next - start); }

private:
  BYTE* start;
  BYTE* next;
  bool uncertain = false;
};

class Utf8Out {
public:
  typedef Utf8Table Table;
  explicit Utf8Out(BYTE* out) : start(out), next(out) {}
  static const Table* Shared(Reader reader) { return SharedUtf8Table(reader, false); }
  // Three bytes per byte at most (a katakana byte), and the top byte of the last entry.
  static uint64_t Worst(int32_t length) { return 3 * static_cast<uint64_t>(length) + 4; }
  void Put(uint32_t entry) {
    uncertain |= entry == 0;
    std::memcpy(next, &entry, 4);
    next += entry >> 24;
  }
  // A piece whose text opens with a byte-order mark is left to the steps, which skip it.
  int32_t Finish() const {
    if (uncertain) return -1;
    int32_t length = static_cast<int32_t>(next - start);
    if (length >= 3 && start[0] == 0xEF && (Load16(start + 1) == 0xBFBB || Load16(start + 1) == 0xBEBF)) {
      return -1;
    }
    return length;
  }

private:
  BYTE* start;
  BYTE* next;
  bool uncertain = false;
};

template <typename Out>
int32_t SjisPass(const BYTE* piece, int32_t length, BYTE* out, uint64_t room) {
  const typename Out::Table& table = *Out::Shared(Reader::kSjis);
  if (room < Out::Worst(length)) return -1;
  Out writer(out);
  auto leadsOf = [&table](const BYTE* block) {
    uint64_t mask = 0;
    for (int k = 0; k < kBlock; ++k) mask |= static_cast<uint64_t>(table.lead[block[k]]) << k;
    return mask;
  };
  auto put = [&table, &writer](const BYTE* at) { writer.Put(table.pair[Load16(at)]); };
  if (!ForEachPairChar(piece, length, leadsOf, put)) return -1;
  return writer.Finish();
}

template <typename Out>
int32_t EucPass(const BYTE* piece, int32_t length, BYTE* out, uint64_t room) {
  const typename Out::Table& table = *Out::Shared(Reader::kEuc);
  if (room < Out::Worst(length)) return -1;
  Out writer(out);
  auto put = [&table, &writer](const BYTE* at) { writer.Put(table.pair[Load16(at)]); };
  if (!ForEachPairChar(piece, length, HighBitsOf, put)) return -1;
  return writer.Finish();
}

// The mode a sequence at p switches to: 1 two-byte mode, 0 single-byte or katakana mode (whose
// bytes reach the code page alike), -1 no sequence (the ESC alone is dropped).
inline int ModeOfSequence(const BYTE* p, int32_t left) {
  if (left < 3) return -1;
  BYTE b1 = p[1], b2 = p[2];
  if (b1 == 0x24 && (b2 == 0x42 || b2 == 0x40)) return 1;
  if (b1 == 0x28 && (b2 == 0x4A || b2 == 0x42 || b2 == 0x49)) return 0;
  return -1;
}

// The decoders' state machine: each character of two-byte mode is a pair looked up whole;
// each byte of the other modes is a Shift_JIS byte by itself.
template <typename Out>
int32_t JisPass(const BYTE* piece, int32_t length, BYTE* out, uint64_t room) {
  const typename Out::Table& table = *Out::Shared(Reader::kJis);
  if (room < Out::Worst(length)) return -1;
  Out writer(out);
  bool pairs = false;
  int32_t i = 0;
  while (i < length) {
    if (piece[i] == 0x1B) {
      int mode = ModeOfSequence(piece + i, length - i);
      if (mode >= 0) pairs = mode == 1;
      i += mode >= 0 ? 3 : 1;
      continue;
    }
    if (!pairs) {
      for (; i < length && piece[i] != 0x1B; ++i) writer.Put(table.single[piece[i]]);
      continue;
    }
    for (; i < length && piece[i] != 0x1B; i += 2) {
      if (i + 1 == length) return -1;  // a pair cut off by the end
      writer.Put(table.pair[Load16(piece + i)]);
    }
  }
  return writer.Finish();
}

// WideToAnsi's rules: a zero unit ends the text and an odd last byte is a unit of its own;
// both are left to the steps, as are surrogates and units the code page lacks.
int32_t Utf16ToAnsiPass(const BYTE* piece, int32_t length, BYTE* out, uint64_t room) {
  const WideCodes& table = *SharedWideCodes(false);
  if ((length & 1) || room < static_cast<uint64_t>(length) + 2) return -1;
  BYTE* next = out;
  uint32_t missing = 0;
  for (int32_t i = 0; i < length; i += 2) {
    uint32_t code = table.code[Load16(piece + i)];
    missing |= code == 0;
    std::memcpy(next, &code, 2);
    next += 1 + (code > 0xFF);
  }
  return missing ? -1 : static_cast<int32_t>(next - out);
}

int32_t Utf8ToAnsiPass(const BYTE* piece, int32_t length, BYTE* out, uint64_t room) {
  const WideCodes& table = *SharedWideCodes(false);
  if (room < static_cast<uint64_t>(length) + 2) return -1;
  BYTE* next = out;
  uint32_t missing = 0;
  for (int32_t i = 0; i < length;) {
    BYTE unit[2];
    int32_t taken = DecodeBasicUtf8(piece + i, length - i, unit);
    if (taken == 0) return -1;
    uint32_t code = table.code[Load16(unit)];
    missing |= code == 0;
    std::memcpy(next, &code, 2);
    next += 1 + (code > 0xFF);
    i += taken;
  }
  return missing ? -1 : static_cast<int32_t>(next - out);
}

}  // namespace

FusedPass FindFusedPass(CharCode from, CharCode to, bool mayLearn) {
  bool toUtf16 = to == kCodeUcs2, toUtf8 = to == kCodeUtf8;
  if (from == kCodeSjis && toUtf8) return SharedUtf8Table(Reader::kSjis, mayLearn) ? SjisPass<Utf8Out> : nullptr;
  if (from == kCodeEuc && toUtf16) return SharedUnitTable(Reader::kEuc, mayLearn) ? EucPass<Utf16Out> : nullptr;
  if (from == kCodeEuc && toUtf8) return SharedUtf8Table(Reader::kEuc, mayLearn) ? EucPass<Utf8Out> : nullptr;
  if (from == kCodeJis && toUtf16) return SharedUnitTable(Reader::kJis, mayLearn) ? JisPass<Utf16Out> : nullptr;
  if (from == kCodeJis && toUtf8) return SharedUtf8Table(Reader::kJis, mayLearn) ? JisPass<Utf8Out> : nullptr;
  bool toAnsi = to == kCodeSjis;
  if (from == kCodeUcs2 && toAnsi) return SharedWideCodes(mayLearn) ? Utf16ToAnsiPass : nullptr;
  if (from == kCodeUtf8 && toAnsi) return SharedWideCodes(mayLearn) ? Utf8ToAnsiPass : nullptr;
  return nullptr;
}
