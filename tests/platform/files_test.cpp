/*
 * Runs the layer's file calls on real files in a temporary folder and checks their result, the
 * last error and what is left on disk. A test usually prepares its file with WriteBytes, opens it
 * through Open, lets a Handle own the result and looks at the outcome with ReadBytes or
 * std::filesystem, so that the layer's own reading does not vouch for its writing. The last error
 * has to be read directly after the call it belongs to, before another call replaces it. The
 * mapping tests build on the same fixture and add file mappings and their views, which hold a file
 * beyond the life of its handle.
 */
#include "platform/win.h"

#include <gtest/gtest.h>

#include "../support/wine.h"

#include <atomic>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "../support/temp_dir.h"

namespace {

namespace fs = std::filesystem;

// The temporary stream is closed at the end of the statement, so the bytes are on disk and nothing
// holds the file when a test opens it next. Binary mode keeps CR LF as written.
void WriteBytes(const std::string& path, const std::string& bytes) {
  std::ofstream(path, std::ios::binary) << bytes;
}

// A file that cannot be opened also reads as an empty string, so a test that cares whether the
// file is there has to ask fs::exists.
std::string ReadBytes(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// Closes a handle the test opened, whatever the test's outcome.
class Handle {
public:
  // Takes ownership of the handle, including a failed one, so a call's result can be wrapped first
  // and checked afterwards.
  explicit Handle(HANDLE handle) : handle_(handle) {}
  ~Handle() {
    if (valid()) win::CloseHandle(handle_);
  }
  // A copy would close the same handle a second time.
  Handle(const Handle&) = delete;
  Handle& operator=(const Handle&) = delete;
  // Both failure values count: CreateFileA reports failure with INVALID_HANDLE_VALUE,
  // CreateFileMappingA with null.
  bool valid() const { return handle_ != INVALID_HANDLE_VALUE && handle_ != nullptr; }
  HANDLE get() const { return handle_; }
  // Closes early, for tests that go on after the release. The handle is then marked invalid so
  // that the destructor leaves it alone. ASSERT_TRUE needs a function returning void, and on
  // failure it leaves only this function, not the test.
  void Close() {
    ASSERT_TRUE(win::CloseHandle(handle_));
    handle_ = INVALID_HANDLE_VALUE;
  }

private:
  HANDLE handle_;
};

// The name is passed as bytes in the ANSI code page. The caller owns the result and must wrap or
// close it.
HANDLE Open(const std::string& name, DWORD access, DWORD share, DWORD creation) {
  return win::CreateFileA(name.c_str(), access, share, nullptr, creation, FILE_ATTRIBUTE_NORMAL, nullptr);
}

class FilesTest : public ::testing::Test {
protected:
  // A new object for each test, as the framework builds the fixture anew. It outlives the test's
  // body, so handles local to the body are closed before it is destroyed.
  TempDir dir;
};

struct DispositionCase {
  const char* name;
  DWORD creation;
  // When true, the file is there beforehand with the content "old".
  bool exists;
  bool opens;
  // Compared after successful opens too: CREATE_ALWAYS and OPEN_ALWAYS succeed on an existing file
  // and still report ERROR_ALREADY_EXISTS.
  DWORD lastError;
  const char* contentAfter;  // null: no file afterwards
};

const DispositionCase kDispositions[] = {
    {"create new, existing", CREATE_NEW, true, false, ERROR_FILE_EXISTS, "old"},
    {"create new, missing", CREATE_NEW, false, true, NO_ERROR, ""},
    {"create always, existing", CREATE_ALWAYS, true, true, ERROR_ALREADY_EXISTS, ""},
    {"create always, missing", CREATE_ALWAYS, false, true, NO_ERROR, ""},
    {"open existing, existing", OPEN_EXISTING, true, true, NO_ERROR, "old"},
    {"open existing, missing", OPEN_EXISTING, false, false, ERROR_FILE_NOT_FOUND, nullptr},
    {"open always, existing", OPEN_ALWAYS, true, true, ERROR_ALREADY_EXISTS, "old"},
    {"open always, missing", OPEN_ALWAYS, false, true, NO_ERROR, ""},
    {"truncate existing, existing", TRUNCATE_EXISTING, true, true, NO_ERROR, ""},
    {"truncate existing, missing", TRUNCATE_EXISTING, false, false, ERROR_FILE_NOT_FOUND, nullptr},
};

TEST_F(FilesTest, DispositionsOnExistingAndMissingFiles) {
  for (const DispositionCase& c : kDispositions) {
    SCOPED_TRACE(c.name);
    std::string path = dir / "file.txt";
    // The cases share one path, so what the previous one left has to go first.
    fs::remove(path);
    if (c.exists) WriteBytes(path, "old");
    // An arbitrary value that no case expects. A successful open must therefore reset the last
    // error to NO_ERROR itself and not just leave it as it was.
    win::SetLastError(12345);
    Handle file(Open(path, GENERIC_READ | GENERIC_WRITE, 0, c.creation));
    EXPECT_EQ(c.opens, file.valid());
    EXPECT_EQ(c.lastError, win::GetLastError());
    // The open shares nothing, so the file has to be released before ReadBytes can be counted on
    // to open it.
    if (file.valid()) file.Close();
    if (c.contentAfter == nullptr) {
      EXPECT_FALSE(fs::exists(path));
    } else {
      EXPECT_EQ(c.contentAfter, ReadBytes(path));
    }
  }
}

TEST_F(FilesTest, OpenFailuresNameTheirCause) {
  // The folder itself is missing, which is a different error from a missing file in an existing
  // folder (ERROR_FILE_NOT_FOUND in the table above).
  Handle missingFolder(Open(dir / "none/file.txt", GENERIC_READ, 0, OPEN_EXISTING));
  EXPECT_FALSE(missingFolder.valid());
  EXPECT_EQ(static_cast<DWORD>(ERROR_PATH_NOT_FOUND), win::GetLastError());

  // A folder is refused as such, whether it is opened for reading or with CREATE_ALWAYS for
  // writing.
  Handle folder(Open(dir.path(), GENERIC_READ, FILE_SHARE_READ, OPEN_EXISTING));
  EXPECT_FALSE(folder.valid());
  EXPECT_EQ(static_cast<DWORD>(ERROR_ACCESS_DENIED), win::GetLastError());

  Handle folderForWriting(Open(dir.path(), GENERIC_WRITE, 0, CREATE_ALWAYS));
  EXPECT_FALSE(folderForWriting.valid());
  EXPECT_EQ(static_cast<DWORD>(ERROR_ACCESS_DENIED), win::GetLastError());
}

struct SharingCase {
  const char* name;
  // Sharing is checked both ways: the first handle's share mode must allow the second's access,
  // and the second's share mode must allow the access the first already has. In the third case the
  // first handle shares everything needed, but the second shares only writes while the first is
  // reading, so the second open fails.
  DWORD firstAccess, firstShare;
  DWORD secondAccess, secondShare;
  bool secondOpens;
};

const SharingCase kSharing[] = {
    {"reader sharing reads refuses a writer", GENERIC_READ, FILE_SHARE_READ, GENERIC_WRITE,
     FILE_SHARE_READ | FILE_SHARE_WRITE, false},
    {"reader sharing writes admits a writer", GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, GENERIC_WRITE,
     FILE_SHARE_READ, true},
    {"writer that does not share reads with the reader", GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE,
     GENERIC_WRITE, FILE_SHARE_WRITE, false},
    {"two readers sharing reads", GENERIC_READ, FILE_SHARE_READ, GENERIC_READ, FILE_SHARE_READ, true},
    {"exclusive writer refuses a reader", GENERIC_WRITE, 0, GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE,
     false},
    {"no-access open conflicts with nothing", 0, 0, GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ, true},
};

TEST_F(FilesTest, ShareModesAmongOpenHandles) {
  std::string path = dir / "shared.txt";
  WriteBytes(path, "data");
  for (const SharingCase& c : kSharing) {
    SCOPED_TRACE(c.name);
    // Both handles belong to the loop's body and are closed at its end, so no case sees the
    // handles of the one before.
    Handle first(Open(path, c.firstAccess, c.firstShare, OPEN_EXISTING));
    ASSERT_TRUE(first.valid());
    Handle second(Open(path, c.secondAccess, c.secondShare, OPEN_EXISTING));
    EXPECT_EQ(c.secondOpens, second.valid());
    if (!c.secondOpens) {
      EXPECT_EQ(static_cast<DWORD>(ERROR_SHARING_VIOLATION), win::GetLastError());
    }
  }
}

TEST_F(FilesTest, ClosingTheConflictingHandleAdmitsTheNextOpen) {
  std::string path = dir / "shared.txt";
  WriteBytes(path, "data");
  Handle reader(Open(path, GENERIC_READ, FILE_SHARE_READ, OPEN_EXISTING));
  ASSERT_TRUE(reader.valid());
  // The conflict has to be found before CREATE_ALWAYS empties the file; the read that follows
  // proves the order. A Handle made inside the expression is closed at the end of the statement.
  EXPECT_FALSE(Handle(Open(path, GENERIC_WRITE, FILE_SHARE_READ, CREATE_ALWAYS)).valid());
  EXPECT_EQ("data", ReadBytes(path)) << "a refused CREATE_ALWAYS must not truncate";
  reader.Close();
  EXPECT_TRUE(Handle(Open(path, GENERIC_WRITE, FILE_SHARE_READ, OPEN_EXISTING)).valid());
}

// Threads that race for one file, each opening it without sharing: one at a time holds it,
// whichever way their opens interleave; a refused open says why.
TEST_F(FilesTest, AnUnsharedOpenHoldsTheFileAgainstOtherThreads) {
  std::string path = dir / "contended.txt";
  WriteBytes(path, "data");
  // How many threads are between a successful open and their close; it must never be found above 0
  // by a thread that has just opened the file.
  std::atomic<int> holders{0};
  std::atomic<int> overlaps{0};
  std::atomic<int> held{0};
  std::atomic<int> otherFailures{0};
  std::vector<std::thread> threads;
  for (int t = 0; t < 8; ++t) {
    threads.emplace_back([&, t] {
      for (int turn = 0; turn < 300; ++turn) {
        // Neighbouring threads start on different dispositions and swap each turn, so the two ways
        // of opening meet each other. Neither of them truncates, which is why the content must
        // still be "data" at the end.
        DWORD creation = (turn + t) % 2 == 0 ? OPEN_EXISTING : OPEN_ALWAYS;
        HANDLE file = Open(path, GENERIC_READ | GENERIC_WRITE, 0, creation);
        if (file == INVALID_HANDLE_VALUE) {
          // Being refused for sharing is the expected result of losing the race; a different error
          // is counted as a failure.
          if (win::GetLastError() != ERROR_SHARING_VIOLATION) ++otherFailures;
          continue;
        }
        // fetch_add returns the value before the addition, so anything but 0 means that another
        // thread still holds the file.
        if (holders.fetch_add(1) != 0) ++overlaps;
        ++held;
        // The count must drop before the file is closed. The other way round, a thread could open
        // the file in between and report an overlap that never happened.
        holders.fetch_sub(1);
        win::CloseHandle(file);
      }
    });
  }
  for (std::thread& thread : threads) thread.join();
  EXPECT_EQ(0, overlaps.load()) << "two threads held the unshared file at once";
  EXPECT_EQ(0, otherFailures.load());
  // Without this, a run in which each open was refused would pass the checks above.
  EXPECT_GT(held.load(), 0);
  EXPECT_EQ("data", ReadBytes(path));
}

TEST_F(FilesTest, DeletingNeedsDeleteSharing) {
  std::string path = dir / "open.txt";
  WriteBytes(path, "x");
  {
    // Sharing reads and writes is not enough: deletion needs FILE_SHARE_DELETE from each open
    // handle. The block ends the handle's life before the next attempt.
    Handle reader(Open(path, GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, OPEN_EXISTING));
    ASSERT_TRUE(reader.valid());
    EXPECT_FALSE(win::DeleteFileA(path.c_str()));
    EXPECT_EQ(static_cast<DWORD>(ERROR_SHARING_VIOLATION), win::GetLastError());
    EXPECT_TRUE(fs::exists(path));
  }
  {
    Handle reader(Open(path, GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_DELETE, OPEN_EXISTING));
    ASSERT_TRUE(reader.valid());
    // Only the call's success is checked while the reader is open. On Windows the name may remain
    // until the last handle is closed, so its absence is checked after the block.
    EXPECT_TRUE(win::DeleteFileA(path.c_str()));
  }
  EXPECT_FALSE(fs::exists(path));
  EXPECT_FALSE(win::DeleteFileA(path.c_str()));
  EXPECT_EQ(static_cast<DWORD>(ERROR_FILE_NOT_FOUND), win::GetLastError());
  EXPECT_FALSE(win::DeleteFileA(dir.path().c_str()));
  EXPECT_EQ(static_cast<DWORD>(ERROR_ACCESS_DENIED), win::GetLastError());
}

TEST_F(FilesTest, MoveFileKeepsAnExistingTarget) {
  std::string source = dir / "source.txt";
  std::string target = dir / "target.txt";
  WriteBytes(source, "new");
  WriteBytes(target, "old");
  // A refused move must leave both files as they were, hence the two reads below.
  EXPECT_FALSE(win::MoveFileA(source.c_str(), target.c_str()));
  EXPECT_EQ(static_cast<DWORD>(ERROR_ALREADY_EXISTS), win::GetLastError());
  EXPECT_EQ("new", ReadBytes(source));
  EXPECT_EQ("old", ReadBytes(target));

  std::string fresh = dir / "fresh.txt";
  EXPECT_TRUE(win::MoveFileA(source.c_str(), fresh.c_str()));
  EXPECT_FALSE(fs::exists(source));
  EXPECT_EQ("new", ReadBytes(fresh));

  // The source was renamed just above, so this move starts from a name that no longer exists.
  EXPECT_FALSE(win::MoveFileA(source.c_str(), (dir / "other.txt").c_str()));
  EXPECT_EQ(static_cast<DWORD>(ERROR_FILE_NOT_FOUND), win::GetLastError());
}

TEST_F(FilesTest, MoveFileExReplacesTheTarget) {
  std::string source = dir / "source.txt";
  std::string target = dir / "target.txt";
  WriteBytes(source, "new");
  WriteBytes(target, "old");
  // Without flags the call keeps an existing target, just as MoveFileA does.
  EXPECT_FALSE(win::MoveFileExA(source.c_str(), target.c_str(), 0));
  EXPECT_EQ(static_cast<DWORD>(ERROR_ALREADY_EXISTS), win::GetLastError());
  EXPECT_TRUE(win::MoveFileExA(source.c_str(), target.c_str(), MOVEFILE_REPLACE_EXISTING));
  EXPECT_FALSE(fs::exists(source));
  EXPECT_EQ("new", ReadBytes(target));
}

TEST_F(FilesTest, RenamingAnOpenFileNeedsDeleteSharing) {
  std::string source = dir / "source.txt";
  WriteBytes(source, "data");
  Handle reader(Open(source, GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, OPEN_EXISTING));
  ASSERT_TRUE(reader.valid());
  // The target does not exist, so the open reader is what stops the rename; the flag that allows
  // replacing does not get round it.
  EXPECT_FALSE(win::MoveFileExA(source.c_str(), (dir / "moved.txt").c_str(), MOVEFILE_REPLACE_EXISTING));
  EXPECT_EQ(static_cast<DWORD>(ERROR_SHARING_VIOLATION), win::GetLastError());
  EXPECT_TRUE(fs::exists(source));
}

TEST_F(FilesTest, MovesBetweenFileSystemsByCopying) {
  std::error_code error;
  // The overload with an error code reports a missing folder as false instead of throwing, so the
  // test is skipped and does not fail.
  if (!fs::is_directory("/dev/shm", error)) GTEST_SKIP() << "no second file system at /dev/shm";
  TempDir other("/dev/shm");
  // A hard link can be made only within one file system.
  WriteBytes(other / "probe", "");
  // Success is the reason to skip here: it shows that both folders are on one file system, where a
  // plain rename would do and no copy would be tested.
  fs::create_hard_link(other / "probe", dir / "probe", error);
  if (!error) GTEST_SKIP() << "/dev/shm is on the same file system";
  fs::remove(other / "probe", error);
  std::string source = other / "source.txt";
  std::string target = dir / "target.txt";
  WriteBytes(source, "moved");
  WriteBytes(target, "old");
  // An existing target is reported ahead of the different file system, so the error is the same
  // one as for a move within a folder.
  EXPECT_FALSE(win::MoveFileA(source.c_str(), target.c_str()));
  EXPECT_EQ(static_cast<DWORD>(ERROR_ALREADY_EXISTS), win::GetLastError());
  // Permission to replace does not include permission to copy. Without MOVEFILE_COPY_ALLOWED the
  // move fails, and the next call shows that the source is still there to be moved.
  EXPECT_FALSE(win::MoveFileExA(source.c_str(), target.c_str(), MOVEFILE_REPLACE_EXISTING));
  EXPECT_EQ(static_cast<DWORD>(ERROR_NOT_SAME_DEVICE), win::GetLastError());
  EXPECT_TRUE(win::MoveFileExA(source.c_str(), target.c_str(), MOVEFILE_REPLACE_EXISTING | MOVEFILE_COPY_ALLOWED));
  EXPECT_EQ("moved", ReadBytes(target));
  EXPECT_FALSE(fs::exists(source));

  WriteBytes(source, "again");
  std::string fresh = dir / "fresh.txt";
  // MoveFileA has no flags to pass, yet it may copy to another file system as long as the target
  // is new.
  EXPECT_TRUE(win::MoveFileA(source.c_str(), fresh.c_str()));
  EXPECT_EQ("again", ReadBytes(fresh));
  EXPECT_FALSE(fs::exists(source));
  // The two files are target.txt and fresh.txt. The sources lived in the other folder, and the
  // probe's link was never made.
  int entries = 0;
  for (const auto& entry : fs::directory_iterator(dir.path())) entries += entry.is_regular_file() ? 1 : 0;
  EXPECT_EQ(2, entries) << "no staging copy is left behind";
}

TEST_F(FilesTest, FilePointerAndSize) {
  Handle file(Open(dir / "ten.bin", GENERIC_READ | GENERIC_WRITE, 0, CREATE_NEW));
  ASSERT_TRUE(file.valid());
  DWORD written = 0;
  ASSERT_TRUE(win::WriteFile(file.get(), "0123456789", 10, &written, nullptr));
  EXPECT_EQ(10u, written);
  // Starts at a value other than 0, so that 0 afterwards shows the high half was written.
  DWORD high = 99;
  EXPECT_EQ(10u, win::GetFileSize(file.get(), &high));
  EXPECT_EQ(0u, high);

  // The three origins in turn: 4 from the start, 4 - 2 = 2 from the current place, and 10 - 1 = 9
  // from the end, which leaves the last byte to be read.
  EXPECT_EQ(4u, win::SetFilePointer(file.get(), 4, nullptr, FILE_BEGIN));
  EXPECT_EQ(2u, win::SetFilePointer(file.get(), -2, nullptr, FILE_CURRENT));
  EXPECT_EQ(9u, win::SetFilePointer(file.get(), -1, nullptr, FILE_END));
  char byte = 0;
  DWORD read = 0;
  ASSERT_TRUE(win::ReadFile(file.get(), &byte, 1, &read, nullptr));
  EXPECT_EQ(1u, read);
  EXPECT_EQ('9', byte);
  ASSERT_TRUE(win::ReadFile(file.get(), &byte, 1, &read, nullptr));
  EXPECT_EQ(0u, read) << "reading at the end succeeds with nothing";

  // The pointer is at 10 after the reads, so moving by -20 would lead to -10.
  EXPECT_EQ(INVALID_SET_FILE_POINTER, win::SetFilePointer(file.get(), -20, nullptr, FILE_CURRENT));
  EXPECT_EQ(static_cast<DWORD>(ERROR_NEGATIVE_SEEK), win::GetLastError());

  // The high part goes in as the upper 32 bits of the distance and comes back as those of the new
  // position: 1 and 5 mean 4294967301. The second call moves by 0 and so only asks for the place,
  // filling the high part in again.
  LONG distanceHigh = 1;
  EXPECT_EQ(5u, win::SetFilePointer(file.get(), 5, &distanceHigh, FILE_BEGIN));
  EXPECT_EQ(1, distanceHigh);
  distanceHigh = 0;
  EXPECT_EQ(5u, win::SetFilePointer(file.get(), 0, &distanceHigh, FILE_CURRENT));
  EXPECT_EQ(1, distanceHigh);
  EXPECT_EQ(10u, win::GetFileSize(file.get(), nullptr)) << "moving the pointer does not grow the file";
}

// Microsoft's documentation of SetFilePointer: without a high part, a place that does not fit in
// 32 bits fails with INVALID_SET_FILE_POINTER.
TEST_F(FilesTest, APlacePast4GbHasNo32BitAnswer) {
  SKIP_UNDER_WINE("Wine's SetFilePointer answers the low 32 bits of a place past 4 GB");
  Handle file(Open(dir / "far.bin", GENERIC_READ | GENERIC_WRITE, 0, CREATE_NEW));
  ASSERT_TRUE(file.valid());
  LONG distanceHigh = 1;
  EXPECT_EQ(5u, win::SetFilePointer(file.get(), 5, &distanceHigh, FILE_BEGIN));
  // The pointer is at 4 GB + 5, and with no high part to return it in, the low half alone would
  // look like position 5.
  EXPECT_EQ(INVALID_SET_FILE_POINTER, win::SetFilePointer(file.get(), 0, nullptr, FILE_CURRENT));
}

TEST_F(FilesTest, HandleAccessAndLifetime) {
  Handle writer(Open(dir / "w.txt", GENERIC_WRITE, 0, CREATE_NEW));
  ASSERT_TRUE(writer.valid());
  EXPECT_NE(INVALID_HANDLE_VALUE, writer.get());
  char buffer[4];
  // Must become 0 although the read fails, so that a caller who looks only at the count finds no
  // data.
  DWORD read = 7;
  EXPECT_FALSE(win::ReadFile(writer.get(), buffer, sizeof buffer, &read, nullptr));
  EXPECT_EQ(static_cast<DWORD>(ERROR_ACCESS_DENIED), win::GetLastError());
  EXPECT_EQ(0u, read);

  // Kept aside because Close forgets the value. Nothing else is opened before the second
  // CloseHandle, so the number cannot have been given to another file.
  HANDLE raw = writer.get();
  writer.Close();
  EXPECT_FALSE(win::CloseHandle(raw)) << "a handle is closed exactly once";
  EXPECT_EQ(static_cast<DWORD>(ERROR_INVALID_HANDLE), win::GetLastError());
  DWORD written = 0;
  EXPECT_FALSE(win::WriteFile(raw, "x", 1, &written, nullptr));
  EXPECT_EQ(static_cast<DWORD>(ERROR_INVALID_HANDLE), win::GetLastError());
  EXPECT_FALSE(win::CloseHandle(nullptr));
}

TEST_F(FilesTest, BackslashesSeparatePathComponents) {
  fs::create_directory(dir / "sub");
  // The folder's own path is used as it is and joined with backslashes, so both kinds of separator
  // can occur in one name.
  std::string name = dir.path() + "\\sub\\file.txt";
  Handle file(Open(name, GENERIC_WRITE, 0, CREATE_NEW));
  ASSERT_TRUE(file.valid());
  DWORD written = 0;
  ASSERT_TRUE(win::WriteFile(file.get(), "abc", 3, &written, nullptr));
  file.Close();
  EXPECT_EQ("abc", ReadBytes(dir / "sub/file.txt"));
  // A trailing separator still names the folder itself.
  EXPECT_EQ(static_cast<DWORD>(FILE_ATTRIBUTE_DIRECTORY), win::GetFileAttributesA((dir.path() + "\\sub\\").c_str()));
}

TEST_F(FilesTest, TwoByteCharacterEndingIn5CIsNoSeparator) {
  // 0x83 0x5C is one katakana character whose second byte is the backslash's value.
  std::string name = dir.path() + "\\\x83\x5C.txt";
  Handle file(Open(name, GENERIC_WRITE, 0, CREATE_NEW));
  ASSERT_TRUE(file.valid());
  file.Close();
  DWORD attributes = win::GetFileAttributesA(name.c_str());
  EXPECT_NE(INVALID_FILE_ATTRIBUTES, attributes);
  EXPECT_EQ(0u, attributes & FILE_ATTRIBUTE_DIRECTORY);  // Windows adds the archive bit, POSIX has none
  int entries = 0;
  // If 0x5C were split off as a separator, the name would point into a folder called 0x83. Exactly
  // one regular file shows that the pair stayed together.
  for (const auto& entry : fs::directory_iterator(dir.path())) {
    EXPECT_TRUE(entry.is_regular_file());
    ++entries;
  }
  EXPECT_EQ(1, entries);
  // The name on disk is the UTF-8 form, 0xE3 0x82 0xBD. u8path makes the standard library read
  // these bytes as UTF-8 on Windows as well, where a plain narrow path would go through the code
  // page.
  EXPECT_TRUE(fs::exists(fs::u8path(dir / "\xE3\x82\xBD.txt")));  // U+30BD
}

TEST_F(FilesTest, AnsiNamesBecomeUtf8NamesOnDisk) {
  // Shift_JIS for the two kanji U+65E5 U+672C, then a half-width katakana U+FF71.
  std::string name = dir.path() + "\\\x93\xFA\x96\x7B\xB1.txt";
  Handle file(Open(name, GENERIC_WRITE, 0, CREATE_NEW));
  ASSERT_TRUE(file.valid());
  file.Close();
  // Three bytes for each character: E6 97 A5, E6 9C AC and EF BD B1. Deleting by the Shift_JIS
  // name afterwards shows that the other calls convert names in the same way as the open.
  EXPECT_TRUE(fs::exists(fs::u8path(dir / "\xE6\x97\xA5\xE6\x9C\xAC\xEF\xBD\xB1.txt")));
  EXPECT_TRUE(win::DeleteFileA(name.c_str()));
  EXPECT_FALSE(fs::exists(fs::u8path(dir / "\xE6\x97\xA5\xE6\x9C\xAC\xEF\xBD\xB1.txt")));
}

TEST_F(FilesTest, AttributesOfFolderFileAndMissingNames) {
  WriteBytes(dir / "file.txt", "x");
  EXPECT_EQ(static_cast<DWORD>(FILE_ATTRIBUTE_DIRECTORY), win::GetFileAttributesA(dir.path().c_str()));
  DWORD attributes = win::GetFileAttributesA((dir / "file.txt").c_str());
  EXPECT_NE(INVALID_FILE_ATTRIBUTES, attributes);
  EXPECT_EQ(0u, attributes & FILE_ATTRIBUTE_DIRECTORY);
  // The two errors tell a missing last component from a missing folder on the way to it.
  EXPECT_EQ(INVALID_FILE_ATTRIBUTES, win::GetFileAttributesA((dir / "missing.txt").c_str()));
  EXPECT_EQ(static_cast<DWORD>(ERROR_FILE_NOT_FOUND), win::GetLastError());
  EXPECT_EQ(INVALID_FILE_ATTRIBUTES, win::GetFileAttributesA((dir / "missing/file.txt").c_str()));
  EXPECT_EQ(static_cast<DWORD>(ERROR_PATH_NOT_FOUND), win::GetLastError());
}

class MappingTest : public FilesTest {
protected:
  // Writes the file first and then opens it for reading, letting others only read. The caller owns
  // the returned handle; name is the full path.
  HANDLE OpenForReading(const std::string& name, const std::string& bytes) {
    WriteBytes(name, bytes);
    return Open(name, GENERIC_READ, FILE_SHARE_READ, OPEN_EXISTING);
  }
};

TEST_F(MappingTest, MappingAnEmptyFileFails) {
  Handle file(OpenForReading(dir / "empty.txt", ""));
  ASSERT_TRUE(file.valid());
  // A size of 0, 0 asks for a mapping as long as the file, and an empty file leaves nothing to
  // map. Failure is null here, not INVALID_HANDLE_VALUE.
  EXPECT_EQ(nullptr, win::CreateFileMappingA(file.get(), nullptr, PAGE_READONLY, 0, 0, nullptr));
  EXPECT_EQ(static_cast<DWORD>(ERROR_FILE_INVALID), win::GetLastError());
}

TEST_F(MappingTest, MapsAndReadsTheWholeFile) {
  Handle file(OpenForReading(dir / "text.txt", "line one\r\nline two"));
  ASSERT_TRUE(file.valid());
  Handle mapping(win::CreateFileMappingA(file.get(), nullptr, PAGE_READONLY, 0, 0, nullptr));
  ASSERT_TRUE(mapping.valid());
  // Offset 0 and length 0 map everything: 8 + 2 + 8 = 18 bytes. The view has no terminator of its
  // own, so it is compared by length.
  void* view = win::MapViewOfFile(mapping.get(), FILE_MAP_READ, 0, 0, 0);
  ASSERT_NE(nullptr, view);
  EXPECT_EQ(0, std::memcmp(view, "line one\r\nline two", 18));
  EXPECT_TRUE(win::UnmapViewOfFile(view));
  // The address stops being a view with the first call, so a repeated unmap is refused.
  EXPECT_FALSE(win::UnmapViewOfFile(view));
}

TEST_F(MappingTest, RefusesWhatTheHandleOrMappingDoesNotAllow) {
  Handle file(OpenForReading(dir / "text.txt", "abc"));
  ASSERT_TRUE(file.valid());
  // A mapping cannot allow more than its file handle does, and a view cannot allow more than its
  // mapping, as the FILE_MAP_WRITE attempt below shows.
  EXPECT_EQ(nullptr, win::CreateFileMappingA(file.get(), nullptr, PAGE_READWRITE, 0, 0, nullptr));
  EXPECT_EQ(static_cast<DWORD>(ERROR_ACCESS_DENIED), win::GetLastError());
  Handle mapping(win::CreateFileMappingA(file.get(), nullptr, PAGE_READONLY, 0, 0, nullptr));
  ASSERT_TRUE(mapping.valid());
  EXPECT_EQ(nullptr, win::MapViewOfFile(mapping.get(), FILE_MAP_WRITE, 0, 0, 0));
  EXPECT_EQ(static_cast<DWORD>(ERROR_ACCESS_DENIED), win::GetLastError());
  // A view's offset must be a multiple of the system's allocation granularity, which 1 is not.
  EXPECT_EQ(nullptr, win::MapViewOfFile(mapping.get(), FILE_MAP_READ, 0, 1, 0));
  EXPECT_EQ(static_cast<DWORD>(ERROR_MAPPED_ALIGNMENT), win::GetLastError());
  // A file handle is a valid handle but not a mapping, so it is turned down by its kind.
  EXPECT_EQ(nullptr, win::MapViewOfFile(file.get(), FILE_MAP_READ, 0, 0, 0));
  EXPECT_EQ(static_cast<DWORD>(ERROR_INVALID_HANDLE), win::GetLastError());
}

TEST_F(MappingTest, AViewKeepsTheFileOpenForSharing) {
  SKIP_UNDER_WINE("Wine forgets a file's sharing once its handle is closed, though a view still holds the file");
  std::string path = dir / "mapped.txt";
  Handle file(OpenForReading(path, "mapped bytes"));
  ASSERT_TRUE(file.valid());
  Handle mapping(win::CreateFileMappingA(file.get(), nullptr, PAGE_READONLY, 0, 0, nullptr));
  ASSERT_TRUE(mapping.valid());
  void* view = win::MapViewOfFile(mapping.get(), FILE_MAP_READ, 0, 0, 0);
  ASSERT_NE(nullptr, view);
  // With both handles closed only the view is left. Its bytes must still be readable, and the
  // file's share mode must go on refusing a writer until the view is unmapped.
  file.Close();
  mapping.Close();
  EXPECT_EQ(0, std::memcmp(view, "mapped bytes", 12));
  EXPECT_FALSE(Handle(Open(path, GENERIC_WRITE, FILE_SHARE_READ, OPEN_EXISTING)).valid());
  EXPECT_EQ(static_cast<DWORD>(ERROR_SHARING_VIOLATION), win::GetLastError());
  ASSERT_TRUE(win::UnmapViewOfFile(view));
  EXPECT_TRUE(Handle(Open(path, GENERIC_WRITE, FILE_SHARE_READ, OPEN_EXISTING)).valid());
}

TEST_F(MappingTest, AMappedFileIsNotTruncated) {
  std::string path = dir / "mapped.txt";
  WriteBytes(path, "mapped bytes");
  // Writes are shared on both sides, so the share modes would admit the second open. What refuses
  // it is the mapping, since CREATE_ALWAYS would cut the file away beneath it.
  Handle file(Open(path, GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, OPEN_EXISTING));
  ASSERT_TRUE(file.valid());
  Handle mapping(win::CreateFileMappingA(file.get(), nullptr, PAGE_READONLY, 0, 0, nullptr));
  ASSERT_TRUE(mapping.valid());
  EXPECT_FALSE(Handle(Open(path, GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE, CREATE_ALWAYS)).valid());
  EXPECT_EQ(static_cast<DWORD>(ERROR_USER_MAPPED_FILE), win::GetLastError());
  EXPECT_EQ("mapped bytes", ReadBytes(path));
}

TEST_F(MappingTest, WritableMappingReachesTheFile) {
  std::string path = dir / "rw.bin";
  WriteBytes(path, "abcd");
  Handle file(Open(path, GENERIC_READ | GENERIC_WRITE, 0, OPEN_EXISTING));
  ASSERT_TRUE(file.valid());
  // Asks for 8 bytes of a 4-byte file. Creating the mapping already extends the file, before a
  // view exists or anything is written.
  Handle mapping(win::CreateFileMappingA(file.get(), nullptr, PAGE_READWRITE, 0, 8, nullptr));
  ASSERT_TRUE(mapping.valid());
  EXPECT_EQ(8u, win::GetFileSize(file.get(), nullptr)) << "a larger writable mapping grows the file";
  char* view = static_cast<char*>(win::MapViewOfFile(mapping.get(), FILE_MAP_WRITE, 0, 0, 0));
  ASSERT_NE(nullptr, view);
  // Writes into the half that the mapping added; the first four bytes must stay as they were.
  std::memcpy(view + 4, "efgh", 4);
  ASSERT_TRUE(win::UnmapViewOfFile(view));
  // The file was opened without sharing, so mapping and handle must both be gone before ReadBytes
  // opens it by name.
  mapping.Close();
  file.Close();
  EXPECT_EQ("abcdefgh", ReadBytes(path));
}

}  // namespace
