#include "kconv/convert_code.h"

#include <algorithm>
#include <cstring>

#include "kconv/byte_kernels.h"
#include "kconv/detect_code.h"
#include "kconv/fused_routes.h"
#include "kconv/jis_codes.h"
#include "kconv/utf8_units.h"
#include "kconv/utf_converter.h"
#include "platform/byte_scan.h"
#include "platform/win.h"

typedef BYTE* (*ConvertStep)(const BYTE* source, int32_t length, int32_t* outLength);

// A step and the most bytes it writes for n input bytes: factor * n + extra.
struct RouteStep {
  ConvertStep convert;
  uint64_t factor;
  uint64_t extra;
};

struct CodeRoute {
  RouteStep steps[3];
  int count;
};

namespace {

BYTE* Utf16ToUtf8Step(const BYTE* source, int32_t length, int32_t* outLength) {
  UtfConverter converter;
  if (!converter.Utf16ToUtf8(source, length, outLength)) return nullptr;
  return converter.TakeBuffer();
}

constexpr RouteStep kSjisToEuc = {SjisToEuc, 2, 0};
constexpr RouteStep kSjisToJis = {SjisToJis, 4, 4};
constexpr RouteStep kEucToSjis = {EucToSjis, 1, 1};
constexpr RouteStep kEucToJis = {EucToJis, 3, 9};
constexpr RouteStep kJisToSjis = {JisToSjis, 1, 0};
constexpr RouteStep kJisToEuc = {JisToEuc, 2, 0};
constexpr RouteStep kAnsiToWide = {AnsiToWide, 2, 0};
constexpr RouteStep kWideToAnsi = {WideToAnsi, 1, 1};
constexpr RouteStep kUtf16ToUtf8 = {Utf16ToUtf8Step, 2, 2};

// Rows: from 1 to 4, columns: to 1 to 5. UTF-8 sources arrive here as UTF-16LE.
const CodeRoute kRoutes[4][5] = {
    {{{}, 0}, {{kSjisToEuc}, 1}, {{kSjisToJis}, 1}, {{kAnsiToWide}, 1},
     {{kAnsiToWide, kUtf16ToUtf8}, 2}},
    {{{kEucToSjis}, 1}, {{}, 0}, {{kEucToJis}, 1}, {{kEucToSjis, kAnsiToWide}, 2},
     {{kEucToSjis, kAnsiToWide, kUtf16ToUtf8}, 3}},
    {{{kJisToSjis}, 1}, {{kJisToEuc}, 1}, {{}, 0}, {{kJisToSjis, kAnsiToWide}, 2},
     {{kJisToSjis, kAnsiToWide, kUtf16ToUtf8}, 3}},
    {{{kWideToAnsi}, 1}, {{kWideToAnsi, kSjisToEuc}, 2}, {{kWideToAnsi, kSjisToJis}, 2}, {{}, 0},
     {{kUtf16ToUtf8}, 1}},
};

const CodeRoute* FindRoute(CharCode from, CharCode to) {
  if (from < kCodeSjis || from > kCodeUcs2 || to < kCodeSjis || to > kCodeUtf8) return nullptr;
  const CodeRoute* route = &kRoutes[from - 1][to - 1];
  return route->count ? route : nullptr;
}

// Runs the steps in order, each on the previous one's result, releasing each intermediate.
BYTE* RunSteps(const CodeRoute& route, const BYTE* source, int32_t length, int32_t* outLength) {
  CodeBuffer previous;
  const BYTE* input = source;
  int32_t inputLength = length;
  for (int k = 0; k < route.count; ++k) {
    int32_t stepLength = 0;
    CodeBuffer result(route.steps[k].convert(input, inputLength, &stepLength));
    if (!result) return nullptr;
    previous = std::move(result);
    input = previous.get();
    inputLength = stepLength;
  }
  *outLength = inputLength;
  return previous.release();
}

// The system conversion wants aligned units (read in the byte order of both targets, little
// endian); a source at an odd address is copied first.
int ConvertUnits(const BYTE* wide, int32_t units, BYTE* out, int32_t capacity) {
  if (units == 0) return 0;
  CodeBuffer aligned;
  const BYTE* unitBytes = wide;
  if (reinterpret_cast<uintptr_t>(wide) % alignof(WCHAR) != 0) {
    aligned.reset(AllocCodeBuffer(2 * static_cast<uint64_t>(units)));
    if (!aligned) return -1;
    std::memcpy(aligned.get(), wide, 2 * static_cast<size_t>(units));
    unitBytes = aligned.get();
  }
  int converted = win::WideCharToMultiByte(CP_ACP, 0, reinterpret_cast<const WCHAR*>(unitBytes),
                                           units, reinterpret_cast<char*>(out), capacity,
                                           nullptr, nullptr);
  return converted > 0 ? converted : -1;
}

// Long texts run through multi-step routes in pieces that end at a line feed, where every
// converter is back in its initial state: the result is the same, but the intermediate
// buffers stay small, so the peak memory is little more than the source and the result.
constexpr int32_t kPieceSize = 32 * 1024;

// A fused pass needs tables learnt from the system's code page, once per process (2 to 4 ms):
// only a text of kLearningMinimum bytes may learn them, which even so converts sooner than by
// the steps; once they are there, every text of kFusedMinimum bytes takes the fused passes.
constexpr int32_t kFusedMinimum = 64 * 1024;
constexpr int32_t kLearningMinimum = 8 << 20;

// A piece ends after a line feed that follows an ASCII byte: no reader takes such a line
// feed into a character, so every step of the route ends its piece on a whole character. (A
// line feed after a byte of 0x80 or more can be the second byte of an EUC pair, whose
// Shift_JIS form would then pair with the next piece's first byte in the following step.)
// A text without such line feeds is cut further on after any byte below 0x80 that follows one:
// the first ends whatever character it belongs to and the second is a character of its own, so
// the cut is as sound, and no piece's steps need room for a whole long text.
constexpr int32_t kLineReach = 4 << 20;

int32_t AsciiPairEndAfter(const BYTE* source, int32_t from, int32_t length) {
  for (int32_t at = from > 0 ? from : 1; at < length; ++at) {
    if (source[at] < 0x80 && source[at - 1] < 0x80) return at + 1;
  }
  return length;
}

int32_t LineEndAfter(const BYTE* source, int32_t start, int32_t target, int32_t length) {
  int32_t reach = length - target > kLineReach ? target + kLineReach : length;
  for (int32_t from = target; from < reach;) {
    const void* found = scan::FindByte(source + from, 0x0A, static_cast<size_t>(reach - from));
    if (!found) break;
    int32_t at = static_cast<int32_t>(static_cast<const BYTE*>(found) - source);
    if (at > start && source[at - 1] < 0x80) return at + 1;
    from = at + 1;
  }
  return reach < length ? AsciiPairEndAfter(source, reach, length) : length;
}

int32_t Utf16LineEndAfter(const BYTE* source, int32_t start, int32_t target, int32_t length) {
  for (int32_t i = (target & ~1) | (start & 1); i + 1 < length; i += 2) {
    if (source[i] == 0x0A && source[i + 1] == 0 && i - 2 >= start && source[i - 2] < 0x80 &&
        source[i - 1] == 0) {
      return i + 2;
    }
  }
  return length;
}

int32_t PieceEnd(CharCode code, const BYTE* source, int32_t start, int32_t length) {
  if (length - start <= 2 * kPieceSize) return length;
  int32_t target = start + kPieceSize;
  switch (code) {
    case kCodeSjis:
    case kCodeEuc:
    case kCodeUtf8: return LineEndAfter(source, start, target, length);
    case kCodeJis: return JisPieceEnd(source, start, target, length);
    default: return Utf16LineEndAfter(source, start, target, length);
  }
}

// No result is longer than its 32-bit length carries: no buffer of pieces needs more room.
constexpr uint64_t kLargestPieceResult = static_cast<uint64_t>(INT32_MAX) + 2;  // with two zero bytes

// The result of all pieces, sized once for the whole source; the guard in Append is never
// expected to grow it, since the extras of the bound come only from the end of a text. Where
// the system has no room for the worst case, it starts from the likely size and grows.
class PieceResult {
public:
  bool Reserve(uint64_t bound, uint64_t likely) {
    return Allocate(std::min(bound, kLargestPieceResult)) || Allocate(std::min(likely, bound));
  }
  // Where a fused pass writes a piece in place, and the room it has there (the two zero bytes of
  // Finish stay free).
  BYTE* Tail(uint64_t* room) {
    *room = capacity - length - 2;
    return buffer.get() + length;
  }
  void Commit(int32_t count) { length += count; }
  // Room for bytes more at the end (the two zero bytes of Finish beyond them), or null.
  BYTE* MakeRoom(uint64_t bytes) {
    uint64_t needed = static_cast<uint64_t>(length) + bytes + 2;
    if (needed > capacity && !Grow(needed)) return nullptr;
    return buffer.get() + length;
  }
  bool Append(const BYTE* bytes, int32_t count) {
    BYTE* at = MakeRoom(static_cast<uint64_t>(count));
    if (!at) return false;
    std::memcpy(at, bytes, static_cast<size_t>(count));
    Commit(count);
    return true;
  }
  BYTE* Finish(CharCode to, int32_t* outLength) {
    if (to != kCodeUtf8) buffer.get()[length] = 0;
    if (to == kCodeUcs2) buffer.get()[length + 1] = 0;
    *outLength = length;
    return buffer.release();
  }

private:
  bool Allocate(uint64_t bytes) {
    buffer.reset(AllocCodeBuffer(bytes));
    capacity = buffer ? bytes : 0;
    return buffer != nullptr;
  }
  bool Grow(uint64_t needed) {
    if (needed > kLargestPieceResult) return false;
    uint64_t bigger = std::min(std::max(needed, 2 * capacity), kLargestPieceResult);
    CodeBuffer moved(AllocCodeBuffer(bigger));
    if (!moved) return false;
    std::memcpy(moved.get(), buffer.get(), static_cast<size_t>(length));
    buffer = std::move(moved);
    capacity = bigger;
    return true;
  }

