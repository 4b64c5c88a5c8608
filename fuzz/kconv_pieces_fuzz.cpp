// Long texts through the engine, which cuts them into pieces at line ends and takes the fused
// passes where they apply, against the whole text through the chain of steps at once: the text
// is the input repeated past the size where pieces and passes begin. Any difference is a crash.
#include <cstdint>
#include <string>

#include "kconv/convert_code.h"
#include "kconv/fused_routes.h"
#include "kconv/jis_codes.h"
#include "kconv_fuzz_support.h"

namespace {

// Every route of more than one step runs through the ANSI code page; a Unicode text's mark goes
// nowhere it has no place.
Bytes WholeChain(CharCode from, CharCode to, Bytes text) {
  Bytes mark = from == kCodeUtf8 ? Bytes("\xEF\xBB\xBF") : from == kCodeUcs2 ? Bytes("\xFF\xFE") : Bytes();
  if (!mark.empty() && to <= kCodeJis && text.compare(0, mark.size(), mark) == 0) text.erase(0, mark.size());
  Bytes ansi;
  switch (from) {
    case kCodeSjis: ansi = text; break;
    case kCodeEuc: ansi = Run(EucToSjis, text); break;
    case kCodeJis: ansi = Run(JisToSjis, text); break;
    case kCodeUcs2: ansi = Run(WideToAnsi, text); break;
    default: ansi = Run(WideToAnsi, Utf8ToUtf16(text)); break;
  }
  switch (to) {
    case kCodeSjis: return ansi;
    case kCodeEuc: return Run(SjisToEuc, ansi);
    case kCodeJis: return Run(SjisToJis, ansi);
    case kCodeUcs2: return Run(AnsiToWide, ansi);
    default: return Utf16ToUtf8(Run(AnsiToWide, ansi));
  }
}

// The routes that take one step and no fused pass convert in one piece, and UTF-8 to UTF-16 is
// the converter's own: nothing to compare.
bool RunsInPieces(CharCode from, CharCode to) {
  if (from == kCodeUcs2) return to != kCodeUtf8;
  if (from == kCodeUtf8) return to != kCodeUcs2;
  return to == kCodeUcs2 || to == kCodeUtf8;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 3 || size > 4096) return 0;
  CharCode from = 1 + data[0] % 5, to = 1 + data[0] / 5 % 5;
  if (from == to || !RunsInPieces(from, to)) return 0;
  FindFusedPass(from, to, true);  // learns the tables, which the engine then uses
  // From just over the least size of the fused passes to several pieces of 32 KB.
  size_t length = (64u << 10) + static_cast<size_t>(data[1]) * 512;
  Bytes unit(reinterpret_cast<const char*>(data) + 2, size - 2);
  // JIS X 0212 reaches Unicode by a way of its own, beside the chain (kconv_fast checks its parts).
  if (from == kCodeEuc) {
    for (char& c : unit) c = c == '\x8F' ? '\x90' : c;
  }
  Bytes text;
  text.reserve(length + unit.size());
  while (text.size() < length) text += unit;
  int32_t outLength = 0;
  CodeBuffer engine(ConvertCode(BytesOf(text), LengthOf(text), from, to, &outLength));
  Require(engine != nullptr);
  Bytes expected = WholeChain(from, to, text);
  Require(Bytes(reinterpret_cast<char*>(engine.get()), static_cast<size_t>(outLength)) == expected);
  return 0;
}
