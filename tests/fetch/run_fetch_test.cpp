#include "fetch/run_fetch.h"

#include <gtest/gtest.h>

#include <clocale>
#include <cstring>
#include <ctime>
#include <fstream>
#include <mutex>
#include <new>
#include <regex>
#include <sstream>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "../support/temp_dir.h"
#include "common/job_log.h"
#include "common/text_utils.h"
#include "fetch/bstr_relay.h"
#include "platform/win.h"

namespace {

// What a scripted runner saw of one job.
struct SeenJob {
  std::string url;
  int32_t timeoutSec;
  int32_t schemeFtp;
};

// The jobs the scripted runners ran, on every thread.
std::mutex seenLock;
std::vector<SeenJob> seenJobs;

// Results by URL: "fail" answers as a server refusing with 404, "three" fetches three files,
// "throw" leaves by an exception, "nomemory" runs out of memory, anything else fetches one.
int32_t ScriptedRun(W3Job& job) {
  std::string url = job.url;
  {
    std::lock_guard<std::mutex> hold(seenLock);
    seenJobs.push_back({url, job.timeoutSec, job.schemeFtp});
  }
  if (url.find("throw") != std::string::npos) throw std::runtime_error("out of space");
  if (url.find("nomemory") != std::string::npos) throw std::bad_alloc();
  if (url.find("fail") != std::string::npos) {
    std::strcpy(job.resultText, "HTTP/1.0 404 Not Found");
    return -404;
  }
  return url.find("three") != std::string::npos ? 3 : 1;
}

const JobRunners kScripted = {ScriptedRun, ScriptedRun};

std::string ReadFile(const std::string& path) {
  std::ifstream file(path, std::ios::binary);
  std::ostringstream bytes;
  bytes << file.rdbuf();
  return bytes.str();
}

// The log's lines without their time stamps; each line must end in CR LF and begin with one.
std::vector<std::string> LogLines(const std::string& path) {
  static const std::regex stamped(R"(^\d{4}/\d{2}/\d{2} \d{2}:\d{2}:\d{2} (.*)$)");
  std::vector<std::string> lines;
  std::string all = ReadFile(path);
  for (size_t start = 0; start < all.size();) {
    size_t end = all.find("\r\n", start);
    EXPECT_NE(std::string::npos, end) << "a line without CR LF: " << all.substr(start);
    if (end == std::string::npos) break;
    std::string line = all.substr(start, end - start);
    std::smatch match;
    EXPECT_TRUE(std::regex_match(line, match, stamped)) << line;
    lines.push_back(match.size() > 1 ? match[1].str() : line);
    start = end + 2;
  }
  return lines;
}

// An empty command names no folder: the default one is checked before the missing URL is seen.
int32_t EmptyCommandResult() { return GetFileKind(win::kDefaultDownloadDirectory) == 0 ? -101 : -102; }

class RunFetchTest : public ::testing::Test {
protected:
  void SetUp() override { seenJobs.clear(); }

  int32_t Run(const std::string& command) { return RunFetchWith(command.c_str(), nullptr, nullptr, kScripted); }
  std::string Options() const { return "-d " + dir.path() + " -l " + log + " "; }
  std::string WriteList(const std::string& bytes) {
    std::string path = dir / "list.txt";
    std::ofstream(path, std::ios::binary | std::ios::trunc) << bytes;
    return path;
  }