  CodeBuffer buffer;
  uint64_t capacity = 0;
  int32_t length = 0;
};

uint64_t ResultBound(const CodeRoute& route, uint64_t length) {
  for (int k = 0; k < route.count; ++k) length = route.steps[k].factor * length + route.steps[k].extra;
  return length + 2;
}

// The whole result in memory as a sink of pieces.
class MemorySink : public CodeSink {
public:
  explicit MemorySink(PieceResult& r) : result(r) {}
  BYTE* Reserve(uint64_t bytes) override { return result.MakeRoom(bytes); }
  void Commit(int32_t count) override { result.Commit(count); }

private:
  PieceResult& result;
};

FusedPass FusedPassFor(CharCode from, CharCode to, int64_t length) {
  return length >= kFusedMinimum ? FindFusedPass(from, to, length >= kLearningMinimum) : nullptr;
}


// A route of more steps whose first leaves UTF-16 (from UTF-16 or UTF-8) for the ANSI code page:
// that way has a fused pass of its own, which is faster than the system's conversion.
FusedPass ToAnsiPass(const CodeRoute& route, CharCode sourceCode, int64_t length) {
  if (route.count < 2 || route.steps[0].convert != WideToAnsi) return nullptr;
  return FusedPassFor(sourceCode, kCodeSjis, length);
}

uint64_t PieceBound(const PieceRoute& way, int32_t length) {
  uint64_t wide = way.sourceCode == kCodeUtf8 ? 2 * static_cast<uint64_t>(length) : length;
  return way.route ? ResultBound(*way.route, wide) : wide + 2;
}

// The route's steps after the first, which leaves UTF-16 for the ANSI code page, on the piece's
// ANSI text from the fused pass of that first way (UTF-8 to it, for a UTF-8 source): the same bytes
// as the steps' own, where the pass is certain of them. False when the pass gave up or had no room.
bool StepPieceFromAnsi(const PieceRoute& way, const BYTE* piece, int32_t pieceLength, CodeSink& sink, bool* failed) {
  *failed = false;
  // One ANSI byte at most for each byte of either source, and the tail's two zero bytes.
  uint64_t room = static_cast<uint64_t>(pieceLength) + 2;
  CodeBuffer ansi(AllocCodeBuffer(room));
  if (!ansi) return false;
  FusedPiece done = way.toAnsi(piece, pieceLength, pieceLength, ansi.get(), room);
  if (done.read != pieceLength) return false;
  CodeRoute rest = {{way.route->steps[1], way.route->steps[2]}, way.route->count - 1};
  int32_t convertedLength = 0;
  CodeBuffer converted(RunSteps(rest, ansi.get(), done.written, &convertedLength));
  *failed = !converted || !sink.Append(converted.get(), convertedLength);
  return true;
}

// One piece through the route's steps into the sink; false when a step or the sink fails.
bool StepPiece(const PieceRoute& way, const BYTE* piece, int32_t pieceLength, CodeSink& sink) {
  bool failed = false;
  if (way.toAnsi && StepPieceFromAnsi(way, piece, pieceLength, sink, &failed)) return !failed;
  UtfConverter utf8;
  if (way.sourceCode == kCodeUtf8) {
    piece = utf8.Utf8ToUtf16(piece, pieceLength, &pieceLength);
    if (!piece) return false;
    if (!way.route) return sink.Append(piece, pieceLength);
  }
  // A later piece's UTF-16 never opens with a byte-order mark: the code page maps nothing to
  // U+FEFF or U+FFFE, so the mark test of a last step to UTF-8 sees only the text's start.
  int32_t convertedLength = 0;
  CodeBuffer converted(RunSteps(*way.route, piece, pieceLength, &convertedLength));
  return converted && sink.Append(converted.get(), convertedLength);
}

// The fused pass's share of a piece, written straight into the sink: the bytes it read, or 0
// when it gave up (or has no room) and the steps take the piece.
int32_t FusePiece(const PieceRoute& way, const BYTE* piece, int32_t reach, int32_t target, CodeSink& sink) {
  uint64_t room = PieceBound(way, reach);
  BYTE* tail = sink.Reserve(room);
  if (!tail) return 0;
  FusedPiece done = way.fused(piece, reach, target, tail, room);
  if (done.read <= 0) return 0;
  sink.Commit(done.written);
  return done.read;
}

// A piece that the fused pass converts goes straight into the result; the steps take the
// others.
// A result reserved past the largest block a thread keeps takes fresh pages on every call (their
// first touch cost a fifth of the routes into ISO-2022-JP from UTF-8): where the likely result is
// well within that block, the reservation stops there, and the rare text that needs more grows it.
uint64_t PieceReservation(uint64_t bound, uint64_t likely) {
  constexpr uint64_t kKeptRoom = kLargestKeptBlock - kCodeBufferHeader;
  return bound > kKeptRoom && likely <= kKeptRoom / 2 ? kKeptRoom : bound;
}

BYTE* RunInPieces(const PieceRoute& way, CharCode to, const BYTE* source, int32_t length, int32_t* outLength) {
  PieceResult result;
  uint64_t wideBound = way.sourceCode == kCodeUtf8 ? 2 * static_cast<uint64_t>(length) : length;
  uint64_t likely = static_cast<uint64_t>(length) + 2;
  if (!result.Reserve(PieceReservation(ResultBound(*way.route, wideBound), likely), likely)) return nullptr;
  MemorySink sink(result);
  for (int32_t start = 0; start < length;) {
    if (way.fused) {
      // ISO-2022-JP pieces end where the pass finds the line feed that ends them.
      bool findsEnd = way.sourceCode == kCodeJis;
      int32_t rest = length - start;
      int32_t target = rest <= 2 * kPieceSize ? rest + 1 : kPieceSize;
      int32_t reach = findsEnd ? rest : PieceEnd(way.sourceCode, source, start, length) - start;
      uint64_t room = 0;
      BYTE* tail = result.Tail(&room);
      FusedPiece done = way.fused(source + start, reach, target, tail, room);
      if (done.read > 0) {
        result.Commit(done.written);
        start += done.read;
        continue;
      }
    }
    int32_t end = PieceEnd(way.sourceCode, source, start, length);
    if (!StepPiece(way, source + start, end - start, sink)) return nullptr;
    start = end;
  }
  return result.Finish(to, outLength);
}

// Whether a text in code that starts at text opens with a byte-order mark; a text too short to
// tell counts as one, so that no piece is cut where the next bytes are still unknown.
bool MayOpenWithMark(CharCode code, const BYTE* text, int32_t available) {
  if (code == kCodeUtf8) {
    return available < 3 || (text[0] == 0xEF && text[1] == 0xBB && text[2] == 0xBF);
  }
  if (code != kCodeUcs2) return false;
  return available < 2 || (text[0] == 0xFF && text[1] == 0xFE) || (text[0] == 0xFE && text[1] == 0xFF);
}

// Like AsciiPairEndAfter, but -1 when the bytes given hold no such pair.
int32_t AsciiPairCut(const BYTE* text, int32_t from, int32_t available) {
  int32_t end = AsciiPairEndAfter(text, from, available);
  return end < available || (available >= 2 && text[available - 1] < 0x80 && text[available - 2] < 0x80)
             ? end
             : -1;
}

constexpr int32_t kStreamLineReach = 256 * 1024;

// The mode the decoders take from the mode sequence at p; false for an ESC they read as none.
bool JisModeSequence(const BYTE* text, int32_t p, int32_t length, JisMode* mode) {
  if (p + 2 >= length) return false;
  BYTE b1 = text[p + 1], b2 = text[p + 2];
  if (b1 == 0x24 && (b2 == 0x42 || b2 == 0x40)) {
    *mode = kTwoByteMode;
  } else if (b1 == 0x28 && (b2 == 0x4A || b2 == 0x42)) {
    *mode = kSingleByteMode;
  } else if (b1 == 0x28 && b2 == 0x49) {
    *mode = kKanaMode;
  } else {
    return false;
  }
  return true;
}

// A streamed piece of ISO-2022-JP reaches at most this far; its cut is sought back from there.
constexpr int32_t kJisStreamPiece = 1 << 20;

// The last line feed at target - 1 or later that is read in single-byte mode, sought back from
// the piece's reach a stretch between mode sequences at a time: a mode holds from its sequence
// to the next, and the piece opens in single-byte mode. So the modes are not walked from the
// piece's start for every piece, as forward, where every sequence costs a search. -1 when the
// stretch the piece reaches holds no such line feed.
int32_t JisCutBack(const BYTE* text, int32_t start, int32_t target, int32_t available) {
  int32_t reach = available - start > kJisStreamPiece ? start + kJisStreamPiece : available;
  int32_t lineFeed = -1;  // the last one of the stretch being walked
  for (int32_t p = reach - 1; p >= start; --p) {
    if (text[p] == 0x0A && lineFeed < 0 && p >= target - 1) lineFeed = p;
    if (text[p] != 0x1B) continue;
    JisMode mode = kSingleByteMode;
    if (!JisModeSequence(text, p, available, &mode)) continue;  // an unknown ESC changes no mode
    if (mode == kSingleByteMode && lineFeed >= 0) return lineFeed + 1;
    lineFeed = -1;
    if (p < target - 1) return -1;
  }
  return lineFeed >= 0 ? lineFeed + 1 : -1;
}

// A first cut of a piece that starts at start, where the text goes on past available: the same
// kinds of place PieceEnd takes, or -1 when the bytes given hold none.
int32_t FirstCut(CharCode code, const BYTE* text, int32_t start, int32_t target, int32_t available) {
  switch (code) {
    case kCodeSjis:
    case kCodeEuc:
    case kCodeUtf8: {
      // A line feed is looked for only so far, so that a long text without one is not searched
      // again for every piece.
      int32_t reach = available - target > kStreamLineReach ? target + kStreamLineReach : available;
      int32_t end = LineEndAfter(text, start, target, reach);
      if (end < reach) return end;
      return AsciiPairCut(text, target, available);
    }
    case kCodeJis: {
      int32_t end = JisCutBack(text, start, target, available);
      if (end < 0) end = JisPieceEnd(text, start, target, available);
      return end < available ? end : -1;
    }
    default: {
      int32_t end = Utf16LineEndAfter(text, start, target, available);
      return end < available ? end : -1;
    }
  }
}

// Where the piece that starts at start ends within the available bytes, or -1 when they hold no
// end and the text goes on. A piece never ends where the next one would open with a byte-order
// mark, which a step reads only at the text's start.
int32_t StreamPieceEnd(CharCode code, const BYTE* text, int32_t start, int32_t available, bool atEnd) {
  if (atEnd && available - start <= 2 * kPieceSize) return available;
  if (!atEnd && available - start <= kPieceSize) return -1;
  for (int32_t target = start + kPieceSize;;) {
    int32_t end = FirstCut(code, text, start, target, available);
    if (end < 0) return atEnd ? available : -1;
    if (!MayOpenWithMark(code, text + end, available - end)) return end;
    if (end >= available) return atEnd ? available : -1;
    target = end + 1;
  }
}

// JIS X 0212 characters of EUC-JP have no place in the code page but one in Unicode: the text
// between them takes the route, and each of them is written from its table (U+FFFD where its
// cell holds no character).
BYTE* EucWithJisX0212ToUnicode(const PieceRoute& way, CharCode to, const BYTE* source, int32_t length,
                               int32_t* outLength) {
  PieceResult result;
  if (!result.Reserve(ResultBound(*way.route, length), static_cast<uint64_t>(length) + 2)) return nullptr;
  int32_t start = 0;
  for (int32_t i = 0; i <= length;) {
    int32_t taken = i < length ? EucCharLength(source, i, length) : 0;
    if (taken == 1 || taken == 2) {
      i += taken;
      continue;
    }
    if (i > start) {
      int32_t segmentLength = 0;
      CodeBuffer segment(RunInPieces(way, to, source + start, i - start, &segmentLength));
      if (!segment || !result.Append(segment.get(), segmentLength)) return nullptr;
    }
    if (i == length) break;
    uint32_t unit = JisX0212Unit(source[i + 1], source[i + 2]);
    if (unit == 0) unit = kReplacementChar;
    BYTE bytes[4] = {static_cast<BYTE>(unit), static_cast<BYTE>(unit >> 8), 0, 0};
    int32_t count = to == kCodeUtf8 ? static_cast<int32_t>(PutUtf8Unit(bytes, unit) - bytes) : 2;
    if (!result.Append(bytes, count)) return nullptr;
    i += 3;
    start = i;
  }
  return result.Finish(to, outLength);
}

bool HasJisX0212Lead(CharCode from, CharCode to, const BYTE* source, int32_t length) {
  return from == kCodeEuc && (to == kCodeUcs2 || to == kCodeUtf8) && length > 0 &&
         scan::FindByte(source, 0x8F, static_cast<size_t>(length)) != nullptr;
}

// A byte-order mark tells which form of Unicode a text is in; the byte codes have none, so it is
// not carried into them. (UTF-16 leaves the ANSI code page's routes little-endian only.)
int32_t MarkLength(const BYTE* source, int32_t length, CharCode from, CharCode to) {
  if (to != kCodeSjis && to != kCodeEuc && to != kCodeJis) return 0;
  if (from == kCodeUtf8 && length >= 3 && source[0] == 0xEF && source[1] == 0xBB && source[2] == 0xBF) return 3;
  if (from == kCodeUcs2 && length >= 2 && source[0] == 0xFF && source[1] == 0xFE) return 2;
  return 0;
}

}  // namespace

