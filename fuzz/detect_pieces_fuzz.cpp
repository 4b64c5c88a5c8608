// Detection of a text given a piece at a time, cut where the fuzzer's first bytes say: the
// detectors and the Unicode test must answer what they answer for the whole text at once.
#include <cstdint>
#include <cstdlib>
#include <vector>

#include "kconv/detect_code.h"
#include "platform/win.h"

namespace {

void Require(bool condition) {
  if (!condition) std::abort();
}

// Piece lengths from the first four bytes (1 to 256 each, in turn), the rest is the text.
std::vector<size_t> Cuts(const uint8_t* data, size_t textSize) {
  std::vector<size_t> lengths;
  for (size_t at = 0, k = 0; at < textSize; ++k) {
    size_t piece = static_cast<size_t>(data[k % 4]) + 1;
    lengths.push_back(piece < textSize - at ? piece : textSize - at);
    at += lengths.back();
  }
  return lengths;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 4 || size > (1u << 16)) return 0;
  const BYTE* text = data + 4;
  int32_t length = static_cast<int32_t>(size - 4);
  CodeDetector streamed;
  ByteCodeDetector bytes;
  win::TextUnicodeTest unicode(0xFFFF);
  size_t at = 0;
  for (size_t piece : Cuts(data, size - 4)) {
    streamed.Take(text + at, static_cast<int32_t>(piece));
    bytes.Take(text + at, static_cast<int32_t>(piece));
    unicode.Take(text + at, static_cast<int>(piece));
    at += piece;
  }
  CharCode whole = DetectCode(text, length);
  Require(streamed.Answer() == whole);
  Require(!streamed.Decided() || whole == kCodeUtf8 || whole == kCodeUcs2);
  Require(bytes.Answer() == DetectByteCode(text, length));
  int passed = 0xFFFF;
  win::IsTextUnicode(text, length, &passed);
  Require(unicode.Passed() == passed);
  return 0;
}