  TempDir dir;
  std::string log = dir / "job.log";
};

TEST_F(RunFetchTest, OneJobBetweenItsStartAndEndLines) {
  EXPECT_EQ(1, Run(Options() + "http://host/index.html"));
  EXPECT_EQ((std::vector<std::string>{"start http://host/index.html", "end 1 "}), LogLines(log));

  // Every call starts its log anew.
  EXPECT_EQ(-404, Run(Options() + "http://host/fail.html"));
  EXPECT_EQ((std::vector<std::string>{"start http://host/fail.html", "end -404 HTTP/1.0 404 Not Found"}),
            LogLines(log));
}

// A caller's locale may spell %X its own way ("06時19分43秒"); the log keeps its one form.
TEST_F(RunFetchTest, StampsDoNotFollowTheCallersLocale) {
  std::string before = std::setlocale(LC_TIME, nullptr);
  bool changed = false;
  for (const char* name : {"ja_JP.UTF-8", "ja_JP.utf8", "Japanese_Japan.932"}) {
    if (std::setlocale(LC_TIME, name) == nullptr) continue;
    std::tm noon{};
    noon.tm_hour = 12;
    char text[64];
    changed = std::strftime(text, sizeof text, "%X", &noon) > 0 && std::string(text) != "12:00:00";
    if (changed) break;
  }
  if (changed) Run(Options() + "http://host/a");
  std::setlocale(LC_TIME, before.c_str());
  if (!changed) GTEST_SKIP() << "no locale here writes %X otherwise than the default one";
  EXPECT_EQ((std::vector<std::string>{"start http://host/a", "end 1 "}), LogLines(log));
}

TEST_F(RunFetchTest, StartLinesNameTheSchemeAndHideThePassword) {
  const std::pair<const char*, const char*> cases[] = {
      {"http://host:8080/a.html", "start http://host:8080/a.html"},
      {"https://host/a.html", "start https://host/a.html"},
      {"ftp://user:secret@host/dir/f.txt", "start ftp://user:xxxxx@host/dir/f.txt"},
      {"ftp://user:pa:ss@host/f.txt", "start ftp://user:xxxxx@host/f.txt"},
      {"ftp://anonymous@host/f.txt", "start ftp://anonymous@host/f.txt"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.first);
    Run(Options() + c.first);
    std::vector<std::string> lines = LogLines(log);
    ASSERT_EQ(2u, lines.size());
    EXPECT_EQ(c.second, lines[0]);
  }
}

TEST_F(RunFetchTest, FailuresBeforeAnyJob) {
  std::string padding(4096, 'a');
  struct Case {
    const char* name;
    std::string command;
    int32_t result;
  };
  const std::string base = "-d " + dir.path() + " http://host/";
  const Case cases[] = {
      {"4095 characters are taken", base + padding.substr(0, 4095 - base.size()), 1},
      {"4096 characters are refused", base + padding.substr(0, 4096 - base.size()), -101},
      {"a log that cannot be created", "-d " + dir.path() + " -l " + (dir / "missing/job.log") + " http://host/", -106},
      {"a parse error opens no log", Options() + "-q 1 http://host/", -101},
      {"no command at all", "", EmptyCommandResult()},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    seenJobs.clear();
    EXPECT_EQ(c.result, Run(c.command));
    EXPECT_EQ(c.result > 0 ? 1u : 0u, seenJobs.size());
  }
  EXPECT_EQ(-1, GetFileKind(log.c_str())) << "no log was created";
  EXPECT_EQ(EmptyCommandResult(), RunFetchWith(nullptr, nullptr, nullptr, kScripted));
}

// A line longer than the line buffer is cut, before its line end and never inside a character.
TEST_F(RunFetchTest, LongLinesAreCutAtAWholeCharacter) {
  for (int odd = 0; odd < 2; ++odd) {
    SCOPED_TRACE(odd);
    std::string url = odd ? "host/x" : "host/";
    while (url.size() < 4200) url += "\x93\xfa";  // "日" in code page 932
    W3Job job{};
    job.url = &url[0];
    job.jobLogHandle = win::CreateFileA(log.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, 0, nullptr);
    ASSERT_NE(INVALID_HANDLE_VALUE, job.jobLogHandle);
    WriteJobLog(job, "start", 0, "");
    WriteJobLog(job, "end", -1, url.c_str());
    win::CloseHandle(job.jobLogHandle);
    std::vector<std::string> lines = LogLines(log);
    ASSERT_EQ(2u, lines.size());
    for (const std::string& line : lines) {
      std::string fullLine = line.substr(0, 6) == "start " ? "start http://" + url : "end -1 " + url;
      // The stamp, its blank, the line and CR LF fill at most the 4096 bytes with their NUL.
      EXPECT_LE(20 + line.size() + 2, 4095u);
      EXPECT_GE(20 + line.size() + 2, 4094u);
      EXPECT_EQ(fullLine.substr(0, line.size()), line);
      EXPECT_EQ(static_cast<size_t>(odd), (line.size() - fullLine.find("host/") - 5) % 2)
          << "no half of a character before the line end";
    }
  }
}

struct ListCase {
  const char* name;
  std::string lines;
  int32_t sum;
  std::vector<std::pair<std::string, int32_t>> jobs;  // URL and time-out of each job run
  std::vector<std::string> log;
};

TEST_F(RunFetchTest, ListFiles) {
  const ListCase cases[] = {
      {"comment, URL, empty line, own option", "# comment\r\nhttp://host/a.html\r\n\r\n-t 5 http://host/b.html\r\n", 2,
       {{"host/a.html", 60}, {"host/b.html", 5}},
       {"start http://host/a.html", "end 1 ", "start http://host/b.html", "end 1 "}},
      {"a failing job adds nothing", "http://host/1\nhttp://host/fail\nhttp://host/3\n", 2,
       {{"host/1", 60}, {"host/fail", 60}, {"host/3", 60}},
       {"start http://host/1", "end 1 ", "start http://host/fail", "end -404 HTTP/1.0 404 Not Found",
        "start http://host/3", "end 1 "}},
      {"wildcard counts add up", "ftp://host/three*\nhttp://host/1\n", 4, {{"host/three*", 60}, {"host/1", 60}},
       {"start ftp://host/three*", "end 3 ", "start http://host/1", "end 1 "}},
      {"bad lines leave no trace", "-q 1 http://host/x\nHTTP://host/y\nhttp://host\nhttp://host/z\n", 1,
       {{"host/z", 60}}, {"start http://host/z", "end 1 "}},
      {"blanks before a URL and before #", "   http://host/a\n   # http://host/b\n", 1, {{"host/a", 60}},
       {"start http://host/a", "end 1 "}},
      {"a nested list is not read", "-i other.txt\nhttp://host/a\n", 1, {{"host/a", 60}},
       {"start http://host/a", "end 1 "}},
      {"memory running out ends only its own job", "http://host/nomemory\nhttp://host/3\n", 1,
       {{"host/nomemory", 60}, {"host/3", 60}},
       {"start http://host/nomemory", "end -10055 out of memory", "start http://host/3", "end 1 "}},
      {"an empty list", "", 0, {}, {}},
      // Cut at 511 bytes the second line would run as http://host/aaa..., another URL.
      {"lines over 511 bytes are skipped with a log line",
       "# first\n   http://host/" + std::string(600, 'a') + " -t 5\r\nhttp://host/b\n", 1, {{"host/b", 60}},
       {"skipped list line 2: longer than 511 bytes", "start http://host/b", "end 1 "}},
      {"a line of 511 bytes runs", "http://host/" + std::string(499, 'a') + "\n", 1,
       {{"host/" + std::string(499, 'a'), 60}}, {"start http://host/" + std::string(499, 'a'), "end 1 "}},
  };
  for (const ListCase& c : cases) {
    SCOPED_TRACE(c.name);
    seenJobs.clear();
    std::string list = WriteList(c.lines);
    EXPECT_EQ(c.sum, Run(Options() + "-i " + list + " -t 60 http://host/ignored"));
    std::vector<std::pair<std::string, int32_t>> jobs;
    for (const SeenJob& job : seenJobs) jobs.emplace_back(job.url, job.timeoutSec);
    EXPECT_EQ(c.jobs, jobs);
    EXPECT_EQ(c.log, LogLines(log));
  }
}

// Lines taken on several threads follow the same rule: a line too long is never run cut short.
TEST_F(RunFetchTest, LongLinesAreSkippedOnSeveralThreadsToo) {
  std::string list = WriteList("# first\nhttp://host/" + std::string(600, 'a') + "\nhttp://host/b\n");
  EXPECT_EQ(1, Run(Options() + "-n 3 -i " + list));
  ASSERT_EQ(1u, seenJobs.size());
  EXPECT_EQ("host/b", seenJobs[0].url);
  EXPECT_EQ((std::vector<std::string>{"skipped list line 2: longer than 511 bytes", "start http://host/b", "end 1 "}),
            LogLines(log));
}

// A log of the list's own name would empty the list before a line of it is read.
TEST_F(RunFetchTest, TheListCannotBeItsOwnLog) {
  const std::string lines = "http://host/a\nhttp://host/b\n";
  std::string list = WriteList(lines);
  for (const std::string& named : {list, dir.path() + "/./list.txt"}) {
    SCOPED_TRACE(named);
    EXPECT_EQ(-101, Run("-d " + dir.path() + " -l " + named + " -i " + list));
    EXPECT_TRUE(seenJobs.empty());
    EXPECT_EQ(lines, ReadFile(list));
  }
}

TEST_F(RunFetchTest, MissingListRunsNothing) {
  EXPECT_EQ(0, Run(Options() + "-i " + (dir / "missing.txt")));
  EXPECT_TRUE(seenJobs.empty());
  EXPECT_EQ("", ReadFile(log)) << "the log was created and stays empty";
}

// The list and the log are released on the way out of an exception from a job.
TEST_F(RunFetchTest, ExceptionFromAJobClosesTheListAndTheLog) {
  std::string list = WriteList("http://host/throw\n");
  EXPECT_THROW(Run(Options() + "-i " + list), std::runtime_error);
  for (const std::string& path : {list, log}) {
    HANDLE alone = win::CreateFileA(path.c_str(), GENERIC_READ | GENERIC_WRITE, 0, nullptr, OPEN_EXISTING, 0, nullptr);
    EXPECT_NE(INVALID_HANDLE_VALUE, alone) << path << " is still open";
    if (alone != INVALID_HANDLE_VALUE) win::CloseHandle(alone);
  }
}

TEST_F(RunFetchTest, CallsOnSeveralThreadsAtOnce) {
  constexpr int kThreads = 8;
  std::vector<std::string> logs(kThreads);
  std::vector<int32_t> results(kThreads);
  for (int i = 0; i < kThreads; ++i) {
    logs[i] = dir / ("job" + std::to_string(i) + ".log");
    std::ofstream(dir / ("list" + std::to_string(i)), std::ios::binary)
        << "http://host/" << i << "/a\nhttp://host/" << i << "/b\n";
  }
  std::vector<std::thread> threads;
  for (int i = 0; i < kThreads; ++i) {
    threads.emplace_back([&, i] {
      std::string command = "-d " + dir.path() + " -l " + logs[i] + " -i " + (dir / ("list" + std::to_string(i)));
      results[i] = RunFetchWith(command.c_str(), nullptr, nullptr, kScripted);
    });
  }
  for (std::thread& thread : threads) thread.join();
  for (int i = 0; i < kThreads; ++i) {
    SCOPED_TRACE(i);
    EXPECT_EQ(2, results[i]);
    std::string n = std::to_string(i);
    EXPECT_EQ((std::vector<std::string>{"start http://host/" + n + "/a", "end 1 ", "start http://host/" + n + "/b",
                                        "end 1 "}),
              LogLines(logs[i]));
  }
}

// The runner's progress report reaches the caller: ANSI text directly, a BSTR through the relay.
std::vector<std::u16string> bstrNames;
std::vector<std::string> ansiNames;

int32_t ReportingRun(W3Job& job) {
  // "日本.txt" in code page 932
  return ReportProgress(job, 7, "\x93\xfa\x96\x7b.txt") == 0 ? 1 : -100;
}

int32_t TARVEL_API TakeBstr(int32_t count, const void* name) {
  const BSTR text = static_cast<BSTR>(const_cast<void*>(name));
  bstrNames.push_back(std::u16string(reinterpret_cast<const char16_t*>(text), win::SysStringLen(text)));
  return count == 7 ? 0 : 1;
}

int32_t TARVEL_API TakeAnsi(int32_t count, const void* name) {
  ansiNames.push_back(static_cast<const char*>(name));
  return count == 7 ? 0 : 1;
}

int32_t TARVEL_API StopAtOnce(int32_t, const void*) { return 1; }

TEST_F(RunFetchTest, ProgressThroughTheRelayOrDirect) {
  const JobRunners reporting = {ReportingRun, ReportingRun};
  std::string command = "-d " + dir.path() + " http://host/a";
  EXPECT_EQ(1, RunFetchWith(command.c_str(), TakeBstr, BstrRelay, reporting));
  EXPECT_EQ(1, RunFetchWith(command.c_str(), TakeAnsi, nullptr, reporting));
  EXPECT_EQ(std::vector<std::u16string>{u"\u65e5\u672c.txt"}, bstrNames);
  EXPECT_EQ(std::vector<std::string>{"\x93\xfa\x96\x7b.txt"}, ansiNames);
  EXPECT_EQ(-100, RunFetchWith(command.c_str(), StopAtOnce, BstrRelay, reporting)) << "the relay passes the result";
}

}  // namespace
