#include "kconv/convert_code.h"

#include <cstring>

#include "kconv/detect_code.h"
#include "kconv/jis_codes.h"
#include "kconv/utf_converter.h"
#include "platform/win.h"

namespace {

typedef BYTE* (*ConvertStep)(const BYTE* source, int32_t length, int32_t* outLength);

BYTE* Utf16ToUtf8Step(const BYTE* source, int32_t length, int32_t* outLength) {
  UtfConverter converter;
  if (!converter.Utf16ToUtf8(source, length, outLength)) return nullptr;
  return converter.TakeBuffer();
}

struct Route {
  ConvertStep steps[3];
};

// Rows: from 1 to 4, columns: to 1 to 5. UTF-8 sources arrive here as UTF-16LE.
const Route kRoutes[4][5] = {
    {{}, {{SjisToEuc}}, {{SjisToJis}}, {{AnsiToWide}}, {{AnsiToWide, Utf16ToUtf8Step}}},
    {{{EucToSjis}}, {}, {{EucToJis}}, {{EucToSjis, AnsiToWide}},
     {{EucToSjis, AnsiToWide, Utf16ToUtf8Step}}},
    {{{JisToSjis}}, {{JisToEuc}}, {}, {{JisToSjis, AnsiToWide}},
     {{JisToSjis, AnsiToWide, Utf16ToUtf8Step}}},
    {{{WideToAnsi}}, {{WideToAnsi, SjisToEuc}}, {{WideToAnsi, SjisToJis}}, {},
     {{Utf16ToUtf8Step}}},
};

const Route* FindRoute(CharCode from, CharCode to) {
  if (from < kCodeSjis || from > kCodeUcs2 || to < kCodeSjis || to > kCodeUtf8) return nullptr;
  const Route* route = &kRoutes[from - 1][to - 1];
  return route->steps[0] ? route : nullptr;
}

BYTE* RunRoute(const Route& route, const BYTE* source, int32_t length, int32_t* outLength) {
  CodeBuffer previous;
  const BYTE* input = source;
  int32_t inputLength = length;
  for (ConvertStep step : route.steps) {
    if (!step) break;
    int32_t stepLength = 0;
    CodeBuffer result(step(input, inputLength, &stepLength));
    if (!result) return nullptr;
    previous = std::move(result);
    input = previous.get();
    inputLength = stepLength;
  }
  *outLength = inputLength;
  return previous.release();
}

// Number of whole 16-bit units before the first zero unit.
int32_t UnitsBeforeZero(const BYTE* wide, int32_t units) {
  for (int32_t u = 0; u < units; ++u) {
    if (wide[2 * u] == 0 && wide[2 * u + 1] == 0) return u;
  }
  return units;
}

// The system conversion wants aligned units; a source at an odd address is copied first.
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
  int32_t capacityUnits = length + 1;
  BYTE* buffer = AllocCodeBuffer(2 * static_cast<uint64_t>(capacityUnits));
  if (!buffer) return nullptr;
  int units = 0;
  if (length > 0) {
    units = win::MultiByteToWideChar(CP_ACP, 0, reinterpret_cast<const char*>(ansi), length,
                                     reinterpret_cast<WCHAR*>(buffer), capacityUnits);
    if (units <= 0) {
      FreeCodeBuffer(buffer);
      return nullptr;
    }
  }
  buffer[2 * units] = 0;
  buffer[2 * units + 1] = 0;
  *outLength = 2 * units;
  return buffer;
}

// A final odd byte is a unit with a zero high byte; it may take two ANSI bytes, so the buffer
// holds one byte more than the source.
BYTE* WideToAnsi(const BYTE* wide, int32_t length, int32_t* outLength) {
  int32_t capacity = length + 1;
  BYTE* buffer = AllocCodeBuffer(static_cast<uint64_t>(length) + 2);
  if (!buffer) return nullptr;
  int32_t wholeUnits = length / 2;
  int32_t units = UnitsBeforeZero(wide, wholeUnits);
  int converted = ConvertUnits(wide, units, buffer, capacity);
  if (converted >= 0 && units == wholeUnits && (length & 1) && wide[length - 1] != 0) {
    BYTE tail[2] = {wide[length - 1], 0};
    int more = ConvertUnits(tail, 1, buffer + converted, capacity - converted);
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
  if (length < 2) return CopyCodeBytes(source, length, outLength);
  if (from == kCodeAuto) {
    from = DetectCode(source, length);
    if (from == kCodeAuto) from = kCodeSjis;
  }
  if (from == to) return CopyCodeBytes(source, length, outLength);
  UtfConverter utf8;
  if (from == kCodeUtf8) {
    int32_t wideLength = 0;
    BYTE* wide = utf8.Utf8ToUtf16(source, length, &wideLength);
    if (!wide) return nullptr;
    wide[wideLength] = 0;
    wide[wideLength + 1] = 0;
    from = kCodeUcs2;
    source = wide;
    length = wideLength;
  }
  const Route* route = FindRoute(from, to);
  if (!route) return CopyCodeBytes(source, length, outLength);
  return RunRoute(*route, source, length, outLength);
}