BYTE* CopyCodeBytes(const BYTE* source, int32_t length, int32_t* outLength) {
  BYTE* buffer = AllocCodeBuffer(static_cast<uint64_t>(length) + 1);
  if (!buffer) return nullptr;
  if (length > 0) std::memcpy(buffer, source, static_cast<size_t>(length));
  buffer[length] = 0;
  *outLength = length;
  return buffer;
}

// Empty text converts to empty text without asking the system, which reports 0 as failure.
BYTE* AnsiToWide(const BYTE* ansi, int32_t length, int32_t* outLength) {
  int32_t capacityUnits = length < INT32_MAX ? length + 1 : INT32_MAX;
  BYTE* buffer = AllocCodeBuffer(2 * static_cast<uint64_t>(capacityUnits));
  if (!buffer) return nullptr;
  int units = 0;
  if (length > 0) {
    units = win::MultiByteToWideChar(CP_ACP, 0, reinterpret_cast<const char*>(ansi), length,
                                     reinterpret_cast<WCHAR*>(buffer), capacityUnits);
    if (units <= 0 || !FitsResultLength(2 * static_cast<uint64_t>(units))) {
      FreeCodeBuffer(buffer);
      return nullptr;
    }
  }
  buffer[2 * units] = 0;
  buffer[2 * units + 1] = 0;
  *outLength = 2 * units;
  return buffer;
}

