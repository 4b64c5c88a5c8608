// SSSE3 kernels, 16 source bytes a step. The build compiles only this file for SSSE3, and the
// converters call it only where the processor has SSSE3, so it uses nothing from headers but the
// intrinsics: an inline function instantiated here could otherwise be taken for other callers.
#include "kconv/byte_kernels.h"

#include <tmmintrin.h>

namespace {

// For each 8-bit mask of lanes to keep, the shuffle that packs the kept lanes to the front.
struct PackTable {
  alignas(8) uint8_t index[256][8];
  uint8_t count[256];
  constexpr PackTable() : index(), count() {
    for (int mask = 0; mask < 256; ++mask) {
      int kept = 0;
      for (int lane = 0; lane < 8; ++lane) {
        if (mask & (1 << lane)) index[mask][kept++] = static_cast<uint8_t>(lane);
      }
      count[mask] = static_cast<uint8_t>(kept);
      while (kept < 8) index[mask][kept++] = 0x80;
    }
  }
};
constexpr PackTable kPack;

inline __m128i Bytes(int value) { return _mm_set1_epi8(static_cast<char>(value)); }

inline __m128i Load(const BYTE* p) { return _mm_loadu_si128(reinterpret_cast<const __m128i*>(p)); }

inline uint32_t MaskOf(__m128i lanes) { return static_cast<uint32_t>(_mm_movemask_epi8(lanes)); }

inline __m128i Select(__m128i mask, __m128i yes, __m128i no) {
  return _mm_or_si128(_mm_and_si128(mask, yes), _mm_andnot_si128(mask, no));
}

// Writes the lanes of keep in order and returns the position after them; writes 16 bytes, all
// inside the lanes' own span of the output. No branch: whether lanes drop out varies too often.
inline BYTE* StoreKept(__m128i bytes, uint32_t keep, BYTE* out) {
  uint32_t low = keep & 0xFF, high = (keep >> 8) & 0xFF;
  __m128i lowIndex = _mm_loadl_epi64(reinterpret_cast<const __m128i*>(kPack.index[low]));
  __m128i highIndex = _mm_add_epi8(_mm_loadl_epi64(reinterpret_cast<const __m128i*>(kPack.index[high])), Bytes(8));
  _mm_storel_epi64(reinterpret_cast<__m128i*>(out), _mm_shuffle_epi8(bytes, lowIndex));
  out += kPack.count[low];
  _mm_storel_epi64(reinterpret_cast<__m128i*>(out), _mm_shuffle_epi8(bytes, highIndex));
  return out + kPack.count[high];
}

// Lane i holds the XOR of lanes 0 to i.
inline __m128i PrefixXor(__m128i x) {
  x = _mm_xor_si128(x, _mm_slli_si128(x, 1));
  x = _mm_xor_si128(x, _mm_slli_si128(x, 2));
  x = _mm_xor_si128(x, _mm_slli_si128(x, 4));
  return _mm_xor_si128(x, _mm_slli_si128(x, 8));
}

// The Shift_JIS first byte of a JIS first byte j1 (0 to 0x7F): ((j1 + 1) >> 1) + 0x70, and
// 0x40 more from 0xA0 on.
inline __m128i SjisFirst(__m128i j1) {
  __m128i half = _mm_avg_epu8(j1, _mm_setzero_si128());  // rounds up
  __m128i late = _mm_cmpgt_epi8(half, Bytes(0x2F));
  return _mm_add_epi8(_mm_add_epi8(half, Bytes(0x70)), _mm_and_si128(late, Bytes(0x40)));
}

// The Shift_JIS second byte of j2 (0 to 0x7F) after the first JIS byte j1: j2 + 0x7E after an
// even one; after an odd one j2 + 0x1F, skipping 0x7F.
inline __m128i SjisSecond(__m128i j1, __m128i j2) {
  __m128i odd = _mm_cmpeq_epi8(_mm_and_si128(j1, Bytes(1)), Bytes(1));
  __m128i skip = _mm_cmpgt_epi8(j2, Bytes(0x5F));  // -1 where j2 + 0x1F reaches 0x7F
  __m128i oddDelta = _mm_sub_epi8(Bytes(0x1F - 0x7E), skip);
  return _mm_add_epi8(_mm_add_epi8(j2, Bytes(0x7E)), _mm_and_si128(odd, oddDelta));
}

// Every lane takes the largest value of the lanes up to it.
inline __m128i PrefixMax(__m128i x) {
  x = _mm_max_epu8(x, _mm_slli_si128(x, 1));
  x = _mm_max_epu8(x, _mm_slli_si128(x, 2));
  x = _mm_max_epu8(x, _mm_slli_si128(x, 4));
  return _mm_max_epu8(x, _mm_slli_si128(x, 8));
}

}  // namespace

