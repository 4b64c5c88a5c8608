// The kernels' algorithms, written once over a vector of V::Lanes bytes (16 or 32) and built in
// one file per instruction set. Everything here has internal linkage, so no function
// compiled for one instruction set can stand in for another's.
#pragma once

#include "kconv/bit_scan.h"
#include "kconv/byte_kernels.h"
#include "kconv/x86/utf16_steps.h"

#include <cstring>

namespace {

// The Shift_JIS first byte of a JIS first byte j1 (0 to 0x7F): ((j1 + 1) >> 1) + 0x70, and
// 0x40 more from 0xA0 on.
template <typename V>
typename V::Vec SjisFirst(typename V::Vec j1) {
  auto half = V::AverageWithZero(j1);  // rounds up
  auto late = V::Greater(half, V::Bytes(0x2F));
  return V::Add(V::Add(half, V::Bytes(0x70)), V::And(late, V::Bytes(0x40)));
}

// The Shift_JIS second byte of j2 (0 to 0x7F) after the first JIS byte j1: j2 + 0x7E after an
// even one; after an odd one j2 + 0x1F, skipping 0x7F.
template <typename V>
typename V::Vec SjisSecond(typename V::Vec j1, typename V::Vec j2) {
  auto odd = V::Equal(V::And(j1, V::Bytes(1)), V::Bytes(1));
  auto skip = V::Greater(j2, V::Bytes(0x5F));  // -1 where j2 + 0x1F reaches 0x7F
  auto oddDelta = V::Sub(V::Bytes(0x1F - 0x7E), skip);
  return V::Add(V::Add(j2, V::Bytes(0x7E)), V::And(odd, oddDelta));
}

// Both kernels read blocks of 64 bytes, so that a lane mask of a block is one 64-bit word.
constexpr int32_t kBlockBytes = 64;
constexpr uint64_t kEvenLanes = 0x5555555555555555ull;

// The lanes of vector k of a block.
template <typename V>
uint64_t LaneMask(typename V::Vec v, int k) {
  return static_cast<uint64_t>(V::MaskOf(v)) << (k * V::Lanes);
}

// The first bytes of the pairs that fill the runs of pairLanes, each run from its own start; a
// run at lane 0 starts odd when the block before left a pair open (secondFirst is 1). A carry
// added at each even start clears its run: the runs it leaves set start odd, and their first
// bytes are the odd lanes.
inline uint64_t FirstBytes(uint64_t pairLanes, uint64_t secondFirst) {
  uint64_t evenStarts = pairLanes & ~((pairLanes << 1) | secondFirst) & kEvenLanes;
  return pairLanes & ((pairLanes + evenStarts) ^ kEvenLanes);
}

// Every byte of 0x80 and more begins a pair; a block is plain when each such pair's second byte
// is 0x80 or more too, so the pairs fill the runs of such bytes. A pair that opens in the last
// lane closes in the next block.
template <typename V>
int32_t EucToSjisBlocks(const BYTE* source, int32_t length, BYTE*& out) {
  typedef typename V::Vec Vec;
  constexpr int kVectors = kBlockBytes / V::Lanes;
  BYTE* o = out;
  int32_t i = 0;
  Vec previousJis = V::Zero();
  Vec previousPairFirst = V::Zero();
  uint64_t pending = 0;      // the last lane opened a pair
  uint64_t pendingKana = 0;  // ... of a half-width katakana, which wrote nothing yet
  while (length - i >= kBlockBytes) {
    Vec bytes[kVectors];
    uint64_t high = 0, kanaBytes = 0;
    for (int k = 0; k < kVectors; ++k) {
      bytes[k] = V::Load(source + i + k * V::Lanes);
      high |= LaneMask<V>(bytes[k], k);
    }
    if ((high | pending) == 0) {
      for (int k = 0; k < kVectors; ++k) V::Store(o + k * V::Lanes, bytes[k]);
      o += kBlockBytes;
      i += kBlockBytes;
      previousPairFirst = V::Zero();
      continue;
    }
    uint64_t first = FirstBytes(high, pending);
    if (((first << 1) | pending) & ~high) break;  // a pair would take a 7-bit byte
    Vec kanaLanes[kVectors];
    uint64_t threeByteLeads = 0;  // 0x8F: JIS X 0212, three bytes, left to the converter
    for (int k = 0; k < kVectors; ++k) {
      kanaLanes[k] = V::Equal(bytes[k], V::Bytes(0x8E));
      kanaBytes |= LaneMask<V>(kanaLanes[k], k);
      threeByteLeads |= LaneMask<V>(V::Equal(bytes[k], V::Bytes(0x8F)), k);
    }
    if (first & threeByteLeads) break;
    uint64_t kana = first & kanaBytes;
    for (int k = 0; k < kVectors; ++k) {
      Vec v = bytes[k];
      Vec firstLanes = V::LanesOf(first >> (k * V::Lanes));
      Vec pairFirst = V::AndNot(kanaLanes[k], firstLanes);
      Vec pairSecond = V::LaneBefore(pairFirst, previousPairFirst);
      Vec jis = V::And(v, V::Bytes(0x7F));
      Vec converted = V::Select(firstLanes, SjisFirst<V>(jis), v);
      converted = V::Select(pairSecond, SjisSecond<V>(V::LaneBefore(jis, previousJis), jis), converted);
      o = V::StoreKept(converted, static_cast<uint32_t>(~kana >> (k * V::Lanes)), o);
      previousJis = jis;
      previousPairFirst = pairFirst;
    }
    pending = first >> (kBlockBytes - 1);
    pendingKana = kana >> (kBlockBytes - 1);
    i += kBlockBytes;
  }
  // A pair left open is given back whole: its first byte wrote one byte unless it was katakana.
  if (pending) {
    i -= 1;
    if (!pendingKana) o -= 1;
  }
  out = o;
  return i;
}

// Lanes from low to high, both included.
template <typename V>
typename V::Vec InRange(typename V::Vec v, int low, int high) {
  auto offset = V::Sub(v, V::Bytes(low));
  return V::Equal(V::MinUnsigned(offset, V::Bytes(high - low)), offset);
}

// The kernels that write EUC-JP or ISO-2022-JP read one byte past each block (the second byte of
// a pair that opens in its last lane) and keep this much of the source after it, so that what
// they write in a block never passes the room their converter has, stores of 16 bytes included.
constexpr int32_t kGrowingReach = kBlockBytes + 8;

// Shift_JIS 64 bytes at a time: a lead byte (0x81 to 0x9F, 0xE0 to 0xFC, which are 0xA1 to 0xDC
// once bit 5 is flipped) takes the next byte as its trail, so the pairs fill the runs of lead
// bytes from each run's start, and a run of odd length takes the byte after it. A block is plain
// when every trail is one (0x40 to 0xFC but 0x7F) and no lead is of the IBM rows (0xFA to 0xFC),
// which go by a table. Half-width katakana (0xA0 to 0xDF outside pairs) are marked apart.
template <typename V>
struct SjisBlock {
  typedef typename V::Vec Vec;
  static constexpr int kVectors = kBlockBytes / V::Lanes;
  Vec bytes[kVectors];
  uint64_t high;    // bytes of 0x80 and more
  uint64_t first;   // lead bytes of pairs
  uint64_t second;  // their trails
  uint64_t kana;    // half-width katakana
  uint64_t leadsDown;  // lanes whose next byte is below 0x9F: a lead there loses one from its first JIS byte

