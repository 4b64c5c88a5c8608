// The job log: a start and an end line around every fetch job, and the ftp:// jobs' own lines.
#pragma once

#include "common/w3job.h"
#include <cstdint>
#include <string>

// Does nothing when the job has no open log. The word "end" (also after blanks: the " end" of
// each file of a wildcard job) writes the result and the tail; any other word writes the job's
// URL (its password masked) and the tail. Control bytes in any of them are written as \xNN: a
// server's text can never break the line or forge another one.
void WriteJobLog(const W3Job& job, const char* word, int32_t result, const char* tail);

// A line of its own, the stamp and text, for what no job's start or end line tells.
void WriteJobNote(const W3Job& job, const char* text);

// The lines of one job that runs beside others, written to the log in one piece when it ends so
// that they stay together.
class HeldLogLines {
public:
  void Add(const char* line, size_t length) { text.append(line, length); }
  // One write of every line held, then none are.
  void WriteTo(HANDLE log);

private:
  std::string text;
};
