// The numbers by which callers name the character codes.
#pragma once

#include <cstdint>

typedef int32_t CharCode;

constexpr CharCode kCodeAuto = 0;  // as a source: detect; as a target: detect only
constexpr CharCode kCodeSjis = 1;  // Shift_JIS, the ANSI code page
constexpr CharCode kCodeEuc = 2;   // EUC-JP
constexpr CharCode kCodeJis = 3;   // ISO-2022-JP
constexpr CharCode kCodeUcs2 = 4;  // UTF-16LE
constexpr CharCode kCodeUtf8 = 5;  // UTF-8

inline bool IsKnownCode(CharCode code) { return code >= kCodeAuto && code <= kCodeUtf8; }
