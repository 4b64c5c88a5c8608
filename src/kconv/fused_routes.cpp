#include "kconv/fused_routes.h"

#include <atomic>
#include <cstring>
#include <memory>
#include <new>
#include <string>

#include "kconv/bit_scan.h"
#include "kconv/byte_kernels.h"
#include "kconv/code_page_tables.h"
#include "kconv/jis_codes.h"
#include "kconv/utf8_units.h"
#include "platform/byte_scan.h"
#include "platform/win.h"

// Both targets are little endian: units and packed bytes are stored with memcpy as they lie.
namespace {

typedef std::string Bytes;

constexpr int32_t kBlock = 64;
constexpr uint64_t kEvenBits = 0x5555555555555555ull;

inline uint32_t Load16(const BYTE* p) {
  uint16_t v;
  std::memcpy(&v, p, 2);
  return v;
}

// Without a branch: counts of 64 and more give all bits.
inline uint64_t LowBits(int32_t count) {
  uint64_t bit = (1ull << (count & 63)) & (0 - static_cast<uint64_t>(count < 64));
  return bit - 1;
}

// The bits at even offsets from start, as a mask.
inline uint64_t EvenFrom(int32_t start) { return kEvenBits ^ (0 - static_cast<uint64_t>(start & 1)); }

inline int TrailingZeros(uint64_t bits) { return LowestSetBit(bits); }

// Four bytes, each in the low half of a 16-bit lane.
inline uint64_t WidenBytes(uint64_t four) {
  four = (four | four << 16) & 0x0000FFFF0000FFFFull;
  return (four | four << 8) & 0x00FF00FF00FF00FFull;
}

// The run of ASCII that opens the eight bytes read at at, put in one turn (the writer stores all
// eight and keeps those of the run); false when the first byte is no ASCII.
template <typename Out>
inline bool PutAsciiRun(uint64_t bytes, const BYTE*& at, Out& writer) {
  if (bytes & 0x80) return false;
  uint64_t high = bytes & 0x8080808080808080ull;
  int32_t ascii = high ? TrailingZeros(high) >> 3 : 8;
  writer.PutAscii(bytes, ascii);
  at += ascii;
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
    std::memcpy(next, &unit, 2);
    next += 2;
  }
  // The first count of eight ASCII bytes as their own units: all eight are widened and stored.
  void PutAscii(uint64_t bytes, int32_t count) {
    uint64_t halves[2] = {WidenBytes(bytes & 0xFFFFFFFF), WidenBytes(bytes >> 32)};
    std::memcpy(next, halves, 16);
    next += 2 * count;
  }
  uint64_t Written() const { return static_cast<uint64_t>(next - start); }
  // The marks of entries that are not certain are found afterwards, eight units at a time in a
  // generic vector, gathered without a branch until the end.
  int32_t Finish() const {
    typedef uint16_t Units8 __attribute__((vector_size(16)));
    int32_t length = static_cast<int32_t>(next - start);
    int32_t at = 0;
    Units8 marks = {};
    for (; length - at >= 16; at += 16) {
      Units8 units;
      std::memcpy(&units, start + at, 16);
      marks |= reinterpret_cast<Units8>((units & 0xF800) == 0xD800);
    }
    uint64_t halves[2];
    std::memcpy(halves, &marks, 16);
    if (halves[0] | halves[1]) return -1;
    for (; at < length; at += 2) {
      if (IsSurrogateUnit(Load16(start + at))) return -1;
    }
    return length;
  }

private:
  BYTE* start;
  BYTE* next;
};

