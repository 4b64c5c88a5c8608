#pragma once

#include "platform/win32/common.h"

namespace win {

using ::GetACP;
using ::GetOEMCP;
using ::IsTextUnicode;
using ::MultiByteToWideChar;
using ::WideCharToMultiByte;

// The project's own: IsTextUnicode's tests over a text given a piece at a time. The system's tests
// look at the text's opening only (Wine's at its first 512 bytes), so the first 8 KB are kept and
// tested when asked: a longer text gets the answer the whole of it gets.
class TextUnicodeTest {
public:
  explicit TextUnicodeTest(int tests) : asked(tests) {}
  void Take(const void* piece, int size) {
    int room = static_cast<int>(sizeof opening) - kept;
    int taken = piece == nullptr || size <= 0 ? 0 : (size < room ? size : room);
    if (taken > 0) ::CopyMemory(opening + kept, piece, static_cast<SIZE_T>(taken));
    kept += taken;
  }
  int Passed() const {
    int tests = asked;
    ::IsTextUnicode(opening, kept, &tests);
    return tests;
  }
  // The asked tests passed already, which no more text can undo: all of them once the opening
  // is complete.
  int PassedForGood() const { return kept == static_cast<int>(sizeof opening) ? Passed() : 0; }

private:
  int asked;
  int kept = 0;
  BYTE opening[8 * 1024];
};

// The project's own: the code page of the program's arguments; the C runtime hands main ANSI text.
inline UINT ArgumentCodePage() { return CP_ACP; }

}  // namespace win
