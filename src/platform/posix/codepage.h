// POSIX: code-page conversion with code page 932 as the ANSI (and OEM) code page, UTF-8 as
// code page 65001, and the Unicode test of Advapi32.
#pragma once

#include "tarvel_platform.h"
#include "platform/posix/system.h"

#include <cstddef>
#include <cstdint>
#include <string>

typedef const char* LPCCH;
typedef WCHAR* LPWSTR;
typedef const WCHAR* LPCWSTR;
typedef BOOL* LPBOOL;
typedef int* LPINT;

#define CP_ACP 0
#define CP_OEMCP 1
#define CP_THREAD_ACP 3
#define CP_UTF8 65001

#define MB_PRECOMPOSED 0x00000001
#define WC_NO_BEST_FIT_CHARS 0x00000400

// The Win32 error numbers of the conversions beyond those of the system piece.
#define ERROR_INVALID_FLAGS 1004L

#define IS_TEXT_UNICODE_ASCII16 0x0001
#define IS_TEXT_UNICODE_REVERSE_ASCII16 0x0010
#define IS_TEXT_UNICODE_STATISTICS 0x0002
#define IS_TEXT_UNICODE_REVERSE_STATISTICS 0x0020
#define IS_TEXT_UNICODE_CONTROLS 0x0004
#define IS_TEXT_UNICODE_REVERSE_CONTROLS 0x0040
#define IS_TEXT_UNICODE_SIGNATURE 0x0008
#define IS_TEXT_UNICODE_REVERSE_SIGNATURE 0x0080
#define IS_TEXT_UNICODE_ILLEGAL_CHARS 0x0100
#define IS_TEXT_UNICODE_ODD_LENGTH 0x0200
#define IS_TEXT_UNICODE_DBCS_LEADBYTE 0x0400
#define IS_TEXT_UNICODE_NULL_BYTES 0x1000
#define IS_TEXT_UNICODE_UNICODE_MASK 0x000F
#define IS_TEXT_UNICODE_REVERSE_MASK 0x00F0
#define IS_TEXT_UNICODE_NOT_UNICODE_MASK 0x0F00
#define IS_TEXT_UNICODE_NOT_ASCII_MASK 0xF000

namespace win {

UINT GetACP();
UINT GetOEMCP();

// Flags: 0 or MB_PRECOMPOSED. Bytes that are no character of the code page become its
// default character (U+30FB for 932, U+FFFD for UTF-8); nothing is dropped.
int MultiByteToWideChar(UINT codePage, DWORD flags, LPCCH multiByte, int multiByteCount, LPWSTR wide,
                        int wideCount);

// Flags: 0 or WC_NO_BEST_FIT_CHARS (932 only). Characters that code page 932 lacks become
// defaultChar (one character, one or two bytes) or '?'; a surrogate pair is one such character.
int WideCharToMultiByte(UINT codePage, DWORD flags, LPCWSTR wide, int wideCount, LPSTR multiByte,
                        int multiByteCount, LPCCH defaultChar, LPBOOL usedDefaultChar);

// The tests asked for in *result (all of them when result is null) are run and the passed
// ones reported there. TRUE when a Unicode test passed and no not-Unicode test found anything.
BOOL IsTextUnicode(const void* buffer, int size, LPINT result);

// The project's own: IsTextUnicode's tests over a text given a piece at a time, in a few bytes of
// state whatever its length; Passed gives what IsTextUnicode of the whole text reports.
class TextUnicodeTest {
public:
  explicit TextUnicodeTest(int tests);
  void Take(const void* piece, int size);
  int Passed() const;
  // The asked tests passed already, which no more text can undo.
  int PassedForGood() const;

private:
  // The tests that read the text as 16-bit units, in one byte order.
  struct Units {
    void Take(char16_t unit, bool first);
    // Take for a unit after the first, with the classes of every unit at hand.
    void TakeFast(char16_t unit, const unsigned char* classes);
    bool IsAscii16() const { return unitBits != 0 && unitBits < 0x80; }
    bool LooksStatistically() const;
    unsigned unitBits = 0;  // every unit's bits together
    bool anyBlank = false;
    bool afterHighSurrogate = false;
    char16_t previous = 0;
    uint64_t common = 0, strange = 0, considered = 0;
    uint64_t highVariation = 0, lowVariation = 0;
  };
  void TakeBytes(const unsigned char* bytes, size_t count);
  void TakeUnit(unsigned char low, unsigned char high);
  void TakeUnits(const unsigned char* bytes, size_t units);

  int asked;
  bool forwardUnits, reverseUnits;
  uint64_t byteCount = 0, unitCount = 0;
  unsigned char firstByte = 0;  // of a unit cut by the end of a piece
  bool signature = false, reverseSignature = false, illegal = false;
  bool nullBytes = false, sevenBitText = true;
  Units forward, reverse;
};

// The project's own: the code page of the program's arguments. They name files of a file system
// whose names are UTF-8, so they are taken as UTF-8 whatever the locale says.
inline UINT ArgumentCodePage() { return CP_UTF8; }

}  // namespace win

namespace posix {

// ANSI (code page 932) text as UTF-8, as the file system names files; never fails.
std::string Cp932ToUtf8(const char* ansi, size_t length);

}  // namespace posix
