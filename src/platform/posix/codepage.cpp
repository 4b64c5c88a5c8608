// POSIX: MultiByteToWideChar and WideCharToMultiByte for code page 932 and UTF-8.
#include "platform/posix/codepage.h"

#include "platform/posix/cp932_table.h"

#include <algorithm>
#include <climits>
#include <cstring>

namespace win {
namespace {

constexpr UINT kCodePage932 = 932;
constexpr char16_t kReplacement = 0xFFFD;

enum class Codec { kCp932, kUtf8, kUnknown };

Codec CodecOf(UINT codePage) {
  switch (codePage) {
    case CP_ACP:
    case CP_OEMCP:
    case CP_THREAD_ACP:
    case kCodePage932:
      return Codec::kCp932;
    case CP_UTF8:
      return Codec::kUtf8;
    default:
      return Codec::kUnknown;
  }
}

// Collects converted units into the caller's buffer, or only counts them when there is none.
template <typename Unit>
class Output {
public:
  Output(Unit* buffer, int capacity) : buffer_(capacity == 0 ? nullptr : buffer), capacity_(capacity) {}

  // False when the units do not fit (the buffer is left as far as it was filled).
  bool Put(const Unit* units, int count) {
    int room = buffer_ == nullptr ? INT_MAX : capacity_;
    if (room - length_ < count) return false;
    if (buffer_ != nullptr) std::memcpy(buffer_ + length_, units, count * sizeof(Unit));
    length_ += count;
    return true;
  }
  int Length() const { return length_; }

private:
  Unit* buffer_;
  int capacity_;
  int length_ = 0;
};

bool IsHighSurrogate(char16_t unit) { return unit >= 0xD800 && unit <= 0xDBFF; }
bool IsLowSurrogate(char16_t unit) { return unit >= 0xDC00 && unit <= 0xDFFF; }

// The length of the input: -1 means up to and including the terminator.
template <typename Unit>
size_t InputLength(const Unit* input, int count) {
  if (count >= 0) return static_cast<size_t>(count);
  size_t length = 0;
  while (input[length] != 0) ++length;
  return length + 1;
}

bool Fail(DWORD error) {
  SetLastError(error);
  return false;
}

bool CheckArguments(Codec codec, const void* input, int inputCount, const void* output, int outputCount) {
  if (codec == Codec::kUnknown || input == nullptr || inputCount == 0 || inputCount < -1 || outputCount < 0)
    return Fail(ERROR_INVALID_PARAMETER);
  if (outputCount > 0 && (output == nullptr || output == input)) return Fail(ERROR_INVALID_PARAMETER);
  return true;
}

// The code point of the UTF-8 sequence at bytes[0], or U+FFFD for its longest invalid start,
// replaced as one character as the Unicode standard recommends.
char32_t DecodeUtf8(const unsigned char* bytes, size_t available, size_t* length) {
  unsigned char first = bytes[0];
  *length = 1;
  if (first < 0x80) return first;
  int trailing = 0;
  char32_t value = 0;
  unsigned char low = 0x80, high = 0xBF;
  if (first >= 0xC2 && first <= 0xDF) {
    trailing = 1, value = first & 0x1F;
  } else if (first >= 0xE0 && first <= 0xEF) {
    trailing = 2, value = first & 0x0F;
    if (first == 0xE0) low = 0xA0;
    if (first == 0xED) high = 0x9F;
  } else if (first >= 0xF0 && first <= 0xF4) {
    trailing = 3, value = first & 0x07;
    if (first == 0xF0) low = 0x90;
    if (first == 0xF4) high = 0x8F;
  } else {
    return kReplacement;
  }
  for (int i = 1; i <= trailing; ++i) {
    if (static_cast<size_t>(i) >= available || bytes[i] < low || bytes[i] > high) return kReplacement;
    value = value << 6 | (bytes[i] & 0x3F);
    *length = static_cast<size_t>(i) + 1;
    low = 0x80, high = 0xBF;
  }
  return value;
}

bool PutCodePoint(Output<WCHAR>& out, char32_t value) {
  if (value < 0x10000) {
    WCHAR unit = static_cast<WCHAR>(value);
    return out.Put(&unit, 1);
  }
  value -= 0x10000;
  WCHAR pair[2] = {static_cast<WCHAR>(0xD800 + (value >> 10)), static_cast<WCHAR>(0xDC00 + (value & 0x3FF))};
  return out.Put(pair, 2);
}

int EncodeUtf8(char32_t value, char* bytes) {
  if (value < 0x80) {
    bytes[0] = static_cast<char>(value);
    return 1;
  }
  if (value < 0x800) {
    bytes[0] = static_cast<char>(0xC0 | value >> 6);
    bytes[1] = static_cast<char>(0x80 | (value & 0x3F));
    return 2;
  }
  if (value < 0x10000) {
    bytes[0] = static_cast<char>(0xE0 | value >> 12);
    bytes[1] = static_cast<char>(0x80 | (value >> 6 & 0x3F));
    bytes[2] = static_cast<char>(0x80 | (value & 0x3F));
    return 3;
  }
  bytes[0] = static_cast<char>(0xF0 | value >> 18);
  bytes[1] = static_cast<char>(0x80 | (value >> 12 & 0x3F));
  bytes[2] = static_cast<char>(0x80 | (value >> 6 & 0x3F));
  bytes[3] = static_cast<char>(0x80 | (value & 0x3F));
  return 4;
}

// The unit of every character by its first byte and the byte after it, indexed first << 8 | next,
// so that single bytes and pairs are read alike: a single byte's row repeats its unit, a pair
// that is no character (or a lead byte without a trail byte) holds the default character.
struct CharacterTable {
  char16_t units[65536];

