// UTF-16LE to UTF-8 eight units a step, for the units outside the surrogates, and UTF-8 of one
// to three bytes to UTF-16LE about 14 bytes a step; each file that includes it compiles its own
// copy for its own instruction set.
#pragma once

#include <tmmintrin.h>

#include <cstdint>

#include "tarvel_platform.h"

namespace {

// For each set of four units, by which of them take two bytes or more (bits 0-3) and three
// (bits 4-7), the shuffle that packs each unit's bytes from its 32-bit lane, and the bytes in all.
struct Utf8QuadTable {
  alignas(16) uint8_t shuffle[256][16];
  uint8_t length[256];
  constexpr Utf8QuadTable() : shuffle(), length() {
    for (int kinds = 0; kinds < 256; ++kinds) {
      int at = 0;
      for (int unit = 0; unit < 4; ++unit) {
        int bytes = 1 + (kinds >> unit & 1) + (kinds >> (unit + 4) & 1);
        for (int k = 0; k < bytes; ++k) shuffle[kinds][at++] = static_cast<uint8_t>(4 * unit + k);
      }
      length[kinds] = static_cast<uint8_t>(at);
      for (; at < 16; ++at) shuffle[kinds][at] = 0x80;
    }
  }
};
constexpr Utf8QuadTable kUtf8Quads;

inline __m128i SelectLanes(__m128i mask, __m128i yes, __m128i no) {
  return _mm_or_si128(_mm_and_si128(mask, yes), _mm_andnot_si128(mask, no));
}

// Four units below 0x10000 in 32-bit lanes as their one to three UTF-8 bytes; stores 16 bytes
// and returns the position after the ones that count.
inline BYTE* PutUtf8Quad(__m128i units, BYTE* out) {
  const __m128i sixBits = _mm_set1_epi32(0x3F), follower = _mm_set1_epi32(0x80);
  __m128i shifted = _mm_srli_epi32(units, 6);
  __m128i last = _mm_or_si128(_mm_and_si128(units, sixBits), follower);
  __m128i middle = _mm_or_si128(_mm_and_si128(shifted, sixBits), follower);
  __m128i three = _mm_or_si128(_mm_or_si128(_mm_srli_epi32(units, 12), _mm_set1_epi32(0xE0)),
                               _mm_or_si128(_mm_slli_epi32(middle, 8), _mm_slli_epi32(last, 16)));
  __m128i two = _mm_or_si128(_mm_or_si128(shifted, _mm_set1_epi32(0xC0)), _mm_slli_epi32(last, 8));
  __m128i longer = _mm_cmpgt_epi32(units, _mm_set1_epi32(0x7F));
  __m128i longest = _mm_cmpgt_epi32(units, _mm_set1_epi32(0x7FF));
  __m128i bytes = SelectLanes(longest, three, SelectLanes(longer, two, units));
  int kinds = _mm_movemask_ps(_mm_castsi128_ps(longer)) | _mm_movemask_ps(_mm_castsi128_ps(longest)) << 4;
  __m128i shuffle = _mm_load_si128(reinterpret_cast<const __m128i*>(kUtf8Quads.shuffle[kinds]));
  _mm_storeu_si128(reinterpret_cast<__m128i*>(out), _mm_shuffle_epi8(bytes, shuffle));
  return out + kUtf8Quads.length[kinds];
}

// Eight units a step, as long as none of them is a surrogate; runs of ASCII are packed as they
// are. Each step of 16 bytes writes at most 28 from where it starts and keeps at most 24.
inline int32_t Utf16ToUtf8Steps(const BYTE* source, int32_t length, BYTE*& out) {
  const __m128i zero = _mm_setzero_si128();
  const __m128i surrogateBits = _mm_set1_epi16(static_cast<short>(0xF800));
  const __m128i surrogate = _mm_set1_epi16(static_cast<short>(0xD800));
  const __m128i aboveAscii = _mm_set1_epi16(static_cast<short>(0xFF80));
  BYTE* o = out;
  int32_t i = 0;
  while (length - i >= 16) {
    __m128i units = _mm_loadu_si128(reinterpret_cast<const __m128i*>(source + i));
    if (_mm_movemask_epi8(_mm_cmpeq_epi16(_mm_and_si128(units, surrogateBits), surrogate))) break;
    if (_mm_movemask_epi8(_mm_cmpeq_epi16(_mm_and_si128(units, aboveAscii), zero)) == 0xFFFF) {
      _mm_storel_epi64(reinterpret_cast<__m128i*>(o), _mm_packus_epi16(units, units));
      o += 8;
    } else {
      o = PutUtf8Quad(_mm_unpacklo_epi16(units, zero), o);
      o = PutUtf8Quad(_mm_unpackhi_epi16(units, zero), o);
    }
    i += 16;
  }
  out = o;
  return i;
}

// For each 8-bit mask of 16-bit lanes to keep, the shuffle that packs them to the front, and
// how many there are.
struct UnitPackTable {
  alignas(16) uint8_t shuffle[256][16];
  uint8_t count[256];
  constexpr UnitPackTable() : shuffle(), count() {
    for (int mask = 0; mask < 256; ++mask) {
      int at = 0;
      for (int lane = 0; lane < 8; ++lane) {
        if (mask & (1 << lane)) {
          shuffle[mask][at++] = static_cast<uint8_t>(2 * lane);
          shuffle[mask][at++] = static_cast<uint8_t>(2 * lane + 1);
        }
      }
      count[mask] = static_cast<uint8_t>(at / 2);
      for (; at < 16; ++at) shuffle[mask][at] = 0x80;
    }
  }
};
constexpr UnitPackTable kUnitPacks;

// The units of eight lanes, each read as the start of a character of one to three bytes, whose
// bytes are in first, next and last (16-bit lanes); twoLanes and threeLanes mark the leads.
inline __m128i DecodeUtf8Lanes(__m128i first, __m128i next, __m128i last, __m128i twoLanes, __m128i threeLanes) {
  const __m128i sixBits = _mm_set1_epi16(0x3F);
  __m128i nextBits = _mm_and_si128(next, sixBits);
  __m128i two = _mm_or_si128(_mm_slli_epi16(_mm_and_si128(first, _mm_set1_epi16(0x1F)), 6), nextBits);
  __m128i three = _mm_or_si128(_mm_or_si128(_mm_slli_epi16(first, 12), _mm_slli_epi16(nextBits, 6)),
                               _mm_and_si128(last, sixBits));
  return SelectLanes(threeLanes, three, SelectLanes(twoLanes, two, first));
}

// Writes the units of the lanes in keep (8 bits), 16 bytes in all, and returns the position after them.
inline BYTE* StoreKeptUnits(__m128i units, uint32_t keep, BYTE* out) {
  __m128i shuffle = _mm_load_si128(reinterpret_cast<const __m128i*>(kUnitPacks.shuffle[keep]));
  _mm_storeu_si128(reinterpret_cast<__m128i*>(out), _mm_shuffle_epi8(units, shuffle));
  return out + 2 * kUnitPacks.count[keep];
}

// The units of four three-byte forms in the first 12 bytes of v, the most common stretch of
// Japanese text: each form's bytes gathered into a 32-bit lane by one shuffle (last, middle and
// lead byte from low to high) and its bits taken out there. Writes 8 bytes at o.
inline BYTE* PutFourThreeByteForms(__m128i v, BYTE* o) {
  const __m128i gather = _mm_setr_epi8(2, 1, 0, -1, 5, 4, 3, -1, 8, 7, 6, -1, 11, 10, 9, -1);
  const __m128i pack = _mm_setr_epi8(0, 1, 4, 5, 8, 9, 12, 13, -1, -1, -1, -1, -1, -1, -1, -1);
  __m128i lanes = _mm_shuffle_epi8(v, gather);
  __m128i last = _mm_and_si128(lanes, _mm_set1_epi32(0x3F));
  __m128i middle = _mm_and_si128(_mm_srli_epi32(lanes, 2), _mm_set1_epi32(0xFC0));
  __m128i lead = _mm_and_si128(_mm_srli_epi32(lanes, 4), _mm_set1_epi32(0xF000));
  __m128i units = _mm_or_si128(_mm_or_si128(last, middle), lead);
  _mm_storel_epi64(reinterpret_cast<__m128i*>(o), _mm_shuffle_epi8(units, pack));
  return o + 8;
}

// Twenty three-byte forms from p, 64 bytes readable: a stretch of kanji and kana, read by
// PutFourThreeByteForms where the steps take about 14 bytes each. False, writing nothing, where
// the first 60 bytes are anything else.
inline bool PutTwentyThreeByteForms(const BYTE* p, BYTE*& o) {
  constexpr uint64_t kLeads = 0x0249249249249249ull;  // lanes 0, 3, ... 57
  constexpr uint64_t kLanes = (1ull << 60) - 1;
  uint64_t leads = 0, followers = 0;
  for (int k = 0; k < 4; ++k) {
    __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p + 16 * k));
    __m128i follower = _mm_cmpeq_epi8(_mm_and_si128(v, _mm_set1_epi8(static_cast<char>(0xC0))),
                                      _mm_set1_epi8(static_cast<char>(0x80)));
    // The leads 0xE1 to 0xEF but 0xED, as the steps take them.
    __m128i lead = _mm_andnot_si128(
        _mm_or_si128(_mm_cmpeq_epi8(v, _mm_set1_epi8(static_cast<char>(0xE0))),
                     _mm_cmpeq_epi8(v, _mm_set1_epi8(static_cast<char>(0xED)))),
        _mm_cmpeq_epi8(_mm_and_si128(v, _mm_set1_epi8(static_cast<char>(0xF0))),
                       _mm_set1_epi8(static_cast<char>(0xE0))));
    leads |= static_cast<uint64_t>(static_cast<uint32_t>(_mm_movemask_epi8(lead))) << (16 * k);
    followers |= static_cast<uint64_t>(static_cast<uint32_t>(_mm_movemask_epi8(follower))) << (16 * k);
  }
  if ((leads & kLanes) != kLeads || (followers & kLanes) != (kLanes & ~kLeads)) return false;
  for (int k = 0; k < 5; ++k) {
    o = PutFourThreeByteForms(_mm_loadu_si128(reinterpret_cast<const __m128i*>(p + 12 * k)), o);
  }
  return true;
}

