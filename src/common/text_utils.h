// Byte searches that know the two-byte characters of Shift_JIS, and a test of what a path names.
#pragma once

#include <cstddef>

// True for the C0 control bytes and DEL: bytes no name, host or request line may carry as they are.
inline bool IsControlByte(unsigned char c) { return c < 0x20 || c == 0x7F; }

// Writes text into out (size bytes, NUL included) with every control byte as \xNN, so that it
// cannot break a line or act on a terminal; what does not fit is cut off. Returns out.
char* ShowControlBytes(const char* text, char* out, size_t size);

// ASCII case only: the code page's other bytes stay as they are.
inline char AsciiUpper(char c) { return c >= 'a' && c <= 'z' ? static_cast<char>(c - 'a' + 'A') : c; }

// True when text begins with prefix, ASCII letters in either case.
bool StartsWithNoCase(const char* text, const char* prefix);

// Copies a NUL-terminated text into a fixed field only when it fits there with its NUL.
void CopyIfShorter(char* field, size_t fieldSize, const char* text);

// Appends line and a CR LF to the text in buffer (size bytes); false, with the text as it was,
// when they do not fit.
bool AppendCrLfLine(char* buffer, size_t size, const char* line);

// 1 for a Shift_JIS lead byte (0x81-0x9F, 0xE0-0xFC) in the low 8 bits of c, else 0.
int IsSjisLead(int c);

// The first or last c in text that is not the second byte of a two-byte character, or null.
char* FindChar(char* text, int c);
const char* FindChar(const char* text, int c);
char* FindLastChar(char* text, int c);
const char* FindLastChar(const char* text, int c);

// -1 when nothing of that name can be seen, 0 for a directory, 1 for any other file.
int GetFileKind(const char* path);