  CharacterTable() {
    for (unsigned first = 0; first < 256; ++first) {
      char16_t* row = units + 256 * first;
      auto lead = static_cast<unsigned char>(first);
      if (!posix::cp932::IsLeadByte(lead)) {
        std::fill(row, row + 256, posix::cp932::kSingleByte[first]);
        continue;
      }
      for (unsigned next = 0; next < 256; ++next) {
        const unsigned char bytes[2] = {lead, static_cast<unsigned char>(next)};
        row[next] = posix::cp932::DecodeCharacter(bytes, 2).unit;
      }
    }
  }
};

const CharacterTable& Characters() {
  static const CharacterTable table;
  return table;
}

inline WCHAR UnitOf(const CharacterTable& table, unsigned first, unsigned next) {
  return table.units[first << 8 | next];
}

// The same from two bytes loaded as they lie in memory, the first one low (little endian).
inline WCHAR UnitAt(const CharacterTable& table, const unsigned char* bytes) {
  uint16_t both;
  std::memcpy(&both, bytes, 2);
  return UnitOf(table, both & 0xFFu, both >> 8);
}

constexpr int kBlock = 64;
constexpr int kChunk = 4 * kBlock;
constexpr uint64_t kHighBits = 0x8080808080808080ull;
constexpr uint64_t kEvenBits = 0x5555555555555555ull;
constexpr uint64_t kEachByte = 0x0101010101010101ull;

typedef unsigned char Bytes16 __attribute__((vector_size(16)));
typedef uint16_t Units16 __attribute__((vector_size(32)));

// One bit for each of 16 lanes, taken from the lanes' high bits.
inline uint64_t LaneBits(Bytes16 lanes) {
  uint64_t halves[2];
  std::memcpy(halves, &lanes, 16);
  constexpr uint64_t kGather = 0x0002040810204081ull;
  return ((halves[0] & kHighBits) * kGather >> 56) | ((halves[1] & kHighBits) * kGather >> 56) << 8;
}

// Lanes of all ones where first <= x < first + count, else zero.
inline Bytes16 InRange(Bytes16 x, unsigned char first, unsigned char count) {
  return (Bytes16)((Bytes16)(x - first) < count);
}

// The lead bytes and the bytes that may follow a lead byte as its second, of 64 bytes.
struct ByteClasses {
  uint64_t leads;
  uint64_t trails;
};

inline ByteClasses ClassesOf(const unsigned char* block) {
  ByteClasses classes = {0, 0};
  for (int k = 0; k < kBlock; k += 16) {
    Bytes16 x;
    std::memcpy(&x, block + k, 16);
    Bytes16 lead = InRange(x ^ 0x20, 0xA1, 0xDC - 0xA1 + 1);  // 0x81..0x9F and 0xE0..0xFC, moved next to each other
    Bytes16 trail = InRange(x, 0x40, 0xFC - 0x40 + 1) & ~(Bytes16)(x == 0x7F);
    classes.leads |= LaneBits(lead) << k;
    classes.trails |= LaneBits(trail) << k;
  }
  return classes;
}

// The first bytes of the characters of a block, given whether its first byte is the second of
// a pair begun before it (carry, updated for the next block). A run of lead bytes always begins
// a character, since a byte after one that is no lead does; within the run the pairs begin at
// every other byte, and a lead byte with no trail byte after it stands alone.
inline uint64_t CharacterStarts(ByteClasses classes, uint64_t& carry) {
  uint64_t leads = classes.leads & ~carry;
  // A carry added at each run that starts on an even byte clears that run: the runs left set
  // start odd, and their pairs begin at the odd bytes.
  uint64_t evenStarts = leads & ~(leads << 1) & kEvenBits;
  uint64_t pairStarts = leads & ((leads + evenStarts) ^ kEvenBits);
  uint64_t seconds = (pairStarts << 1 | carry) & classes.trails;
  carry = pairStarts >> 63;
  return ~seconds;
}

// The offsets of the set bits of each byte value, in order, one a byte, and their count.
struct BitOffsets {
  uint64_t offsets[256];
  uint8_t counts[256];

