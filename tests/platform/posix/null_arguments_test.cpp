// The POSIX layer's answers to null arguments that Windows leaves undefined or answers otherwise.
#include "platform/win.h"

#include <gtest/gtest.h>

namespace {

TEST(OleNullArguments, AreRefusedWithInvalidArg) {
  EXPECT_EQ(win::VariantClear(nullptr), E_INVALIDARG);
  EXPECT_EQ(win::SafeArrayDestroy(nullptr), E_INVALIDARG);
}

// On Windows INVALID_HANDLE_VALUE is also the process's own pseudo handle, which closes as a no-op.
TEST(HandleArguments, InvalidHandleValueIsNoHandle) {
  EXPECT_FALSE(win::CloseHandle(INVALID_HANDLE_VALUE));
  EXPECT_EQ(win::GetLastError(), static_cast<DWORD>(ERROR_INVALID_HANDLE));
}

}  // namespace
