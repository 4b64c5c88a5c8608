// Byte-at-a-time readers of the EUC-JP and ISO-2022-JP to Shift_JIS rules: the yardstick the
// converters and their vector kernels are held to, by the tests and by the fuzz targets.
#pragma once

#include <string>

#include "kconv/byte_kernels.h"
#include "kconv/jis_codes.h"
#include "kconv_test_support.h"

inline Bytes SjisPair(int j1, int j2) {
  int s1 = ((j1 - 0x21) >> 1) + 0x81;
  if (s1 > 0x9F) s1 += 0x40;
  int s2 = (j1 & 1) ? j2 + 0x1F + (j2 + 0x1F >= 0x7F) : j2 + 0x7E;
  return {static_cast<char>(s1), static_cast<char>(s2)};
}

// Every byte of 0x80 and more opens a pair with a byte of 0x80 and more after it; without one it
// is the default character. 0x8E pairs are half-width katakana, written as their second byte;
// 0x8F and two such bytes are JIS X 0212, which the kernels leave to the converter.
inline Bytes PlainEucToSjis(const Bytes& in) {
  Bytes out;
  for (size_t i = 0; i < in.size();) {
    int c = static_cast<unsigned char>(in[i]);
    if (c < 0x80) {
      out += in[i++];
      continue;
    }
    auto high = [&](size_t at) { return at < in.size() && static_cast<unsigned char>(in[at]) >= 0x80; };
    if (c == 0x8F && high(i + 1) && high(i + 2)) {
      out += RunConverter(EucToSjis, in.substr(i, 3));
      i += 3;
    } else if (c == 0x8F || !high(i + 1)) {
      out += '?';
      i += 1;
    } else {
      int d = static_cast<unsigned char>(in[i + 1]);
      out += c == 0x8E ? Bytes(1, static_cast<char>(d)) : SjisPair(c & 0x7F, d & 0x7F);
      i += 2;
    }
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
// Two-byte mode reads pairs of bytes from 0x21 on; a byte below stands for itself, and a first
// byte without such a second one is the default character.
inline Bytes PlainJisToSjis(const Bytes& in) {
  int mode = kSingleByteMode;
  Bytes out;
  for (size_t i = 0; i < in.size();) {
    if (in[i] == '\x1B') {
      int next = JisSequenceMode(in, i);
      if (next >= 0) mode = next;
      i += next >= 0 ? 3 : 1;
    } else if (mode == kTwoByteMode && static_cast<unsigned char>(in[i]) >= 0x21) {
      int j2 = i + 1 < in.size() ? static_cast<unsigned char>(in[i + 1]) : 0;
      out += j2 >= 0x21 ? SjisPair(static_cast<unsigned char>(in[i]), j2) : Bytes("?");
      i += j2 >= 0x21 ? 2 : 1;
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
    } else if (mode == kTwoByteMode && static_cast<unsigned char>(in[i]) >= 0x21 && i + 1 < in.size() &&
               static_cast<unsigned char>(in[i + 1]) >= 0x21) {
      plain.kinds[i] = 'p';
      length = 2;
    } else if (mode == kTwoByteMode) {
      plain.kinds[i] = 's';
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
