// In the sanitizer build, memory the platform layer maps for the library is guarded at its end
// like any heap block: a conversion result of the size that comes from VirtualAlloc, and a file
// view, report a read or write one byte past their end. Built only in that build.
#include <gtest/gtest.h>

#include <cstdio>
#include <string>

#include "kconv/code_buffer.h"
#include "kconv/convert_code.h"
#include "platform/win.h"
#include "temp_dir.h"

namespace {

void Touch(volatile BYTE* byte, bool write) {
  if (write) {
    *byte = 1;
  } else {
    BYTE seen = *byte;
    (void)seen;
  }
}

class AddressGuard : public testing::TestWithParam<size_t> {
protected:
  void SetUp() override { GTEST_FLAG_SET(death_test_style, "threadsafe"); }
};

// Sizes below, at and past a page end, and of the large conversion buffers.
TEST_P(AddressGuard, VirtualAllocBlocksEndWhereTheyWereAskedToEnd) {
  size_t size = GetParam();
  auto* block = static_cast<BYTE*>(win::VirtualAlloc(nullptr, size, MEM_COMMIT | MEM_RESERVE, PAGE_READWRITE));
  ASSERT_NE(block, nullptr);
  Touch(block, true);
  Touch(block + size - 1, true);
  EXPECT_DEATH(Touch(block + size, true), "heap-buffer-overflow");
  EXPECT_DEATH(Touch(block + size, false), "heap-buffer-overflow");
  EXPECT_EQ(win::VirtualFree(block, 0, MEM_RELEASE), TRUE);
}

INSTANTIATE_TEST_SUITE_P(Sizes, AddressGuard, testing::Values(1, 4095, 4096, 4097, kLargeCodeBuffer + 16, 3 * kLargeCodeBuffer));

// A result large enough for VirtualAlloc (its header says so): one byte past its capacity, the
// UTF-16 text, its two zero bytes and nothing more, is reported.
TEST(AddressGuardResult, LargeConversionResultsAreGuarded) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  std::string text(kLargeCodeBuffer, 'a');
  int32_t length = 0;
  CodeBuffer wide(AnsiToWide(reinterpret_cast<const BYTE*>(text.data()), static_cast<int32_t>(text.size()), &length));
  ASSERT_NE(wide, nullptr);
  ASSERT_EQ(wide.get()[-static_cast<ptrdiff_t>(kCodeBufferHeader)], 1) << "not a VirtualAlloc block";
  size_t capacity = 2 * (text.size() + 1);
  Touch(wide.get() + capacity - 1, false);
  EXPECT_DEATH(Touch(wide.get() + capacity, true), "heap-buffer-overflow");
}

TEST(AddressGuardResult, FileViewsEndAtTheFileEnd) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  TempDir dir;
  std::string name = dir / "view.txt";
  FILE* file = std::fopen(name.c_str(), "wb");
  ASSERT_NE(file, nullptr);
  std::fputs("0123456789", file);
  std::fclose(file);
  HANDLE handle = win::CreateFileA(name.c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING, 0, nullptr);
  ASSERT_NE(handle, INVALID_HANDLE_VALUE);
  HANDLE mapping = win::CreateFileMappingA(handle, nullptr, PAGE_READONLY, 0, 0, nullptr);
  ASSERT_NE(mapping, nullptr);
  auto* view = static_cast<BYTE*>(win::MapViewOfFile(mapping, FILE_MAP_READ, 0, 0, 0));
  ASSERT_NE(view, nullptr);
  Touch(view + 9, false);
  EXPECT_DEATH(Touch(view + 10, false), "use-after-poison|unknown-crash");
  EXPECT_EQ(win::UnmapViewOfFile(view), TRUE);
  win::CloseHandle(mapping);
  win::CloseHandle(handle);
}

}  // namespace
