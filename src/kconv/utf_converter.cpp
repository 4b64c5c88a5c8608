#include "kconv/utf_converter.h"

#include <cstring>

#include "kconv/byte_kernels.h"
#include "kconv/utf8_units.h"

UtfConverter::~UtfConverter() { FreeCodeBuffer(output); }

BYTE* UtfConverter::TakeBuffer() {
  BYTE* buffer = output;
  output = nullptr;
  return buffer;
}

// The capacity covers the worst case of the whole input, so no write needs a check.
bool UtfConverter::Start(const BYTE* source, int32_t length, uint64_t capacity) {
  FreeCodeBuffer(output);
  input = source;
  inputSize = length < 0 ? 0 : length;
  readPosition = 0;
  outputLength = 0;
  output = AllocCodeBuffer(capacity);
  return output != nullptr;
}

// The output, or null (released) when it is longer than a 32-bit length carries.
BYTE* UtfConverter::Result(int32_t* outLength) {
  if (!FitsResultLength(static_cast<uint64_t>(outputLength))) {
    FreeCodeBuffer(output);
    output = nullptr;
    outputLength = 0;
  }
  *outLength = static_cast<int32_t>(outputLength);
  return output;
}

int32_t UtfConverter::ReadUtf8Char() {
  int32_t b = ReadByte();
  if (b <= 0x7F) return b;  // also -1 at the end
  if (b < 0xC0 || b > 0xFD) return 0;
  int32_t length;
  int32_t value;
  if (b <= 0xDF) {
    length = 2, value = b & 0x1F;
  } else if (b <= 0xEF) {
    length = 3, value = b & 0x0F;
  } else if (b <= 0xF7) {
    length = 4, value = b & 0x07;
  } else if (b <= 0xFB) {
    length = 5, value = b & 0x03;
  } else {
    length = 6, value = b & 0x01;
  }
  for (int32_t k = 1; k < length; ++k) {
    int32_t c = ReadByte();
    if (c < 0) return -1;
    if ((c & 0xC0) != 0x80) return 0;
    value = value * 64 + (c & 0x3F);  // at most 31 bits after six bytes
  }
  return value;
}

int32_t UtfConverter::ReadUnit(bool bigEndian) {
  if (inputSize - readPosition < 2) {
    readPosition = inputSize;
    return -1;
  }
  int32_t first = input[readPosition], second = input[readPosition + 1];
  readPosition += 2;
  return bigEndian ? first * 256 + second : first + second * 256;
}

int32_t UtfConverter::ReadUtf16Char(bool bigEndian) {
  int32_t u = ReadUnit(bigEndian);
  if (u < 0 || (u & 0xFC00) != 0xD800) return u;
  int32_t v = ReadUnit(bigEndian);
  if (v < 0) return -1;
  return static_cast<int32_t>(CombineSurrogates(static_cast<uint32_t>(u), static_cast<uint32_t>(v)));
}

uint32_t UtfConverter::CombineSurrogates(uint32_t high, uint32_t low) {
  if ((low & 0xFC00) != 0xDC00) return 0;
  return 0x10000 + (high & 0x3FF) * 1024 + (low & 0x3FF);
}

bool UtfConverter::SplitSurrogates(uint32_t c, uint32_t* high, uint32_t* low) {
  if (c < 0x10000 || c > 0x10FFFF) return false;
  *high = 0xD800 + ((c - 0x10000) >> 10);
  *low = 0xDC00 + ((c - 0x10000) & 0x3FF);
  return true;
}

void UtfConverter::PutUtf8Char(uint32_t c) {
  static const uint32_t kLimit[6] = {0x7F, 0x7FF, 0xFFFF, 0x1FFFFF, 0x3FFFFFF, 0x7FFFFFFF};
  static const BYTE kMark[6] = {0x00, 0xC0, 0xE0, 0xF0, 0xF8, 0xFC};
  if (c <= 0x7F) {
    output[outputLength++] = static_cast<BYTE>(c);
    return;
  }
  int length = 1;
  while (length < 6 && c > kLimit[length - 1]) ++length;
  for (int k = length - 1; k > 0; --k) {
    output[outputLength + k] = static_cast<BYTE>(0x80 | (c & 0x3F));
    c >>= 6;
  }
  output[outputLength] = static_cast<BYTE>(kMark[length - 1] | c);
  outputLength += length;
}