  BitOffsets() : offsets(), counts() {
    for (int bits = 0; bits < 256; ++bits) {
      int count = 0;
      for (int bit = 0; bit < 8; ++bit) {
        if (bits >> bit & 1) offsets[bits] |= static_cast<uint64_t>(bit) << (8 * count++);
      }
      counts[bits] = static_cast<uint8_t>(count);
    }
  }
};

const BitOffsets& Offsets() {
  static const BitOffsets table;
  return table;
}

// Appends to list the offsets in the chunk of the set bits of starts, for the block at blockOffset;
// each step stores eight offsets and keeps as many as there are bits. The new count of the list.
inline int ListStarts(const BitOffsets& bitOffsets, uint64_t starts, int blockOffset, uint8_t* list, int count) {
  for (int k = 0; k < kBlock; k += 8) {
    unsigned bits = static_cast<unsigned>(starts >> k) & 0xFF;
    uint64_t offsets = bitOffsets.offsets[bits] + static_cast<uint64_t>(blockOffset + k) * kEachByte;
    std::memcpy(list + count, &offsets, 8);
    count += bitOffsets.counts[bits];
  }
  return count;
}

inline bool IsAscii(const unsigned char* bytes, int length) {
  uint64_t any = 0;
  for (int k = 0; k < length; k += 8) {
    uint64_t word;
    std::memcpy(&word, bytes + k, 8);
    any |= word;
  }
  return (any & kHighBits) == 0;
}

inline void WidenAscii(const unsigned char* bytes, int length, WCHAR* out) {
  for (int k = 0; k < length; k += 16) {
    Bytes16 x;
    std::memcpy(&x, bytes + k, 16);
    Units16 units = __builtin_convertvector(x, Units16);
    std::memcpy(out + k, &units, 32);
  }
}

// Code page 932 into a buffer of capacity units, character by character as DecodeCharacter
// reads them; false when they do not fit (the buffer is left as far as it was filled). Whole
// chunks go while a chunk and the byte after it are left and the buffer has room for a unit
// per byte: first where their characters start, then the characters, without a branch on the
// text; the rest goes a character at a time.
bool DecodeCp932Into(const unsigned char* bytes, size_t length, WCHAR* out, size_t capacity, size_t* written) {
  const CharacterTable& table = Characters();
  const BitOffsets& bitOffsets = Offsets();
  const unsigned char* p = bytes;
  const unsigned char* end = bytes + length;
  WCHAR* o = out;
  WCHAR* outEnd = out + capacity;
  uint64_t carry = 0;
  uint8_t list[kChunk + 8];  // the last step stores eight offsets past the last start it keeps
  while (end - p > kChunk && outEnd - o >= kChunk) {
    if (carry == 0 && IsAscii(p, kChunk)) {  // with a carry, the first byte is the end of a pair
      WidenAscii(p, kChunk, o);
      o += kChunk;
      p += kChunk;
      continue;
    }
    int count = 0;
    for (int block = 0; block < kChunk; block += kBlock) {
      count = ListStarts(bitOffsets, CharacterStarts(ClassesOf(p + block), carry), block, list, count);
    }
    for (int i = 0; i < count; ++i) o[i] = UnitAt(table, p + list[i]);
    o += count;
    p += kChunk;
  }
  if (carry != 0 && posix::cp932::IsTrailByte(*p)) ++p;
  while (p < end) {
    if (o == outEnd) return false;
    unsigned char first = *p;
    unsigned char next = end - p >= 2 ? p[1] : 0;  // 0 is no trail byte: a lead byte at the end stands alone
    *o++ = UnitOf(table, first, next);
    p += posix::cp932::IsLeadByte(first) && posix::cp932::IsTrailByte(next) ? 2 : 1;
  }
  *written = static_cast<size_t>(o - out);
  return true;
}

bool DecodeAll(Codec codec, const unsigned char* bytes, size_t length, Output<WCHAR>& out) {
  size_t position = 0;
  while (position < length) {
    size_t available = length - position;
    if (codec == Codec::kCp932) {
      posix::cp932::Decoded decoded = posix::cp932::DecodeCharacter(bytes + position, available);
      if (!out.Put(&decoded.unit, 1)) return false;
      position += static_cast<size_t>(decoded.length);
    } else {
      size_t taken = 0;
      if (!PutCodePoint(out, DecodeUtf8(bytes + position, available, &taken))) return false;
      position += taken;
    }
  }
  return true;
}

// The character code page 932 writes for what it lacks: the caller's (one or two bytes) or '?'.
int DefaultCharacter(LPCCH defaultChar, char* bytes) {
  if (defaultChar == nullptr) {
    bytes[0] = static_cast<char>(posix::cp932::kDefaultByte);
    return 1;
  }
  bytes[0] = defaultChar[0];
  auto first = static_cast<unsigned char>(defaultChar[0]);
  if (posix::cp932::IsLeadByte(first) && posix::cp932::IsTrailByte(static_cast<unsigned char>(defaultChar[1]))) {
    bytes[1] = defaultChar[1];
    return 2;
  }
  return 1;
}

struct EncodeOptions {
  bool roundTripOnly;
  LPCCH defaultChar;
};

bool EncodeCp932(const WCHAR* units, size_t length, const EncodeOptions& options, Output<char>& out,
                 bool* usedDefault) {
  size_t position = 0;
  while (position < length) {
    WCHAR unit = units[position++];
    uint16_t code = 0;
    char bytes[2];
    int count = 0;
    if (!IsHighSurrogate(unit) && !IsLowSurrogate(unit) &&
        posix::cp932::EncodeUnit(unit, options.roundTripOnly, &code)) {
      count = code < 0x100 ? 1 : 2;
      bytes[0] = static_cast<char>(code < 0x100 ? code : code >> 8);
      bytes[1] = static_cast<char>(code & 0xFF);
    } else {
      // Each unit of a supplementary character takes a default, as on Windows.
      count = DefaultCharacter(options.defaultChar, bytes);
      *usedDefault = true;
    }
    if (!out.Put(bytes, count)) return false;
  }
  return true;
}

bool IsSurrogate(WCHAR unit) { return (unit & 0xF800) == 0xD800; }

// The code of every UTF-16 unit with its bytes as they are written (a single byte, or the lead
// byte and then the trail byte; stored little endian), 0 where the code page lacks the
// unit (and for the unit 0, whose code is the byte 0).
struct CodeTable {
  uint16_t codes[65536];