class Utf8Out {
public:
  typedef Utf8Table Table;
  explicit Utf8Out(BYTE* out) : start(out), next(out) {}
  static const Table* Shared(Reader reader) { return SharedUtf8Table(reader, false); }
  // Three bytes per byte at most (a katakana byte), and the top byte of the last entry.
  static uint64_t Worst(int32_t length) { return 3 * static_cast<uint64_t>(length) + 4; }
  void Put(uint32_t entry) {
    std::memcpy(next, &entry, 4);
    next += entry >> 24;
  }
  // The first count of eight ASCII bytes, which are their own UTF-8: all eight are stored.
  void PutAscii(uint64_t bytes, int32_t count) {
    std::memcpy(next, &bytes, 8);
    next += count;
  }
  uint64_t Written() const { return static_cast<uint64_t>(next - start); }
  // Entries that are not certain leave a 0xFF; a piece whose text opens with a byte-order mark
  // is left to the steps, which skip it.
  int32_t Finish() const {
    int32_t length = static_cast<int32_t>(next - start);
    if (scan::FindByte(start, 0xFF, static_cast<size_t>(length))) return -1;
    if (length >= 3 && start[0] == 0xEF && (Load16(start + 1) == 0xBFBB || Load16(start + 1) == 0xBEBF)) {
      return -1;
    }
    return length;
  }

private:
  BYTE* start;
  BYTE* next;
};

// Shift_JIS and EUC-JP alternate runs of ASCII with runs of pairs: a run of ASCII is copied
// eight bytes at a time in one turn of the loop, so that the branch between the two kinds is
// mispredicted about once a run, and a pair (or a single byte of 0x80 and more) takes a turn of
// its own. Where eight bytes cannot be read, the characters are taken one at a time.
template <typename Out, bool kEveryHighByteLeads, typename Table, typename Lead>
int32_t PairPassPiece(const Table& table, Lead isLead, const BYTE* piece, int32_t length, BYTE* out, uint64_t room) {
  if (!table.asciiAsItself || room < Out::Worst(length)) return -1;
  Out writer(out);
  const BYTE* at = piece;
  const BYTE* end = piece + length;
  while (end - at >= 8) {
    uint64_t bytes;
    std::memcpy(&bytes, at, 8);
    if (PutAsciiRun(bytes, at, writer)) continue;
    writer.Put(table.Pair(bytes & 0xFFFF));
    // A branch, well guessed within a run, so that where the next character starts does not
    // wait for the bytes to be read.
    if (kEveryHighByteLeads || __builtin_expect(isLead(bytes & 0xFF), 1)) {
      at += 2;
    } else {
      at += 1;
    }
  }
  for (; at < end; ++at) {
    uint32_t first = at[0];
    if (!isLead(first)) {
      writer.Put(table.Pair(first));  // a byte by itself has its entry whatever follows
      continue;
    }
    if (end - at < 2) return -1;  // a lead byte cut off by the piece's end
    writer.Put(table.Pair(Load16(at)));
    ++at;
  }
  return writer.Finish();
}

template <typename Out>
int32_t SjisPassPiece(const BYTE* piece, int32_t length, BYTE* out, uint64_t room) {
  const typename Out::Table& table = *Out::Shared(Reader::kSjis);
  auto isLead = [&table](uint32_t b) { return table.lead[b]; };
  return PairPassPiece<Out, false>(table, isLead, piece, length, out, room);
}

// Every byte from 0x80 on takes the next byte with it.
template <typename Out>
int32_t EucPassPiece(const BYTE* piece, int32_t length, BYTE* out, uint64_t room) {
  auto isLead = [](uint32_t b) { return b >= 0x80; };
  return PairPassPiece<Out, true>(*Out::Shared(Reader::kEuc), isLead, piece, length, out, room);
}

// Bits a to b - 1 (none when a >= b); both at most 64... or more, which stands for 64.
inline uint64_t BitsBetween(int32_t a, int32_t b) { return LowBits(b) & ~LowBits(a); }

// Bit k set where byte k of the 64 is the byte given: sixteen bytes are compared at once in a
// generic vector, and the top bit of each gathered eight at a time by a multiplication.
typedef BYTE Bytes16 __attribute__((vector_size(16)));

inline uint64_t BitsOfByte(const BYTE* window, BYTE wanted) {
  uint64_t mask = 0;
  for (int k = 0; k < 4; ++k) {
    Bytes16 bytes;
    std::memcpy(&bytes, window + 16 * k, 16);
    Bytes16 equal = reinterpret_cast<Bytes16>(bytes == wanted);
    uint64_t halves[2];
    std::memcpy(halves, &equal, 16);
    for (int h = 0; h < 2; ++h) {
      uint64_t high = halves[h] & 0x8080808080808080ull;
      mask |= (high * 0x0002040810204081ull >> 56) << (16 * k + 8 * h);
    }
  }
  return mask;
}

