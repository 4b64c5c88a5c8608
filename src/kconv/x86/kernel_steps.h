// The kernels' algorithms, written once over a vector of V::Lanes bytes (16 or 32) and built in
// one file per instruction set. Everything here has internal linkage, so no function
// compiled for one instruction set can stand in for another's.
#pragma once

#include "kconv/byte_kernels.h"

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

// Every byte of 0x80 and more begins a pair; a block is plain when each such pair's second byte
// is 0x80 or more too, so the pairs are found by the parity of the runs of such bytes. Blocks
// follow each other a vector apart; a pair that opens in the last lane closes in the next block.
template <typename V>
int32_t EucToSjisBlocks(const BYTE* source, int32_t length, BYTE*& out) {
  constexpr uint32_t kLastLane = 1u << (V::Lanes - 1);
  BYTE* o = out;
  int32_t i = 0;
  auto previousJis = V::Zero();
  auto previousKanaFirst = V::Zero();
  uint32_t pending = 0;      // the last lane opened a pair
  uint32_t pendingKana = 0;  // ... of a half-width katakana, which wrote nothing yet
  while (length - i >= V::Lanes) {
    auto v = V::Load(source + i);
    uint32_t highMask = V::MaskOf(v);
    if ((highMask | pending) == 0) {
      V::Store(o, v);
      o += V::Lanes;
      i += V::Lanes;
      continue;
    }
    auto high = V::Greater(V::Zero(), v);
    auto open = V::Xor(V::PrefixXor(high), V::Bytes(static_cast<int>(0 - pending)));
    uint32_t openMask = V::MaskOf(open);
    if (openMask & ~highMask) break;  // a pair would take a 7-bit byte
    auto first = V::And(open, high);
    auto second = V::AndNot(open, high);
    auto kanaFirst = V::And(first, V::Equal(v, V::Bytes(0x8E)));
    auto jis = V::And(v, V::Bytes(0x7F));
    auto converted = V::Select(first, SjisFirst<V>(jis), v);
    auto pairSecond = V::AndNot(V::LaneBefore(kanaFirst, previousKanaFirst), second);
    converted = V::Select(pairSecond, SjisSecond<V>(V::LaneBefore(jis, previousJis), jis), converted);
    uint32_t kanaMask = V::MaskOf(kanaFirst);
    o = V::StoreKept(converted, ~kanaMask, o);
    pending = (openMask & kLastLane) ? 1 : 0;
    pendingKana = (kanaMask & kLastLane) ? 1 : 0;
    previousJis = jis;
    previousKanaFirst = kanaFirst;
    i += V::Lanes;
  }
  // A pair left open is given back whole: its first byte wrote one byte unless it was katakana.
  if (pending) {
    i -= 1;
    if (!pendingKana) o -= 1;
  }
  out = o;
  return i;
}

// ISO-2022-JP a block at a time. The vectors find the mode sequences; the rest is arithmetic on
// lane masks, where a carry runs from each sequence to the next one that ends its mode, and
// again over each run of pair bytes to tell first bytes from second ones. Modes, an open pair
// and sequences that run on carry over to the next block. Where the reading stops inside a
// sequence or a pair, it is given back whole.
template <typename V>
class JisBlocks {
public:
  typedef typename V::Vec Vec;
  static constexpr uint64_t kAllLanes = (1ull << V::Lanes) - 1;
  static constexpr uint64_t kEvenLanes = 0x5555555555555555ull & kAllLanes;

  struct Block {
    Vec bytes;
    uint64_t first;          // first bytes of pairs
    uint64_t second;         // their second bytes
    uint64_t sequenceBytes;  // all bytes of mode sequences, from the block before too
    uint64_t singleMode;     // lanes read in single-byte mode
    uint64_t escapes;        // where sequences start
    uint64_t twoByteAfter;   // 1 when the next block starts in two-byte mode
    uint64_t kanaAfter;      // ... in katakana mode
    bool plain;              // no sequence and no pair: every byte stands for itself
  };

