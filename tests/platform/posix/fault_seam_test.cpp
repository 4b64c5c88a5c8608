// The POSIX layer's system-call table: a test fails the nth call of a kind with a chosen error and
// sees the Win32 or Winsock answer that error gives. The table is the POSIX layer's own, so these
// tests run on Linux only.
#include "platform/posix/fault_seam.h"
#include "platform/posix/syscalls.h"

#include "../windows_test_support.h"
#include "../../support/temp_dir.h"

#include <cerrno>
#include <fcntl.h>
#include <cstring>
#include <fstream>
#include <functional>
#include <iterator>
#include <string>

using namespace testwin;
using win::faults::Kind;

namespace {

// A file that cannot be opened reads as the empty string too, so the cases that expect no file at
// all ask std::filesystem::exists instead.
std::string ReadAll(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

// The temporary stream is destroyed at the end of the statement, so the bytes are written and the
// file closed before the caller goes on. It writes through the standard library and not the win::
// calls, so preparing a file this way uses up none of the counted calls.
void WriteText(const std::string& path, const std::string& text) { std::ofstream(path, std::ios::binary) << text; }

// What a file operation answered under a fault: its success and the last error.
struct Answer {
  bool succeeded;
  // NO_ERROR whenever succeeded is true: the operations set it so themselves, because a call that
  // succeeds may leave an older last error standing.
  DWORD error;
};

struct FileCase {
  const char* name;
  Kind kind;
  // Counted from 1 among the calls of this kind made after arming, so 2 with Kind::Write lets the
  // first block through and strikes the second.
  unsigned long nth;
  // An errno value, or one of the seam's own such as kShortTransfer, which makes the call move
  // only part of its bytes instead of failing.
  int error;
  DWORD expectedError;  // NO_ERROR: the operation still succeeds (the layer retries or loops)
  // Runs the operation in folder; the old file "old.txt" holds "old" before it.
  std::function<Answer(const TempDir& folder)> operation;
  // What the folder holds afterwards, checked whatever the answer.
  std::function<void(const TempDir& folder)> check;
};

// Gives one WriteFile to each block, so without a fault the nth write call carries the nth block.
// It stops at the first block that fails, which leaves exactly the earlier blocks in the file for
// the check to find.
Answer WriteThreeBlocks(const TempDir& folder) {
  HANDLE file = win::CreateFileA((folder / "new.txt").c_str(), GENERIC_WRITE, 0, nullptr, CREATE_NEW,
                                 FILE_ATTRIBUTE_NORMAL, nullptr);
  if (file == INVALID_HANDLE_VALUE) return {false, win::GetLastError()};
  bool written = true;
  for (const char* block : {"first ", "second ", "third"}) {
    DWORD put = 0;
    DWORD length = static_cast<DWORD>(std::strlen(block));
    // A success that reports fewer bytes than asked counts as a failure here, so a short transfer
    // passes only if the layer itself writes the rest.
    written = win::WriteFile(file, block, length, &put, nullptr) && put == length;
    if (!written) break;
  }
  // Taken before CloseHandle, which could put its own error in place of the write's.
  DWORD error = win::GetLastError();
  win::CloseHandle(file);
  return {written, written ? static_cast<DWORD>(NO_ERROR) : error};
}

// Asks for 16 bytes of a file that holds 3, in a single ReadFile. The caller therefore sees
// whether the layer reads on after a short transfer, as nothing here asks a second time.
Answer ReadOldFile(const TempDir& folder, std::string& read) {
  HANDLE file = win::CreateFileA((folder / "old.txt").c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING,
                                 FILE_ATTRIBUTE_NORMAL, nullptr);
  if (file == INVALID_HANDLE_VALUE) return {false, win::GetLastError()};
  char buffer[16] = {};
  DWORD got = 0;
  bool ok = win::ReadFile(file, buffer, sizeof buffer, &got, nullptr);
  DWORD error = win::GetLastError();
  win::CloseHandle(file);
  // Only the bytes reported as read are taken, never the zeros that fill the rest of the buffer.
  read.assign(buffer, got);
  return {ok, ok ? static_cast<DWORD>(NO_ERROR) : error};
}

// The new file is made by WriteText, so the move is the only win:: call here, and the last error
// is read straight after it.
Answer ReplaceOldFile(const TempDir& folder) {
  WriteText(folder / "new.txt", "new");
  bool moved = win::MoveFileExA((folder / "new.txt").c_str(), (folder / "old.txt").c_str(), MOVEFILE_REPLACE_EXISTING);
  return {moved, moved ? static_cast<DWORD>(NO_ERROR) : win::GetLastError()};
}

Answer DeleteOldFile(const TempDir& folder) {
  bool deleted = win::DeleteFileA((folder / "old.txt").c_str());
  return {deleted, deleted ? static_cast<DWORD>(NO_ERROR) : win::GetLastError()};
}

void NewFileHoldsAllThreeBlocks(const TempDir& folder) { EXPECT_EQ(ReadAll(folder / "new.txt"), "first second third"); }
void OldFileUntouched(const TempDir& folder) { EXPECT_EQ(ReadAll(folder / "old.txt"), "old"); }

// Each row arms one fault, runs one operation and then looks at the folder. In the first row the
// write of "first " succeeds, the write of "second " meets ENOSPC and "third" is never tried, so
// the answer is ERROR_DISK_FULL and the file holds "first ". Rows that expect NO_ERROR show faults
// the caller must not notice: an interrupted write is made again and a short transfer is
// completed.
const FileCase kFileCases[] = {
    {"NoSpaceOnTheSecondWrite", Kind::Write, 2, ENOSPC, ERROR_DISK_FULL, WriteThreeBlocks,
     [](const TempDir& folder) { EXPECT_EQ(ReadAll(folder / "new.txt"), "first "); }},
    {"InputOutputErrorOnTheFirstWrite", Kind::Write, 1, EIO, ERROR_GEN_FAILURE, WriteThreeBlocks,
     [](const TempDir& folder) { EXPECT_EQ(ReadAll(folder / "new.txt"), ""); }},
    {"InterruptedWriteIsWrittenAgain", Kind::Write, 2, EINTR, NO_ERROR, WriteThreeBlocks, NewFileHoldsAllThreeBlocks},
    {"ShortWriteIsFinished", Kind::Write, 1, win::faults::kShortTransfer, NO_ERROR, WriteThreeBlocks,
     NewFileHoldsAllThreeBlocks},
    {"NoDescriptorLeftForTheOpen", Kind::Open, 1, EMFILE, ERROR_TOO_MANY_OPEN_FILES, WriteThreeBlocks,
     [](const TempDir& folder) { EXPECT_FALSE(std::filesystem::exists(folder / "new.txt")); }},
    {"FailedLookAtANewFileRemovesIt", Kind::Stat, 1, EIO, ERROR_GEN_FAILURE, WriteThreeBlocks,
     [](const TempDir& folder) { EXPECT_FALSE(std::filesystem::exists(folder / "new.txt")); }},
    {"InputOutputErrorOnRead", Kind::Read, 1, EIO, ERROR_GEN_FAILURE,
     [](const TempDir& folder) {
       // The text is dropped: this row is about the error, and the check afterwards reads the file
       // afresh.
       std::string read;
       return ReadOldFile(folder, read);
     },
     OldFileUntouched},
    {"ShortReadIsReadOn", Kind::Read, 1, win::faults::kShortTransfer, NO_ERROR,
     [](const TempDir& folder) {
       std::string read;
       Answer answer = ReadOldFile(folder, read);
       // Compared here because the text is local to the operation and the row's check sees only
       // the folder.
       EXPECT_EQ(read, "old");
       return answer;
     },
     OldFileUntouched},
    {"FailedRenameKeepsBothFiles", Kind::Rename, 1, EIO, ERROR_GEN_FAILURE, ReplaceOldFile,
     [](const TempDir& folder) {
       // A failed replacement must lose neither side: the target keeps its old text and the source
       // stays under its own name.
       OldFileUntouched(folder);
       EXPECT_EQ(ReadAll(folder / "new.txt"), "new");
     }},
    {"FailedUnlinkKeepsTheFile", Kind::Unlink, 1, EIO, ERROR_GEN_FAILURE, DeleteOldFile, OldFileUntouched},
    {"NoSpaceOnSecondRenameOnly", Kind::Rename, 2, ENOSPC, NO_ERROR, ReplaceOldFile,
     [](const TempDir& folder) { EXPECT_EQ(ReadAll(folder / "old.txt"), "new"); }},
};

class FaultSeamFileTest : public ::testing::TestWithParam<FileCase> {};

TEST_P(FaultSeamFileTest, TheFailedCallGivesItsWin32Error) {
  const FileCase& c = GetParam();
  TempDir folder;
  // Written before the fault is armed, so that preparing the folder can never be what fails.
  WriteText(folder / "old.txt", "old");
  Answer answer{};
  {
    // Puts the system's own calls back at the end of this block, so the check and the folder's
    // removal run without the fault.
    win::faults::Scope restore;
    win::faults::FailCall(c.kind, c.nth, c.error);
    answer = c.operation(folder);
    // Asked while the fault is still armed, as restoring sets the counts back to zero. The fault
    // must have struck exactly when enough calls were made: NoSpaceOnSecondRenameOnly arms the
    // second rename, but the move makes only one, so 2 <= 1 is false and nothing may have struck.
    EXPECT_EQ(win::faults::Struck(), c.nth <= win::faults::Calls(c.kind));
  }
  // The expected error also says whether success is expected, so a row cannot ask for a success
  // with an error.
  EXPECT_EQ(answer.succeeded, c.expectedError == NO_ERROR);
  EXPECT_EQ(answer.error, c.expectedError);
  c.check(folder);
}

// The row's name becomes part of the test's name, so it must be unique in the table and made of
// letters, digits and underscores only.
INSTANTIATE_TEST_SUITE_P(Calls, FaultSeamFileTest, ::testing::ValuesIn(kFileCases),
                         [](const ::testing::TestParamInfo<FileCase>& param) { return std::string(param.param.name); });

TEST(FaultSeamTest, CountsEachKindAndFailsNothingWhileCounting) {
  TempDir folder;
  win::faults::Scope restore;
  win::faults::StartCounting();
  ASSERT_TRUE(WriteThreeBlocks(folder).succeeded);
  // One write for each block. The rows that strike the second write rely on this: if the layer
  // split or joined writes, their nth would point at another block.
  EXPECT_EQ(win::faults::Calls(Kind::Write), 3u);
  EXPECT_EQ(win::faults::Calls(Kind::Open), 1u);
  EXPECT_EQ(win::faults::Calls(Kind::Close), 1u);
  EXPECT_EQ(win::faults::Calls(Kind::Rename), 0u);
  EXPECT_FALSE(win::faults::Struck());
  NewFileHoldsAllThreeBlocks(folder);
}

TEST(FaultSeamTest, ALastingFaultFailsEveryLaterCall) {
  TempDir folder;
  win::faults::Scope restore;
  // The last argument makes the fault last: the second write and all later ones fail, not the
  // second alone.
  win::faults::FailCall(Kind::Write, 2, ENOSPC, true);
  EXPECT_FALSE(WriteThreeBlocks(folder).succeeded);
  DWORD put = 0;
  HANDLE file = win::CreateFileA((folder / "other.txt").c_str(), GENERIC_WRITE, 0, nullptr, CREATE_NEW,
                                 FILE_ATTRIBUTE_NORMAL, nullptr);
  // Opening still works, since the fault is for writes only.
  ASSERT_NE(file, INVALID_HANDLE_VALUE);
  // The third write since arming, and on another file: the count belongs to the kind of call and
  // not to a handle.
  EXPECT_FALSE(win::WriteFile(file, "x", 1, &put, nullptr));
  EXPECT_EQ(win::GetLastError(), static_cast<DWORD>(ERROR_DISK_FULL));
  win::CloseHandle(file);
}

TEST(FaultSeamTest, RestoreGivesBackTheSystemsOwnCalls) {
  // Armed without a Scope, because the explicit Restore below is what is being tested. The check
  // in between is an EXPECT, so the table is put back even when it fails.
  win::faults::FailCall(Kind::Send, 1, ECONNRESET);
  EXPECT_NE(std::memcmp(&win::sys::table, &win::sys::systemCalls, sizeof win::sys::table), 0);
  win::faults::Restore();
  EXPECT_EQ(std::memcmp(&win::sys::table, &win::sys::systemCalls, sizeof win::sys::table), 0);
  EXPECT_EQ(win::faults::Calls(Kind::Send), 0u);
}

// The trail names what a run created and kept; a file whose removal failed at its own look (the
// layer could not tell whether it may go) is the system's, not the run's.
TEST(FaultSeamTest, TheTrailNamesCreatedFilesExceptThoseWhoseOwnLookFailed) {
  TempDir folder;
  std::string kept = folder / "kept.txt";
  std::string unseen = folder / "unseen.txt";
  std::string removed = folder / "removed.txt";
  win::faults::Scope restore;
  win::faults::StartCounting();
  for (const std::string& name : {kept, unseen, removed}) {
    HANDLE file = win::CreateFileA(name.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_NEW, FILE_ATTRIBUTE_NORMAL, nullptr);
    ASSERT_NE(file, INVALID_HANDLE_VALUE) << name;
    win::CloseHandle(file);
  }
  // A file created and then deleted through the layer is the run's own business and leaves nothing
  // behind.
  ASSERT_TRUE(win::DeleteFileA(removed.c_str()));
  win::faults::FailCall(Kind::Stat, 1, EIO);
  // Arming clears the trail: the files are made again under the armed fault.
  for (const std::string& name : {kept, unseen}) {
    // Removed and made again straight through the table, not with the Win32 calls, because those
    // may look at the file first and so use up the one armed Stat before DeleteFileA below comes
    // to it.
    ASSERT_EQ(win::sys::unlink(name.c_str()), 0);
    // O_EXCL makes the open fail if the file is still there, so each success is a real creation
    // for the trail to note.
    int fd = win::sys::open(name.c_str(), O_CREAT | O_EXCL | O_WRONLY, 0600);
    ASSERT_GE(fd, 0) << name;
    win::sys::close(fd);
  }
  // Its look at the file is the first Stat since arming, so it fails with EIO and the file stays
  // on the disk.
  EXPECT_FALSE(win::DeleteFileA(unseen.c_str()));
  EXPECT_EQ(win::GetLastError(), static_cast<DWORD>(ERROR_GEN_FAILURE));
  // Both files still exist, yet only the one whose look did not fail is named.
  EXPECT_EQ(win::faults::LeftBehind(), std::vector<std::string>{kept});
}

TEST(FaultSeamTest, KindsAreKnownByTheirNames) {
  for (int index = 0; index < static_cast<int>(Kind::Count); ++index) {
    // Starts at Count, which no turn of the loop uses as a kind, so a look-up that reported
    // success without setting its result would be noticed.
    Kind named = Kind::Count;
    Kind kind = static_cast<Kind>(index);
    ASSERT_TRUE(win::faults::KindNamed(win::faults::KindName(kind), named)) << index;
    EXPECT_EQ(named, kind);
  }
  Kind unknown;
  EXPECT_FALSE(win::faults::KindNamed("fork", unknown));
}

TEST(FaultSeamTest, FailedAllocationGivesNoBlock) {
  win::faults::Scope restore;
  win::faults::FailCall(Kind::Allocate, 1, ENOMEM);
  EXPECT_EQ(win::VirtualAlloc(nullptr, 1 << 20, MEM_COMMIT | MEM_RESERVE, PAGE_READWRITE), nullptr);
  // The last error must be read before the next allocation, which could change it.
  EXPECT_EQ(win::GetLastError(), static_cast<DWORD>(ERROR_NOT_ENOUGH_MEMORY));
  void* block = win::VirtualAlloc(nullptr, 1 << 20, MEM_COMMIT | MEM_RESERVE, PAGE_READWRITE);
  ASSERT_NE(block, nullptr);  // only the first call fails
  // Win32 wants a size of 0 with MEM_RELEASE, as the whole block is given back.
  EXPECT_TRUE(win::VirtualFree(block, 0, MEM_RELEASE));
}

// Blocking loopback sockets: a connected pair and the listening socket they came from.
class FaultSeamSocketTest : public ::testing::Test {
public:
  void SetUp() override {
    WSADATA data;
    ASSERT_EQ(win::WSAStartup(0x0101, &data), 0);
    listener = win::socket(AF_INET, SOCK_STREAM, 0);
    ASSERT_NE(listener, INVALID_SOCKET);
    // The port stays 0, so the system picks a free one and tests running side by side do not
    // collide.
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = win::inet_addr("127.0.0.1");
    ASSERT_EQ(win::bind(listener, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
    // With a queue of waiting connections the system completes a connect before accept is called,
    // which lets Connect make both ends on one thread.
    ASSERT_EQ(win::listen(listener, 4), 0);
    int length = sizeof address;
    // Reads back the port the system chose; clients could not reach the listener without it.
    ASSERT_EQ(win::getsockname(listener, reinterpret_cast<sockaddr*>(&address), &length), 0);
    bound = address;
  }
  void TearDown() override {
    // Sockets that were never opened are still INVALID_SOCKET and are passed over, so this also
    // works for tests that do not call Connect and after a SetUp that stopped halfway.
    for (SOCKET s : {client, server, listener}) {
      if (s != INVALID_SOCKET) win::closesocket(s);
    }
    win::WSACleanup();
  }
  // Call it before arming a fault, or its own socket, connect or accept call may be the one that
  // is struck.
  void Connect() {
    client = win::socket(AF_INET, SOCK_STREAM, 0);
    ASSERT_NE(client, INVALID_SOCKET);
    ASSERT_EQ(win::connect(client, reinterpret_cast<sockaddr*>(&bound), sizeof bound), 0);
    server = win::accept(listener, nullptr, nullptr);
    ASSERT_NE(server, INVALID_SOCKET);
  }

  // Public because the case lambdas reach these through a FaultSeamSocketTest reference from
  // within a derived test class, which protected access would not allow.
  SOCKET listener = INVALID_SOCKET;
  SOCKET client = INVALID_SOCKET;
  SOCKET server = INVALID_SOCKET;
  sockaddr_in bound{};
};

TEST_F(FaultSeamSocketTest, FailedCallsGiveTheirWinsockErrors) {
  struct Case {
    Kind kind;
    int error;
    int expected;
    std::function<bool(FaultSeamSocketTest&)> call;  // true: the call failed
  };
  // The cases share one connection, and a reset dealt in one may end it for those after. Each is
  // therefore judged by the fault on its first call and not by the state of the connection. The
  // receives rely on the fault as well: nothing has been sent, so they have no data to return.
  const Case cases[] = {
      {Kind::Socket, EMFILE, WSAEMFILE, [](FaultSeamSocketTest&) { return win::socket(AF_INET, SOCK_STREAM, 0) == INVALID_SOCKET; }},
      // Linux's name for the reset that a write after the peer's close draws.
      {Kind::Recv, EPIPE, WSAECONNRESET, [](FaultSeamSocketTest& t) { char b; return win::recv(t.server, &b, 1, 0) == SOCKET_ERROR; }},
      {Kind::Send, ECONNRESET, WSAECONNRESET, [](FaultSeamSocketTest& t) { return win::send(t.client, "x", 1, 0) == SOCKET_ERROR; }},
      {Kind::Recv, ECONNRESET, WSAECONNRESET, [](FaultSeamSocketTest& t) { char b; return win::recv(t.server, &b, 1, 0) == SOCKET_ERROR; }},

      {Kind::Accept, EMFILE, WSAEMFILE, [](FaultSeamSocketTest& t) { return win::accept(t.listener, nullptr, nullptr) == INVALID_SOCKET; }},
      {Kind::Connect, ECONNREFUSED, WSAECONNREFUSED,
       [](FaultSeamSocketTest& t) {
         // A fresh socket, since the fixture's client is already connected.
         SOCKET other = win::socket(AF_INET, SOCK_STREAM, 0);
         bool failed = win::connect(other, reinterpret_cast<sockaddr*>(&t.bound), sizeof t.bound) == SOCKET_ERROR;
         // The test reads the last error after this close, so the case holds only while a
         // successful close leaves that error alone.
         win::closesocket(other);
         return failed;
       }},
      {Kind::Poll, ENOMEM, WSAENOBUFS,
       [](FaultSeamSocketTest& t) {
         fd_set readable;
         FD_ZERO(&readable);
         FD_SET(t.server, &readable);
         // A zero time-out makes select a mere look, so it could not wait even if the fault did
         // not strike.
         timeval none{};
         return win::select(0, &readable, nullptr, nullptr, &none) == SOCKET_ERROR;
       }},
  };
  Connect();
  for (const Case& c : cases) {
    win::faults::Scope restore;
    win::faults::FailCall(c.kind, 1, c.error);
    // Cleared so that the error of the case before cannot pass for this one's: neighbouring cases
    // expect the same WSAECONNRESET.
    win::WSASetLastError(0);
    EXPECT_TRUE(c.call(*this)) << win::faults::KindName(c.kind);
    EXPECT_EQ(win::WSAGetLastError(), c.expected) << win::faults::KindName(c.kind);
  }
}

// Winsock never fails a call on a non-blocking socket because a signal came: the layer calls again.
TEST_F(FaultSeamSocketTest, InterruptedCallsAreMadeAgain) {
  Connect();
  win::faults::Scope restore;
  // Each FailCall below arms afresh and counts from 1 again, so every call in turn is interrupted
  // on its first try.
  win::faults::FailCall(Kind::Send, 1, EINTR);
  EXPECT_EQ(win::send(client, "ab", 2, 0), 2);
  win::faults::FailCall(Kind::Recv, 1, EINTR);
  char buffer[2] = {};
  EXPECT_EQ(win::recv(server, buffer, 2, 0), 2);
  win::faults::FailCall(Kind::Poll, 1, EINTR);
  fd_set readable;
  FD_ZERO(&readable);
  // No connection is waiting on the listener, so the select that is made again runs out its 1000
  // microseconds and gives 0, neither a ready socket nor SOCKET_ERROR.
  FD_SET(listener, &readable);
  timeval brief{0, 1000};
  EXPECT_EQ(win::select(0, &readable, nullptr, nullptr, &brief), 0);
  SOCKET other = win::socket(AF_INET, SOCK_STREAM, 0);
  // Connected before the accept, so that the accept made again finds a connection and does not
  // block the test.
  ASSERT_EQ(win::connect(other, reinterpret_cast<sockaddr*>(&bound), sizeof bound), 0);
  win::faults::FailCall(Kind::Accept, 1, EINTR);
  SOCKET accepted = win::accept(listener, nullptr, nullptr);
  EXPECT_NE(accepted, INVALID_SOCKET);
  win::closesocket(accepted);
  win::closesocket(other);
}

// A reset the seam deals ends the connection as a real one does: the peer sees it gone at once
// instead of waiting for bytes that will never come.
TEST_F(FaultSeamSocketTest, AFailedSendByResetEndsTheConnection) {
  Connect();
  {
    win::faults::Scope restore;
    win::faults::FailCall(Kind::Send, 1, ECONNRESET);
    EXPECT_EQ(win::send(client, "x", 1, 0), SOCKET_ERROR);
  }
  char byte = 0;
  // 0 means the stream has ended. Had the failed send left the connection open, this blocking
  // receive would wait for good.
  EXPECT_EQ(win::recv(server, &byte, 1, 0), 0);
  // The fault is gone by now, so this failure is the system's own and shows that the sending side
  // has really ended as well.
  EXPECT_EQ(win::send(client, "x", 1, 0), SOCKET_ERROR);
}

// Only a descriptor the system calls no socket is refused; a socket is closed whatever else fails.
TEST_F(FaultSeamSocketTest, SocketIsClosedWhenItsTypeCannotBeAsked) {
  SOCKET s = win::socket(AF_INET, SOCK_STREAM, 0);
  ASSERT_NE(s, INVALID_SOCKET);
  {
    win::faults::Scope restore;
    // Closing asks for the socket's type first. ENOBUFS does not say that the descriptor is no
    // socket, so the close must go on.
    win::faults::FailCall(Kind::SocketOption, 1, ENOBUFS);
    EXPECT_EQ(win::closesocket(s), 0);
  }
  // Asks the system directly, past the layer, and before anything else is opened that could be
  // given the same descriptor number.
  EXPECT_EQ(fcntl(static_cast<int>(s), F_GETFD), -1);
  EXPECT_EQ(errno, EBADF);
}

TEST_F(FaultSeamSocketTest, ShortSendAndShortRecvMoveHalf) {
  Connect();
  win::faults::Scope restore;
  win::faults::FailCall(Kind::Send, 1, win::faults::kShortTransfer);
  // Half of the 8 bytes go out, "abcd". Unlike the file calls, the layer does not send the rest:
  // the caller is told 4 and must go on from there.
  EXPECT_EQ(win::send(client, "abcdefgh", 8, 0), 4);
  win::faults::FailCall(Kind::Recv, 1, win::faults::kShortTransfer);
  char buffer[8] = {};
  // 4 bytes are waiting and 4 are asked for, so half is 2: "ab" arrives and "cd" stays in the
  // socket.
  EXPECT_EQ(win::recv(server, buffer, 4, 0), 2);
  EXPECT_EQ(std::string(buffer, 2), "ab");
}

TEST(FaultSeamLookupTest, FailedResolverStartGivesNoRequest) {
  WSADATA data;
  ASSERT_EQ(win::WSAStartup(0x0101, &data), 0);
  registerClass();
  HWND window = makeWindow();
  ASSERT_NE(window, nullptr);
  char buffer[MAXGETHOSTSTRUCT];
  {
    win::faults::Scope restore;
    win::faults::FailCall(Kind::Resolve, 1, ENOMEM);
    // The failure shows at once in the returned handle and the last error. With no request made,
    // there is no reply to wait for and the window can be destroyed straight away.
    EXPECT_EQ(win::WSAAsyncGetHostByName(window, WM_USER + 101, "localhost", buffer, sizeof buffer), nullptr);
    EXPECT_EQ(win::WSAGetLastError(), WSAENOBUFS);
  }
  win::DestroyWindow(window);
  win::WSACleanup();
}

}  // namespace