// A window of ISO-2022-JP reads up to two bytes past its 64 (the rest of a sequence or a pair
// that starts in it).
constexpr int32_t kJisWindowReach = kBlock + 2;

// The characters of a window of ISO-2022-JP that start at starts, pairs where pairs says, in
// masks of 64 bits or, in a 32-bit build, of each half (a 64-bit shift by a count takes four
// instructions there, and the masks two registers of seven).
template <typename Mask, typename Table, typename Out>
inline void PutJisStarts(const BYTE* window, Mask starts, Mask pairs, const Table& table, Out& writer) {
  for (; starts; starts &= starts - 1) {
    size_t at = static_cast<unsigned>(sizeof(Mask) == 8 ? TrailingZeros(starts)
                                                        : __builtin_ctz(static_cast<uint32_t>(starts)));
    // The index is kept by a mask, not chosen by a branch: pairs and single bytes alternate
    // unguessably. A single byte keeps its own byte and the mark of the single entries.
    static_assert(Table::kSingleEntries == 0x10000, "the single entries follow the pairs");
    static constexpr uint32_t kKept[2] = {0x100FF, 0xFFFF};
    writer.Put(table.entry[(Load16(window + at) | 0x10000) & kKept[pairs >> at & 1]]);
  }
}

template <typename Table, typename Out>
inline void PutJisChars(const BYTE* window, uint64_t starts, uint64_t pairs, const Table& table, Out& writer) {
  if constexpr (sizeof(void*) >= sizeof(uint64_t)) {
    PutJisStarts(window, starts, pairs, table, writer);
  } else {
    PutJisStarts(window, static_cast<uint32_t>(starts), static_cast<uint32_t>(pairs), table, writer);
    PutJisStarts(window + 32, static_cast<uint32_t>(starts >> 32), static_cast<uint32_t>(pairs >> 32), table, writer);
  }
}

// The decoders' state machine over the characters that start in a window of 64 bytes (size
// of them there, at most 64 counted), which begins on a character or a sequence: the segments
// between ESCs are found all at once, each in the mode its sequence set (an ESC that starts
// no sequence is dropped and keeps the mode); two-byte segments hold pairs, the others bytes
// that reach the code page as they stand. A line feed of single-byte mode at a position of
// lineEnds ends the piece just after it (ended is then set). Returns the bytes taken, or -1 to
// give up: a pair that would take an ESC.
template <typename Table, typename Out>
int32_t DecodeJisWindow(const BYTE* window, int32_t size, uint64_t lineEnds, JisMode& mode, bool& ended,
                        const Table& table, Out& writer) {
  uint64_t inside = LowBits(size);
  uint64_t escapes = BitsOfByte(window, 0x1B) & inside;
  uint64_t pairRegions = 0, pairStarts = 0, kanaRegions = 0, sequences = 0;
  uint32_t odd = 0;
  int32_t segment = 0;
  uint32_t two = mode == kTwoByteMode, kana = mode == kKanaMode;
  for (; escapes; escapes &= escapes - 1) {
    // Every ESC lies at or after the segment's start (no sequence holds an ESC), inside the 64.
    int32_t at = TrailingZeros(escapes);
    uint64_t region = ((1ull << at) - 1) & ~((1ull << segment) - 1);
    uint64_t pairRegion = region & (0 - static_cast<uint64_t>(two));
    odd |= two & static_cast<uint32_t>(at - segment);
    pairRegions |= pairRegion;
    pairStarts |= pairRegion & EvenFrom(segment);
    kanaRegions |= region & (0 - static_cast<uint64_t>(kana));
    // Without branches: the mode changes too often to be guessed.
    uint32_t key = static_cast<uint32_t>(window[at + 1]) << 8 | window[at + 2];
    uint32_t toPairs = (key == 0x2442) | (key == 0x2440);
    uint32_t toSingle = (key == 0x284A) | (key == 0x2842);
    uint32_t toKana = key == 0x2849;
    uint32_t matched = toPairs | toSingle | toKana;
    two = toPairs | (two & (matched ^ 1));
    kana = toKana | (kana & (matched ^ 1));
    sequences |= static_cast<uint64_t>(1 + 6 * matched) << at;  // bits past the 64 fall away
    segment = at + 1 + 2 * static_cast<int32_t>(matched);
  }
  if (odd & 1) return -1;
  uint64_t last = BitsBetween(segment, kBlock) & inside;
  uint64_t lastPairs = last & (0 - static_cast<uint64_t>(two));
  pairRegions |= lastPairs;
  pairStarts |= lastPairs & EvenFrom(segment);
  kanaRegions |= last & (0 - static_cast<uint64_t>(kana));
  uint64_t singles = inside & ~sequences & ~pairRegions;
  uint64_t starts = singles | pairStarts;
  int32_t cut = 0;
  if (lineEnds) {
    uint64_t endingFeeds = BitsOfByte(window, 0x0A) & singles & ~kanaRegions & lineEnds;
    if (endingFeeds) {
      cut = TrailingZeros(endingFeeds) + 1;
      starts &= LowBits(cut);
      ended = true;
    }
  }
  int32_t end = segment;
  if (starts) {
    int32_t lastStart = 63 - __builtin_clzll(starts);
    int32_t lastEnd = lastStart + 1 + static_cast<int32_t>(pairStarts >> lastStart & 1);
    end = lastEnd > end ? lastEnd : end;
  }
  PutJisChars(window, starts, pairStarts, table, writer);
  mode = two ? kTwoByteMode : kana ? kKanaMode : kSingleByteMode;
  // The line feed that ends the piece is the last start taken: nothing of the window after it.
  if (ended) return cut;
  return end;
}

