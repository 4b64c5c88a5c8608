// The fetch driver: one job, or one job per line of a list file, each framed in the job log.
#pragma once

#include "common/w3job.h"
#include <cstdint>

// The longest command string taken, in characters.
constexpr int kCommandSize = 4096;

// Who runs a parsed job, by its scheme.
struct JobRunners {
  int32_t (*http)(W3Job& job);
  int32_t (*ftp)(W3Job& job);
};

// The HttpFetch and FtpFetch of the library.
extern const JobRunners kJobRunners;

// Hears every job of a call as the driver starts and ends it, so that a program learns each
// job's result and text from the driver rather than by reading the job log back.
class JobObserver {
public:
  virtual void JobStarted(const W3Job& job) = 0;
  // The job's resultText is the one its "end" line carries.
  virtual void JobEnded(const W3Job& job, int32_t result) = 0;

protected:
  ~JobObserver() = default;
};

// One job between its start and end lines of the job log; the observer (null: none) hears of it.
int32_t RunJob(W3Job& job, const JobRunners& runners, JobObserver* observer);
// The job-log line for a list line too long for the list's line buffer, which is skipped.
void NoteLongListLine(const W3Job& base, int64_t number);

// A single job's result, or the sum of the positive results of a list's jobs.
int32_t RunFetch(const char* command, ProgressProc progress, ProgressRelay relay);
int32_t RunFetchWith(const char* command, ProgressProc progress, ProgressRelay relay,
                     const JobRunners& runners, JobObserver* observer = nullptr);
// RunFetch with an observer of its jobs (null: none).
int32_t RunFetchObserved(const char* command, ProgressProc progress, JobObserver* observer);