  // false when the block is not plain, or a pair opens in its last lane whose trail (at p[64])
  // is none: the converter then takes the lead byte as it takes every lead without a trail.
  __attribute__((always_inline)) bool Read(const BYTE* p, uint64_t pending) {
    uint64_t leads = 0, trails = 0, ibm = 0, kanaRange = 0, below9F = 0;
    high = 0;
    for (int k = 0; k < kVectors; ++k) {
      Vec v = V::Load(p + k * V::Lanes);
      bytes[k] = v;
      high |= LaneMask<V>(v, k);
      leads |= LaneMask<V>(InRange<V>(V::Xor(v, V::Bytes(0x20)), 0xA1, 0xDC), k);
      trails |= LaneMask<V>(V::AndNot(V::Equal(v, V::Bytes(0x7F)), InRange<V>(v, 0x40, 0xFC)), k);
      ibm |= LaneMask<V>(InRange<V>(v, 0xFA, 0xFC), k);
      kanaRange |= LaneMask<V>(InRange<V>(v, 0xA0, 0xDF), k);
      below9F |= LaneMask<V>(V::Equal(V::MinUnsigned(v, V::Bytes(0x9E)), v), k);
    }
    first = FirstBytes(leads, pending);
    second = (first << 1) | pending;
    BYTE next = p[kBlockBytes];
    bool openTrail = next >= 0x40 && next <= 0xFC && next != 0x7F;
    if ((second & ~trails) | (first & ibm)) return false;
    if ((first >> (kBlockBytes - 1)) && !openTrail) return false;
    leadsDown = (below9F >> 1) | static_cast<uint64_t>(next < 0x9F) << (kBlockBytes - 1);
    kana = kanaRange & ~second;
    return true;
  }