// The characters of text that a layout kernel found, up to laid bytes: like the end of
// DecodeJisWindow, a word at a time. A line feed of single-byte mode at or after firstEnd ends
// the piece just after it (ended is then set). Returns the bytes taken.
template <typename Table, typename Out>
int32_t PutLaidOut(const BYTE* text, int32_t laid, const JisLayout* layout, int32_t firstEnd, bool& ended,
                   const Table& table, Out& writer) {
  const BYTE* window = text;
  for (int32_t w = 0; kBlock * w < laid; ++w, window += kBlock) {
    uint64_t starts = layout[w].starts;
    int32_t from = firstEnd - kBlock * w;
    uint64_t lineEnds = from <= 0 ? ~0ull : from >= kBlock ? 0 : ~LowBits(from);
    uint64_t endingFeeds = layout[w].singleModeFeeds & lineEnds;
    if (endingFeeds) {
      int32_t cut = TrailingZeros(endingFeeds) + 1;
      starts &= LowBits(cut);
      laid = kBlock * w + cut;
      ended = true;
    }
    PutJisChars(window, starts, layout[w].pairs, table, writer);
  }
  return laid;
}

// A layout kernel takes up to this many words of 64 bytes a call.
constexpr int32_t kLayoutWords = 8;

// ISO-2022-JP from the start of text, which is in single-byte mode, up to the end of the
// first line feed read in single-byte mode at or after target, or the end of the text: where
// JisPieceEnd ends the piece, so the pass finds its own piece end.
template <typename Out>
FusedPiece JisPass(const BYTE* text, int32_t length, int32_t target, BYTE* out, uint64_t room) {
  const typename Out::Table& table = *Out::Shared(Reader::kJis);
  Out writer(out);
  JisMode mode = kSingleByteMode;
  bool ended = false;
  LayoutKernel layoutKernel = UsableByteKernels().jisLayout;
  // The last bytes are read from a copy with zeros after them, which match no sequence; one
  // call of the window, so that it is compiled into the loop.
  BYTE padded[2 * kJisWindowReach + 8] = {};
  const BYTE* bytes = text;
  int32_t size = length, base = 0, at = 0;
  while (at < size && !ended) {
    int32_t left = size - at;
    if (bytes == text && left < kJisWindowReach) {
      std::memcpy(padded, text + at, static_cast<size_t>(left));
      bytes = padded;
      base = at;
      size = left;
      at = 0;
      continue;
    }
    // A line feed at p ends the piece when p + 1 reaches the target.
    int32_t firstEnd = target - 1 - (base + at);
    // Plain text is laid out by a vector kernel where there is one; what stops it, the window below.
    if (layoutKernel && bytes == text) {
      // Two bytes more than the words hold: the rest of a sequence in the last word's last lanes.
      int32_t span = left < kJisWindowReach + kBlock * (kLayoutWords - 1) ? left : kJisWindowReach + kBlock * (kLayoutWords - 1);
      if (writer.Written() + Out::Worst(span) > room) return {-1, 0};
      JisLayout layout[kLayoutWords];
      int32_t laid = layoutKernel(text + at, span, mode, layout);
      if (laid > 0) {
        at += PutLaidOut(text + at, laid, layout, firstEnd, ended, table, writer);
        continue;
      }
    }
    if (writer.Written() + Out::Worst(kJisWindowReach) > room) return {-1, 0};
    uint64_t lineEnds = firstEnd <= 0 ? ~0ull : firstEnd >= kBlock ? 0 : ~LowBits(firstEnd);
    int32_t taken = DecodeJisWindow(bytes + at, left < kBlock ? left : kBlock, lineEnds, mode, ended, table, writer);
    if (taken < 0 || taken > left) return {-1, 0};
    at += taken;
  }
  int32_t written = writer.Finish();
  if (written < 0) return {-1, 0};
  return {base + at, written};
}