  explicit JisBlocks(JisMode mode) : twoByte(mode == kTwoByteMode), kana(mode == kKanaMode) {}

  // Reads the block at p, which has Lanes + 2 bytes (the rest of a sequence that starts in its
  // last lanes); false when the block is not plain text: an ESC that sets no mode, a pair that
  // would take an ESC, a byte of 0x80 or more in a pair.
  // Always inlined: called once a block, a call would pass the block's vectors through memory.
  __attribute__((always_inline)) bool Read(const BYTE* p, Block& block) const {
    Vec v = V::Load(p);
    uint64_t escapes = V::MaskOf(V::Equal(v, V::Bytes(0x1B)));
    uint64_t spill = previousEscapes >> (V::Lanes - 2);  // sequences that run into this block
    block.bytes = v;
    if ((escapes | spill | twoByte) == 0) {
      block.first = block.second = block.sequenceBytes = block.escapes = 0;
      block.singleMode = kana ? 0 : kAllLanes;
      block.twoByteAfter = 0;
      block.kanaAfter = kana;
      block.plain = true;
      return true;
    }
    Vec next1 = V::Load(p + 1);
    Vec next2 = V::Load(p + 2);
    Vec toTwoByte = V::And(V::Equal(next1, V::Bytes('$')), V::Equal(V::Or(next2, V::Bytes(2)), V::Bytes('B')));  // B, @
    Vec toKana = V::Equal(next2, V::Bytes('I'));
    Vec toSingle = V::Equal(V::Or(next2, V::Bytes(8)), V::Bytes('J'));  // J or B
    Vec parenSequence = V::And(V::Equal(next1, V::Bytes('(')), V::Or(toSingle, toKana));
    uint64_t twoByteStarts = V::MaskOf(toTwoByte) & escapes;
    if (((twoByteStarts | V::MaskOf(parenSequence)) & escapes) != escapes) return false;
    uint64_t kanaStarts = V::MaskOf(toKana) & escapes;  // every ESC here begins a known sequence

    uint64_t reach = escapes << 2 | spill;  // bit k + 2 is lane k
    uint64_t sequenceBytes = (reach | reach >> 1 | reach >> 2) & kAllLanes;
    uint64_t twoByteLanes = ModeLanes(escapes, twoByteStarts, twoByte, block.twoByteAfter);
    uint64_t kanaLanes = ModeLanes(escapes, kanaStarts, kana, block.kanaAfter);

    // Pairs fill the two-byte lanes between sequences, each run from its own start; a run that
    // goes on from the block before starts odd when that block left a pair open.
    uint64_t pairLanes = twoByteLanes & ~sequenceBytes;
    uint64_t runStarts = pairLanes & ~(pairLanes << 1) & ~previousFirstOpen;
    uint64_t evenRuns = pairLanes & ~(pairLanes + (runStarts & kEvenLanes));
    uint64_t first = (evenRuns & kEvenLanes) | (pairLanes & ~evenRuns & ~kEvenLanes);
    uint64_t second = pairLanes & ~first;
    // Each first byte's next lane must be its second byte (an ESC there would pair up too), and
    // both must be 7-bit.
    if ((((first << 1) | previousFirstOpen) & kAllLanes) != second || (V::MaskOf(v) & pairLanes) != 0) {
      return false;
    }
    block.first = first;
    block.second = second;
    block.sequenceBytes = sequenceBytes;
    block.singleMode = ~(twoByteLanes | kanaLanes) & kAllLanes;
    block.escapes = escapes;
    block.plain = false;
    return true;
  }

  // Carries a block that was read over to the next one.
  __attribute__((always_inline)) void Next(const Block& block) {
    twoByte = block.twoByteAfter;
    kana = block.kanaAfter;
    previousFirstOpen = block.first >> (V::Lanes - 1);
    previousEscapes = block.escapes;
  }

  // The bytes to give back at the end: a pair or a sequence that the last block left open.
  // The mode before a sequence is moot, as the sequence sets its own.
  int32_t OpenBytes(bool& pairOpen) const {
    pairOpen = previousFirstOpen != 0;
    if (pairOpen) return 1;
    uint64_t openSequence = previousEscapes >> (V::Lanes - 2);
    return openSequence == 0 ? 0 : (openSequence & 1) ? 2 : 1;
  }

