// UtfConverter: one whole buffer from UTF-16 to UTF-8 or back, into a buffer the object owns
// until a caller takes it over with TakeBuffer.
#pragma once

#include "kconv/code_buffer.h"

// U+FFFD, which every invalid sequence becomes.
constexpr int32_t kReplacementChar = 0xFFFD;

class UtfConverter {
public:
  UtfConverter() = default;
  ~UtfConverter();
  UtfConverter(const UtfConverter&) = delete;
  UtfConverter& operator=(const UtfConverter&) = delete;

  // Honours a leading byte-order mark; writes no terminator. Room for 2 * length + 2 bytes.
  BYTE* Utf16ToUtf8(const BYTE* source, int32_t length, int32_t* outLength);
  // Always writes UTF-16LE; writes no terminator, but leaves room for two zero bytes.
  BYTE* Utf8ToUtf16(const BYTE* source, int32_t length, int32_t* outLength);

  BYTE* TakeBuffer();
  int64_t OutputLength() const { return outputLength; }

  int32_t ReadByte() { return readPosition < inputSize ? input[readPosition++] : -1; }
  int32_t ReadUtf8Char();
  int32_t ReadUtf16LeUnit() { return ReadUtf16Char(false); }
  int32_t ReadUtf16BeUnit() { return ReadUtf16Char(true); }
  void PutUtf8Char(uint32_t c);
  void PutUtf16LeUnit(uint32_t c);

  static uint32_t CombineSurrogates(uint32_t high, uint32_t low);
  static bool SplitSurrogates(uint32_t c, uint32_t* high, uint32_t* low);

private:
  bool Start(const BYTE* source, int32_t length, uint64_t capacity);
  BYTE* Result(int32_t* outLength);
  int32_t ReadUtf16Char(bool bigEndian);
  int32_t ReadUnit(bool bigEndian);
  void CopyBasicUtf16();
  void CopyBasicUtf8();
  void PutUnit(uint32_t unit) {
    output[outputLength++] = static_cast<BYTE>(unit);
    output[outputLength++] = static_cast<BYTE>(unit >> 8);
  }

  const BYTE* input = nullptr;
  int32_t inputSize = 0;
  int32_t readPosition = 0;
  // 64-bit: a worst case beyond 2 GB is written before Result tells whether it fits.
  int64_t outputLength = 0;
  BYTE* output = nullptr;
};
