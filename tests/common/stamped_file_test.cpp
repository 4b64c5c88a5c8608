/*
 * Checks names built from a folder, a time stamp, a counter and ".txt", and the files created
 * under them. MakeStampedFileNameAt only looks for a free name, while the Create functions make
 * the file exclusively and go on to the next counter when a name is taken. Most tests pass a
 * frozen time, so the stamp is known and only the counter moves. CreateStampedFileFrom is told its
 * first counter; CreateStampedFileAt takes it from a start shared by all callers, so tests of it
 * must not expect a certain counter. The last fixture fills all 10000 counters of one second to
 * test wrapping round and giving up.
 */
#include "common/stamped_file.h"
#include "common/text_utils.h"

#include <gtest/gtest.h>

#include "../support/wine.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "../support/temp_dir.h"

namespace {

namespace fs = std::filesystem;

// The third field of SYSTEMTIME is the day of the week and the fourth the day: 2 January 2024, a
// Tuesday, 03:04:05. The milliseconds do not show in the stamp.
const SYSTEMTIME kFrozen = {2024, 1, 2, 2, 3, 4, 5, 678};
const char kFrozenStamp[] = "20240102-030405";

std::string ReadBytes(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// CREATE_NEW fails on a name that exists, so a name handed out twice is noticed here. The ASSERT
// leaves only this helper, not the test that calls it.
void CreateEmpty(const char* name) {
  HANDLE file = win::CreateFileA(name, GENERIC_WRITE, 0, nullptr, CREATE_NEW, FILE_ATTRIBUTE_NORMAL, nullptr);
  ASSERT_NE(INVALID_HANDLE_VALUE, file) << name;
  win::CloseHandle(file);
}

class StampedFileTest : public ::testing::Test {
protected:
  std::string Expected(const char* counter) const { return dir.path() + win::kFolderSeparator + kFrozenStamp + counter + ".txt"; }

  TempDir dir;
  char out[kStampedNameSize] = {};
};

TEST_F(StampedFileTest, NameIsDirectoryStampCounterAndExtension) {
  EXPECT_EQ(Expected("00"), MakeStampedFileNameAt(kFrozen, dir.path().c_str(), out));
  // Both sides are char pointers here, so this compares addresses; the line above compares texts,
  // as one side is a std::string.
  EXPECT_EQ(out, MakeStampedFileNameAt(kFrozen, dir.path().c_str(), out)) << "returns the caller's buffer";
}

TEST_F(StampedFileTest, FinalSeparatorIsNotDoubled) {
  std::string plain = MakeStampedFileNameAt(kFrozen, dir.path().c_str(), out);
  EXPECT_EQ(plain, MakeStampedFileNameAt(kFrozen, (dir.path() + win::kFolderSeparator).c_str(), out));
  // A "/" that ends the folder is kept as it is, even where the platform's own separator is
  // another.
  EXPECT_EQ(dir.path() + "/" + kFrozenStamp + "00.txt", MakeStampedFileNameAt(kFrozen, (dir.path() + "/").c_str(), out));
  // A directory ending in the two-byte character 0x83 0x5C does not end in a backslash.
  EXPECT_EQ(std::string("x\\\x83\x5C") + win::kFolderSeparator + kFrozenStamp + "00.txt", MakeStampedFileNameAt(kFrozen, "x\\\x83\x5C", out));
  // Either separator ends a directory.
  EXPECT_EQ(std::string("x\\") + kFrozenStamp + "00.txt", MakeStampedFileNameAt(kFrozen, "x\\", out));
  EXPECT_EQ(std::string("x/") + kFrozenStamp + "00.txt", MakeStampedFileNameAt(kFrozen, "x/", out));
}

TEST_F(StampedFileTest, CounterRunsFrom00To99ThenTo100) {
  for (int counter = 0; counter < 100; ++counter) {
    char expectedCounter[12];  // room for any int, so that no build warns of truncation
    std::snprintf(expectedCounter, sizeof expectedCounter, "%02d", counter);
    ASSERT_EQ(Expected(expectedCounter), MakeStampedFileNameAt(kFrozen, dir.path().c_str(), out));
    // The search reserves nothing: without this file the next call would give the same counter
    // again.
    CreateEmpty(out);
  }
  EXPECT_EQ(Expected("100"), MakeStampedFileNameAt(kFrozen, dir.path().c_str(), out));
}

TEST_F(StampedFileTest, OnlyOrdinaryFilesMakeTheCounterMoveOn) {
  // A folder does not count as taken for the name search alone. Exclusive creation does stumble
  // over one, as the test with planted files shows.
  fs::create_directory(dir / (std::string(kFrozenStamp) + "00.txt"));
  EXPECT_EQ(Expected("00"), MakeStampedFileNameAt(kFrozen, dir.path().c_str(), out));
}

TEST_F(StampedFileTest, UsesTheLocalClock) {
  for (int attempt = 0; attempt < 5; ++attempt) {
    SYSTEMTIME before{}, after{};
    win::GetLocalTime(&before);
    MakeStampedFileName(dir.path().c_str(), out);
    win::GetLocalTime(&after);
    // If the second changed between the two readings, the name may carry either one, so the
    // attempt is thrown away. No file is made, so the counter is 00 in every attempt.
    if (before.wSecond != after.wSecond) continue;
    char stamp[32];
    win::wsprintfA(stamp, "%d%02d%02d-%02d%02d%02d", before.wYear, before.wMonth, before.wDay, before.wHour,
                   before.wMinute, before.wSecond);
    EXPECT_EQ(dir.path() + win::kFolderSeparator + stamp + "00.txt", out);
    return;
  }
  FAIL() << "the clock never held still for one name";
}

TEST_F(StampedFileTest, OverLongDirectoryGivesTheEmptyNameWithoutOverflow) {
  // The 16 bytes past the size the function may use are filled with 'Z'; the loop below finds a
  // write beyond the buffer by a changed one.
  char guarded[kStampedNameSize + 16];
  std::memset(guarded, 'Z', sizeof guarded);
  // Counted out: 486 for the folder, 1 separator, 16 for a stamp with a five-digit year, 4 for the
  // counter and 4 for ".txt" make 511, and the final NUL makes 512.
  std::string longest(486, 'd');  // the longest accepted: room stays for a 5-digit year and a 4-digit counter
  MakeStampedFileNameAt(kFrozen, longest.c_str(), guarded);
  EXPECT_EQ(longest + win::kFolderSeparator + kFrozenStamp + "00.txt", guarded);
  std::memset(guarded, 'Z', sizeof guarded);
  std::string tooLong(600, 'd');
  EXPECT_STREQ("", MakeStampedFileNameAt(kFrozen, tooLong.c_str(), guarded));
  for (int i = kStampedNameSize; i < static_cast<int>(sizeof guarded); ++i) ASSERT_EQ('Z', guarded[i]);
  EXPECT_EQ(INVALID_HANDLE_VALUE, CreateStampedFileAt(kFrozen, tooLong.c_str(), guarded));
  EXPECT_STREQ("", guarded);
}

TEST_F(StampedFileTest, CreatesTheFileExclusively) {
  // The third argument is the first counter to try, which makes the expected name certain whatever
  // other tests have created before.
  HANDLE file = CreateStampedFileFrom(kFrozen, dir.path().c_str(), 0, out);
  ASSERT_NE(INVALID_HANDLE_VALUE, file);
  EXPECT_EQ(Expected("00"), out);
  DWORD written = 0;
  EXPECT_TRUE(win::WriteFile(file, "body", 4, &written, nullptr));
  win::CloseHandle(file);
  EXPECT_EQ("body", ReadBytes(dir / (std::string(kFrozenStamp) + "00.txt")));
}

TEST_F(StampedFileTest, SkipsPlantedFilesAndNeverWritesThroughThem) {
  SKIP_UNDER_WINE("Wine makes no symbolic links (CreateSymbolicLinkW is not implemented)");
  std::string planted = dir / (std::string(kFrozenStamp) + "00.txt");
  std::ofstream(planted) << "planted";
  std::string victim = dir / "victim.txt";
  std::ofstream(victim) << "victim";
  fs::create_symlink(victim, dir / (std::string(kFrozenStamp) + "01.txt"));
  // A link to nothing is the tricky one: a check for existence that follows links would call the
  // name free, and opening it plainly would create absent.txt. Exclusive creation refuses the link
  // itself, so the counter goes from 00 past the two links and the folder to 04.
  fs::create_symlink(dir / "absent.txt", dir / (std::string(kFrozenStamp) + "02.txt"));
  fs::create_directory(dir / (std::string(kFrozenStamp) + "03.txt"));

  HANDLE file = CreateStampedFileFrom(kFrozen, dir.path().c_str(), 0, out);
  ASSERT_NE(INVALID_HANDLE_VALUE, file);
  EXPECT_EQ(Expected("04"), out);
  DWORD written = 0;
  EXPECT_TRUE(win::WriteFile(file, "mine", 4, &written, nullptr));
  win::CloseHandle(file);

  EXPECT_EQ("planted", ReadBytes(planted));
  EXPECT_EQ("victim", ReadBytes(victim));
  EXPECT_FALSE(fs::exists(dir / "absent.txt"));
  EXPECT_EQ("mine", ReadBytes(dir / (std::string(kFrozenStamp) + "04.txt")));
}

TEST_F(StampedFileTest, OtherCreateFailuresStop) {
  // Only a taken name is a reason to try the next counter. A missing folder ends the search, and
  // its own error code must still be there for the caller.
  EXPECT_EQ(INVALID_HANDLE_VALUE, CreateStampedFileAt(kFrozen, (dir / "missing").c_str(), out));
  EXPECT_EQ(static_cast<DWORD>(ERROR_PATH_NOT_FOUND), win::GetLastError());
}

TEST_F(StampedFileTest, CreateStampedFileUsesTheClockToo) {
  HANDLE first = CreateStampedFile(dir.path().c_str(), out);
  ASSERT_NE(INVALID_HANDLE_VALUE, first);
  // Copied because the second call writes its name into the same buffer. The names differ by the
  // counter or, if the clock moved on in between, by the stamp.
  std::string firstName = out;
  HANDLE second = CreateStampedFile(dir.path().c_str(), out);
  ASSERT_NE(INVALID_HANDLE_VALUE, second);
  EXPECT_NE(firstName, out);
  win::CloseHandle(first);
  win::CloseHandle(second);
  EXPECT_EQ(1, GetFileKind(firstName.c_str()));
  EXPECT_EQ(1, GetFileKind(out));
}

// Reads the digits between the stamp and ".txt": "20240102-03040507.txt" gives 7. rfind takes the
// last stamp, in case the folder's path holds one as well.
int CounterOf(const std::string& name) {
  size_t digits = name.rfind(kFrozenStamp) + std::strlen(kFrozenStamp);
  return std::atoi(name.substr(digits, name.size() - std::strlen(".txt") - digits).c_str());
}

// Eight threads making and removing temporary files as list jobs do: every search's first
// counter is free, so no name comes twice and no counter is passed over.
TEST_F(StampedFileTest, ThreadsAtOnceEachTakeTheirFirstCounter) {
  constexpr int kThreads = 8;
  constexpr int kEach = 150;
  std::vector<std::vector<std::string>> taken(kThreads);
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    // Each thread fills only its own list, and the outer vector has its full size before the first
    // thread starts, so no lock is needed. t is captured by value because the loop goes on
    // changing it.
    threads.emplace_back([&, t] {
      char name[kStampedNameSize];
      for (int i = 0; i < kEach; ++i) {
        HANDLE file = CreateStampedFileAt(kFrozen, dir.path().c_str(), name);
        // A failure just ends the thread; its list stays short, and the size check after the join
        // reports it.
        if (file == INVALID_HANDLE_VALUE) return;
        win::CloseHandle(file);
        taken[t].push_back(name);
        // Removing the file at once frees its name. That no name comes twice must then be due to
        // the shared start, not to files still lying in the folder.
        win::DeleteFileA(name);
      }
    });
  }
  for (std::thread& thread : threads) thread.join();
  std::vector<int> counters;
  for (const std::vector<std::string>& names : taken) {
    ASSERT_EQ(static_cast<size_t>(kEach), names.size());
    for (const std::string& name : names) counters.push_back(CounterOf(name));
  }
  std::sort(counters.begin(), counters.end());
  ASSERT_EQ(counters.end(), std::adjacent_find(counters.begin(), counters.end())) << "a name was made twice";
  // One block of consecutive counters, perhaps wrapping past 9999: exactly one break round the circle.
  int breaks = 0;
  for (size_t i = 0; i < counters.size(); ++i) {
    // The last counter is compared with the first one a full round later. 1200 names from 5 to
    // 1204 break once, at the end, as 10005 - 1204 is not 1. If they wrap, say 8900 to 9999 and 0
    // to 99, the end joins up (10000 - 9999 is 1) and the one break is between 99 and 8900. A
    // skipped counter adds another.
    int next = i + 1 < counters.size() ? counters[i + 1] : counters[0] + 10000;
    if (next - counters[i] != 1) ++breaks;
  }
  EXPECT_EQ(1, breaks) << "a search passed over a counter";
}

TEST_F(StampedFileTest, NextSearchStartsPastTheLastName) {
  HANDLE file = CreateStampedFileAt(kFrozen, dir.path().c_str(), out);
  ASSERT_NE(INVALID_HANDLE_VALUE, file);
  win::CloseHandle(file);
  int first = CounterOf(out);
  win::DeleteFileA(out);
  file = CreateStampedFileAt(kFrozen, dir.path().c_str(), out);
  ASSERT_NE(INVALID_HANDLE_VALUE, file);
  win::CloseHandle(file);
  // The start runs in a circle: after 9999 comes 0.
  EXPECT_EQ((first + 1) % 10000, CounterOf(out)) << "the freed name is not taken again at once";
}

// A second whose every counter is taken, but for the one left free (-1 for none).
struct FullSecondCase {
  int first;
  int free;
};

// A folder whose frozen second has every counter taken, made once for the cases below.
class FullSecond : public ::testing::Test {
protected:
  // GoogleTest calls this once per suite, so FullSecond and the derived FullSecondTest each fill a
  // folder of their own, and the tests within a suite share it.
  static void SetUpTestSuite() {
    folder = new TempDir;
    char name[kStampedNameSize];
    for (int counter = 0; counter < 10000; ++counter) {
      std::snprintf(name, sizeof name, "%s", Name(counter).c_str());
      CreateEmpty(name);
    }
  }
  static void TearDownTestSuite() {
    delete folder;
    folder = nullptr;
  }
  // Has to spell counters just as the code under test does: at least two digits below 100, then as
  // many as needed, so 7 is "07", 123 is "123" and 4567 is "4567".
  static std::string Name(int counter) {
    char digits[12];
    std::snprintf(digits, sizeof digits, counter < 100 ? "%02d" : "%03d", counter);
    return folder->path() + win::kFolderSeparator + kFrozenStamp + digits + ".txt";
  }

