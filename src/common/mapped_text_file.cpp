#include "common/mapped_text_file.h"

namespace {

constexpr BYTE kCR = 0x0D;
constexpr BYTE kLF = 0x0A;

}  // namespace

MappedTextFile::~MappedTextFile() {
  Close();
}

MappedTextFile& MappedTextFile::Open(const char* name) {
  Close();  // a second Open would otherwise lose what the first one opened
  size = 0;
  position = 0;
  file = win::CreateFileA(name, GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_EXISTING,
                          FILE_FLAG_SEQUENTIAL_SCAN, nullptr);
  if (file == INVALID_HANDLE_VALUE) return *this;
  DWORD sizeHigh = 0;
  DWORD sizeLow = win::GetFileSize(file, &sizeHigh);
  // Sizes beyond 32 bits cannot be mapped whole in a 32-bit process.
  if (sizeLow == 0 || sizeLow == INVALID_FILE_SIZE || sizeHigh != 0) return *this;
  mapping = win::CreateFileMappingA(file, nullptr, PAGE_READONLY, 0, 0, nullptr);
  if (mapping == nullptr) return *this;
  view = static_cast<const BYTE*>(win::MapViewOfFile(mapping, FILE_MAP_READ, 0, 0, 0));
  if (view != nullptr) size = sizeLow;
  return *this;
}

char* MappedTextFile::ReadLine() {
  if (view == nullptr || position >= size) return nullptr;
  int stored = 0;
  bool leading = true;
  cut = false;
  while (position < size && view[position] != kCR && view[position] != kLF) {
    BYTE c = view[position++];
    if (leading && c == ' ') continue;
    leading = false;
    // The rest of an over-long line is dropped, so that it never reads as a line of its own.
    if (stored < kLineSize - 1) {
      line[stored++] = static_cast<char>(c);
    } else {
      cut = true;
    }
  }
  line[stored] = '\0';
  if (position < size) {
    BYTE end = view[position++];
    if (end == kCR && position < size && view[position] == kLF) ++position;
  }
  return line;
}

void MappedTextFile::Close() {
  if (view != nullptr) win::UnmapViewOfFile(view);
  view = nullptr;
  if (mapping != nullptr) win::CloseHandle(mapping);
  mapping = nullptr;
  if (file != INVALID_HANDLE_VALUE) win::CloseHandle(file);
  file = INVALID_HANDLE_VALUE;
  size = 0;
  position = 0;
}
