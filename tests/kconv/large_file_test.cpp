// Texts beyond a gigabyte: their conversion buffers are sized for the worst case of the whole
// text, which passes 2 GB, yet they convert wherever the memory is there.
#include <gtest/gtest.h>

#include <chrono>
#include <fstream>
#include <string>
#include <vector>

#include "kconv/convert_file.h"
#include "kconv_files.h"

namespace {

constexpr int64_t kLargeSize = 1170000000;  // 1.09 GB: the worst case of UTF-8 to Shift_JIS is 2.18 GB

// Japanese UTF-8 text of many pieces: the shipped sample over and over, made UTF-8 by the
// small-file path.
Bytes JapaneseUtf8(const ScratchFolder& folder) {
  std::string sample = ReadWholeFile(std::string(TARVEL_SOURCE_DIR) + "/samples/sample.sjis");
  std::string sjis = folder / "text.sjis";
  std::string utf8 = folder / "text.utf8";
  Bytes repeated;
  for (int i = 0; i < 1000; ++i) repeated += sample;
  WriteWholeFile(sjis, repeated);
  EXPECT_GT(ConvertFileCode(sjis.c_str(), utf8.c_str(), kCodeSjis, kCodeUtf8), 0);
  return ReadWholeFile(utf8);
}

// The text and then a hole of the file up to size: zeros that the system does not store, which
// convert into as many NULs.
void WriteSparse(const std::string& name, const Bytes& text, int64_t size) {
  std::ofstream out(name, std::ios::binary | std::ios::trunc);
  out.write(text.data(), static_cast<std::streamsize>(text.size()));
  out.seekp(static_cast<std::streamoff>(size - 1));
  out.put('\0');
}

TEST(LargeFile, TextsBeyondAGigabyteConvertWhereTheirWorstCasePassesTwoGigabytes) {
  if (sizeof(void*) < 8) GTEST_SKIP() << "a 32-bit process has no room for such a text beside its result";
  ScratchFolder folder;
  Bytes text = JapaneseUtf8(folder);
  ASSERT_FALSE(text.empty());
  std::string small = folder / "small.utf8";
  std::string large = folder / "large.utf8";
  WriteWholeFile(small, text);
  WriteSparse(large, text, kLargeSize);
  ASSERT_EQ(static_cast<int64_t>(std::filesystem::file_size(large)), kLargeSize);
  for (CharCode to : {kCodeSjis, kCodeEuc, kCodeJis}) {
    std::string expected = folder / ("small.out" + std::to_string(to));
    std::string out = folder / ("large.out" + std::to_string(to));
    int32_t textLength = ConvertFileCode(small.c_str(), expected.c_str(), kCodeUtf8, to);
    ASSERT_GT(textLength, 0) << to;
    int64_t zeros = kLargeSize - static_cast<int64_t>(text.size());
    EXPECT_EQ(ConvertFileCode(large.c_str(), out.c_str(), kCodeUtf8, to), textLength + zeros) << to;
    // The text's own result, then only NULs: read in pieces, the whole would be another gigabyte.
    std::ifstream result(out, std::ios::binary);
    Bytes head(static_cast<size_t>(textLength), '\0');
    result.read(&head[0], textLength);
    EXPECT_TRUE(head == ReadWholeFile(expected)) << to;
    std::vector<char> piece(1 << 20);
    int64_t rest = 0;
    bool onlyNuls = true;
    while (result.read(piece.data(), static_cast<std::streamsize>(piece.size())) || result.gcount() > 0) {
      for (std::streamsize k = 0; k < result.gcount(); ++k) onlyNuls &= piece[static_cast<size_t>(k)] == 0;
      rest += result.gcount();
    }
    EXPECT_EQ(rest, zeros) << to;
    EXPECT_TRUE(onlyNuls) << to;
    std::filesystem::remove(out);
  }
}

}  // namespace
