/*
 * Checks the small system services of the win layer: text formatting, string comparison, the
 * last-error code, clock and sleep, and page allocation. Each test stands alone and shares no
 * state with another, apart from the thread's last-error code, which the tests set to a known
 * value before relying on it. Formatting goes through one helper that compares the returned length
 * with the text, so every conversion case checks both. The time tests allow for a clock that moves
 * on while they read it.
 */
#include "platform/win.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstring>
#include <ctime>
#include <string>
#include <thread>

namespace {

// Formats into a buffer of exactly the size Windows allows and checks the returned length.
template <typename... Args>
std::string Format(const char* format, Args... args) {
  // The buffer starts uninitialised, so strlen below also depends on wsprintfA having written the
  // terminator.
  char out[1024];
  int length = win::wsprintfA(out, format, args...);
  EXPECT_EQ(static_cast<int>(std::strlen(out)), length);
  return out;
}

TEST(WsprintfTest, Conversions) {
  EXPECT_EQ("ab|-42|4294967295|-7|4000000000",
            Format("%s|%d|%u|%ld|%lu", "ab", -42, 4294967295u, static_cast<LONG>(-7), static_cast<DWORD>(4000000000u)));
  EXPECT_EQ("ff|ABCDEF|q|%|100%", Format("%x|%X|%c|%%|100%%", 255u, 0xABCDEFu, 'q'));
  // A width is a minimum and never cuts: 1234 under %03d keeps its four digits, while 7 becomes
  // 007.
  EXPECT_EQ("0512|007|1234", Format("%02d%02d|%03d|%03d", 5, 12, 7, 1234));
  EXPECT_EQ("[ab   ][   cd][1  ][  23]", Format("[%-5s][%5s][%-3d][%4d]", "ab", "cd", 1, 23));
  // The sign counts towards the width and the zeros go after it: -42 under %05d gives -0042, and
  // -5 already fills %02d. A precision does cut, so %.2s takes only ab from abcdef.
  EXPECT_EQ("-0042|-5|ab|0x1a|-2147483648", Format("%05d|%02d|%.2s|%#x|%d", -42, -5, "abcdef", 26u, INT32_MIN));
  EXPECT_EQ("c:\\temp\\20240102-030405", Format("%s\\%d%02d%02d-%02d%02d%02d", "c:\\temp", 2024, 1, 2, 3, 4, 5));
  EXPECT_EQ("(null)", Format("%s", static_cast<const char*>(nullptr)));
  // Only the low 16 bits count: 0xFFFF read as signed is -1, 0x1FFFF loses its top bit and leaves
  // 65535, and -1 gives ffff.
  EXPECT_EQ("-1|65535|ffff", Format("%hd|%hu|%hx", 0xFFFF, 0x1FFFF, -1));
}

// Overflows the limit by three routes: a long argument, a long format and a wide padding. The
// buffer is larger than the limit and filled with 'Z', so a write past byte 1023 shows up as a
// changed byte instead of damaging the stack. The result is 1023 characters plus the terminator.
TEST(WsprintfTest, NeverWritesMoreThan1024Bytes) {
  char out[2048];
  std::string longText(2000, 'a');
  std::memset(out, 'Z', sizeof out);
  int fromArgument = win::wsprintfA(out, "%s", longText.c_str());
  EXPECT_EQ(1023, fromArgument);
  EXPECT_EQ('\0', out[1023]);
  EXPECT_EQ('Z', out[1024]);

  std::memset(out, 'Z', sizeof out);
  // The text holds no percent sign, so it can serve as the format and needs no arguments.
  int fromFormat = win::wsprintfA(out, longText.c_str());
  EXPECT_EQ(1023, fromFormat);
  EXPECT_EQ('\0', out[1023]);
  EXPECT_EQ('Z', out[1024]);

  std::memset(out, 'Z', sizeof out);
  int fromPadding = win::wsprintfA(out, "%3000d", 1);
  EXPECT_EQ(1023, fromPadding);
  EXPECT_EQ('\0', out[1023]);
  EXPECT_EQ('Z', out[1024]);
}

TEST(StringTest, Lengths) {
  EXPECT_EQ(0, win::lstrlenA(nullptr));
  EXPECT_EQ(0, win::lstrlenA(""));
  EXPECT_EQ(3, win::lstrlenA("abc"));
}

// The expected values are exactly -1, 0 or 1, not just a sign. When case counts, a capital sorts
// below its small letter: "abc" against "ABC" gives 1, and "Host" against "host" gives -1. A
// string that is a prefix of the other sorts first.
TEST(StringTest, Comparisons) {
  struct Case {
    const char* a;
    const char* b;
    int sensitive;
    int insensitive;
  };
  const Case cases[] = {
      {"abc", "abc", 0, 0},
      {"abc", "ABC", 1, 0},
      {"Host.Example.COM", "host.example.com", -1, 0},
      {"abc", "abd", -1, -1},
      {"abd", "ABC", 1, 1},
      {"ab", "abc", -1, -1},
      {"a", "", 1, 1},
      // The second byte of a two-byte character is no letter: 0x83 0x41 and 0x83 0x61 differ.
      {"\x83\x41", "\x83\x61", -1, -1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.a) + " / " + c.b);
    EXPECT_EQ(c.sensitive, win::lstrcmpA(c.a, c.b));
    EXPECT_EQ(c.insensitive, win::lstrcmpiA(c.a, c.b));
  }
}

