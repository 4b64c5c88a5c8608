// The conversion engine: one buffer from one character code into another, routed through the
// byte-code converters, the ANSI code page and UTF-16.
#pragma once

#include "kconv/char_code.h"
#include "kconv/code_buffer.h"
#include "kconv/fused_routes.h"

#include <cstring>

// Returns a new buffer (FreeCodeBuffer) or null; never changes the source. Results in codes 1
// to 3 and plain copies carry a NUL after *outLength bytes, results in code 5 none.
BYTE* ConvertCode(const BYTE* source, int32_t length, CharCode from, CharCode to,
                  int32_t* outLength);

// ANSI code page to UTF-16LE; a zero unit follows the *outLength bytes.
BYTE* AnsiToWide(const BYTE* ansi, int32_t length, int32_t* outLength);
// UTF-16LE to the ANSI code page, zero units as NULs; a NUL follows the *outLength bytes.
BYTE* WideToAnsi(const BYTE* wide, int32_t length, int32_t* outLength);

// A copy of the bytes with a NUL after them.
BYTE* CopyCodeBytes(const BYTE* source, int32_t length, int32_t* outLength);

// The steps of one conversion, from the engine's table.
struct CodeRoute;

// How one conversion runs through its pieces.
struct PieceRoute {
  const CodeRoute* route;  // null: the piece's UTF-16 (from UTF-8) is the result
  CharCode sourceCode;     // for UTF-8 each piece first becomes UTF-16
  FusedPass fused;
  // The fused pass of the way into the ANSI code page (to code 1) that the route's first steps
  // take before the others, or null.
  FusedPass toAnsi;
};

// Where a stream of pieces puts its results.
class CodeSink {
public:
  // Room for at least bytes after what the sink holds, or null.
  virtual BYTE* Reserve(uint64_t bytes) = 0;
  // The first count bytes of that room are result.
  virtual void Commit(int32_t count) = 0;
  bool Append(const BYTE* bytes, int32_t count) {
    BYTE* at = Reserve(static_cast<uint64_t>(count));
    if (!at) return false;
    if (count > 0) std::memcpy(at, bytes, static_cast<size_t>(count));
    Commit(count);
    return true;
  }

protected:
  ~CodeSink() = default;
};

// One conversion of a long text that is given a stretch at a time (a file, through views), piece
// by piece at the places ConvertCode cuts its pieces: the pieces' results together are byte for
// byte ConvertCode's result for the whole text. from is a known code (detection is done).
class CodeStream {
public:
  // length: the whole text's; opening: its first bytes, whose mark may rule the whole text.
  CodeStream(CharCode from, CharCode to, int64_t length, const BYTE* opening, int32_t openingLength);
  // The result is the text itself.
  bool Copies() const { return copies; }
  // The text cannot go in pieces (UTF-16 with a big-endian mark, to UTF-8): convert it whole.
  bool NeedsWholeText() const { return whole; }
  // Converts the whole pieces at the start of text (atEnd: the text ends at available) into
  // sink; returns the bytes taken, or -1 when a step or the sink failed.
  int32_t Convert(const BYTE* text, int32_t available, bool atEnd, CodeSink& sink);
  // The bytes of a byte-order mark at the text's start that the conversion leaves out (Unicode
  // into a byte code); the pieces start after them.
  int32_t MarkBytes() const { return mark; }

private:
  PieceRoute way = {nullptr, kCodeAuto, nullptr, nullptr};
  bool copies = true;
  bool whole = false;
  int32_t mark = 0;
};
