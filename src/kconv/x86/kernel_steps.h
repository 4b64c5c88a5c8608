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

// Mode sequences and the runs between them are found for all lanes at once. A lane's tag holds
// the mode in force and the lane where that mode's first pair begins (its parity tells first
// bytes from second ones); each sequence tags its own lane, and the largest tag so far is carried
// over the lanes that follow, into the next block too. A sequence or a pair may run into the next
// block; where the kernel stops inside one, it gives it back whole.
template <typename V>
int32_t JisToSjisBlocks(const BYTE* source, int32_t length, JisMode& mode, BYTE*& out) {
  // Tag: (lane of the first pair, 3 to Lanes + 2) << 2 | mode; a tag carried in is below 8.
  constexpr uint32_t kLastLane = 1u << (V::Lanes - 1);
  constexpr uint32_t kLastTwoLanes = 3u << (V::Lanes - 2);
  const auto sequenceTag = V::LaneNumbersTimes4Plus12();
  const auto laneParity = V::LaneParityTimes4();
  BYTE* o = out;
  int32_t i = 0;
  uint32_t carried = static_cast<uint32_t>(mode);  // the tag in force at the block's start
  auto previous = V::Zero();
  auto previousFirst = V::Zero();
  auto previousSequence = V::Zero();
  // The next two bytes of each lane are read from the source, so the block needs two more.
  while (length - i >= V::Lanes + 2) {
    auto v = V::Load(source + i);
    auto escape = V::Equal(v, V::Bytes(0x1B));
    uint32_t escapeMask = V::MaskOf(escape);
    uint32_t spill = V::MaskOf(previousSequence) & kLastTwoLanes;  // a sequence runs into this block
    if ((escapeMask | spill) == 0 && (carried & 3) != kTwoByteMode) {
      V::Store(o, v);
      o += V::Lanes;
      i += V::Lanes;
      previous = v;
      previousFirst = V::Zero();
      previousSequence = V::Zero();
      continue;
    }
    auto next1 = V::Load(source + i + 1);
    auto next2 = V::Load(source + i + 2);
    auto toTwoByte = V::And(V::Equal(next1, V::Bytes('$')), V::Equal(V::Or(next2, V::Bytes(2)), V::Bytes('B')));  // B, @
    auto paren = V::Equal(next1, V::Bytes('('));
    auto toSingle = V::Equal(V::Or(next2, V::Bytes(8)), V::Bytes('J'));  // J or B
    auto toKana = V::And(paren, V::Equal(next2, V::Bytes('I')));
    auto sequence = V::And(escape, V::Or(toTwoByte, V::Or(V::And(paren, toSingle), toKana)));
    if (V::MaskOf(sequence) != escapeMask) break;  // an ESC that sets no mode

    auto newMode = V::Or(V::And(toTwoByte, V::Bytes(kTwoByteMode)), V::And(toKana, V::Bytes(kKanaMode)));
    auto tags = V::PrefixMax(V::And(sequence, V::Or(newMode, sequenceTag)));
    tags = V::Max(tags, V::Bytes(static_cast<int>(carried)));

    auto sequenceBytes = V::Or(sequence, V::Or(V::LaneBefore(sequence, previousSequence),
                                               V::TwoLanesBefore(sequence, previousSequence)));
    auto twoByte = V::AndNot(sequenceBytes, V::Equal(V::And(tags, V::Bytes(3)), V::Bytes(kTwoByteMode)));
    auto firstLane = V::Equal(V::And(tags, V::Bytes(4)), laneParity);
    auto first = V::And(twoByte, firstLane);
    auto second = V::AndNot(firstLane, twoByte);
    // Each first byte's next lane must be its second byte (an ESC there would pair up too), and
    // both must be 7-bit.
    if (V::MaskOf(V::LaneBefore(first, previousFirst)) != V::MaskOf(second) || V::MaskOf(V::And(twoByte, v)) != 0) {
      break;
    }

    auto converted = V::Select(first, SjisFirst<V>(v), v);
    converted = V::Select(second, SjisSecond<V>(V::LaneBefore(v, previous), v), converted);
    o = V::StoreKept(converted, ~V::MaskOf(sequenceBytes), o);

    // The lane parity carries over as it is: blocks are an even number of lanes apart.
    carried = V::LastLane(tags) & 7;
    previous = v;
    previousFirst = first;
    previousSequence = sequence;
    i += V::Lanes;
  }
  // Where the last block left a pair or a sequence open, the kernel ends before it; the mode
  // it reports before a sequence is moot, as the sequence sets its own.
  if (V::MaskOf(previousFirst) & kLastLane) {
    i -= 1;
    o -= 1;
  } else {
    uint32_t openSequence = V::MaskOf(previousSequence) & kLastTwoLanes;
    if (openSequence) i -= (openSequence & (kLastTwoLanes & ~kLastLane)) ? 2 : 1;
  }
  mode = static_cast<JisMode>(carried & 3);
  out = o;
  return i;
}

}  // namespace