void UtfConverter::PutUtf16LeUnit(uint32_t c) {
  if (c <= 0xFFFF) {
    PutUnit(c);
    return;
  }
  uint32_t high, low;
  if (!SplitSurrogates(c, &high, &low)) return;  // no UTF-16 form: the character is dropped
  PutUnit(high);
  PutUnit(low);
}

BYTE* UtfConverter::Utf16ToUtf8(const BYTE* source, int32_t length, int32_t* outLength) {
  if (!Start(source, length, 2 * static_cast<uint64_t>(length < 0 ? 0 : length))) return nullptr;
  bool bigEndian = false;
  if (inputSize >= 2 && input[0] == 0xFE && input[1] == 0xFF) {
    bigEndian = true;
    readPosition = 2;
  } else if (inputSize >= 2 && input[0] == 0xFF && input[1] == 0xFE) {
    readPosition = 2;
  }
  for (;;) {
    if (!bigEndian) CopyBasicUtf16();
    int32_t c = bigEndian ? ReadUtf16BeUnit() : ReadUtf16LeUnit();
    if (c < 0) break;
    PutUtf8Char(static_cast<uint32_t>(c));
  }
  return Result(outLength);
}

BYTE* UtfConverter::Utf8ToUtf16(const BYTE* source, int32_t length, int32_t* outLength) {
  if (!Start(source, length, 3 * static_cast<uint64_t>(length < 0 ? 0 : length))) return nullptr;
  for (;;) {
    CopyBasicUtf8();
    int32_t c = ReadUtf8Char();
    if (c < 0) break;
    PutUtf16LeUnit(static_cast<uint32_t>(c));
  }
  return Result(outLength);
}

// The common little-endian units outside the surrogate range, written exactly as
// PutUtf8Char writes them, four at a time while none of the four is a surrogate; anything else
// is left to the general reader.
void UtfConverter::CopyBasicUtf16() {
  // Locals, so that the stores through output cannot make the compiler read the members again.
  const BYTE* in = input;
  BYTE* out = output + outputLength;
  int32_t position = readPosition, size = inputSize;
  // The output never grows faster than 3 bytes per 2 read, so the capacity of 2 per byte
  // leaves room for the byte beyond each character that PutUtf8Unit stores, and 2 per byte
  // left for what a kernel writes.
  Utf16Kernel kernel = UsableByteKernels().utf16ToUtf8;
  if (kernel) position += kernel(in + position, size - position, out);
  while (size - position >= 8) {
    uint64_t units;
    std::memcpy(&units, in + position, 8);
    uint64_t x = (units & 0xF800F800F800F800ull) ^ 0xD800D800D800D800ull;
    if (~(((x & 0x7FFF7FFF7FFF7FFFull) + 0x7FFF7FFF7FFF7FFFull) | x) & 0x8000800080008000ull) break;
    for (int k = 0; k < 4; ++k) out = PutUtf8Unit(out, static_cast<uint32_t>(units >> (16 * k)) & 0xFFFF);
    position += 8;
  }
  while (size - position >= 2) {
    uint32_t u = in[position] | (static_cast<uint32_t>(in[position + 1]) << 8);
    if ((u & 0xF800) == 0xD800) break;
    out = PutUtf8Unit(out, u);
    position += 2;
  }
  readPosition = position;
  outputLength = out - output;
}

// Complete UTF-8 sequences of one to three bytes, decoded exactly as ReadUtf8Char decodes
// them; anything else is left to the general reader.
void UtfConverter::CopyBasicUtf8() {
  // Locals, as in CopyBasicUtf16.
  const BYTE* in = input;
  BYTE* out = output + outputLength;
  int32_t position = readPosition, size = inputSize;
  // The capacity of 3 per byte leaves a kernel the 2 per byte left that it may write.
  Utf8Kernel kernel = UsableByteKernels().utf8ToUtf16;
  if (kernel) position += kernel(in + position, size - position, out);
  for (; size - position >= 4; out += 2) {
    uint32_t unit = 0;
    int32_t taken = DecodeBasicUtf8Within(in + position, &unit);
    if (taken == 0) break;
    std::memcpy(out, &unit, 2);  // little endian, as both targets are
    position += taken;
  }
  for (; position < size; out += 2) {
    int32_t taken = DecodeBasicUtf8(in + position, size - position, out);
    if (taken == 0) break;
    position += taken;
  }
  readPosition = position;
  outputLength = out - output;
}