// Zero units are NUL characters like any other; a final odd byte is a unit cut off, which
// becomes the replacement character and then what the code page makes of it (up to two bytes,
// so the buffer holds one byte more than the source).
BYTE* WideToAnsi(const BYTE* wide, int32_t length, int32_t* outLength) {
  int32_t capacity = length < INT32_MAX ? length + 1 : INT32_MAX;
  BYTE* buffer = AllocCodeBuffer(static_cast<uint64_t>(length) + 2);
  if (!buffer) return nullptr;
  int converted = ConvertUnits(wide, length / 2, buffer, capacity);
  if (converted >= 0 && (length & 1)) {
    const BYTE replacement[2] = {static_cast<BYTE>(kReplacementChar), static_cast<BYTE>(kReplacementChar >> 8)};
    int more = ConvertUnits(replacement, 1, buffer + converted, capacity - converted);
    converted = more < 0 ? -1 : converted + more;
  }
  if (converted < 0) {
    FreeCodeBuffer(buffer);
    return nullptr;
  }
  buffer[converted] = 0;
  *outLength = converted;
  return buffer;
}

BYTE* ConvertCode(const BYTE* source, int32_t length, CharCode from, CharCode to,
                  int32_t* outLength) {
  *outLength = length;
  if (length < 0) return nullptr;
  if (from == kCodeAuto) {
    from = DetectCode(source, length);
    if (from == kCodeAuto) from = kCodeSjis;
  }
  if (from == to) return CopyCodeBytes(source, length, outLength);
  int32_t mark = MarkLength(source, length, from, to);
  source += mark;
  length -= mark;
  FusedPass fused = FusedPassFor(from, to, length);
  if (from == kCodeUtf8) {
    const CodeRoute* route = FindRoute(kCodeUcs2, to);
    if (route) {
      return RunInPieces(PieceRoute{route, kCodeUtf8, fused, ToAnsiPass(*route, kCodeUtf8, length)}, to, source,
                         length, outLength);
    }
    // Any other target is a copy of the UTF-16 text, which is the converter's own buffer,
    // with room for its two zero bytes: it is handed over instead of copied.
    UtfConverter utf8;
    int32_t wideLength = 0;
    BYTE* wide = utf8.Utf8ToUtf16(source, length, &wideLength);
    if (!wide) return nullptr;
    wide[wideLength] = 0;
    wide[wideLength + 1] = 0;
    *outLength = wideLength;
    return utf8.TakeBuffer();
  }
  const CodeRoute* route = FindRoute(from, to);
  if (!route) return CopyCodeBytes(source, length, outLength);
  PieceRoute way = {route, from, fused, ToAnsiPass(*route, from, length)};
  if (HasJisX0212Lead(from, to, source, length)) return EucWithJisX0212ToUnicode(way, to, source, length, outLength);
  if (route->count == 1 && !fused) return RunSteps(*route, source, length, outLength);
  return RunInPieces(way, to, source, length, outLength);
}

