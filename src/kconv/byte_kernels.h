// Vector kernels for the common case of the byte-code converters. Each converts whole characters
// from the start of its source for as long as the text is plain (every pair complete, every mode
// sequence known) and returns how many source bytes it took, 0 when it can take none; the
// converter's own loop does everything else. A kernel reads only inside its source and writes
// only inside the first length bytes after out, since no character grows; the bytes after what
// it reports written may have been overwritten.
#pragma once

#include "tarvel_platform.h"

#include <cstdint>

enum JisMode { kSingleByteMode, kTwoByteMode, kKanaMode };

typedef int32_t (*EucKernel)(const BYTE* source, int32_t length, BYTE*& out);
// Starts and ends at a character boundary in mode, which it updates.
typedef int32_t (*JisKernel)(const BYTE* source, int32_t length, JisMode& mode, BYTE*& out);

// Kernels whose characters may grow, into EUC-JP and ISO-2022-JP: the same contract, but they
// write only inside the room their converter has, two bytes per source byte into EUC-JP, three
// from EUC-JP into ISO-2022-JP and four from Shift_JIS (with the mode sequences).
typedef int32_t (*GrowingKernel)(const BYTE* source, int32_t length, BYTE*& out);
// Into ISO-2022-JP: mode is the mode the text written so far ends in, and the kernel updates it.
// Where it gives back a pair that opens a run, the mode sequence before it stays written and
// mode is two-byte: the converter's loop writes that pair next, in that mode.
typedef int32_t (*ToJisKernel)(const BYTE* source, int32_t length, JisMode& mode, BYTE*& out);

// Where the characters of ISO-2022-JP start, for 64 bytes of text a word: bit k is byte k.
struct JisLayout {
  uint64_t starts;           // a pair's first byte or a byte that stands for itself
  uint64_t pairs;            // the starts that are pairs
  uint64_t singleModeFeeds;  // line feeds read in single-byte mode
};

// Lays out whole characters from the start of source as far as the text is plain, in words of 64
// bytes; it lays out at most 64 * words bytes where the caller gives 64 * words + 2 as length, as
// a sequence in a word's last lanes is read to its end. Returns the bytes laid out, 0 when none.
// The words that hold them are written whole; the bits from the returned length on are clear.
typedef int32_t (*LayoutKernel)(const BYTE* source, int32_t length, JisMode& mode, JisLayout* layout);

// UTF-16LE units outside the surrogates as UTF-8 from the start of source, as far as they go on;
// returns the source bytes taken (whole units). Writes only inside the first 2 * length bytes
// after out.
typedef int32_t (*Utf16Kernel)(const BYTE* source, int32_t length, BYTE*& out);
// UTF-8 characters of one to three bytes as UTF-16LE, as the converter's own loop decodes them;
// the same contract.
typedef int32_t (*Utf8Kernel)(const BYTE* source, int32_t length, BYTE*& out);

struct ByteKernels {
  EucKernel eucToSjis;
  JisKernel jisToSjis;
  LayoutKernel jisLayout;
  Utf16Kernel utf16ToUtf8;
  Utf8Kernel utf8ToUtf16;
  GrowingKernel sjisToEuc;
  ToJisKernel sjisToJis;
  ToJisKernel eucToJis;
  JisKernel jisToEuc;  // grows like GrowingKernel
};

// Every byte value repeated over 32 bytes, for the kernels' constants. Defined apart from them, so
// that the compiler reads each constant from memory: for AVX2 it would otherwise rebuild every one
// in every block from a general register, which cost a third of the ISO-2022-JP kernel's time.
struct RepeatedBytes {
  alignas(32) BYTE value[256][32];
};
extern const RepeatedBytes kRepeatedBytes;

// For spreading a mask of lanes over a vector: the byte of the mask each lane reads and the bit
// of it that the lane tests.
struct LaneMaskBytes {
  alignas(32) BYTE byteOfLane[32];
  alignas(32) BYTE bitOfLane[32];
};
extern const LaneMaskBytes kLaneMaskBytes;

// The widest kernels this processor runs, or null ones; chosen once.
const ByteKernels& UsableByteKernels();

// One set per instruction set; callers that are not tests go through UsableByteKernels.
const ByteKernels& Ssse3ByteKernels();
const ByteKernels& Avx2ByteKernels();
