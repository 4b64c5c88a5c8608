// Scratch folders and whole-file reads and writes for the file-conversion tests.
#pragma once

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>

#include "../support/temp_dir.h"
#include "kconv_test_support.h"

class ScratchFolder : public TempDir {
public:
  const std::string& Path() const { return path(); }
};

// Gives empty bytes both for an empty file and for one that cannot be opened; a caller that must
// tell them apart asks FileExists.
inline Bytes ReadWholeFile(const std::string& name) {
  std::ifstream in(name, std::ios::binary);
  return Bytes(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// Truncation drops the old content, so a shorter text leaves no earlier tail behind.
inline void WriteWholeFile(const std::string& name, const Bytes& content) {
  std::ofstream out(name, std::ios::binary | std::ios::trunc);
  out.write(content.data(), static_cast<std::streamsize>(content.size()));
}

inline bool FileExists(const std::string& name) { return std::filesystem::exists(name); }
