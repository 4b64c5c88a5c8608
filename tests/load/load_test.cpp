/*
 * Runs the workloads of load_jobs.h as test cases, on temporary folders or with 32 threads
 * fetching from loopback servers.
 */
#include "load_jobs.h"

#include "../peers/loopback_peer.h"

namespace {

TEST(Load, AListOfTenThousandLines) {
  TempDir folder;
  load::RunLongList(folder, peers::RefusedPort());
}

TEST(Load, AListOfSmallFilesOnEightThreads) {
  TempDir folder;
  load::RunListOnEightThreads(folder);
}

TEST(Load, ThirtyTwoThreadsFetchFromNginx) {
  int jobs = load::FetchPagesOnThreads();
  // The workload checks each result itself; this asks for one job per thread on average.
  EXPECT_GE(jobs, 32);
  std::printf("32 threads fetched %d pages in 5 s\n", jobs);
}

TEST(Load, ThirtyTwoThreadsOfFtpJobs) {
  int jobs = load::FetchFtpFilesOnThreads();
  EXPECT_GE(jobs, 32);
  std::printf("32 threads ran %d ftp:// jobs\n", jobs);
}

}  // namespace
