// What the load leaves in the process, which only POSIX lists (/proc/self/fd, /proc/self/task):
// after each workload the descriptors and threads are those of before.
#include "../load_jobs.h"

#include "../../peers/loopback_peer.h"
#include "platform/posix/fault_seam.h"

#include <fcntl.h>
#include <malloc.h>
#include <unistd.h>

#include <filesystem>

namespace {

int Entries(const char* folder) {
  int count = 0;
  for (const auto& entry : std::filesystem::directory_iterator(folder)) {
    (void)entry;
    ++count;
  }
  return count;
}

std::string Described(const win::faults::LiveObjects& live) {
  return std::to_string(live.windows) + " windows, " + std::to_string(live.timers) + " timers, " +
         std::to_string(live.queues) + " thread queues, " + std::to_string(live.sockets) + " sockets, " +
         std::to_string(live.lookups) + " look-ups";
}

// The counts once the workload's threads are gone: a thread that ended may still be listed a moment.
// The bytes in use in the allocator's main arena (glibc counts no other here): after a workload
// its blocks are given back, bar some bookkeeping (seen: 3 to 80 KB). Leaks in general are the
// sanitizers' to find.
size_t HeapInUse() { return mallinfo2().uordblks; }
constexpr size_t kHeapSlack = 1 << 20;

void ExpectNothingLeftOver(int descriptors, int threads, const win::faults::LiveObjects& live, size_t heap) {
  for (int wait = 0; wait < 50 && Entries("/proc/self/task") > threads; ++wait) std::this_thread::sleep_for(std::chrono::milliseconds(20));
  EXPECT_EQ(Entries("/proc/self/fd"), descriptors);
  EXPECT_EQ(Entries("/proc/self/task"), threads);
  win::faults::LiveObjects now = win::faults::CountLiveObjects();
  EXPECT_TRUE(now == live) << Described(now) << " instead of " << Described(live);
  EXPECT_LT(HeapInUse(), heap + kHeapSlack) << "the heap grew from " << heap << " to " << HeapInUse() << " bytes";
}

class LoadLeftovers : public testing::Test {
protected:
  void SetUp() override {
    TempDir warm;
    std::string command = "-d " + warm.path() + " " + load::PageUrl();
    ASSERT_EQ(D3evo(command.c_str(), nullptr), 1);  // the thread's queue and the socket layer come now
    descriptors = Entries("/proc/self/fd");
    threads = Entries("/proc/self/task");
    live = win::faults::CountLiveObjects();
    heap = HeapInUse();
  }
  int descriptors = 0;
  int threads = 0;
  win::faults::LiveObjects live{};
  size_t heap = 0;
};

TEST_F(LoadLeftovers, AfterTheLongList) {
  {
    TempDir folder;
    load::RunLongList(folder, peers::RefusedPort());
  }
  ExpectNothingLeftOver(descriptors, threads, live, heap);
}

TEST_F(LoadLeftovers, AfterThirtyTwoThreadsOfHttpAndFtp) {
  load::FetchPagesOnThreads();
  load::FetchFtpFilesOnThreads();
  ExpectNothingLeftOver(descriptors, threads, live, heap);
}

// Descriptors past 1,023 cannot go into an fd_set: every wait must take them.
TEST_F(LoadLeftovers, FtpTransferWithElevenHundredDescriptorsOpen) {
  std::vector<int> held;
  for (int i = 0; i < 1100; ++i) {
    int fd = open("/dev/null", O_RDONLY | O_CLOEXEC);
    ASSERT_GE(fd, 0) << "the process may open no more than " << i + descriptors << " descriptors";
    held.push_back(fd);
  }
  for (const char* mode : {"", "-s "}) {
    TempDir folder;
    std::string command = "-d " + folder.path() + " -t 10 " + mode + "ftp://127.0.0.1:" + PeerValue("vsftpd", "PORT") + "/pub/a.txt";
    EXPECT_EQ(D3evo(command.c_str(), nullptr), 1) << mode;
    EXPECT_EQ(load::FileBytes(folder / "a.txt"), "alpha\r\nfirst file\r\n") << mode;
  }
  for (int fd : held) close(fd);
  ExpectNothingLeftOver(descriptors, threads, live, heap);
}

}  // namespace
