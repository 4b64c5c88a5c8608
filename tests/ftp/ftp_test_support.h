// What the FTP tests share: reading files and transfer logs back, and fetch jobs made by hand.
#pragma once

#include "common/w3job.h"
#include "platform/win.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

namespace ftptest {

// The whole file; "<missing>" when it cannot be read.
inline std::string FileBytes(const std::string& path) {
  std::ifstream file(path, std::ios::binary);
  if (!file) return "<missing>";
  std::ostringstream bytes;
  bytes << file.rdbuf();
  return bytes.str();
}

inline void WriteBytes(const std::string& path, const std::string& bytes) {
  std::ofstream(path, std::ios::binary) << bytes;
}

// The names in folder, sorted: what a job left there.
inline std::vector<std::string> Names(const std::string& folder) {
  std::vector<std::string> names;
  for (const auto& entry : std::filesystem::directory_iterator(folder)) names.push_back(entry.path().filename().string());
  std::sort(names.begin(), names.end());
  return names;
}

// A log's CR LF lines without their time stamps; a line without a proper stamp fails the test.
inline std::vector<std::string> LogLines(const std::string& path, const std::regex& stamp) {
  std::string all = FileBytes(path);
  std::vector<std::string> lines;
  size_t start = 0;
  for (size_t end = all.find("\r\n"); end != std::string::npos; end = all.find("\r\n", start)) {
    std::string line = all.substr(start, end - start);
    std::smatch found;
    EXPECT_TRUE(std::regex_search(line, found, stamp)) << "no stamp: " << line;
    lines.push_back(found.empty() ? line : found.suffix().str());
    start = end + 2;
  }
  EXPECT_EQ(start, all.size()) << "an unterminated last line";
  return lines;
}

// The transfer log: "YYYY/MM/DD HH:MM:SS" and two blanks.
inline std::vector<std::string> TransferLog(const std::string& path) {
  return LogLines(path, std::regex("^[0-9]{4}/[0-9]{2}/[0-9]{2} [0-9]{2}:[0-9]{2}:[0-9]{2}  "));
}

// The job log: "YYYY/MM/DD HH:MM:SS" and one blank.
inline std::vector<std::string> JobLog(const std::string& path) {
  return LogLines(path, std::regex("^[0-9]{4}/[0-9]{2}/[0-9]{2} [0-9]{2}:[0-9]{2}:[0-9]{2} "));
}

// A fetch job as the option parser leaves it for an ftp:// URL; the texts must outlive the job.
class Job {
public:
  Job(const std::string& url, const std::string& directory) : url_(url), directory_(directory) {
    job = W3Job{};
    job.schemeFtp = 1;
    job.url = url_.data();
    job.directory = directory_.data();
    job.timeoutSec = 5;
  }
  ~Job() {
    if (job.jobLogHandle != nullptr) win::CloseHandle(job.jobLogHandle);
  }
  Job(const Job&) = delete;
  Job& operator=(const Job&) = delete;

  // Opens a job log at path, as option -l does.
  void LogTo(const std::string& path) {
    job.jobLogHandle = win::CreateFileA(path.c_str(), GENERIC_WRITE, FILE_SHARE_READ, nullptr, CREATE_ALWAYS,
                                        FILE_ATTRIBUTE_NORMAL, nullptr);
    ASSERT_NE(job.jobLogHandle, INVALID_HANDLE_VALUE);
  }
  void SetGateway(const std::string& gateway) {
    gateway_ = gateway;
    job.ftpGateway = gateway_.data();
  }
  void SetOutput(const std::string& output) {
    output_ = output;
    job.outputName = output_.data();
  }

  W3Job job;

private:
  std::string url_;
  std::string directory_;
  std::string gateway_;
  std::string output_;
};

}  // namespace ftptest
