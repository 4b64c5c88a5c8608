/*
 * Small helpers for NUL-terminated byte strings, with one call that asks the system what a path
 * names. The four character searches share FindOffset, which steps over Shift_JIS pairs by the
 * fixed lead-byte table, so a trail byte is never taken for a separator or quote. The copying
 * helpers take the buffer's size and either refuse text that does not fit or cut it off.
 */
#include "common/text_utils.h"

#include "platform/win.h"

#include <cstring>

namespace {

// Fixed, whatever the machine's code page: the lead bytes of Shift_JIS.
constexpr unsigned char kLeadBytes[256] = {
    0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0,  // 0x00
    0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0,  // 0x10
    0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0,  // 0x20
    0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0,  // 0x30
    0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0,  // 0x40
    0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0,  // 0x50
    0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0,  // 0x60
    0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0,  // 0x70
    0, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1,  // 0x80
    1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1,  // 0x90
    0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0,  // 0xA0
    0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0,  // 0xB0
    0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0,  // 0xC0
    0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0,  // 0xD0
    1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1,  // 0xE0
    1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 0, 0, 0,  // 0xF0
};

// Walks the text by characters; returns the offset of the first (or last) single byte c, or -1.
int FindOffset(const char* text, int c, bool last) {
  const unsigned char* bytes = reinterpret_cast<const unsigned char*>(text);
  unsigned char sought = static_cast<unsigned char>(c);
  int n = win::lstrlenA(text);
  int found = -1;
  for (int i = 0; i < n;) {
    // A trail byte may equal an ASCII byte: in 0x83 0x5C the 0x5C is no backslash, so both bytes
    // are skipped. The walk must start at the front, as a byte seen alone does not tell whether it
    // is a trail byte. A lead byte at the very end takes i past n and ends the loop.
    if (IsSjisLead(bytes[i])) {
      i += 2;
      continue;
    }
    if (bytes[i] == sought) {
      found = i;
      if (!last) break;
    }
    ++i;
  }
  return found;
}

}  // namespace

int IsSjisLead(int c) {
  // The mask lets callers pass a plain char: 0x83 held as -125 still indexes entry 0x83.
  return kLeadBytes[c & 0xFF];
}

char* FindChar(char* text, int c) {
  int offset = FindOffset(text, c, false);
  return offset < 0 ? nullptr : text + offset;
}

const char* FindChar(const char* text, int c) {
  int offset = FindOffset(text, c, false);
  return offset < 0 ? nullptr : text + offset;
}

char* FindLastChar(char* text, int c) {
  int offset = FindOffset(text, c, true);
  return offset < 0 ? nullptr : text + offset;
}

const char* FindLastChar(const char* text, int c) {
  int offset = FindOffset(text, c, true);
  return offset < 0 ? nullptr : text + offset;
}

int GetFileKind(const char* path) {
  DWORD attributes = win::GetFileAttributesA(path);
  // Any failure of the query ends here, not just a missing file, so -1 does not prove that the
  // name is free.
  if (attributes == INVALID_FILE_ATTRIBUTES) return -1;
  return (attributes & FILE_ATTRIBUTE_DIRECTORY) ? 0 : 1;
}

bool StartsWithNoCase(const char* text, const char* prefix) {
  for (; *prefix != '\0'; ++text, ++prefix) {
    // When text is the shorter one, its NUL differs from the prefix byte and the loop stops before
    // reading past the end. An empty prefix matches every text.
    if (AsciiUpper(*text) != AsciiUpper(*prefix)) return false;
  }
  return true;
}

void CopyIfShorter(char* field, size_t fieldSize, const char* text) {
  size_t length = std::strlen(text);
  // Text that is too long leaves the field as it was, with no shortened copy. A 256-byte field
  // takes at most 255 bytes and the NUL.
  if (length < fieldSize) std::memcpy(field, text, length + 1);
}

bool AppendCrLfLine(char* buffer, size_t size, const char* line) {
  size_t used = std::strlen(buffer);
  size_t length = std::strlen(line);
  // The two bytes are CR and LF, and >= keeps one more for the NUL: with size 10 and an empty
  // buffer, a line of 7 bytes fits and one of 8 does not.
  if (used + length + 2 >= size) return false;
  std::memcpy(buffer + used, line, length);
  // Three bytes, because the literal's own NUL ends the joined text.
  std::memcpy(buffer + used + length, "\r\n", 3);
  return true;
}

char* ShowControlBytes(const char* text, char* out, size_t size) {
  static const char kHex[] = "0123456789ABCDEF";
  size_t used = 0;
  for (const unsigned char* c = reinterpret_cast<const unsigned char*>(text); *c != 0; ++c) {
    const char escape[4] = {'\\', 'x', kHex[*c >> 4], kHex[*c & 15]};
    bool control = IsControlByte(*c);
    size_t length = control ? sizeof escape : 1;
    // An escape goes in whole or not at all, and the output ends at the first piece that does not
    // fit. A tab needs 4 bytes and the NUL, so it is shown as \x09 only if 5 bytes are left.
    if (used + length >= size) break;
    std::memcpy(out + used, control ? escape : reinterpret_cast<const char*>(c), length);
    used += length;
  }
  // With size 0 the loop has stopped at once and not even the NUL may be written.
  if (size > 0) out[used] = '\0';
  return out;
}
