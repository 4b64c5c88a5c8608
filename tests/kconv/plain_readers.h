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

// ISO-2022-JP as the writers write it: a mode sequence before each character of another mode than
// the one before it (ESC ( J for single-byte mode), and ESC ( J at the end when asked.
struct PlainJisWriter {
  int mode = kSingleByteMode;
  Bytes out;
  void Put(int wanted, const Bytes& bytes) {
    static const char* const kEnter[] = {"\x1B(J", "\x1B$B", "\x1B(I"};
    if (wanted != mode) out += kEnter[wanted];
    mode = wanted;
    out += bytes;
  }
  // What the converter wrote for one character alone (IBM extensions and JIS X 0212 go by
  // tables): a pair between ESC $ B and ESC ( J, or a byte of single-byte mode.
  void PutConverted(const Bytes& alone) {
    if (alone.size() == 8 && alone.compare(0, 3, "\x1B$B") == 0) {
      Put(kTwoByteMode, alone.substr(3, 2));
    } else {
      Put(kSingleByteMode, alone);
    }
  }
};

inline bool IsPlainSjisLead(int c) { return (c >= 0x81 && c <= 0x9F) || (c >= 0xE0 && c <= 0xFC); }
inline bool IsPlainSjisTrail(int c) { return c >= 0x40 && c <= 0xFC && c != 0x7F; }

// Shift_JIS a character at a time: a lead byte with a trail is a pair (the IBM rows 0xFA to 0xFC
// by the converter's table, the others by the JIS arithmetic), a lead without one is the default
// character, 0xA0 to 0xDF are half-width katakana, and the other bytes of 0x80 and more stand
// alone. Each is handed to put as (kind, bytes): 'a' a byte below 0x80, 'p' JIS pair bytes, 'k'
// katakana, 'x' another byte, 'c' what the converter made of the character alone, 'd' the
// default character.
template <typename Put>
void ReadPlainSjis(const Bytes& in, BYTE* (*convert)(const BYTE*, int32_t, int32_t*), Put put) {
  for (size_t i = 0; i < in.size();) {
    int c = static_cast<unsigned char>(in[i]);
    int d = i + 1 < in.size() ? static_cast<unsigned char>(in[i + 1]) : 0;
    if (c < 0x80) {
      put('a', Bytes(1, in[i]));
      i += 1;
    } else if (IsPlainSjisLead(c) && i + 1 < in.size() && IsPlainSjisTrail(d)) {
      if (c >= 0xFA) {
        put('c', RunConverter(convert, in.substr(i, 2)));
      } else {
        BytePair j = SjisPairToJis(static_cast<BYTE>(c), static_cast<BYTE>(d));
        put('p', Bytes{static_cast<char>(j.first), static_cast<char>(j.second)});
      }
      i += 2;
    } else if (IsPlainSjisLead(c)) {
      put('d', Bytes("?"));
      i += 1;
    } else {
      put(c >= 0xA0 && c <= 0xDF ? 'k' : 'x', Bytes(1, in[i]));
      i += 1;
    }
  }
}

inline Bytes PlainSjisToEuc(const Bytes& in) {
  Bytes out;
  ReadPlainSjis(in, SjisToEuc, [&](char kind, const Bytes& bytes) {
    if (kind == 'p') {
      out += static_cast<char>(bytes[0] | 0x80);
      out += static_cast<char>(bytes[1] | 0x80);
    } else {
      out += kind == 'k' ? "\x8E" + bytes : bytes;
    }
  });
  return out;
}

// From mode (the mode the text written before ends in); closed: with the ESC ( J at the end.
inline Bytes PlainSjisToJis(const Bytes& in, int mode = kSingleByteMode, bool closed = true) {
  PlainJisWriter writer;
  writer.mode = mode;
  ReadPlainSjis(in, SjisToJis, [&](char kind, const Bytes& bytes) {
    if (kind == 'p') {
      writer.Put(kTwoByteMode, bytes);
    } else if (kind == 'k') {
      writer.Put(kKanaMode, bytes);
    } else if (kind == 'c') {
      writer.PutConverted(bytes);
    } else {
      writer.Put(kSingleByteMode, kind == 'x' ? Bytes(" ") : bytes);
    }
  });
  if (closed) writer.Put(kSingleByteMode, "");
  return writer.out;
}

// EUC-JP into ISO-2022-JP: pairs as 7-bit bytes, a single shift's byte in katakana mode, JIS X
// 0212 as the converter writes it alone, and the default character for a byte that makes none.
inline Bytes PlainEucToJis(const Bytes& in, int mode = kSingleByteMode, bool closed = true) {
  PlainJisWriter writer;
  writer.mode = mode;
  auto high = [&](size_t at) { return at < in.size() && static_cast<unsigned char>(in[at]) >= 0x80; };
  for (size_t i = 0; i < in.size();) {
    int c = static_cast<unsigned char>(in[i]);
    if (c < 0x80) {
      writer.Put(kSingleByteMode, Bytes(1, in[i]));
      i += 1;
    } else if (c == 0x8F && high(i + 1) && high(i + 2)) {
      writer.PutConverted(RunConverter(EucToJis, in.substr(i, 3)));
      i += 3;
    } else if (c == 0x8F || !high(i + 1)) {
      writer.Put(kSingleByteMode, "?");
      i += 1;
    } else if (c == 0x8E) {
      writer.Put(kKanaMode, Bytes(1, in[i + 1]));
      i += 2;
    } else {
      writer.Put(kTwoByteMode, Bytes{static_cast<char>(c & 0x7F), static_cast<char>(in[i + 1] & 0x7F)});
      i += 2;
    }
  }
  if (closed) writer.Put(kSingleByteMode, "");
  return writer.out;
}

// ISO-2022-JP into EUC-JP by the decoder's rules (those of PlainJisToSjis): pairs with the high
// bits set, every byte of katakana mode after 0x8E.
inline Bytes PlainJisToEuc(const Bytes& in) {
  int mode = kSingleByteMode;
  Bytes out;
  for (size_t i = 0; i < in.size();) {
    int c = static_cast<unsigned char>(in[i]);
    if (c == 0x1B) {
      int next = JisSequenceMode(in, i);
      if (next >= 0) mode = next;
      i += next >= 0 ? 3 : 1;
    } else if (mode == kTwoByteMode && c >= 0x21) {
      int j2 = i + 1 < in.size() ? static_cast<unsigned char>(in[i + 1]) : 0;
      out += j2 >= 0x21 ? Bytes{static_cast<char>(c | 0x80), static_cast<char>(j2 | 0x80)} : Bytes("?");
      i += j2 >= 0x21 ? 2 : 1;
    } else if (mode == kKanaMode) {
      out += "\x8E" + Bytes(1, in[i++]);
    } else {
      out += in[i++];
    }
  }
  return out;
}