// The bytes of a code: 1, or 2 from 0x100 on, by a carry, since a compare here was compiled into
// a branch that mixed text mispredicts.
inline uint32_t CodeBytes(uint32_t code) { return (code + 0x1FF00) >> 16; }

// Writes the code of each unit, two bytes stored and one or two kept. A unit the code page lacks
// has code 0 and leaves a zero byte, which no code holds: one search at the end finds them all.
// The codes are the ANSI code page's, or those of EUC-JP that the route writes from them.
class AnsiOut {
public:
  AnsiOut(const uint16_t* table, BYTE* out) : codes(table), start(out), next(out) {}
  void Put(uint32_t unit) {
    uint32_t code = codes[unit];
    std::memcpy(next, &code, 2);
    next += CodeBytes(code);
  }
  // ASCII as it stands (the code page's own bytes for it): eight bytes stored, count kept.
  void PutAscii(uint64_t bytes, int32_t count) {
    std::memcpy(next, &bytes, 8);
    next += count;
  }
  int32_t Finish() const {
    size_t length = static_cast<size_t>(next - start);
    return scan::FindByte(start, 0, length) ? -1 : static_cast<int32_t>(length);
  }

private:
  const uint16_t* codes;
  BYTE* start;
  BYTE* next;
};

// An odd last byte, zero units, surrogates and units the code page lacks are left to the steps.
int32_t Utf16ToAnsiPiece(const BYTE* piece, int32_t length, BYTE* out, uint64_t room) {
  if ((length & 1) || room < static_cast<uint64_t>(length) + 2) return -1;
  AnsiOut writer(SharedWideCodes(false)->code, out);
  for (int32_t i = 0; i < length; i += 2) writer.Put(Load16(piece + i));
  return writer.Finish();
}

// Japanese text alternates runs of ASCII with runs of three-byte forms: a run of ASCII is
// copied eight bytes at a time in one turn of the loop, so that the branch between the two
// kinds is mispredicted about once a run, and a three-byte form takes one turn of its own.
// No character grows, so what is written stays behind what is read, and the eight bytes
// stored fit where the loop runs.
template <typename Out>
int32_t Utf8ToCodesPiece(const BYTE* piece, int32_t length, Out& writer) {
  const BYTE* at = piece;
  const BYTE* end = piece + length;
  while (end - at >= 8) {
    uint64_t bytes;
    std::memcpy(&bytes, at, 8);
    if (PutAsciiRun(bytes, at, writer)) continue;
    uint32_t form = static_cast<uint32_t>(bytes);
    // A three-byte form; an overlong one (lead 0xE0, second byte below 0xA0) is left to the
    // reader, and a surrogate value has no code in the table.
    if ((form & 0xC0C0F0) == 0x8080E0 && (form & 0x200F) != 0) {
      writer.Put((form & 0x0F) << 12 | (form >> 2 & 0xFC0) | (form >> 16 & 0x3F));
      at += 3;
      continue;
    }
    uint32_t unit = 0;
    int32_t taken = DecodeBasicUtf8Within(at, &unit);
    if (taken == 0) return -1;
    writer.Put(unit);
    at += taken;
  }
  while (at < end) {
    BYTE unit[2];
    int32_t taken = DecodeBasicUtf8(at, static_cast<int32_t>(end - at), unit);
    if (taken == 0) return -1;
    writer.Put(Load16(unit));
    at += taken;
  }
  return writer.Finish();
}