  static TempDir* folder;
  char out[kStampedNameSize] = {};
};

TempDir* FullSecond::folder = nullptr;

TEST_F(FullSecond, GivesUpThroughTheSharedStartToo) {
  // The shared start depends on the tests that ran before; with every name taken, the outcome is
  // the same from any start.
  EXPECT_EQ(INVALID_HANDLE_VALUE, CreateStampedFileAt(kFrozen, folder->path().c_str(), out));
  EXPECT_EQ(static_cast<DWORD>(ERROR_FILE_EXISTS), win::GetLastError());
}

class FullSecondTest : public FullSecond, public ::testing::WithParamInterface<FullSecondCase> {};

TEST_P(FullSecondTest, EveryCounterIsTriedFromAnyStart) {
  const FullSecondCase& c = GetParam();
  if (c.free >= 0) {
    ASSERT_TRUE(win::DeleteFileA(Name(c.free).c_str()));
  }
  // When a counter was freed above, this call takes it again, so the folder is full once more for
  // the next case.
  HANDLE file = CreateStampedFileFrom(kFrozen, folder->path().c_str(), c.first, out);
  if (c.free < 0) {
    EXPECT_EQ(INVALID_HANDLE_VALUE, file);
    EXPECT_EQ(static_cast<DWORD>(ERROR_FILE_EXISTS), win::GetLastError());
    return;
  }
  ASSERT_NE(INVALID_HANDLE_VALUE, file);
  win::CloseHandle(file);
  EXPECT_EQ(Name(c.free), out);
}

INSTANTIATE_TEST_SUITE_P(Starts, FullSecondTest,
                         // The ones left free lie just behind the start: found only after wrapping round.
                         ::testing::Values(FullSecondCase{0, -1}, FullSecondCase{9999, -1},
                                           FullSecondCase{5000, 4999}, FullSecondCase{9999, 0}),
                         [](const ::testing::TestParamInfo<FullSecondCase>& named) {
                           // Test names may hold only letters, digits and underscores, so -1 is
                           // written as AllTaken.
                           const FullSecondCase& c = named.param;
                           return "From" + std::to_string(c.first) +
                                  (c.free < 0 ? std::string("AllTaken") : "Free" + std::to_string(c.free));
                         });

}  // namespace
