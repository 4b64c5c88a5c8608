// A list's jobs on several threads (-n): the same sum and log lines as one after another, each
// job's lines together, progress calls on the caller's thread, and a stop that stops every job.
#include "fetch/run_fetch.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <map>
#include <mutex>
#include <set>
#include <sstream>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "../support/temp_dir.h"
#include "common/job_log.h"
#include "fetch/bstr_relay.h"

namespace {

using Clock = std::chrono::steady_clock;

std::mutex seenLock;
std::set<std::thread::id> runnerThreads;
std::atomic<int> startedJobs{0};

void Pause() { std::this_thread::sleep_for(std::chrono::milliseconds(1)); }

// host/N fetches N files, host/fail fails, host/throw leaves by an exception; each job writes a
// line of its own between its start and end lines, with pauses that let the jobs interleave.
int32_t CountingRun(W3Job& job) {
  {
    std::lock_guard<std::mutex> hold(seenLock);
    runnerThreads.insert(std::this_thread::get_id());
  }
  ++startedJobs;
  std::string url = job.url;
  Pause();
  WriteJobLog(job, "got", 0, "");
  Pause();
  if (url.find("throw") != std::string::npos) throw std::runtime_error("out of space");
  if (url.find("fail") != std::string::npos) return -404;
  return std::atoi(url.c_str() + url.rfind('/') + 1);
}

// Reports progress every few milliseconds, 100 times, unless told to stop.
int32_t ReportingRun(W3Job& job) {
  {
    std::lock_guard<std::mutex> hold(seenLock);
    runnerThreads.insert(std::this_thread::get_id());
  }
  ++startedJobs;
  for (int call = 0; call < 100; ++call) {
    if (ReportProgress(job, call, job.url) != 0) return -100;
    Pause();
  }
  return 1;
}

const JobRunners kCounting = {CountingRun, CountingRun};
const JobRunners kReporting = {ReportingRun, ReportingRun};

std::thread::id callerThread;
std::atomic<int> progressCalls{0};
std::atomic<int> foreignCalls{0};
int stopAtCall = 0;  // 0: never

int32_t TARVEL_API WatchProgress(int32_t, const void*) {
  if (std::this_thread::get_id() != callerThread) ++foreignCalls;
  int call = ++progressCalls;
  return stopAtCall != 0 && call >= stopAtCall ? 1 : 0;
}

std::vector<std::string> LogLines(const std::string& path) {
  std::ifstream file(path, std::ios::binary);
  std::vector<std::string> lines;
  std::string line;
  while (std::getline(file, line)) {
    // Without the stamp (date and time, 20 characters) and the CR.
    if (line.size() > 20) lines.push_back(line.substr(20, line.size() - 21));
  }
  return lines;
}

// The log as blocks of lines, one for each job, each checked to be one job's from start to end.
std::multiset<std::string> JobBlocks(const std::vector<std::string>& lines) {
  std::multiset<std::string> blocks;
  for (size_t at = 0; at < lines.size(); at += 3) {
    bool whole = at + 2 < lines.size() && lines[at].rfind("start ", 0) == 0 &&
                 lines[at + 1] == "got " + lines[at].substr(6) && lines[at + 2].rfind("end ", 0) == 0;
    EXPECT_TRUE(whole) << "a job's lines are apart at line " << at;
    if (!whole) break;
    blocks.insert(lines[at] + " | " + lines[at + 2]);
  }
  return blocks;
}

class SideBySide : public ::testing::Test {
protected:
  void SetUp() override {
    runnerThreads.clear();
    startedJobs = 0;
    progressCalls = 0;
    foreignCalls = 0;
    stopAtCall = 0;
    callerThread = std::this_thread::get_id();
  }
  std::string WriteList(int jobs, const char* extra = "") {
    std::ostringstream lines;
    lines << "# a comment\r\n" << extra;
    for (int i = 0; i < jobs; ++i) lines << (i % 7 == 3 ? "http://host/" + std::to_string(i) + "/fail" : "http://host/" + std::to_string(i % 4)) << "\r\n";
    std::string path = dir / "list.txt";
    std::ofstream(path, std::ios::binary | std::ios::trunc) << lines.str();
    return path;
  }
  int32_t Run(const std::string& options, ProgressProc progress, ProgressRelay relay, const JobRunners& runners) {
    std::string command = "-d " + dir.path() + " -l " + log + " " + options;
    return RunFetchWith(command.c_str(), progress, relay, runners);
  }