int32_t Utf8ToAnsiPiece(const BYTE* piece, int32_t length, BYTE* out, uint64_t room) {
  const WideCodes& table = *SharedWideCodes(false);
  if (!table.asciiAsItself || room < static_cast<uint64_t>(length) + 2) return -1;
  AnsiOut writer(table.code, out);
  return Utf8ToCodesPiece(piece, length, writer);
}

// ---- UTF-16 and UTF-8 straight into EUC-JP and ISO-2022-JP: the route's way through the code
// page, each unit's code there, and then the Shift_JIS converter's bytes for that code, which
// it writes for each character alike. Both tables are learnt once from the code page's codes
// and the converters themselves.

inline bool IsShiftJisLead(uint32_t b) { return (b >= 0x81 && b <= 0x9F) || (b >= 0xE0 && b <= 0xFC); }

// What the converter makes of the unit's code alone; empty where the code is not certain, or is a
// lead byte by itself, which would pair with whatever follows it.
Bytes ConvertedCode(BYTE* (*convert)(const BYTE*, int32_t, int32_t*), uint16_t code) {
  const BYTE bytes[2] = {static_cast<BYTE>(code), static_cast<BYTE>(code >> 8)};
  int32_t count = code >= 0x100 ? 2 : 1;
  if (code == 0 || (count == 1 && IsShiftJisLead(bytes[0]))) return Bytes();
  int32_t length = 0;
  CodeBuffer converted(convert(bytes, count, &length));
  return converted ? Bytes(reinterpret_cast<const char*>(converted.get()), static_cast<size_t>(length)) : Bytes();
}

// A code a unit takes, for every unit, and whether ASCII stands for itself; the entry is 0 where
// the code is not certain.
template <typename Entry>
struct LearntCodes {
  Entry code[65536];
  bool asciiAsItself;
};

// Each unit's entry from what convert writes for the unit's code in the code page alone.
template <typename Entry>
void LearnCodes(const WideCodes& wide, BYTE* (*convert)(const BYTE*, int32_t, int32_t*), Entry (*entryOf)(Bytes),
                LearntCodes<Entry>& table) {
  for (uint32_t unit = 0; unit < 65536; ++unit) table.code[unit] = entryOf(ConvertedCode(convert, wide.code[unit]));
  table.asciiAsItself = wide.asciiAsItself;
}

// EUC-JP codes as AnsiOut writes them: one or two bytes, the first in the low byte.
typedef LearntCodes<uint16_t> EucCodes;

uint16_t EucEntry(Bytes euc) {
  bool fits = (euc.size() == 1 || euc.size() == 2) && euc.back() != '\0';
  return fits ? static_cast<uint16_t>(static_cast<BYTE>(euc[0]) | (euc.size() == 2 ? static_cast<BYTE>(euc[1]) << 8 : 0)) : 0;
}

void LearnEucCodes(const WideCodes& wide, EucCodes& table) { LearnCodes(wide, SjisToEuc, EucEntry, table); }

// ISO-2022-JP codes: the bytes (the first in the low byte), their count from bit 16 and their mode
// from bit 24.
typedef LearntCodes<uint32_t> JisCodes;

// A character of single-byte mode alone, or its mode's sequence, its bytes and ESC ( J.
uint32_t JisEntry(Bytes jis) {
  uint32_t mode = kSingleByteMode;
  if (jis.size() > 6 && jis[0] == '\x1B') {
    mode = jis.compare(0, 3, "\x1B$B") == 0 ? kTwoByteMode : jis.compare(0, 3, "\x1B(I") == 0 ? kKanaMode : 3;
    jis = mode < 3 && jis.compare(jis.size() - 3, 3, "\x1B(J") == 0 ? jis.substr(3, jis.size() - 6) : Bytes();
  }
  bool fits = mode < 3 && (jis.size() == 1 || jis.size() == 2) && jis.find('\x1B') == Bytes::npos;
  uint32_t bytes = fits ? static_cast<BYTE>(jis[0]) | (jis.size() == 2 ? static_cast<uint32_t>(static_cast<BYTE>(jis[1])) << 8 : 0) : 0;
  return fits ? bytes | static_cast<uint32_t>(jis.size()) << 16 | mode << 24 : 0;
}

