// Bounded load against the fixtures' nginx and vsftpd on loopback: a long job list, and many
// threads fetching at once. Each workload checks every result it gets.
#pragma once

#include "tarvel/fetch.h"

#include "../support/peer_state.h"
#include "../support/temp_dir.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <set>
#include <fstream>
#include <iterator>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace load {

inline std::string FileBytes(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

// The names a folder holds: after the jobs, their outputs and nothing else (no temporary file).
inline std::set<std::string> Names(const std::string& folder) {
  std::set<std::string> names;
  for (const auto& entry : std::filesystem::directory_iterator(folder)) names.insert(entry.path().filename().string());
  return names;
}

inline std::string PageUrl() { return "http://127.0.0.1:" + PeerValue("nginx", "NGINX_PORT") + "/page.html"; }
inline std::string PageBytes() { return FileBytes(PeerValue("nginx", "NGINX_ROOT") + "/page.html"); }

// A list of 10,000 lines: every 50th fetches the page over the same output, every 50th after it
// is refused by a closed port, the rest are comments, blank lines and bad commands that run nothing.
inline void RunLongList(const TempDir& folder, int refusedPort) {
  std::string listName = folder / "jobs.txt";
  {
    std::ofstream list(listName, std::ios::binary);
    for (int line = 0; line < 10000; ++line) {
      if (line % 50 == 0) {
        list << "-o page.html " << PageUrl() << "\r\n";
      } else if (line % 50 == 1) {
        list << "-o refused.html http://127.0.0.1:" << refusedPort << "/page.html\r\n";
      } else if (line % 3 == 0) {
        list << "# line " << line << "\r\n";
      } else if (line % 3 == 1) {
        list << "\r\n";
      } else {
        list << "-q unknown http://127.0.0.1/\r\n";
      }
    }
  }
  std::string command = "-d " + folder.path() + " -t 5 -l " + (folder / "jobs.log") + " -i " + listName;
  EXPECT_EQ(D3evo(command.c_str(), nullptr), 200);
  EXPECT_EQ(FileBytes(folder / "page.html"), PageBytes());
  // Each job that ran wrote a start and an end line.
  std::ifstream log(folder / "jobs.log", std::ios::binary);
  int starts = 0, ends = 0;
  for (std::string line; std::getline(log, line);) {
    if (line.find(" start ") != std::string::npos) ++starts;
    if (line.find(" end ") != std::string::npos) ++ends;
  }
  EXPECT_EQ(starts, 400);
  EXPECT_EQ(ends, 400);
  EXPECT_EQ(Names(folder.path()), (std::set<std::string>{"jobs.txt", "jobs.log", "page.html"}));
}

// threads threads, each running the job in a folder of its own until the time is up or it has
// run rounds jobs; every job must give 1 and the expected bytes. Answers the jobs run.
inline int FetchOnThreads(int threads, std::chrono::milliseconds time, int rounds, const std::string& options,
                          const std::string& url, const std::string& output, const std::string& expected) {
  std::atomic<int> done{0};
  std::atomic<int> failed{0};
  // What the first failures were, so that a lost job says why it was lost.
  std::mutex seenLock;
  std::string seen;
  auto note = [&](const std::string& what) {
    std::lock_guard<std::mutex> hold(seenLock);
    if (++failed <= 5) seen += "\n  " + what;
  };
  auto until = std::chrono::steady_clock::now() + time;
  std::vector<std::thread> workers;
  for (int t = 0; t < threads; ++t) {
    workers.emplace_back([&] {
      TempDir folder;
      std::string command = "-d " + folder.path() + " -t 10 " + options + url;
      for (int round = 0; round < rounds && std::chrono::steady_clock::now() < until; ++round) {
        int result = D3evo(command.c_str(), nullptr);
        std::string bytes = FileBytes(folder / output);
        if (result != 1 || bytes != expected) {
          note("D3evo gave " + std::to_string(result) + ", " + std::to_string(bytes.size()) + " bytes stored");
        }
        ++done;
      }
      std::set<std::string> names = Names(folder.path());
      if (names != std::set<std::string>{output}) note(std::to_string(names.size()) + " names left in a folder");
    });
  }
  for (std::thread& worker : workers) worker.join();
  EXPECT_EQ(failed.load(), 0) << "of " << done.load() << " jobs:" << seen;
  return done.load();
}

inline int FetchPagesOnThreads() {
  return FetchOnThreads(32, std::chrono::seconds(5), 1000000, "", PageUrl(), "page.html", PageBytes());
}

inline int FetchFtpFilesOnThreads() {
  std::string url = "ftp://127.0.0.1:" + PeerValue("vsftpd", "PORT") + "/pub/a.txt";
  return FetchOnThreads(32, std::chrono::seconds(10), 4, "", url, "a.txt", "alpha\r\nfirst file\r\n");
}

// Each job's start and end lines from a job log, without their time stamps (the first 20
// characters), in the order of the log.
inline std::vector<std::string> JobLines(const std::string& logName) {
  std::ifstream log(logName, std::ios::binary);
  std::vector<std::string> lines;
  for (std::string line; std::getline(log, line);) lines.push_back(line.size() > 20 ? line.substr(20) : line);
  return lines;
}

// A list of 160 jobs on eight threads (-n 8): pages into outputs of their own, every fifth a
// Shift_JIS page converted to UTF-8 (-j), every tenth a document the server does not have. The
// sum counts the fetched ones, every output holds its document byte for byte, each job left its
// start line and its end line together, the same lines as the list one job at a time leaves, and
// no temporary file stays.
inline void RunListOnEightThreads(const TempDir& folder) {
  constexpr int kListJobs = 160;
  std::string base = "http://127.0.0.1:" + PeerValue("nginx", "NGINX_PORT");
  std::string listName = folder / "jobs.txt";
  std::set<std::string> expectedNames{"jobs.txt", "jobs.log"};
  int fetched = 0;
  {
    std::ofstream list(listName, std::ios::binary);
    for (int line = 0; line < kListJobs; ++line) {
      std::string name = "out" + std::to_string(line) + ".html";
      if (line % 10 == 9) {
        list << "-o " << name << " " << base << "/missing" << line << ".html\r\n";
        continue;
      }
      list << "-o " << name << (line % 5 == 0 ? " -j utf8 " + base + "/sjis.html" : " " + base + "/page.html")
           << "\r\n";
      expectedNames.insert(name);
      ++fetched;
    }
  }
  TempDir oneAtATime;
  std::string alone = "-d " + oneAtATime.path() + " -t 20 -l " + (oneAtATime / "jobs.log") + " -i " + listName;
  EXPECT_EQ(D3evo(alone.c_str(), nullptr), fetched);
  std::string command = "-n 8 -d " + folder.path() + " -t 20 -l " + (folder / "jobs.log") + " -i " + listName;
  EXPECT_EQ(D3evo(command.c_str(), nullptr), fetched);
  std::string page = PageBytes();
  std::string converted = FileBytes(PeerValue("nginx", "NGINX_SJIS_UTF8"));
  for (int line = 0; line < kListJobs; ++line) {
    if (line % 10 == 9) continue;
    std::string name = "out" + std::to_string(line) + ".html";
    EXPECT_EQ(FileBytes(folder / name), line % 5 == 0 ? converted : page) << name;
  }
  EXPECT_EQ(Names(folder.path()), expectedNames);
  // The log's lines go in pairs: a job's end line follows its own start line at once.
  std::vector<std::string> lines = JobLines(folder / "jobs.log");
  ASSERT_EQ(lines.size(), 2u * kListJobs);
  int failedEnds = 0;
  std::multiset<std::string> pairs;
  for (size_t k = 0; k < lines.size(); k += 2) {
    EXPECT_NE(lines[k].find("start " + base + "/"), std::string::npos) << lines[k];
    EXPECT_NE(lines[k + 1].find("end "), std::string::npos) << lines[k + 1];
    if (lines[k + 1].find("end -404 ") != std::string::npos) {
      ++failedEnds;
      EXPECT_NE(lines[k].find("/missing"), std::string::npos) << lines[k];
    }
    pairs.insert(lines[k] + " | " + lines[k + 1]);
  }
  EXPECT_EQ(failedEnds, kListJobs - fetched);
  std::vector<std::string> aloneLines = JobLines(oneAtATime / "jobs.log");
  ASSERT_EQ(aloneLines.size(), 2u * kListJobs);
  std::multiset<std::string> alonePairs;
  for (size_t k = 0; k < aloneLines.size(); k += 2) alonePairs.insert(aloneLines[k] + " | " + aloneLines[k + 1]);
  EXPECT_EQ(pairs, alonePairs);
}

}  // namespace load