  TempDir dir;
  std::string log = dir / "job.log";
};

TEST_F(SideBySide, TheSameSumAndEachJobsLinesTogether) {
  std::string list = WriteList(60, "-q 1 http://host/bad-option\r\n");
  int32_t oneAtATime = Run("-i " + list, nullptr, nullptr, kCounting);
  std::multiset<std::string> sequentialBlocks = JobBlocks(LogLines(log));
  for (const char* jobs : {"6", "64", "1000"}) {
    SCOPED_TRACE(jobs);
    runnerThreads.clear();
    EXPECT_EQ(oneAtATime, Run("-n " + std::string(jobs) + " -i " + list, nullptr, nullptr, kCounting));
    EXPECT_EQ(sequentialBlocks, JobBlocks(LogLines(log)));
    EXPECT_GT(runnerThreads.size(), 1u);
    EXPECT_EQ(0u, runnerThreads.count(callerThread));
  }
  EXPECT_EQ(60u, sequentialBlocks.size());
  EXPECT_EQ(75, oneAtATime);  // 0 + 1 + 2 + 3 for each four lines, less the failing ones
}

TEST_F(SideBySide, ProgressReachesTheCallerOnItsOwnThread) {
  std::string list = WriteList(12);
  for (ProgressRelay relay : {static_cast<ProgressRelay>(nullptr), static_cast<ProgressRelay>(BstrRelay)}) {
    progressCalls = 0;
    EXPECT_EQ(12, Run("-n 4 -i " + list, WatchProgress, relay, kReporting));
    EXPECT_EQ(12 * 100, progressCalls.load());
    EXPECT_EQ(0, foreignCalls.load());
    EXPECT_EQ(0u, runnerThreads.count(callerThread));
  }
}

// The driver's observer of the jobs hears each start and end on the caller's thread too.
class WatchingObserver : public JobObserver {
public:
  void JobStarted(const W3Job&) override { Note(started); }
  void JobEnded(const W3Job&, int32_t result) override {
    Note(ended);
    sum += result > 0 ? result : 0;
  }
  int started = 0, ended = 0, foreign = 0, sum = 0;

private:
  void Note(int& count) {
    ++count;
    if (std::this_thread::get_id() != callerThread) ++foreign;
  }
};

TEST_F(SideBySide, TheObserverHearsEachJobOnTheCallersThread) {
  std::string list = WriteList(30);
  WatchingObserver observer;
  std::string command = "-d " + dir.path() + " -n 5 -i " + list;
  int32_t result = RunFetchWith(command.c_str(), nullptr, nullptr, kCounting, &observer);
  EXPECT_EQ(30, observer.started);
  EXPECT_EQ(30, observer.ended);
  EXPECT_EQ(0, observer.foreign);
  EXPECT_EQ(result, observer.sum);
}

TEST_F(SideBySide, AStopFromTheProgressFunctionStopsEveryJob) {
  std::string list = WriteList(40);
  stopAtCall = 5;
  EXPECT_EQ(0, Run("-n 4 -i " + list, WatchProgress, nullptr, kReporting));
  EXPECT_EQ(5, progressCalls.load()) << "the stopped jobs hear of it without calling the caller again";
  EXPECT_LE(startedJobs.load(), 4) << "no job starts after the stop";
  std::vector<std::string> lines = LogLines(log);
  EXPECT_EQ(2u * startedJobs.load(), lines.size());
  for (size_t at = 1; at < lines.size(); at += 2) EXPECT_EQ("end -100 ", lines[at]);
}

TEST_F(SideBySide, AnExceptionOfAJobPassesOutOnTheCallersThread) {
  std::string list = WriteList(20, "http://host/throw\r\n");
  EXPECT_THROW(Run("-n 4 -i " + list, nullptr, nullptr, kCounting), std::runtime_error);
  EXPECT_LT(startedJobs.load(), 21);
}

}  // namespace
