// What the POSIX layer does of its own: errno translation, and where Windows documents nothing.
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

namespace {

// Windows documents the h prefix for %c and %s only; the POSIX layer narrows numbers to 16 bits, as C does.
TEST(WsprintfShortNumbers, TakeSixteenBits) {
  char out[1024];
  win::wsprintfA(out, "%hd|%hu|%hx", 0xFFFF, 0x1FFFF, -1);
  EXPECT_STREQ(out, "-1|65535|ffff");
}

}  // namespace