  // The JIS bytes of the pairs in vector k (other lanes hold no meaning): the first from the lead
  // and whether its trail is below 0x9F, the second from the trail alone.
  __attribute__((always_inline)) Vec JisBytes(int k, Vec firstLanes) const {
    Vec v = bytes[k];
    Vec late = V::Greater(v, V::Bytes(0x9F - 0x100));  // signed: leads from 0xE0 on
    Vec base = V::Sub(v, V::Select(late, V::Bytes(0xB0), V::Bytes(0x70)));
    Vec down = V::LanesOf(leadsDown >> (k * V::Lanes));
    Vec j1 = V::Add(V::Add(base, base), down);  // lanes of down are -1
    Vec below = V::Equal(V::MinUnsigned(v, V::Bytes(0x9E)), v);
    Vec fromLow = V::Sub(V::Bytes(0x1F), V::Greater(V::Zero(), v));  // 0x20 from 0x80 on
    Vec j2 = V::Sub(v, V::Select(below, fromLow, V::Bytes(0x7E)));
    return V::Select(firstLanes, j1, j2);
  }
};

// Shift_JIS into EUC-JP: pairs as their JIS bytes with the high bits set, half-width katakana
// after the single shift 0x8E, every other byte as it stands.
template <typename V>
int32_t SjisToEucBlocks(const BYTE* source, int32_t length, BYTE*& out) {
  typedef typename V::Vec Vec;
  SjisBlock<V> block;
  BYTE* o = out;
  int32_t i = 0;
  uint64_t pending = 0;
  while (length - i >= kGrowingReach && block.Read(source + i, pending)) {
    if ((block.high | pending) == 0) {
      for (int k = 0; k < SjisBlock<V>::kVectors; ++k) V::Store(o + k * V::Lanes, block.bytes[k]);
      o += kBlockBytes;
    } else {
      uint64_t pairs = block.first | block.second;
      for (int k = 0; k < SjisBlock<V>::kVectors; ++k) {
        int shift = k * V::Lanes;
        Vec firstLanes = V::LanesOf(block.first >> shift);
        Vec pairLanes = V::LanesOf(pairs >> shift);
        Vec converted = V::Select(pairLanes, V::Or(block.JisBytes(k, firstLanes), V::Bytes(0x80)), block.bytes[k]);
        uint32_t kana = static_cast<uint32_t>(block.kana >> shift);
        o = kana ? V::StoreExpanded(converted, ~0u, kana, o) : (V::Store(o, converted), o + V::Lanes);
      }
    }
    pending = block.first >> (kBlockBytes - 1);
    i += kBlockBytes;
  }
  // A pair left open is given back whole: its lead wrote one byte.
  if (pending) {
    i -= 1;
    o -= 1;
  }
  out = o;
  return i;
}

// The kernels into ISO-2022-JP keep this much source after each block: they write a block's
// bytes up to a block past what they report (from three bytes written per source byte on, that
// takes a block and 22 bytes of source).
constexpr int32_t kJisWriterReach = 2 * kBlockBytes;

// ISO-2022-JP is written a block at a time: the block's kept bytes, and a mode sequence before
// each lane where a run of another mode starts. A block is packed into a buffer of its own and
// written out while the next one is read: its bytes are copied from there a whole rest of the
// block at a time, before each sequence (what follows overwrites what is not of that run), since
// a copy of a run's own length was a branch that mixed text mispredicted at nearly every run,
// and reading back bytes just stored, from several stores at once, waits for them to land.
template <typename V>
class JisWriter {
public:
  typedef typename V::Vec Vec;
  static constexpr int kVectors = kBlockBytes / V::Lanes;

  // mode: the mode in force before the first block.
  explicit JisWriter(JisMode m)
      : twoBefore(m == kTwoByteMode), kanaBefore(m == kKanaMode), singleBefore(m == kSingleByteMode) {}