CodeStream::CodeStream(CharCode from, CharCode to, int64_t length, const BYTE* opening, int32_t openingLength) {
  if (from == to || !IsKnownCode(to) || to == kCodeAuto) return;  // a copy
  mark = MarkLength(opening, openingLength, from, to);
  length -= mark;
  const CodeRoute* route = FindRoute(from == kCodeUtf8 ? kCodeUcs2 : from, to);
  if (from == kCodeUtf8) {
    way = route ? PieceRoute{route, kCodeUtf8, FusedPassFor(from, to, length), ToAnsiPass(*route, kCodeUtf8, length)}
                : PieceRoute{nullptr, kCodeUtf8, nullptr, nullptr};
    copies = false;
    return;
  }
  if (!route) return;
  // A big-endian mark makes UTF-8 of the whole text read that way, which no later piece knows.
  bool bigEndian = from == kCodeUcs2 && openingLength >= 2 && opening[0] == 0xFE && opening[1] == 0xFF;
  if (bigEndian && route->steps[0].convert == Utf16ToUtf8Step) {
    whole = true;
    return;
  }
  way = PieceRoute{route, from, FusedPassFor(from, to, length), ToAnsiPass(*route, from, length)};
  copies = false;
}

int32_t CodeStream::Convert(const BYTE* text, int32_t available, bool atEnd, CodeSink& sink) {
  int32_t start = 0;
  while (start < available) {
    int32_t end = StreamPieceEnd(way.sourceCode, text, start, available, atEnd);
    if (end < 0) break;
    if (way.fused) {
      int32_t read = FusePiece(way, text + start, end - start, end - start, sink);
      if (read > 0) {
        start += read;
        continue;
      }
    }
    if (!StepPiece(way, text + start, end - start, sink)) return -1;
    start = end;
  }
  return start;
}