// Every byte of 0x80 and more begins a pair; a block is plain when each such pair's second byte
// is 0x80 or more too, so the pairs are found by the parity of the runs of such bytes. Blocks
// follow each other at 16-byte steps; a pair that opens in the last lane closes in the next block.
int32_t EucToSjisKernel(const BYTE* source, int32_t length, BYTE*& out) {
  BYTE* o = out;
  int32_t i = 0;
  __m128i previousJis = _mm_setzero_si128();
  __m128i previousKanaFirst = _mm_setzero_si128();
  uint32_t pending = 0;      // the last lane opened a pair
  uint32_t pendingKana = 0;  // ... of a half-width katakana, which wrote nothing yet
  while (length - i >= 16) {
    __m128i v = Load(source + i);
    uint32_t highMask = MaskOf(v);
    if ((highMask | pending) == 0) {
      _mm_storeu_si128(reinterpret_cast<__m128i*>(o), v);
      o += 16;
      i += 16;
      continue;
    }
    __m128i high = _mm_cmplt_epi8(v, _mm_setzero_si128());
    __m128i open = _mm_xor_si128(PrefixXor(high), _mm_set1_epi8(static_cast<char>(0 - pending)));
    uint32_t openMask = MaskOf(open);
    if (openMask & ~highMask) break;  // a pair would take a 7-bit byte
    __m128i first = _mm_and_si128(open, high);
    __m128i second = _mm_andnot_si128(open, high);
    __m128i kanaFirst = _mm_and_si128(first, _mm_cmpeq_epi8(v, Bytes(0x8E)));
    __m128i jis = _mm_and_si128(v, Bytes(0x7F));
    __m128i converted = Select(first, SjisFirst(jis), v);
    __m128i kanaSecond = _mm_alignr_epi8(kanaFirst, previousKanaFirst, 15);
    __m128i pairSecond = _mm_andnot_si128(kanaSecond, second);
    converted = Select(pairSecond, SjisSecond(_mm_alignr_epi8(jis, previousJis, 15), jis), converted);
    uint32_t kanaMask = MaskOf(kanaFirst);
    o = StoreKept(converted, ~kanaMask & 0xFFFF, o);
    pending = openMask >> 15;
    pendingKana = kanaMask >> 15;
    previousJis = jis;
    previousKanaFirst = kanaFirst;
    i += 16;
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
int32_t JisToSjisKernel(const BYTE* source, int32_t length, JisMode& mode, BYTE*& out) {
  // Tag: (lane of the first pair, 0 to 18) << 3 | mode; a tag carried in begins at lane 0 or 1.
  const __m128i sequenceStart = _mm_setr_epi8(3 << 3, 4 << 3, 5 << 3, 6 << 3, 7 << 3, 8 << 3, 9 << 3, 10 << 3,
                                              11 << 3, 12 << 3, 13 << 3, 14 << 3, 15 << 3, 16 << 3,
                                              static_cast<char>(17 << 3), static_cast<char>(18 << 3));
  const __m128i laneParity = _mm_setr_epi8(0, 8, 0, 8, 0, 8, 0, 8, 0, 8, 0, 8, 0, 8, 0, 8);
  BYTE* o = out;
  int32_t i = 0;
  uint32_t carried = static_cast<uint32_t>(mode);  // the tag in force at the block's start
  __m128i previous = _mm_setzero_si128();
  __m128i previousFirst = _mm_setzero_si128();
  __m128i previousSequence = _mm_setzero_si128();
  // The next two bytes of each lane are read from the source, so the block needs two more.
  while (length - i >= 18) {
    __m128i v = Load(source + i);
    __m128i escape = _mm_cmpeq_epi8(v, Bytes(0x1B));
    uint32_t escapeMask = MaskOf(escape);
    uint32_t spill = MaskOf(previousSequence) & 0xC000;  // a sequence runs into this block
    if ((escapeMask | spill) == 0 && (carried & 3) != kTwoByteMode) {
      _mm_storeu_si128(reinterpret_cast<__m128i*>(o), v);
      o += 16;
      i += 16;
      previous = v;
      previousFirst = _mm_setzero_si128();
      previousSequence = _mm_setzero_si128();
      continue;
    }
    __m128i next1 = Load(source + i + 1);
    __m128i next2 = Load(source + i + 2);
    __m128i toTwoByte = _mm_and_si128(_mm_cmpeq_epi8(next1, Bytes('$')),
                                      _mm_cmpeq_epi8(_mm_or_si128(next2, Bytes(2)), Bytes('B')));  // B or @
    __m128i paren = _mm_cmpeq_epi8(next1, Bytes('('));
    __m128i toSingle = _mm_cmpeq_epi8(_mm_or_si128(next2, Bytes(8)), Bytes('J'));  // J or B
    __m128i toKana = _mm_and_si128(paren, _mm_cmpeq_epi8(next2, Bytes('I')));
    __m128i sequence = _mm_and_si128(escape, _mm_or_si128(toTwoByte, _mm_or_si128(_mm_and_si128(paren, toSingle), toKana)));
    if (MaskOf(sequence) != escapeMask) break;  // an ESC that sets no mode

    __m128i newMode = _mm_or_si128(_mm_and_si128(toTwoByte, Bytes(kTwoByteMode)), _mm_and_si128(toKana, Bytes(kKanaMode)));
    __m128i tags = PrefixMax(_mm_and_si128(sequence, _mm_or_si128(newMode, sequenceStart)));
    tags = _mm_max_epu8(tags, _mm_set1_epi8(static_cast<char>(carried)));

    __m128i sequenceBytes = _mm_or_si128(sequence, _mm_or_si128(_mm_alignr_epi8(sequence, previousSequence, 15),
                                                                _mm_alignr_epi8(sequence, previousSequence, 14)));
    __m128i twoByte = _mm_andnot_si128(sequenceBytes, _mm_cmpeq_epi8(_mm_and_si128(tags, Bytes(3)), Bytes(kTwoByteMode)));
    __m128i firstLane = _mm_cmpeq_epi8(_mm_and_si128(tags, Bytes(8)), laneParity);
    __m128i first = _mm_and_si128(twoByte, firstLane);
    __m128i second = _mm_andnot_si128(firstLane, twoByte);
    // Each first byte's next lane must be its second byte (an ESC there would pair up too), and
    // both must be 7-bit.
    if (MaskOf(_mm_alignr_epi8(first, previousFirst, 15)) != MaskOf(second) || MaskOf(_mm_and_si128(twoByte, v)) != 0) {
      break;
    }

    __m128i converted = Select(first, SjisFirst(v), v);
    converted = Select(second, SjisSecond(_mm_alignr_epi8(v, previous, 15), v), converted);
    o = StoreKept(converted, ~MaskOf(sequenceBytes) & 0xFFFF, o);

    // The lane parity carries over as it is: blocks are 16 lanes apart.
    carried = static_cast<uint32_t>(_mm_extract_epi16(tags, 7)) >> 8 & 0x0B;
    previous = v;
    previousFirst = first;
    previousSequence = sequence;
    i += 16;
  }
  // Where the last block left a pair or a sequence open, the kernel ends before it; the mode
  // it reports before a sequence is moot, as the sequence sets its own.
  if (MaskOf(previousFirst) & 0x8000) {
    i -= 1;
    o -= 1;
  } else {
    uint32_t openSequence = MaskOf(previousSequence) & 0xC000;
    if (openSequence) i -= openSequence & 0x4000 ? 2 : 1;
  }
  mode = static_cast<JisMode>(carried & 3);
  out = o;
  return i;
}