  // Takes a block's converted vectors, of which the lanes of keep are written (EUC-JP's single
  // shifts are not), the lanes of two in two-byte mode, those of kana in katakana mode and the
  // others in single-byte mode; writes the block taken before.
  __attribute__((always_inline)) BYTE* Put(const Vec* converted, uint64_t keep, uint64_t two, uint64_t kana, BYTE* o) {
    uint64_t single = ~(two | kana);
    uint64_t starts = (two & ~((two << 1) | twoBefore)) | (kana & ~((kana << 1) | kanaBefore)) |
                      (single & ~((single << 1) | singleBefore));
    twoBefore = two >> (kBlockBytes - 1);
    kanaBefore = kana >> (kBlockBytes - 1);
    singleBefore = single >> (kBlockBytes - 1);
    BYTE* p = packed[current];
    if (keep == ~0ull) {
      for (int k = 0; k < kVectors; ++k) V::Store(p + k * V::Lanes, converted[k]);
    } else {
      BYTE* end = p;
      for (int k = 0; k < kVectors; ++k) end = V::StoreKept(converted[k], static_cast<uint32_t>(keep >> (k * V::Lanes)), end);
    }
    o = Flush(o);
    held = Held{keep, starts, two, kana, true};
    current ^= 1;
    return o;
  }

  // Writes the block held.
  BYTE* Flush(BYTE* o) {
    if (!held.any) return o;
    held.any = false;
    const BYTE* p = packed[current ^ 1];
    bool keepsAll = held.keep == ~0ull;
    int32_t done = 0;
    if constexpr (sizeof(void*) >= sizeof(uint64_t)) {
      PutSequences(held.starts, held.two, held.kana, 0, keepsAll, p, done, o);
    } else {
      // A 32-bit build walks the masks by halves: a 64-bit shift by a count takes four
      // instructions there, and each mask two of its seven registers.
      PutSequences(static_cast<uint32_t>(held.starts), static_cast<uint32_t>(held.two),
                   static_cast<uint32_t>(held.kana), 0, keepsAll, p, done, o);
      PutSequences(static_cast<uint32_t>(held.starts >> 32), static_cast<uint32_t>(held.two >> 32),
                   static_cast<uint32_t>(held.kana >> 32), 32, keepsAll, p, done, o);
    }
    std::memcpy(o, p + done, kBlockBytes);
    int32_t count = keepsAll ? kBlockBytes : KeptBefore(held.keep, kBlockBytes);
    return o + (count - done);
  }

  // The mode after the blocks taken.
  JisMode Mode() const { return twoBefore ? kTwoByteMode : kanaBefore ? kKanaMode : kSingleByteMode; }

private:
  // The bytes of the held block up to each start of a run in starts (lanes from base on), each
  // followed by its mode's sequence.
  template <typename Mask>
  void PutSequences(Mask starts, Mask two, Mask kana, int base, bool keepsAll, const BYTE* p, int32_t& done,
                    BYTE*& o) const {
    static const uint32_t kSequenceWord[3] = {0x4A281B, 0x42241B, 0x49281B};  // ESC ( J, ESC $ B, ESC ( I
    for (; starts; starts &= starts - 1) {
      int bit = sizeof(Mask) == 8 ? LowestSetBit(starts) : __builtin_ctz(static_cast<uint32_t>(starts));
      int lane = base + bit;
      int32_t at = keepsAll ? lane : KeptBefore(held.keep, lane);
      std::memcpy(o, p + done, kBlockBytes);
      o += at - done;
      done = at;
      uint32_t which = static_cast<uint32_t>((two >> bit & 1) | (kana >> bit & 1) << 1);
      std::memcpy(o, &kSequenceWord[which], 4);
      o += 3;
    }
  }

  // The lanes of keep below lane (at most 64), counted by halves of bits (the SSSE3 build has no
  // popcnt).
  static int32_t KeptBefore(uint64_t keep, int lane) {
    uint64_t x = lane < kBlockBytes ? keep & ((1ull << lane) - 1) : keep;
    x -= (x >> 1) & 0x5555555555555555ull;
    x = (x & 0x3333333333333333ull) + ((x >> 2) & 0x3333333333333333ull);
    x = (x + (x >> 4)) & 0x0F0F0F0F0F0F0F0Full;
    return static_cast<int32_t>((x * 0x0101010101010101ull) >> 56);
  }

