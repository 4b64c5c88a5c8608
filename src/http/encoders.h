// Text encoders of the fetch paths: Base64 credentials, escaped URLs, host:port:seconds texts.
#pragma once

#include <cstdint>

// 0 with the NUL-terminated Base64 text (one line) in buffer; -1 when the text and its NUL
// would not fit in size bytes, the buffer then untouched.
int Base64Encode(int32_t n, const void* input, char* buffer, int32_t size);

// Escapes blanks, control bytes and Shift_JIS two-byte characters as %XX; every other byte
// passes. The output needs room for three times the input and the NUL.
void EscapeUrl(const char* input, char* output);
// The same into a buffer of outputSize bytes: false, with the empty text, when it would not fit.
bool EscapeUrl(const char* input, char* output, int32_t outputSize);

// Cuts text at its first colon; the number after it sets port, and a number after a second
// colon sets seconds. A part that is absent leaves its value alone.
void SplitHostPort(char* text, int32_t* port, int32_t* seconds);
