// A list's jobs on several threads at once (-n): the same sum and the same log lines, each job's
// lines together; progress calls reach the caller on the caller's own thread.
#pragma once

#include <cstdint>

#include "common/mapped_text_file.h"
#include "fetch/run_fetch.h"

// The most threads a list runs on.
constexpr int kMostListThreads = 64;

// Runs the rest of list's jobs on up to threads threads and adds their positive results to *sum;
// false (nothing run) when no thread could be started. The observer (null: none) hears of each
// job on the caller's thread, as the progress function does. An exception of a job passes out
// here, on the caller's thread, once every thread has ended.
bool RunListSideBySide(const W3Job& base, MappedTextFile& list, const JobRunners& runners, JobObserver* observer,
                       int threads, int64_t* sum);