  struct Held {
    uint64_t keep, starts, two, kana;
    bool any;
  };

  uint64_t twoBefore, kanaBefore, singleBefore;
  alignas(32) BYTE packed[2][2 * kBlockBytes];  // a block, and what a copy reads past it
  int current = 0;
  Held held = {0, 0, 0, 0, false};
};

// Shift_JIS into ISO-2022-JP: pairs as their JIS bytes in two-byte mode, half-width katakana as
// they stand in katakana mode, ASCII in single-byte mode, where the other bytes of 0x80 and more
// become blanks. mode is the mode the text written so far ends in.
template <typename V>
int32_t SjisToJisBlocks(const BYTE* source, int32_t length, JisMode& mode, BYTE*& out) {
  typedef typename V::Vec Vec;
  constexpr int kVectors = SjisBlock<V>::kVectors;
  SjisBlock<V> block;
  JisWriter<V> writer(mode);
  BYTE* o = out;
  int32_t i = 0;
  uint64_t pending = 0;
  while (length - i >= kJisWriterReach && block.Read(source + i, pending)) {
    uint64_t two = block.first | block.second;
    uint64_t blanks = block.high & ~(two | block.kana);
    Vec converted[kVectors];
    for (int k = 0; k < kVectors; ++k) {
      int shift = k * V::Lanes;
      Vec v = V::Select(V::LanesOf(two >> shift), block.JisBytes(k, V::LanesOf(block.first >> shift)), block.bytes[k]);
      converted[k] = V::Select(V::LanesOf(blanks >> shift), V::Bytes(0x20), v);
    }
    o = writer.Put(converted, ~0ull, two, block.kana, o);
    pending = block.first >> (kBlockBytes - 1);
    i += kBlockBytes;
  }
  o = writer.Flush(o);
  // A pair left open is given back: its lead wrote one byte, after the sequence of its run,
  // which stays, as the mode stays two-byte.
  if (pending) {
    i -= 1;
    o -= 1;
  }
  mode = writer.Mode();
  out = o;
  return i;
}

// EUC-JP into ISO-2022-JP: pairs (every byte of 0x80 and more opens one, as in EucToSjisBlocks)
// as their 7-bit bytes in two-byte mode, a single shift's katakana as it stands in katakana
// mode (the 0x8E is dropped), ASCII in single-byte mode; 0x8F (JIS X 0212) is left to the
// converter.
template <typename V>
int32_t EucToJisBlocks(const BYTE* source, int32_t length, JisMode& mode, BYTE*& out) {
  typedef typename V::Vec Vec;
  constexpr int kVectors = kBlockBytes / V::Lanes;
  JisWriter<V> writer(mode);
  BYTE* o = out;
  int32_t i = 0;
  uint64_t pending = 0, pendingKana = 0;
  while (length - i >= kJisWriterReach) {
    const BYTE* p = source + i;
    Vec bytes[kVectors];
    uint64_t high = 0, shifts = 0, threeByteLeads = 0;
    for (int k = 0; k < kVectors; ++k) {
      bytes[k] = V::Load(p + k * V::Lanes);
      high |= LaneMask<V>(bytes[k], k);
      shifts |= LaneMask<V>(V::Equal(bytes[k], V::Bytes(0x8E)), k);
      threeByteLeads |= LaneMask<V>(V::Equal(bytes[k], V::Bytes(0x8F)), k);
    }
    uint64_t first = FirstBytes(high, pending);
    uint64_t second = (first << 1) | pending;
    if ((second & ~high) | (first & threeByteLeads)) break;
    if ((first >> (kBlockBytes - 1)) && p[kBlockBytes] < 0x80) break;  // a pair the converter completes
    uint64_t kanaFirst = first & shifts;
    uint64_t kana = kanaFirst | (kanaFirst << 1) | pendingKana;
    uint64_t two = (first | second) & ~kana;
    Vec converted[kVectors];
    for (int k = 0; k < kVectors; ++k) {
      Vec pairLanes = V::LanesOf(two >> (k * V::Lanes));
      converted[k] = V::Select(pairLanes, V::And(bytes[k], V::Bytes(0x7F)), bytes[k]);
    }
    o = writer.Put(converted, ~kanaFirst, two, kana, o);
    pending = first >> (kBlockBytes - 1);
    pendingKana = kanaFirst >> (kBlockBytes - 1);
    i += kBlockBytes;
  }
  o = writer.Flush(o);
  // A pair left open is given back whole: its first byte wrote one byte unless it was a single
  // shift; the sequence of its run stays, and so does the mode.
  if (pending) {
    i -= 1;
    if (!pendingKana) o -= 1;
  }
  mode = writer.Mode();
  out = o;
  return i;
}

// ISO-2022-JP 64 bytes at a time, in vectors of V::Lanes. The vectors find the mode sequences;
// the rest is arithmetic on the block's lane masks, where a carry runs from each sequence to the
// next one that ends its mode, and again over each run of pair bytes to tell first bytes from
// second ones. Modes, an open pair and sequences that run on carry over to the next block.
// Where the reading stops inside a sequence or a pair, it is given back whole.

template <typename V>
class JisBlocks {
public:
  typedef typename V::Vec Vec;
  static constexpr int kVectors = kBlockBytes / V::Lanes;

