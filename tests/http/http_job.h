// What the HTTP tests share: a job record built as the option parser would fill it, files read
// back whole, and a progress function that records its calls.
#pragma once

#include "common/w3job.h"
#include "http/http_fetch.h"

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <memory>
#include <string>
#include <vector>

#include "../peers/loopback_peer.h"
#include "../support/peer_state.h"
#include "../support/temp_dir.h"

namespace httptest {

// A W3Job whose text fields point into strings it keeps.
class TestJob {
public:
  // url is what follows the scheme ("host:port/path"); the directory must exist.
  TestJob(const std::string& url, const std::string& directory) : job() {
    job.url = Keep(url);
    job.directory = Keep(directory);
    job.timeoutSec = 5;
  }
  TestJob(const TestJob&) = delete;
  TestJob& operator=(const TestJob&) = delete;

  char* Keep(const std::string& text) {
    texts_.push_back(std::make_unique<std::string>(text));
    return texts_.back()->data();
  }
  int32_t Fetch() { return HttpFetch(job); }

  W3Job job;

private:
  std::vector<std::unique_ptr<std::string>> texts_;
};

inline std::string ReadWhole(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

inline void WriteWhole(const std::string& path, const std::string& bytes) {
  std::ofstream(path, std::ios::binary) << bytes;
}

// The names in a folder, sorted.
inline std::vector<std::string> Names(const std::string& folder) {
  std::vector<std::string> names;
  for (const auto& entry : std::filesystem::directory_iterator(folder)) names.push_back(entry.path().filename().string());
  std::sort(names.begin(), names.end());
  return names;
}

// Records every progress call of the jobs on this thread; the answer decides whether to stop.
struct ProgressCall {
  int32_t count;
  std::string name;
};
class ProgressRecorder {
public:
  using Answer = std::function<int32_t(const ProgressCall& call, size_t index)>;

  explicit ProgressRecorder(Answer answer = [](const ProgressCall&, size_t) { return 0; })
      : answer_(std::move(answer)) {
    current() = this;
  }
  ~ProgressRecorder() { current() = nullptr; }
  ProgressRecorder(const ProgressRecorder&) = delete;
  ProgressRecorder& operator=(const ProgressRecorder&) = delete;

  void Install(W3Job& job) { job.progress = &Called; }
  const std::vector<ProgressCall>& calls() const { return calls_; }

private:
  static int32_t TARVEL_API Called(int32_t count, const void* name) {
    ProgressRecorder* self = current();
    self->calls_.push_back({count, static_cast<const char*>(name)});
    return self->answer_(self->calls_.back(), self->calls_.size() - 1);
  }
  static ProgressRecorder*& current() {
    static thread_local ProgressRecorder* recorder = nullptr;
    return recorder;
  }

  Answer answer_;
  std::vector<ProgressCall> calls_;
};

// The fault matrices' kinds of fault, one for every protocol (peers/loopback_peer.h).
using peers::Fault;
using peers::FaultName;

}  // namespace httptest