  JisMode Mode() const { return twoByte ? kTwoByteMode : kana ? kKanaMode : kSingleByteMode; }

private:
  // The lanes in one mode: from each sequence that sets it (or from the block's start, when the
  // mode is in force there) up to the next sequence that sets another. A carry added at each
  // start runs over the lanes that end nothing and stops at the first that does; what it
  // carries out of the block is the mode at the next one's start.
  static __attribute__((always_inline)) uint64_t ModeLanes(uint64_t escapes, uint64_t starts, uint64_t inForce,
                                                         uint64_t& after) {
    uint64_t open = ~(escapes & ~starts) & kAllLanes;
    uint64_t carried = open + starts + inForce;
    after = carried >> V::Lanes;
    return (carried ^ open) & kAllLanes;
  }

  uint64_t twoByte;  // 1 when the next block starts in this mode
  uint64_t kana;
  uint64_t previousFirstOpen = 0;  // 1 where the last block ended in a pair's first byte
  uint64_t previousEscapes = 0;
};

template <typename V>
int32_t JisToSjisBlocks(const BYTE* source, int32_t length, JisMode& mode, BYTE*& out) {
  JisBlocks<V> blocks(mode);
  typename JisBlocks<V>::Block block;
  typename V::Vec previous = V::Zero();
  BYTE* o = out;
  int32_t i = 0;
  while (length - i >= V::Lanes + 2 && blocks.Read(source + i, block)) {
    if (block.plain) {
      V::Store(o, block.bytes);
      o += V::Lanes;
    } else {
      auto v = block.bytes;
      auto converted = V::Select(V::LanesOf(block.first), SjisFirst<V>(v), v);
      converted = V::Select(V::LanesOf(block.second), SjisSecond<V>(V::LaneBefore(v, previous), v), converted);
      o = V::StoreKept(converted, static_cast<uint32_t>(~block.sequenceBytes), o);
    }
    blocks.Next(block);
    previous = block.bytes;
    i += V::Lanes;
  }
  bool pairOpen = false;
  i -= blocks.OpenBytes(pairOpen);
  if (pairOpen) o -= 1;  // the pair's first byte wrote one byte
  mode = blocks.Mode();
  out = o;
  return i;
}

// Where the characters start, in words of 64 bytes: a character is a pair or a byte that stands
// for itself; sequence bytes and second bytes start none.
template <typename V>
int32_t JisLayoutBlocks(const BYTE* source, int32_t length, JisMode& mode, JisLayout* layout) {
  JisBlocks<V> blocks(mode);
  typename JisBlocks<V>::Block block;
  int32_t i = 0;
  while (length - i >= V::Lanes + 2 && blocks.Read(source + i, block)) {
    uint64_t starts = ~(block.sequenceBytes | block.second) & JisBlocks<V>::kAllLanes;
    uint64_t feeds = V::MaskOf(V::Equal(block.bytes, V::Bytes(0x0A))) & block.singleMode;
    uint64_t pairs = block.first;
    JisLayout& word = layout[i / 64];
    int shift = i % 64;
    if (shift == 0) word = JisLayout{0, 0, 0};
    word.starts |= starts << shift;
    word.pairs |= pairs << shift;
    word.singleModeFeeds |= feeds << shift;
    blocks.Next(block);
    i += V::Lanes;
  }
  bool pairOpen = false;
  int32_t open = blocks.OpenBytes(pairOpen);
  if (open) {
    i -= open;
    // The characters that start from i on are not taken (an open pair's first byte is one).
    uint64_t keep = (i % 64) ? ~0ull >> (64 - i % 64) : 0;
    JisLayout& word = layout[i / 64];
    word.starts &= keep;
    word.pairs &= keep;
    word.singleModeFeeds &= keep;
  }
  mode = blocks.Mode();
  return i;
}

}  // namespace
