// A read-only, memory-mapped text file read line by line: list files and directory listings.
#pragma once

#include "platform/win.h"

class MappedTextFile {
public:
  static constexpr int kLineSize = 512;

  MappedTextFile() = default;
  ~MappedTextFile();
  MappedTextFile(const MappedTextFile&) = delete;
  MappedTextFile& operator=(const MappedTextFile&) = delete;

  // A missing, empty or unmappable file simply has no lines.
  MappedTextFile& Open(const char* name);
  // The next line without its line end and leading blanks, cut at 511 bytes; null at the end.
  char* ReadLine();
  // Whether the line ReadLine returned last was longer than the 511 bytes it holds.
  bool LineWasCut() const { return cut; }
  // Releases the view, the mapping and the file; safe to call again.
  void Close();

private:
  HANDLE file = INVALID_HANDLE_VALUE;
  HANDLE mapping = nullptr;
  DWORD size = 0;
  const BYTE* view = nullptr;
  char line[kLineSize] = {};
  DWORD position = 0;
  bool cut = false;
};