  explicit CodeTable(bool roundTripOnly) {
    for (unsigned index = 0; index < 65536; ++index) {
      auto unit = static_cast<WCHAR>(index);
      uint16_t code = 0;
      bool known = !IsSurrogate(unit) && posix::cp932::EncodeUnit(unit, roundTripOnly, &code);
      codes[index] = !known ? 0 : code < 0x100 ? code : static_cast<uint16_t>(code >> 8 | (code & 0xFF) << 8);
    }
  }
};

const CodeTable& Codes(bool roundTripOnly) {
  static const CodeTable bestFit(false);
  if (!roundTripOnly) return bestFit;
  static const CodeTable roundTrips(true);
  return roundTrips;
}

inline size_t CodeLength(uint16_t code) { return code > 0xFF ? 2 : 1; }

// What EncodeCp932Into writes for a unit whose code is 0: the byte 0 for the unit 0, otherwise
// the default character (one or two bytes).
class Fallback {
public:
  explicit Fallback(const EncodeOptions& options)
      : length_(static_cast<size_t>(DefaultCharacter(options.defaultChar, bytes_))) {}

  // The bytes for a unit whose code is 0; each unit of a supplementary character
  // takes one default, as on Windows. 0 when they do not fit in room.
  size_t Put(WCHAR unit, char* out, size_t room, bool* usedDefault) {
    if (unit == 0) {
      if (room < 1) return 0;
      *out = 0;
      return 1;
    }
    if (room < length_) return 0;
    std::memcpy(out, bytes_, length_);
    *usedDefault = true;
    return length_;
  }

private:
  char bytes_[2];
  size_t length_;
};

// UTF-16 into code page 932 in a buffer of capacity bytes, as EncodeCp932 writes it. While the
// buffer has room for two bytes a unit and two to spare, each code is stored as two bytes and
// the count moved by its length: the second byte of a single byte is written over by the next
// character, and the last characters go one at a time, so nothing past the result is written.
bool EncodeCp932Into(const WCHAR* units, size_t length, const EncodeOptions& options, char* out, size_t capacity,
                     size_t* written, bool* usedDefault) {
  const uint16_t* codes = Codes(options.roundTripOnly).codes;
  Fallback fallback(options);
  size_t o = 0;
  size_t position = 0;
  while (length - position >= 2) {
    size_t room = capacity - o < 2 ? 0 : (capacity - o - 2) / 2;
    size_t count = std::min(length - position - 1, room);
    if (count == 0) break;
    for (size_t stop = position + count; position < stop;) {
      WCHAR unit = units[position++];
      uint16_t code = codes[unit];
      if (code == 0) {
        o += fallback.Put(unit, out + o, 2, usedDefault);
        continue;
      }
      std::memcpy(out + o, &code, 2);
      o += CodeLength(code);
    }
  }
  while (position < length) {
    WCHAR unit = units[position++];
    uint16_t code = codes[unit];
    if (code == 0) {
      size_t put = fallback.Put(unit, out + o, capacity - o, usedDefault);
      if (put == 0) return false;
      o += put;
      continue;
    }
    size_t codeLength = CodeLength(code);
    if (capacity - o < codeLength) return false;
    std::memcpy(out + o, &code, codeLength);
    o += codeLength;
  }
  *written = o;
  return true;
}

bool EncodeUtf8All(const WCHAR* units, size_t length, Output<char>& out) {
  size_t position = 0;
  while (position < length) {
    char32_t value = units[position++];
    if (IsHighSurrogate(static_cast<char16_t>(value)) && position < length && IsLowSurrogate(units[position])) {
      value = 0x10000 + ((value - 0xD800) << 10) + (units[position++] - 0xDC00);
    } else if (IsHighSurrogate(static_cast<char16_t>(value)) || IsLowSurrogate(static_cast<char16_t>(value))) {
      value = kReplacement;
    }
    char bytes[4];
    if (!out.Put(bytes, EncodeUtf8(value, bytes))) return false;
  }
  return true;
}

}  // namespace

UINT GetACP() { return kCodePage932; }

UINT GetOEMCP() { return kCodePage932; }

int MultiByteToWideChar(UINT codePage, DWORD flags, LPCCH multiByte, int multiByteCount, LPWSTR wide,
                        int wideCount) {
  Codec codec = CodecOf(codePage);
  if (!CheckArguments(codec, multiByte, multiByteCount, wide, wideCount)) return 0;
  if ((flags & ~static_cast<DWORD>(MB_PRECOMPOSED)) != 0 || (codec == Codec::kUtf8 && flags != 0)) {
    Fail(ERROR_INVALID_FLAGS);
    return 0;
  }
  size_t length = InputLength(multiByte, multiByteCount);
  if (codec == Codec::kCp932 && wideCount > 0) {
    size_t written = 0;
    if (!DecodeCp932Into(reinterpret_cast<const unsigned char*>(multiByte), length, wide,
                         static_cast<size_t>(wideCount), &written)) {
      Fail(ERROR_INSUFFICIENT_BUFFER);
      return 0;
    }
    return static_cast<int>(written);
  }
  Output<WCHAR> out(wide, wideCount);
  if (!DecodeAll(codec, reinterpret_cast<const unsigned char*>(multiByte), length, out)) {
    Fail(ERROR_INSUFFICIENT_BUFFER);
    return 0;
  }
  return out.Length();
}

int WideCharToMultiByte(UINT codePage, DWORD flags, LPCWSTR wide, int wideCount, LPSTR multiByte,
                        int multiByteCount, LPCCH defaultChar, LPBOOL usedDefaultChar) {
  Codec codec = CodecOf(codePage);
  if (!CheckArguments(codec, wide, wideCount, multiByte, multiByteCount)) return 0;
  if (codec == Codec::kUtf8 && (defaultChar != nullptr || usedDefaultChar != nullptr)) {
    Fail(ERROR_INVALID_PARAMETER);
    return 0;
  }
  if ((flags & ~static_cast<DWORD>(WC_NO_BEST_FIT_CHARS)) != 0 || (codec == Codec::kUtf8 && flags != 0)) {
    Fail(ERROR_INVALID_FLAGS);
    return 0;
  }
  size_t length = InputLength(wide, wideCount);
  EncodeOptions options = {(flags & WC_NO_BEST_FIT_CHARS) != 0, defaultChar};
  bool usedDefault = false;
  if (codec == Codec::kCp932 && multiByteCount > 0) {
    size_t written = 0;
    if (!EncodeCp932Into(wide, length, options, multiByte, static_cast<size_t>(multiByteCount), &written,
                         &usedDefault)) {
      Fail(ERROR_INSUFFICIENT_BUFFER);
      return 0;
    }
    if (usedDefaultChar != nullptr) *usedDefaultChar = usedDefault ? TRUE : FALSE;
    return static_cast<int>(written);
  }
  Output<char> out(multiByte, multiByteCount);
  bool converted = codec == Codec::kUtf8
                       ? EncodeUtf8All(wide, length, out)
                       : EncodeCp932(wide, length, options, out, &usedDefault);
  if (!converted) {
    Fail(ERROR_INSUFFICIENT_BUFFER);
    return 0;
  }
  if (usedDefaultChar != nullptr) *usedDefaultChar = usedDefault ? TRUE : FALSE;
  return out.Length();
}

}  // namespace win

namespace posix {

std::string Cp932ToUtf8(const char* ansi, size_t length) {
  std::string text;
  text.reserve(length);
  const auto* bytes = reinterpret_cast<const unsigned char*>(ansi);
  size_t position = 0;
  while (position < length) {
    cp932::Decoded decoded = cp932::DecodeCharacter(bytes + position, length - position);
    char encoded[4];
    text.append(encoded, static_cast<size_t>(win::EncodeUtf8(decoded.unit, encoded)));
    position += static_cast<size_t>(decoded.length);
  }
  return text;
}

}  // namespace posix