  struct Block {
    Vec bytes[kVectors];
    uint64_t first;          // first bytes of pairs
    uint64_t second;         // their second bytes
    uint64_t sequenceBytes;  // all bytes of mode sequences, from the block before too
    uint64_t singleMode;     // lanes read in single-byte mode
    uint64_t escapes;        // where sequences start
    uint64_t twoByteAfter;   // 1 when the next block starts in two-byte mode
    uint64_t kanaAfter;      // ... in katakana mode
    uint64_t kanaMode;       // lanes read in katakana mode, sequence bytes among them
    bool plain;              // no sequence and no pair: every byte stands for itself
  };

  explicit JisBlocks(JisMode mode) : twoByte(mode == kTwoByteMode), kana(mode == kKanaMode) {}

  // Reads the block at p, which has kBlockBytes + 2 bytes (the rest of a sequence that starts in
  // its last lanes); false when the block is not plain text: an ESC that sets no mode, a pair
  // that would take an ESC, a byte of 0x80 or more, a control or a blank in a pair.
  // Always inlined: called once a block, a call would pass the block's vectors through memory.
  __attribute__((always_inline)) bool Read(const BYTE* p, Block& block) const {
    uint64_t escapes = 0;
    for (int k = 0; k < kVectors; ++k) {
      block.bytes[k] = V::Load(p + k * V::Lanes);
      escapes |= LaneMask<V>(V::Equal(block.bytes[k], V::Bytes(0x1B)), k);
    }
    uint64_t spill = previousEscapes >> (kBlockBytes - 2);  // sequences that run into this block
    if ((escapes | spill | twoByte) == 0) {
      block.first = block.second = block.sequenceBytes = block.escapes = 0;
      block.singleMode = kana ? 0 : ~0ull;
      block.twoByteAfter = 0;
      block.kanaAfter = kana;
      block.kanaMode = kana ? ~0ull : 0;
      block.plain = true;
      return true;
    }
    uint64_t twoByteStarts = 0, parenStarts = 0, kanaStarts = 0, outside = 0;  // outside 0x21 to 0x7F
    for (int k = 0; k < kVectors; ++k) {
      Vec next1 = V::Load(p + k * V::Lanes + 1);
      Vec next2 = V::Load(p + k * V::Lanes + 2);
      Vec toTwoByte = V::And(V::Equal(next1, V::Bytes('$')), V::Equal(V::Or(next2, V::Bytes(2)), V::Bytes('B')));  // B, @
      Vec toKana = V::Equal(next2, V::Bytes('I'));
      Vec toSingle = V::Equal(V::Or(next2, V::Bytes(8)), V::Bytes('J'));  // J or B
      twoByteStarts |= LaneMask<V>(toTwoByte, k);
      parenStarts |= LaneMask<V>(V::And(V::Equal(next1, V::Bytes('(')), V::Or(toSingle, toKana)), k);
      kanaStarts |= LaneMask<V>(toKana, k);
      // Signed: the bytes of 0x80 and more count as below 0x21 too.
      outside |= LaneMask<V>(V::Greater(V::Bytes(0x21), block.bytes[k]), k);
    }
    twoByteStarts &= escapes;
    kanaStarts &= escapes;
    uint64_t unknown = escapes & ~(twoByteStarts | parenStarts);  // ESCs that begin no known sequence

    // An ESC in one of the last two lanes of the block before reaches lane 0, in the last one lane 1.
    uint64_t sequenceBytes = escapes | escapes << 1 | escapes << 2 | spill | previousEscapes >> (kBlockBytes - 1);
    uint64_t twoByteLanes = ModeLanes(escapes, twoByteStarts, twoByte, block.twoByteAfter);
    uint64_t kanaLanes = ModeLanes(escapes, kanaStarts, kana, block.kanaAfter);

    // Pairs fill the two-byte lanes between sequences.
    uint64_t pairLanes = twoByteLanes & ~sequenceBytes;
    uint64_t first = FirstBytes(pairLanes, previousFirstOpen);
    uint64_t second = pairLanes ^ first;
    // Each first byte's next lane must be its second byte (an ESC there would pair up too), and
    // both must be 7-bit and no control or blank, which stand for themselves. One test for all:
    // a branch each made the loop a fifth slower.
    if ((unknown | (((first << 1) | previousFirstOpen) ^ second) | (outside & pairLanes)) != 0) return false;
    block.first = first;
    block.second = second;
    block.sequenceBytes = sequenceBytes;
    block.singleMode = ~(twoByteLanes | kanaLanes);
    block.kanaMode = kanaLanes;
    block.escapes = escapes;
    block.plain = false;
    return true;
  }

