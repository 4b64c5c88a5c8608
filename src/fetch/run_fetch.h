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

// One job between its start and end lines of the job log.
int32_t RunJob(W3Job& job, const JobRunners& runners);

// A single job's result, or the sum of the positive results of a list's jobs.
int32_t RunFetch(const char* command, ProgressProc progress, ProgressRelay relay);
int32_t RunFetchWith(const char* command, ProgressProc progress, ProgressRelay relay,
                     const JobRunners& runners);
