// Every conversion route, and the detection, over any bytes: the first byte names the route, the
// rest is the text. Results must stay inside the buffers that hold them and keep the engine's
// promises about their terminators.
#include <cstdint>
#include <cstdlib>
#include <cstring>

#include "kconv/convert_code.h"
#include "kconv/detect_code.h"
#include "kconv/jis_codes.h"
#include "kconv/utf_converter.h"

namespace {

void Require(bool condition) {
  if (!condition) std::abort();
}

// Reading the byte after the result is the check: the sanitizer knows the buffer's true end.
void CheckTerminated(const BYTE* result, int32_t length, CharCode to) {
  if (to >= kCodeSjis && to <= kCodeJis) Require(result[length] == 0);
  if (to == kCodeUcs2) Require(result[length] == 0 && result[length + 1] == 0);
}

void ConvertRoute(const BYTE* text, int32_t length, CharCode from, CharCode to) {
  int32_t outLength = -1;
  CodeBuffer result(ConvertCode(text, length, from, to, &outLength));
  if (!result) return;
  Require(outLength >= 0);
  if (from == kCodeAuto) from = DetectCode(text, length) == kCodeAuto ? kCodeSjis : DetectCode(text, length);
  bool knownTarget = to >= kCodeSjis && to <= kCodeUtf8;
  bool routed = from != to && IsKnownCode(from) && (knownTarget || from == kCodeUtf8);
  // UTF-8 into a code that is not one is its UTF-16 text.
  if (!knownTarget) to = kCodeUcs2;
  if (!routed) {
    Require(outLength == length && std::memcmp(result.get(), text, static_cast<size_t>(length)) == 0);
    Require(result.get()[length] == 0);
    return;
  }
  CheckTerminated(result.get(), outLength, to);
}

typedef BYTE* (*Converter)(const BYTE*, int32_t, int32_t*);

void RunConverter(Converter convert, const BYTE* text, int32_t length) {
  int32_t outLength = -1;
  CodeBuffer result(convert(text, length, &outLength));
  if (result) Require(outLength >= 0 && result.get()[outLength] == 0);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 1 || size > (1u << 20)) return 0;
  const BYTE* text = data + 1;
  int32_t length = static_cast<int32_t>(size - 1);
  // Codes 0 to 5 and one unknown code on each side.
  CharCode from = data[0] % 7 == 6 ? 9 : data[0] % 7;
  CharCode to = data[0] / 7 % 7 == 6 ? -1 : data[0] / 7 % 7;
  CharCode detected = DetectCode(text, length);
  Require(detected >= kCodeAuto && detected <= kCodeUtf8);
  Require(DetectByteCode(text, length) >= kCodeAuto);
  ConvertRoute(text, length, from, to);

  // The single converters as the engine's steps call them, on the same text.
  static const Converter kConverters[] = {SjisToEuc, SjisToJis, EucToSjis, EucToJis, JisToSjis,
                                          JisToEuc,  AnsiToWide, WideToAnsi, CopyCodeBytes};
  RunConverter(kConverters[data[0] % (sizeof kConverters / sizeof kConverters[0])], text, length);
  UtfConverter utf;
  int32_t utfLength = 0;
  if (utf.Utf16ToUtf8(text, length, &utfLength)) Require(utfLength <= 2 * length + 2);
  if (utf.Utf8ToUtf16(text, length, &utfLength)) Require(utfLength <= 2 * length);
  return 0;
}
