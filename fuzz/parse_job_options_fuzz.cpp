// The fetch command grammar over any text, and the driver's reading of list lines over any list
// file. The job runners are stand-ins: nothing reaches the network, nothing is written but the
// fuzzer's own job log in its own folder.
#include <stdlib.h>

#include <cstdint>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>

#include "common/job_log.h"
#include "fetch/job_options.h"
#include "fetch/run_fetch.h"

namespace {

// The fuzzer's own folder, removed when the process ends.
class ScratchFolder {
public:
  ScratchFolder() {
    char pattern[] = "/tmp/tarvel-fuzz-XXXXXX";
    if (mkdtemp(pattern) != nullptr) path_ = pattern;
  }
  ~ScratchFolder() {
    std::error_code ignored;
    if (!path_.empty()) std::filesystem::remove_all(path_, ignored);
  }
  const std::string& path() const { return path_; }

private:
  std::string path_;
};

const std::string& Folder() {
  static const ScratchFolder folder;
  return folder.path();
}

// A result from the job's own fields, and a tail of its URL, so that both log forms are written.
int32_t StandIn(W3Job& job) {
  size_t length = std::strlen(job.url);
  std::snprintf(job.resultText, sizeof job.resultText, "%s", job.url);
  WriteJobLog(job, "get", 0, job.extraHeaders);
  return static_cast<int32_t>(length % 5) - 2 + job.charCode;
}

const JobRunners kStandIns = {StandIn, StandIn};

void ParseText(const uint8_t* data, size_t size) {
  std::string text(reinterpret_cast<const char*>(data), size);
  W3Job job;
  std::memset(&job, 0, sizeof job);
  // The folder is named, so that the result does not hang on whether a default folder exists.
  job.directory = Folder().c_str();
  if (ParseJobOptions(&text[0], job) != 0 || job.listFileName != nullptr) return;
  // A URL the parser accepted lies inside the text and ends there.
  const char* end = text.data() + text.size();
  if (job.url < text.data() || job.url > end) __builtin_trap();
}

void RunList(const uint8_t* data, size_t size) {
  std::string list = Folder() + "/list.txt";
  std::ofstream(list, std::ios::binary | std::ios::trunc).write(reinterpret_cast<const char*>(data),
                                                                 static_cast<std::streamsize>(size));
  std::string command = "-d " + Folder() + " -l " + Folder() + "/job.log -i " + list;
  RunFetchWith(command.c_str(), nullptr, nullptr, kStandIns);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size == 0) return 0;
  // The first byte chooses: a command string, or the lines of a list file.
  if (data[0] & 1) {
    RunList(data + 1, size - 1);
  } else {
    ParseText(data + 1, size - 1);
  }
  return 0;
}
