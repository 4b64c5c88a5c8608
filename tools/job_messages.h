// What a job's result means to the program's user: a message in plain words and an exit status.
#pragma once

#include <cstdint>
#include <string>

struct JobOutcome {
  int exitStatus;
  std::string message;  // in the program's encoding, the result in parentheses at its end
};

struct EndedJob {
  int32_t result;
  std::string resultText;  // ANSI, as the job's "end" line carries it
  bool ftp;
  bool stopped;  // the program asked the job to stop
};

JobOutcome DescribeJobEnd(const EndedJob& job);
// A result of the front end, before any job ran (-101, -102, -106, -107).
JobOutcome DescribeFrontEnd(int32_t result);
