// File calls of several threads at once: a call that waits in the system holds up no other
// thread's call on another file. Opening a FIFO for reading waits in open() until a writer comes,
// which makes a call that stays inside the system for as long as the test likes.
#include "platform/win.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <fcntl.h>
#include <fstream>
#include <functional>
#include <future>
#include <string>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include "../../support/temp_dir.h"

namespace {

// Far past any file call's own time; only a call held up by another thread comes near it.
constexpr std::chrono::seconds kHeldUp(20);

HANDLE OpenWrite(const std::string& name, DWORD creation) {
  return win::CreateFileA(name.c_str(), GENERIC_WRITE, FILE_SHARE_READ, nullptr, creation, FILE_ATTRIBUTE_NORMAL,
                          nullptr);
}

bool MakeFile(const std::string& name) {
  HANDLE file = OpenWrite(name, CREATE_ALWAYS);
  if (file == INVALID_HANDLE_VALUE) return false;
  DWORD written = 0;
  bool ok = win::WriteFile(file, "bytes", 5, &written, nullptr) && written == 5;
  return win::CloseHandle(file) && ok;
}

// Whether the thread is inside openat() now, as the kernel tells of it.
bool InOpen(pid_t thread) {
  std::ifstream call("/proc/self/task/" + std::to_string(thread) + "/syscall");
  long number = -1;
  return call >> number && number == SYS_openat;
}

// One thread's call on another file while the first waits in the system.
struct SideCall {
  const char* name;
  std::function<bool(const TempDir& dir)> call;
};

void PrintTo(const SideCall& side, std::ostream* out) { *out << side.name; }

class FileCallsSideBySideTest : public ::testing::TestWithParam<SideCall> {};

TEST_P(FileCallsSideBySideTest, RunWhileAnotherThreadWaitsInOpen) {
  TempDir dir;
  std::string fifo = dir / "fifo";
  ASSERT_EQ(0, ::mkfifo(fifo.c_str(), 0600));
  ASSERT_TRUE(MakeFile(dir / "existing"));

  std::atomic<pid_t> waiter{0};
  auto waiting = std::async(std::launch::async, [&] {
    waiter = static_cast<pid_t>(::syscall(SYS_gettid));
    return win::CreateFileA(fifo.c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING, 0, nullptr);
  });
  bool waitsInOpen = false;
  for (int turn = 0; turn < 20000 && !waitsInOpen; ++turn) {
    waitsInOpen = waiter != 0 && InOpen(waiter);
    if (!waitsInOpen) ::usleep(200);
  }

  std::future<bool> side;
  bool sideFinished = false;
  if (waitsInOpen) {
    side = std::async(std::launch::async, [&dir] { return GetParam().call(dir); });
    sideFinished = side.wait_for(kHeldUp) == std::future_status::ready;
  }
  // A writer lets the waiting open go, whatever happened, so that every thread ends.
  int writer = ::open(fifo.c_str(), O_RDWR | O_CLOEXEC);
  HANDLE reader = waiting.get();
  if (writer >= 0) ::close(writer);
  if (reader != INVALID_HANDLE_VALUE) win::CloseHandle(reader);
  ASSERT_TRUE(waitsInOpen) << "the reader never reached open()";
  EXPECT_NE(INVALID_HANDLE_VALUE, reader);
  EXPECT_TRUE(sideFinished) << GetParam().name << " waited for another thread's open";
  EXPECT_TRUE(side.get()) << GetParam().name << " failed";
}

const SideCall kSideCalls[] = {
    {"create", [](const TempDir& dir) {
       HANDLE file = OpenWrite(dir / "new", CREATE_NEW);
       return file != INVALID_HANDLE_VALUE && win::CloseHandle(file);
     }},
    {"write_and_close", [](const TempDir& dir) { return MakeFile(dir / "written"); }},
    {"attributes", [](const TempDir& dir) {
       return win::GetFileAttributesA((dir / "existing").c_str()) != INVALID_FILE_ATTRIBUTES;
     }},
    {"rename", [](const TempDir& dir) {
       return win::MoveFileExA((dir / "existing").c_str(), (dir / "renamed").c_str(), MOVEFILE_REPLACE_EXISTING) != 0;
     }},
    {"delete", [](const TempDir& dir) { return win::DeleteFileA((dir / "existing").c_str()) != 0; }},
};

INSTANTIATE_TEST_SUITE_P(OtherFiles, FileCallsSideBySideTest, ::testing::ValuesIn(kSideCalls),
                         [](const ::testing::TestParamInfo<SideCall>& param) { return std::string(param.param.name); });

}  // namespace
