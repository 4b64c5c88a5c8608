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

// RFC 3629: overlong forms, surrogate values and values above 0x10FFFF are no characters. Each
// maximal ill-formed part (a lead byte with the followers it may take, or one byte) is one
// replacement character, and a byte that cannot follow is read again as the start of the next.
int32_t UtfConverter::ReadUtf8Char() {
  int32_t b = ReadByte();
  if (b <= 0x7F) return b;  // also -1 at the end
  int32_t followers, value;
  int32_t lowest = 0x80, highest = 0xBF;  // the range of the first follower
  if (b >= 0xC2 && b <= 0xDF) {
    followers = 1, value = b & 0x1F;
  } else if (b >= 0xE0 && b <= 0xEF) {
    followers = 2, value = b & 0x0F;
    if (b == 0xE0) lowest = 0xA0;
    if (b == 0xED) highest = 0x9F;
  } else if (b >= 0xF0 && b <= 0xF4) {
    followers = 3, value = b & 0x07;
    if (b == 0xF0) lowest = 0x90;
    if (b == 0xF4) highest = 0x8F;
  } else {
    return kReplacementChar;
  }
  for (int32_t k = 0; k < followers; ++k) {
    int32_t c = readPosition < inputSize ? input[readPosition] : -1;
    if (c < lowest || c > highest) return kReplacementChar;
    ++readPosition;
    value = value * 64 + (c & 0x3F);
    lowest = 0x80, highest = 0xBF;
  }
  return value;
}

// An odd last byte is a unit cut off: one replacement character.
int32_t UtfConverter::ReadUnit(bool bigEndian) {
  if (inputSize - readPosition < 2) {
    bool cut = readPosition < inputSize;
    readPosition = inputSize;
    return cut ? kReplacementChar : -1;
  }
  int32_t first = input[readPosition], second = input[readPosition + 1];
  readPosition += 2;
  return bigEndian ? first * 256 + second : first + second * 256;
}

// A surrogate without its partner is one replacement character; a unit after a high surrogate
// that is no low one is left to be read as the next character.
int32_t UtfConverter::ReadUtf16Char(bool bigEndian) {
  int32_t u = ReadUnit(bigEndian);
  if (u < 0 || (u & 0xF800) != 0xD800) return u;
  if ((u & 0xFC00) != 0xD800 || inputSize - readPosition < 2) return kReplacementChar;
  int32_t at = readPosition;
  int32_t v = ReadUnit(bigEndian);
  if ((v & 0xFC00) != 0xDC00) {
    readPosition = at;
    return kReplacementChar;
  }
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

// Two bytes per byte, and room for the replacement of an odd last byte.
BYTE* UtfConverter::Utf16ToUtf8(const BYTE* source, int32_t length, int32_t* outLength) {
  if (!Start(source, length, 2 * static_cast<uint64_t>(length < 0 ? 0 : length) + 2)) return nullptr;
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

// Three bytes per byte leave a kernel room to write ahead; two more hold the caller's zero bytes.
BYTE* UtfConverter::Utf8ToUtf16(const BYTE* source, int32_t length, int32_t* outLength) {
  if (!Start(source, length, 3 * static_cast<uint64_t>(length < 0 ? 0 : length) + 2)) return nullptr;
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