// Steps of 16 bytes, each taking the characters that start in its first 14 bytes (and any that
// start later, while they end inside it); a step stops the kernel where a taken character is not
// one to three bytes of lead and followers (leads 0xC2 to 0xDF and 0xE1 to 0xEF but 0xED, which
// hold no overlong form and no surrogate value), or a follower stands alone. Runs of ASCII are
// widened as they are. A step reads only its 16 bytes and writes at most 32 from where it starts;
// a stretch of twenty three-byte forms reads 64 and writes 40.
inline int32_t Utf8ToUtf16Steps(const BYTE* source, int32_t length, BYTE*& out) {
  const __m128i zero = _mm_setzero_si128();
  BYTE* o = out;
  int32_t i = 0;
  int32_t nextStretch = 0;  // where a stretch of three-byte forms is looked for next
  while (length - i >= 16) {
    if (i >= nextStretch && length - i >= 64) {
      if (PutTwentyThreeByteForms(source + i, o)) {
        i += 60;
        continue;
      }
      // Mixed text seldom holds one: it is looked for once a block there, not at every step.
      nextStretch = i + 64;
    }
    __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(source + i));
    uint32_t high = static_cast<uint32_t>(_mm_movemask_epi8(v));
    if (high == 0) {
      _mm_storeu_si128(reinterpret_cast<__m128i*>(o), _mm_unpacklo_epi8(v, zero));
      _mm_storeu_si128(reinterpret_cast<__m128i*>(o + 16), _mm_unpackhi_epi8(v, zero));
      o += 32;
      i += 16;
      continue;
    }
    __m128i followerLanes = _mm_cmpeq_epi8(_mm_and_si128(v, _mm_set1_epi8(static_cast<char>(0xC0))),
                                           _mm_set1_epi8(static_cast<char>(0x80)));
    // Leads of the forms taken, by signed compares: 0xC2 to 0xDF, and 0xE1 to 0xEF but 0xED. The
    // leads 0xC0, 0xC1 (always overlong), 0xE0 (overlong before 0x80 to 0x9F) and 0xED (a surrogate
    // before 0xA0 to 0xBF), rare in text whatever follows them, are thus other leads, left to the
    // converter's reader.
    __m128i twoLanes = _mm_and_si128(_mm_cmpgt_epi8(v, _mm_set1_epi8(static_cast<char>(0xC1))),
                                     _mm_cmpgt_epi8(_mm_set1_epi8(static_cast<char>(0xE0)), v));
    __m128i threeLanes = _mm_andnot_si128(_mm_cmpeq_epi8(v, _mm_set1_epi8(static_cast<char>(0xED))),
                                          _mm_and_si128(_mm_cmpgt_epi8(v, _mm_set1_epi8(static_cast<char>(0xE0))),
                                                        _mm_cmpgt_epi8(_mm_set1_epi8(static_cast<char>(0xF0)), v)));
    uint32_t followers = static_cast<uint32_t>(_mm_movemask_epi8(followerLanes));
    uint32_t starts = ~followers & 0xFFFF;
    uint32_t taken = static_cast<uint32_t>(__builtin_ctz((starts & 0xC000) | 0x10000));
    uint32_t takenLanes = (1u << taken) - 1;
    uint32_t twos = static_cast<uint32_t>(_mm_movemask_epi8(twoLanes)) & takenLanes;
    uint32_t threes = static_cast<uint32_t>(_mm_movemask_epi8(threeLanes)) & takenLanes;
    uint32_t expected = (twos | threes) << 1 | threes << 2;
    uint32_t otherLeads = high & ~followers & ~(twos | threes) & takenLanes;  // 0xF0 on, and the rare ones
    if ((expected ^ (followers & (takenLanes | expected))) | otherLeads) break;
    __m128i next = _mm_srli_si128(v, 1), last = _mm_srli_si128(v, 2);
    uint32_t keep = starts & takenLanes;
    o = StoreKeptUnits(DecodeUtf8Lanes(_mm_unpacklo_epi8(v, zero), _mm_unpacklo_epi8(next, zero),
                                       _mm_unpacklo_epi8(last, zero), _mm_unpacklo_epi8(twoLanes, twoLanes),
                                       _mm_unpacklo_epi8(threeLanes, threeLanes)),
                       keep & 0xFF, o);
    o = StoreKeptUnits(DecodeUtf8Lanes(_mm_unpackhi_epi8(v, zero), _mm_unpackhi_epi8(next, zero),
                                       _mm_unpackhi_epi8(last, zero), _mm_unpackhi_epi8(twoLanes, twoLanes),
                                       _mm_unpackhi_epi8(threeLanes, threeLanes)),
                       keep >> 8, o);
    i += static_cast<int32_t>(taken);
  }
  out = o;
  return i;
}

}  // namespace