  // Carries a block that was read over to the next one.
  __attribute__((always_inline)) void Next(const Block& block) {
    twoByte = block.twoByteAfter;
    kana = block.kanaAfter;
    previousFirstOpen = block.first >> (kBlockBytes - 1);
    previousEscapes = block.escapes;
  }

  // The bytes to give back at the end: a pair or a sequence that the last block left open.
  // The mode before a sequence is moot, as the sequence sets its own.
  int32_t OpenBytes(bool& pairOpen) const {
    pairOpen = previousFirstOpen != 0;
    if (pairOpen) return 1;
    uint64_t openSequence = previousEscapes >> (kBlockBytes - 2);
    return openSequence == 0 ? 0 : (openSequence & 1) ? 2 : 1;
  }

  JisMode Mode() const { return twoByte ? kTwoByteMode : kana ? kKanaMode : kSingleByteMode; }

  // Where a decoding kernel stops at i with o written: gives back what the last block left open,
  // hands the mode and the end of what was written to the caller, and returns what was taken.
  int32_t Hand(int32_t i, BYTE* o, JisMode& mode, BYTE*& out) const {
    bool pairOpen = false;
    i -= OpenBytes(pairOpen);
    if (pairOpen) o -= 1;  // the pair's first byte wrote one byte
    mode = Mode();
    out = o;
    return i;
  }

private:
  // The lanes in one mode: from each sequence that sets it (or from the block's start, when the
  // mode is in force there) up to the next sequence that sets another. A carry added at each
  // start runs over the lanes that end nothing and stops at the first that does; what it
  // carries out of the block is the mode at the next one's start.
  static __attribute__((always_inline)) uint64_t ModeLanes(uint64_t escapes, uint64_t starts, uint64_t inForce,
                                                         uint64_t& after) {
    uint64_t open = ~(escapes & ~starts);
    uint64_t carried = 0;
    bool out1 = __builtin_add_overflow(open, starts, &carried);
    bool out2 = __builtin_add_overflow(carried, inForce, &carried);
    after = out1 | out2;
    return carried ^ open;
  }

