#include "common/stamped_file.h"
#include "common/text_utils.h"

#include <gtest/gtest.h>

#include "../support/wine.h"

#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>

#include "../support/temp_dir.h"

namespace {

namespace fs = std::filesystem;

const SYSTEMTIME kFrozen = {2024, 1, 2, 2, 3, 4, 5, 678};
const char kFrozenStamp[] = "20240102-030405";

std::string ReadBytes(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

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
  EXPECT_EQ(out, MakeStampedFileNameAt(kFrozen, dir.path().c_str(), out)) << "returns the caller's buffer";
}

TEST_F(StampedFileTest, FinalSeparatorIsNotDoubled) {
  std::string plain = MakeStampedFileNameAt(kFrozen, dir.path().c_str(), out);
  EXPECT_EQ(plain, MakeStampedFileNameAt(kFrozen, (dir.path() + win::kFolderSeparator).c_str(), out));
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
    CreateEmpty(out);
  }
  EXPECT_EQ(Expected("100"), MakeStampedFileNameAt(kFrozen, dir.path().c_str(), out));
}

TEST_F(StampedFileTest, OnlyOrdinaryFilesMakeTheCounterMoveOn) {
  fs::create_directory(dir / (std::string(kFrozenStamp) + "00.txt"));
  EXPECT_EQ(Expected("00"), MakeStampedFileNameAt(kFrozen, dir.path().c_str(), out));
}

TEST_F(StampedFileTest, UsesTheLocalClock) {
  for (int attempt = 0; attempt < 5; ++attempt) {
    SYSTEMTIME before{}, after{};
    win::GetLocalTime(&before);
    MakeStampedFileName(dir.path().c_str(), out);
    win::GetLocalTime(&after);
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
  char guarded[kStampedNameSize + 16];
  std::memset(guarded, 'Z', sizeof guarded);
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
  HANDLE file = CreateStampedFileAt(kFrozen, dir.path().c_str(), out);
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
  fs::create_symlink(dir / "absent.txt", dir / (std::string(kFrozenStamp) + "02.txt"));
  fs::create_directory(dir / (std::string(kFrozenStamp) + "03.txt"));

  HANDLE file = CreateStampedFileAt(kFrozen, dir.path().c_str(), out);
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
  EXPECT_EQ(INVALID_HANDLE_VALUE, CreateStampedFileAt(kFrozen, (dir / "missing").c_str(), out));
  EXPECT_EQ(static_cast<DWORD>(ERROR_PATH_NOT_FOUND), win::GetLastError());
}

TEST_F(StampedFileTest, CreateStampedFileUsesTheClockToo) {
  HANDLE first = CreateStampedFile(dir.path().c_str(), out);
  ASSERT_NE(INVALID_HANDLE_VALUE, first);
  std::string firstName = out;
  HANDLE second = CreateStampedFile(dir.path().c_str(), out);
  ASSERT_NE(INVALID_HANDLE_VALUE, second);
  EXPECT_NE(firstName, out);
  win::CloseHandle(first);
  win::CloseHandle(second);
  EXPECT_EQ(1, GetFileKind(firstName.c_str()));
  EXPECT_EQ(1, GetFileKind(out));
}

}  // namespace
