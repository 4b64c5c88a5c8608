#include "fetch/run_fetch.h"

#include <climits>
#include <cstdio>
#include <cstring>
#include <new>

#include "common/job_log.h"
#include "common/mapped_text_file.h"
#include "fetch/job_options.h"
#include "fetch/side_by_side.h"
#include "ftp/ftp_fetch.h"
#include "http/http_fetch.h"
#include "platform/win.h"
#include "tarvel/result.h"

const JobRunners kJobRunners = {HttpFetch, FtpFetch};

namespace {

// Wildcard jobs count their files: a long list may not wrap round into a failure.
int32_t ClampedSum(int64_t sum) { return sum > INT32_MAX ? INT32_MAX : static_cast<int32_t>(sum); }

// The job log of one call, closed on every way out of it.
class JobLog {
public:
  JobLog() = default;
  ~JobLog() {
    if (handle_ != nullptr) win::CloseHandle(handle_);
  }
  JobLog(const JobLog&) = delete;
  JobLog& operator=(const JobLog&) = delete;

  // Every call that names a log starts it empty.
  bool Create(const char* name) {
    HANDLE file = win::CreateFileA(name, GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                                   CREATE_ALWAYS, 0, nullptr);
    if (file == INVALID_HANDLE_VALUE) return false;
    handle_ = file;
    return true;
  }
  HANDLE handle() const { return handle_; }

private:
  HANDLE handle_ = nullptr;
};

int32_t RunList(const W3Job& base, MappedTextFile& list, const JobRunners& runners, JobObserver* observer) {
  int64_t sum = 0;
  int threads = base.listJobs < kMostListThreads ? base.listJobs : kMostListThreads;
  if (threads > 1 && RunListSideBySide(base, list, runners, observer, threads, &sum)) return ClampedSum(sum);
  int64_t number = 0;
  W3Job job;
  while (char* line = list.ReadLine()) {
    ++number;
    if (list.LineWasCut()) {
      NoteLongListLine(base, number);
      continue;
    }
    if (line[0] == '#') continue;
    job = base;
    job.listFileName = nullptr;
    // A bad line, an empty one or one naming a list of its own runs nothing and leaves no trace.
    if (ParseJobOptions(line, job) != 0 || job.listFileName != nullptr) continue;
    int32_t result = RunJob(job, runners, observer);
    if (result > 0) sum += result;
  }
  return ClampedSum(sum);
}

}  // namespace

// A line too long for the list's line buffer would run cut short as another command.
void NoteLongListLine(const W3Job& base, int64_t number) {
  char note[96];
  std::snprintf(note, sizeof note, "skipped list line %lld: longer than %d bytes", static_cast<long long>(number),
                MappedTextFile::kLineSize - 1);
  WriteJobNote(base, note);
}

// Memory that runs out inside a job ends that job, with its end line; a list goes on.
int32_t RunRunner(W3Job& job, const JobRunners& runners) {
  try {
    return job.schemeFtp != 0 ? runners.ftp(job) : runners.http(job);
  } catch (const std::bad_alloc&) {
    std::snprintf(job.resultText, sizeof job.resultText, "%s", "out of memory");
    return TARVEL_OUT_OF_SPACE;
  }
}

int32_t RunJob(W3Job& job, const JobRunners& runners, JobObserver* observer) {
  WriteJobLog(job, "start", 0, "");
  if (observer != nullptr) observer->JobStarted(job);
  int32_t result = RunRunner(job, runners);
  WriteJobLog(job, "end", result, job.resultText);
  if (observer != nullptr) observer->JobEnded(job, result);
  return result;
}

int32_t RunFetch(const char* command, ProgressProc progress, ProgressRelay relay) {
  return RunFetchWith(command, progress, relay, kJobRunners);
}

int32_t RunFetchObserved(const char* command, ProgressProc progress, JobObserver* observer) {
  return RunFetchWith(command, progress, nullptr, kJobRunners, observer);
}

int32_t RunFetchWith(const char* command, ProgressProc progress, ProgressRelay relay,
                     const JobRunners& runners, JobObserver* observer) {
  if (command == nullptr) command = "";
  int length = win::lstrlenA(command);
  if (length >= kCommandSize) return kBadCommand;
  char copy[kCommandSize];
  std::memcpy(copy, command, static_cast<size_t>(length) + 1);

  W3Job base;
  std::memset(&base, 0, sizeof base);
  int32_t result = ParseJobOptions(copy, base);
  if (result != 0) return result;
  base.progress = progress;
  base.relay = relay;
  base.jobLogHandle = nullptr;

  // The list is mapped before the log is made: a log of the list's own name then cannot empty it
  // (a mapped file is never truncated), which is how that command is told apart.
  MappedTextFile list;
  if (base.listFileName != nullptr) list.Open(base.listFileName);
  JobLog log;
  if (base.jobLogName != nullptr) {
    if (!log.Create(base.jobLogName)) {
      return win::GetLastError() == ERROR_USER_MAPPED_FILE && base.listFileName != nullptr ? kBadCommand
                                                                                          : kJobLogNotCreated;
    }
    base.jobLogHandle = log.handle();
  }
  if (base.listFileName == nullptr) return RunJob(base, runners, observer);
  return RunList(base, list, runners, observer);
}