void LearnJisCodes(const WideCodes& wide, JisCodes& table) { LearnCodes(wide, SjisToJis, JisEntry, table); }

// The tables live on pages of their own, as the code page's do, which go back at exit.
struct PagesFree {
  void operator()(const void* table) const { win::VirtualFree(const_cast<void*>(table), 0, MEM_RELEASE); }
};

template <typename Table, void (*Learn)(const WideCodes&, Table&)>
std::unique_ptr<const Table, PagesFree> LearnByteCodes() {
  const WideCodes* wide = SharedWideCodes(true);
  void* pages = wide ? win::VirtualAlloc(nullptr, sizeof(Table), MEM_COMMIT | MEM_RESERVE, PAGE_READWRITE) : nullptr;
  if (!pages) return nullptr;
  Table* table = new (pages) Table;
  Learn(*wide, *table);
  return std::unique_ptr<const Table, PagesFree>(table);
}

// Learnt on the first call that may learn, from the code page's codes, and then shared.
template <typename Table, void (*Learn)(const WideCodes&, Table&)>
const Table* SharedByteCodes(bool mayLearn) {
  static std::atomic<const Table*> ready{nullptr};
  if (!mayLearn) return ready.load(std::memory_order_acquire);
  static const std::unique_ptr<const Table, PagesFree> table = LearnByteCodes<Table, Learn>();
  ready.store(table.get(), std::memory_order_release);
  return table.get();
}

// Writes ISO-2022-JP from the entries of JisCodes, each after its mode's sequence where the mode
// changes, and ESC ( J at the end, as the converter ends every text; an entry that is not certain
// leaves a zero byte, found at the end. The sequence is stored before every character and kept
// only where the mode changes: a branch there was mispredicted at nearly every run of mixed text.
class JisOut {
public:
  JisOut(const JisCodes& table, BYTE* out) : entries(table.code), start(out), next(out) {}
  void Put(uint32_t unit) {
    uint32_t entry = entries[unit];
    Enter(entry >> 24);
    std::memcpy(next, &entry, 2);
    next += ((entry >> 16) & 3) + (entry == 0);  // a zero byte for an entry not certain
  }
  // ASCII of single-byte mode, as it stands: eight bytes stored, count kept.
  void PutAscii(uint64_t bytes, int32_t count) {
    Enter(kSingleByteMode);
    std::memcpy(next, &bytes, 8);
    next += count;
  }
  int32_t Finish() {
    Enter(kSingleByteMode);
    size_t length = static_cast<size_t>(next - start);
    return scan::FindByte(start, 0, length) ? -1 : static_cast<int32_t>(length);
  }

private:
  void Enter(uint32_t wanted) {
    static const uint32_t kSequenceWord[3] = {0x4A281B, 0x42241B, 0x49281B};  // ESC ( J, ESC $ B, ESC ( I
    std::memcpy(next, &kSequenceWord[wanted], 4);
    next += 3 * static_cast<uint32_t>(wanted != mode);
    mode = wanted;
  }

  const uint32_t* entries;
  BYTE* start;
  BYTE* next;
  uint32_t mode = kSingleByteMode;
};

// Into EUC-JP no character grows, as into the code page; into ISO-2022-JP a character takes a
// mode sequence more at most, and the text one at the end.
constexpr uint64_t kJisRoomPerByte = 4;

int32_t Utf16ToEucPiece(const BYTE* piece, int32_t length, BYTE* out, uint64_t room) {
  if ((length & 1) || room < static_cast<uint64_t>(length) + 2) return -1;
  AnsiOut writer(SharedByteCodes<EucCodes, LearnEucCodes>(false)->code, out);
  for (int32_t i = 0; i < length; i += 2) writer.Put(Load16(piece + i));
  return writer.Finish();
}

