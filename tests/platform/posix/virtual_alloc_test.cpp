// The POSIX layer's VirtualAlloc gives only what the library asks for, and says so.
#include "platform/win.h"

#include <gtest/gtest.h>

namespace {

// Each row departs from the accepted request in one field only: size 0, no commit, read-only
// protection, or a fixed address. A refusal can therefore be traced to that field.
TEST(VirtualAllocTest, RefusesWhatItDoesNotProvide) {
  struct Case {
    LPVOID address;
    SIZE_T size;
    DWORD type;
    DWORD protect;
  } cases[] = {
      {nullptr, 0, MEM_COMMIT | MEM_RESERVE, PAGE_READWRITE},
      {nullptr, 4096, MEM_RESERVE, PAGE_READWRITE},
      {nullptr, 4096, MEM_COMMIT | MEM_RESERVE, PAGE_READONLY},
      {reinterpret_cast<LPVOID>(0x10000), 4096, MEM_COMMIT | MEM_RESERVE, PAGE_READWRITE},
  };
  for (const Case& c : cases) {
    // Clears the code so that one left over from the previous row cannot pass for this row's
    // answer.
    win::SetLastError(0);
    EXPECT_EQ(win::VirtualAlloc(c.address, c.size, c.type, c.protect), nullptr);
    EXPECT_EQ(win::GetLastError(), static_cast<DWORD>(ERROR_INVALID_PARAMETER));
  }
  void* block = win::VirtualAlloc(nullptr, 4096, MEM_COMMIT | MEM_RESERVE, PAGE_READWRITE);
  ASSERT_NE(block, nullptr);
  EXPECT_EQ(win::VirtualFree(block, 4096, MEM_RELEASE), FALSE);  // MEM_RELEASE takes size 0
  EXPECT_EQ(win::GetLastError(), static_cast<DWORD>(ERROR_INVALID_PARAMETER));
  EXPECT_EQ(win::VirtualFree(static_cast<char*>(block) + 16, 0, MEM_RELEASE), FALSE);  // not its start
  EXPECT_EQ(win::GetLastError(), static_cast<DWORD>(ERROR_INVALID_ADDRESS));
  // The two refused releases must have left the block alone, since this one still has to find it.
  EXPECT_EQ(win::VirtualFree(block, 0, MEM_RELEASE), TRUE);
}

TEST(VirtualAllocTest, ASecondReleaseNamesTheAddress) {
  void* block = win::VirtualAlloc(nullptr, 4096, MEM_COMMIT | MEM_RESERVE, PAGE_READWRITE);
  ASSERT_NE(block, nullptr);
  EXPECT_EQ(win::VirtualFree(block, 0, MEM_RELEASE), TRUE);
  // Starts from 0 because the refused release must set the error itself.
  win::SetLastError(0);
  EXPECT_EQ(win::VirtualFree(block, 0, MEM_RELEASE), FALSE);
  EXPECT_EQ(win::GetLastError(), static_cast<DWORD>(ERROR_INVALID_ADDRESS));
}

}  // namespace
