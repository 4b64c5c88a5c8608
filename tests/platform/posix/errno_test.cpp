// The POSIX layer's own translation of errno into Win32 error numbers.
#include "platform/win.h"

#include <gtest/gtest.h>

#include <cerrno>

namespace {

TEST(LastErrorTest, ErrnoValuesMapToWin32Numbers) {
  struct Case {
    int error;
    DWORD win32;
  };
  const Case cases[] = {{ENOENT, ERROR_FILE_NOT_FOUND}, {ENOTDIR, ERROR_PATH_NOT_FOUND}, {EACCES, ERROR_ACCESS_DENIED},
                        {EEXIST, ERROR_FILE_EXISTS},    {ENOSPC, ERROR_DISK_FULL},       {EBADF, ERROR_INVALID_HANDLE}};
  for (const Case& c : cases) EXPECT_EQ(c.win32, win::MapErrno(c.error)) << c.error;
}

}  // namespace
