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

// ISO-2022-JP a block at a time. Mode sequences and the runs between them are found for all
// lanes at once. A lane's tag holds the mode in force and the lane where that mode's first pair
// begins (its parity tells first bytes from second ones); each sequence tags its own lane, and
// the largest tag so far is carried over the lanes that follow, into the next block too. A
// sequence or a pair may run into the next block; where the reading stops inside one, it is
// given back whole.
template <typename V>
class JisBlocks {
public:
  typedef typename V::Vec Vec;
  struct Block {
    Vec bytes;
    Vec first;           // first bytes of pairs
    Vec second;          // their second bytes
    Vec sequence;        // the ESCs of mode sequences
    Vec sequenceBytes;   // all bytes of mode sequences, from the block before too
    Vec tags;
    uint32_t firstOpen;        // 1 where the last lane is a first byte
    uint32_t lastSequenceTag;  // the tag of the block's last sequence, 0 when it has none
    bool plain;          // no sequence and no pair: every byte stands for itself
  };

  explicit JisBlocks(JisMode mode) : carried(static_cast<uint32_t>(mode)) {}

  // Reads the block at p, which has Lanes + 2 bytes (the rest of a sequence that starts in its
  // last lanes); false when the block is not plain text: an ESC that sets no mode, a pair that
  // would take an ESC, a byte of 0x80 or more in a pair.
  // Always inlined: called once a block, a call would pass the block's vectors through memory.
  __attribute__((always_inline)) bool Read(const BYTE* p, Block& block) const {
    // Tag: (lane of the first pair, 3 to Lanes + 2) << 2 | mode; a tag carried in is below 8.
    constexpr uint32_t kLastTwoLanes = 3u << (V::Lanes - 2);
    Vec v = V::Load(p);
    Vec escape = V::Equal(v, V::Bytes(0x1B));
    uint32_t escapeMask = V::MaskOf(escape);
    uint32_t spill = V::MaskOf(previousSequence) & kLastTwoLanes;  // a sequence runs into this block
    block.bytes = v;
    if ((escapeMask | spill) == 0 && (carried & 3) != kTwoByteMode) {
      block.first = block.second = block.sequence = block.sequenceBytes = V::Zero();
      block.tags = V::Bytes(static_cast<int>(carried));
      block.firstOpen = 0;
      block.lastSequenceTag = 0;
      block.plain = true;
      return true;
    }
    Vec next1 = V::Load(p + 1);
    Vec next2 = V::Load(p + 2);
    Vec toTwoByte = V::And(V::Equal(next1, V::Bytes('$')), V::Equal(V::Or(next2, V::Bytes(2)), V::Bytes('B')));  // B, @
    Vec paren = V::Equal(next1, V::Bytes('('));
    Vec toSingle = V::Equal(V::Or(next2, V::Bytes(8)), V::Bytes('J'));  // J or B
    Vec toKana = V::And(paren, V::Equal(next2, V::Bytes('I')));
    Vec sequence = V::And(escape, V::Or(toTwoByte, V::Or(V::And(paren, toSingle), toKana)));
    if (V::MaskOf(sequence) != escapeMask) return false;

    Vec newMode = V::Or(V::And(toTwoByte, V::Bytes(kTwoByteMode)), V::And(toKana, V::Bytes(kKanaMode)));
    Vec sequenceTags = V::PrefixMax(V::And(sequence, V::Or(newMode, V::LaneNumbersTimes4Plus12())));
    Vec tags = V::Max(sequenceTags, V::Bytes(static_cast<int>(carried)));

    Vec sequenceBytes = V::Or(sequence, V::Or(V::LaneBefore(sequence, previousSequence),
                                              V::TwoLanesBefore(sequence, previousSequence)));
    // Two-byte mode and the lane's parity read from the tag at once: the tag's parity bit XOR the
    // lane's is clear at a first byte and set at a second byte.
    Vec modeAndParity = V::Xor(V::And(tags, V::Bytes(7)), V::LaneParityTimes4());
    Vec first = V::AndNot(sequenceBytes, V::Equal(modeAndParity, V::Bytes(kTwoByteMode)));
    Vec second = V::AndNot(sequenceBytes, V::Equal(modeAndParity, V::Bytes(4 | kTwoByteMode)));
    // Each first byte's next lane must be its second byte (an ESC there would pair up too), and
    // both must be 7-bit; the lane masks are compared as integers.
    constexpr uint32_t kAllLanes = static_cast<uint32_t>(~0ull >> (64 - V::Lanes));
    uint32_t firstMask = V::MaskOf(first), secondMask = V::MaskOf(second);
    if ((((firstMask << 1) | previousFirstOpen) & kAllLanes) != secondMask || (V::MaskOf(v) & (firstMask | secondMask)) != 0) {
      return false;
    }
    block.firstOpen = firstMask >> (V::Lanes - 1);
    block.first = first;
    block.second = second;
    block.sequence = sequence;
    block.sequenceBytes = sequenceBytes;
    block.tags = tags;
    // Taken from the sequences alone, so that the next block's tag never waits for this one's.
    block.lastSequenceTag = V::LastLane(sequenceTags);
    block.plain = false;
    return true;
  }

  // Carries a block that was read over to the next one.
  __attribute__((always_inline)) void Next(const Block& block) {
    // The lane parity carries over as it is: blocks are an even number of lanes apart.
    if (block.lastSequenceTag) carried = block.lastSequenceTag & 7;
    previousFirstOpen = block.firstOpen;
    previousSequence = block.sequence;
  }

  // The bytes to give back at the end: a pair or a sequence that the last block left open.
  // The mode before a sequence is moot, as the sequence sets its own.
  int32_t OpenBytes(bool& pairOpen) const {
    constexpr uint32_t kLastLane = 1u << (V::Lanes - 1);
    constexpr uint32_t kLastTwoLanes = 3u << (V::Lanes - 2);
    pairOpen = previousFirstOpen != 0;
    if (pairOpen) return 1;
    uint32_t openSequence = V::MaskOf(previousSequence) & kLastTwoLanes;
    return openSequence == 0 ? 0 : (openSequence & (kLastTwoLanes & ~kLastLane)) ? 2 : 1;
  }

  JisMode Mode() const { return static_cast<JisMode>(carried & 3); }

private:
  uint32_t carried;  // the tag in force at the next block's start
  uint32_t previousFirstOpen = 0;
  Vec previousSequence = V::Zero();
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
      auto converted = V::Select(block.first, SjisFirst<V>(v), v);
      converted = V::Select(block.second, SjisSecond<V>(V::LaneBefore(v, previous), v), converted);
      o = V::StoreKept(converted, ~V::MaskOf(block.sequenceBytes), o);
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
    uint64_t starts = ~V::MaskOf(V::Or(block.sequenceBytes, block.second)) & ((2ull << (V::Lanes - 1)) - 1);
    uint64_t feeds = V::MaskOf(V::And(V::Equal(block.bytes, V::Bytes(0x0A)),
                                      V::Equal(V::And(block.tags, V::Bytes(3)), V::Bytes(kSingleByteMode))));
    uint64_t pairs = V::MaskOf(block.first);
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
