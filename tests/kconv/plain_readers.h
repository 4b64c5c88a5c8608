// Byte-at-a-time readers of the EUC-JP and ISO-2022-JP to Shift_JIS rules: the yardstick the
// converters and their vector kernels are held to, by the tests and by the fuzz targets.
#pragma once

#include <string>

#include "kconv/byte_kernels.h"
#include "kconv_test_support.h"

inline Bytes SjisPair(int j1, int j2) {
  int s1 = ((j1 - 0x21) >> 1) + 0x81;
  if (s1 > 0x9F) s1 += 0x40;
  int s2 = (j1 & 1) ? j2 + 0x1F + (j2 + 0x1F >= 0x7F) : j2 + 0x7E;
  return {static_cast<char>(s1), static_cast<char>(s2)};
}

// Every byte of 0x80 and more opens a pair with the byte after it (0 past the end); 0x8E pairs
// are half-width katakana, written as their second byte.
inline Bytes PlainEucToSjis(const Bytes& in) {
  Bytes out;
  for (size_t i = 0; i < in.size();) {
    int c = static_cast<unsigned char>(in[i]);
    if (c < 0x80) {
      out += in[i++];
      continue;
    }
    int d = i + 1 < in.size() ? static_cast<unsigned char>(in[i + 1]) : 0;
    out += c == 0x8E ? Bytes(1, static_cast<char>(d)) : SjisPair(c & 0x7F, d & 0x7F);
    i += 2;
  }
  return out;
}

// Shift_JIS to EUC-JP: a lead byte (0x81 to 0x9F, 0xE0 to 0xFC) opens a pair with the byte after
// it (0 past the end), whose JIS row and cell get their high bits; half-width katakana (0xA0 to
// 0xDF) takes 0x8E before it; every other byte stands for itself.
inline Bytes PlainSjisToEuc(const Bytes& in) {
  Bytes out;
  for (size_t i = 0; i < in.size();) {
    int c = static_cast<unsigned char>(in[i]);
    bool lead = (c >= 0x81 && c <= 0x9F) || (c >= 0xE0 && c <= 0xFC);
    if (!lead) {
      if (c >= 0xA0 && c <= 0xDF) out += '\x8E';
      out += in[i++];
      continue;
    }
    int d = i + 1 < in.size() ? static_cast<unsigned char>(in[i + 1]) : 0;
    int row = 2 * (c - (c <= 0x9F ? 0x70 : 0xB0)) - (d < 0x9F ? 1 : 0);
    int cell = d >= 0x9F ? d - 0x7E : d >= 0x80 ? d - 0x20 : d - 0x1F;
    out += static_cast<char>((row & 0xFF) | 0x80);
    out += static_cast<char>((cell & 0xFF) | 0x80);
    i += 2;
  }
  return out;
}

// The mode the ESC at `at` sets, or -1 when it opens no sequence.
inline int JisSequenceMode(const Bytes& in, size_t at) {
  Bytes next = in.substr(at + 1, 2);
  if (next == "$B" || next == "$@") return kTwoByteMode;
  if (next == "(B" || next == "(J") return kSingleByteMode;
  if (next == "(I") return kKanaMode;
  return -1;
}

// ESC $ B, ESC $ @, ESC ( B, ESC ( J and ESC ( I set the mode; any other ESC is dropped alone.
// Two-byte mode reads pairs, whose second byte may be anything, even an ESC.
inline Bytes PlainJisToSjis(const Bytes& in) {
  int mode = kSingleByteMode;
  Bytes out;
  for (size_t i = 0; i < in.size();) {
    if (in[i] == '\x1B') {
      int next = JisSequenceMode(in, i);
      if (next >= 0) mode = next;
      i += next >= 0 ? 3 : 1;
    } else if (mode == kTwoByteMode) {
      int j2 = i + 1 < in.size() ? static_cast<unsigned char>(in[i + 1]) : 0;
      out += SjisPair(static_cast<unsigned char>(in[i]), j2);
      i += 2;
    } else {
      out += in[i++];
    }
  }
  return out;
}

// Where the plain reader starts characters, byte by byte: 'p' a pair's first byte, 's' a byte
// standing for itself, 'f' a line feed of single-byte mode, '.' no start; and the mode after
// each byte and whether a character or sequence ends there.
struct PlainLayout {
  Bytes kinds, modeAfter, boundary;
};

inline PlainLayout PlainJisLayout(const Bytes& in) {
  PlainLayout plain{Bytes(in.size(), '.'), Bytes(in.size(), '0'), Bytes(in.size(), '0')};
  int mode = kSingleByteMode;
  for (size_t i = 0; i < in.size();) {
    size_t length = 1;
    if (in[i] == '\x1B') {
      int next = JisSequenceMode(in, i);
      if (next >= 0) mode = next, length = 3;
    } else if (mode == kTwoByteMode) {
      plain.kinds[i] = 'p';
      length = 2;
    } else {
      plain.kinds[i] = mode == kSingleByteMode && in[i] == '\n' ? 'f' : 's';
    }
    size_t end = i + length < in.size() ? i + length : in.size();
    for (size_t k = i; k < end; ++k) plain.modeAfter[k] = static_cast<char>('0' + mode);
    plain.boundary[end - 1] = '1';
    i = end;
  }
  return plain;
}