int32_t Utf8ToEucPiece(const BYTE* piece, int32_t length, BYTE* out, uint64_t room) {
  const EucCodes& table = *SharedByteCodes<EucCodes, LearnEucCodes>(false);
  if (!table.asciiAsItself || room < static_cast<uint64_t>(length) + 2) return -1;
  AnsiOut writer(table.code, out);
  return Utf8ToCodesPiece(piece, length, writer);
}

int32_t Utf16ToJisPiece(const BYTE* piece, int32_t length, BYTE* out, uint64_t room) {
  if ((length & 1) || room < kJisRoomPerByte * static_cast<uint64_t>(length) + 8) return -1;
  JisOut writer(*SharedByteCodes<JisCodes, LearnJisCodes>(false), out);
  for (int32_t i = 0; i < length; i += 2) writer.Put(Load16(piece + i));
  return writer.Finish();
}

int32_t Utf8ToJisPiece(const BYTE* piece, int32_t length, BYTE* out, uint64_t room) {
  const JisCodes& table = *SharedByteCodes<JisCodes, LearnJisCodes>(false);
  if (!table.asciiAsItself || room < kJisRoomPerByte * static_cast<uint64_t>(length) + 8) return -1;
  JisOut writer(table, out);
  return Utf8ToCodesPiece(piece, length, writer);
}

// The passes over a whole piece that RunInPieces found.
template <int32_t (*Convert)(const BYTE*, int32_t, BYTE*, uint64_t)>
FusedPiece WholePiece(const BYTE* text, int32_t length, int32_t, BYTE* out, uint64_t room) {
  int32_t written = Convert(text, length, out, room);
  return {written < 0 ? -1 : length, written};
}

}  // namespace

FusedPass FindFusedPass(CharCode from, CharCode to, bool mayLearn) {
  bool toUtf16 = to == kCodeUcs2, toUtf8 = to == kCodeUtf8, toAnsi = to == kCodeSjis;
  if (from == kCodeSjis && toUtf8) {
    return SharedUtf8Table(Reader::kSjis, mayLearn) ? WholePiece<SjisPassPiece<Utf8Out>> : nullptr;
  }
  // The code page's own conversion into UTF-16 reads a character at a time too, and slower than
  // the table (about half as fast under Wine).
  if (from == kCodeSjis && toUtf16) {
    return SharedUnitTable(Reader::kSjis, mayLearn) ? WholePiece<SjisPassPiece<Utf16Out>> : nullptr;
  }
  if (from == kCodeEuc && toUtf16) {
    return SharedUnitTable(Reader::kEuc, mayLearn) ? WholePiece<EucPassPiece<Utf16Out>> : nullptr;
  }
  if (from == kCodeEuc && toUtf8) {
    return SharedUtf8Table(Reader::kEuc, mayLearn) ? WholePiece<EucPassPiece<Utf8Out>> : nullptr;
  }
  if (from == kCodeJis && toUtf16) return SharedUnitTable(Reader::kJis, mayLearn) ? JisPass<Utf16Out> : nullptr;
  if (from == kCodeJis && toUtf8) return SharedUtf8Table(Reader::kJis, mayLearn) ? JisPass<Utf8Out> : nullptr;
  if (from == kCodeUcs2 && toAnsi) return SharedWideCodes(mayLearn) ? WholePiece<Utf16ToAnsiPiece> : nullptr;
  if (from == kCodeUtf8 && toAnsi) return SharedWideCodes(mayLearn) ? WholePiece<Utf8ToAnsiPiece> : nullptr;
  bool toEuc = to == kCodeEuc, toJis = to == kCodeJis;
  if ((from == kCodeUcs2 || from == kCodeUtf8) && toEuc) {
    if (!SharedByteCodes<EucCodes, LearnEucCodes>(mayLearn)) return nullptr;
    return from == kCodeUcs2 ? WholePiece<Utf16ToEucPiece> : WholePiece<Utf8ToEucPiece>;
  }
  if ((from == kCodeUcs2 || from == kCodeUtf8) && toJis) {
    if (!SharedByteCodes<JisCodes, LearnJisCodes>(mayLearn)) return nullptr;
    return from == kCodeUcs2 ? WholePiece<Utf16ToJisPiece> : WholePiece<Utf8ToJisPiece>;
  }
  return nullptr;
}