TEST(LastErrorTest, IsKeptPerThread) {
  win::SetLastError(ERROR_SHARING_VIOLATION);
  // Starts at 1 so that the expected NO_ERROR can only come from the thread's own reading.
  DWORD seenByOtherThread = 1;
  std::thread other([&] {
    // Reads before it sets its own code, to see what a new thread starts with.
    seenByOtherThread = win::GetLastError();
    win::SetLastError(ERROR_DISK_FULL);
  });
  other.join();
  EXPECT_EQ(static_cast<DWORD>(NO_ERROR), seenByOtherThread);
  // The other thread's ERROR_DISK_FULL must not have reached this thread.
  EXPECT_EQ(static_cast<DWORD>(ERROR_SHARING_VIOLATION), win::GetLastError());
}

TEST(TimeTest, LocalTimeMatchesTheClock) {
  // A reading counts only if the second was the same before and after it; otherwise the fields
  // could belong to different seconds. Five attempts make a miss each time very unlikely.
  for (int attempt = 0; attempt < 5; ++attempt) {
    std::time_t before = std::time(nullptr);
    SYSTEMTIME now{};
    win::GetLocalTime(&now);
    if (std::time(nullptr) != before) continue;  // the second changed while reading
    std::tm local = *std::localtime(&before);
    // std::tm counts years from 1900 and months from 0, while SYSTEMTIME holds the full year and
    // months from 1.
    EXPECT_EQ(local.tm_year + 1900, now.wYear);
    EXPECT_EQ(local.tm_mon + 1, now.wMonth);
    EXPECT_EQ(local.tm_mday, now.wDay);
    EXPECT_EQ(local.tm_wday, now.wDayOfWeek);
    EXPECT_EQ(local.tm_hour, now.wHour);
    EXPECT_EQ(local.tm_min, now.wMinute);
    EXPECT_EQ(local.tm_sec, now.wSecond);
    EXPECT_LT(now.wMilliseconds, 1000);
    return;
  }
  FAIL() << "the clock never held still for one reading";
}

TEST(TimeTest, SleepWaitsAtLeastItsTime) {
  auto start = std::chrono::steady_clock::now();
  win::Sleep(20);
  EXPECT_GE(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(20));
}

}  // namespace

namespace {

TEST(VirtualAllocTest, BlocksAreZeroedWritableAndReleasedWhole) {
  // Covers a single byte, where the first and last byte checked are the same one, then 4096 bytes,
  // then 8 MiB.
  for (SIZE_T size : {SIZE_T{1}, SIZE_T{4096}, SIZE_T{8u << 20}}) {
    auto* block = static_cast<unsigned char*>(win::VirtualAlloc(nullptr, size, MEM_COMMIT | MEM_RESERVE, PAGE_READWRITE));
    ASSERT_NE(block, nullptr);
    EXPECT_EQ(block[0], 0);
    EXPECT_EQ(block[size - 1], 0);
    // Touches every byte, so a part of the block that was not committed as writable would fault
    // here.
    std::memset(block, 0x5A, size);
    EXPECT_EQ(block[size - 1], 0x5A);
    EXPECT_EQ(win::VirtualFree(block, 0, MEM_RELEASE), TRUE);
    // Released once: the address is no block any more.
    win::SetLastError(0);
    EXPECT_EQ(win::VirtualFree(block, 0, MEM_RELEASE), FALSE);
    EXPECT_EQ(win::GetLastError(), static_cast<DWORD>(ERROR_INVALID_ADDRESS));
  }
}

// The rows vary the request that succeeds further down, one argument at a time. The block from
// that request then serves for the two wrong releases, a nonzero size and an inner address, and
// must survive both to be released properly.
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
  EXPECT_EQ(win::VirtualFree(block, 0, MEM_RELEASE), TRUE);
}

}  // namespace