  uint64_t twoByte;  // 1 when the next block starts in this mode
  uint64_t kana;
  uint64_t previousFirstOpen = 0;  // 1 where the last block ended in a pair's first byte
  uint64_t previousEscapes = 0;
};

template <typename V>
int32_t JisToSjisBlocks(const BYTE* source, int32_t length, JisMode& mode, BYTE*& out) {
  typedef JisBlocks<V> Blocks;
  Blocks blocks(mode);
  typename Blocks::Block block;
  typename V::Vec previous = V::Zero();
  typename V::Vec previousFirst = V::Zero();
  BYTE* o = out;
  int32_t i = 0;
  while (length - i >= kBlockBytes + 2 && blocks.Read(source + i, block)) {
    if (block.plain) {
      for (int k = 0; k < Blocks::kVectors; ++k) V::Store(o + k * V::Lanes, block.bytes[k]);
      o += kBlockBytes;
      previousFirst = V::Zero();
    } else {
      for (int k = 0; k < Blocks::kVectors; ++k) {
        auto v = block.bytes[k];
        int shift = k * V::Lanes;
        // Every second byte follows its first byte, as the block was read.
        auto first = V::LanesOf(block.first >> shift);
        auto second = V::LaneBefore(first, previousFirst);
        auto converted = V::Select(first, SjisFirst<V>(v), v);
        converted = V::Select(second, SjisSecond<V>(V::LaneBefore(v, previous), v), converted);
        o = V::StoreKept(converted, static_cast<uint32_t>(~block.sequenceBytes >> shift), o);
        previous = v;
        previousFirst = first;
      }
    }
    previous = block.bytes[Blocks::kVectors - 1];
    blocks.Next(block);
    i += kBlockBytes;
  }
  return blocks.Hand(i, o, mode, out);
}

// ISO-2022-JP into EUC-JP: the mode sequences write nothing, pairs their bytes with the high bits
// set, and every byte of katakana mode goes after the single shift 0x8E.
template <typename V>
int32_t JisToEucBlocks(const BYTE* source, int32_t length, JisMode& mode, BYTE*& out) {
  typedef JisBlocks<V> Blocks;
  Blocks blocks(mode);
  typename Blocks::Block block;
  BYTE* o = out;
  int32_t i = 0;
  while (length - i >= kGrowingReach && blocks.Read(source + i, block)) {
    uint64_t kana = block.kanaMode & ~block.sequenceBytes;
    if (block.plain && !kana) {
      for (int k = 0; k < Blocks::kVectors; ++k) V::Store(o + k * V::Lanes, block.bytes[k]);
      o += kBlockBytes;
    } else {
      uint64_t pairs = block.first | block.second;
      for (int k = 0; k < Blocks::kVectors; ++k) {
        int shift = k * V::Lanes;
        auto v = block.bytes[k];
        auto converted = V::Select(V::LanesOf(pairs >> shift), V::Or(v, V::Bytes(0x80)), v);
        uint32_t keep = static_cast<uint32_t>(~block.sequenceBytes >> shift);
        uint32_t shifted = static_cast<uint32_t>(kana >> shift);
        o = shifted ? V::StoreExpanded(converted, keep, shifted, o) : V::StoreKept(converted, keep, o);
      }
    }
    blocks.Next(block);
    i += kBlockBytes;
  }
  return blocks.Hand(i, o, mode, out);
}

// Where the characters start, a word of 64 bytes a block: a character is a pair or a byte that
// stands for itself; sequence bytes and second bytes start none.
template <typename V>
int32_t JisLayoutBlocks(const BYTE* source, int32_t length, JisMode& mode, JisLayout* layout) {
  typedef JisBlocks<V> Blocks;
  Blocks blocks(mode);
  typename Blocks::Block block;
  int32_t i = 0;
  while (length - i >= kBlockBytes + 2 && blocks.Read(source + i, block)) {
    uint64_t feeds = 0;
    for (int k = 0; k < Blocks::kVectors; ++k) feeds |= LaneMask<V>(V::Equal(block.bytes[k], V::Bytes(0x0A)), k);
    layout[i / kBlockBytes] = JisLayout{~(block.sequenceBytes | block.second), block.first, feeds & block.singleMode};
    blocks.Next(block);
    i += kBlockBytes;
  }
  bool pairOpen = false;
  int32_t open = blocks.OpenBytes(pairOpen);
  if (open) {
    i -= open;
    // The characters that start from i on are not taken (an open pair's first byte is one).
    uint64_t keep = (i % kBlockBytes) ? ~0ull >> (kBlockBytes - i % kBlockBytes) : 0;
    JisLayout& word = layout[i / kBlockBytes];
    word.starts &= keep;
    word.pairs &= keep;
    word.singleModeFeeds &= keep;
  }
  mode = blocks.Mode();
  return i;
}

// The whole set for one instruction set, V.
template <typename V>
ByteKernels KernelSetOf() {
  return ByteKernels{EucToSjisBlocks<V>, JisToSjisBlocks<V>, JisLayoutBlocks<V>, Utf16ToUtf8Steps, Utf8ToUtf16Steps,
                     SjisToEucBlocks<V>, SjisToJisBlocks<V>, EucToJisBlocks<V>, JisToEucBlocks<V>};
}

}  // namespace
