// The progress of a download as one line on standard error, fitted to the terminal's width.
#pragma once

#include <chrono>
#include <cstdint>
#include <string>

// "423 B", "1.2 KB", "63.9 MB".
std::string SizeText(double bytes);

struct ProgressFigures {
  int64_t bytes = 0;
  int64_t total = 0;  // 0 or less: not known
  double seconds = 0;
};

// One line of at most width - 1 columns: the name (cut from the front when it must be), then a
// percentage and a bar when the total is known, the bytes and the rate when it is not.
std::string FormatProgressLine(const std::string& ansiName, const ProgressFigures& figures, int width);

class ProgressLine {
public:
  using Clock = std::chrono::steady_clock;

  explicit ProgressLine(bool shown) : shown_(shown) {}
  ~ProgressLine() { Clear(); }
  ProgressLine(const ProgressLine&) = delete;
  ProgressLine& operator=(const ProgressLine&) = delete;

  // An HTTP job announces its length in its first call and counts from then on; an FTP job has
  // no announcing call, so every call is a count.
  void StartJob(bool countsFromFirstCall);
  void Report(int32_t count, const std::string& ansiName);
  // Takes the line off the terminal, so that a message can follow.
  void Clear();

  const std::string& name() const { return name_; }
  int64_t bytes() const { return figures_.bytes; }
  double seconds() const;
  int filesSeen() const { return files_; }

private:
  void Draw(Clock::time_point now);

  bool shown_;
  bool countsFromFirstCall_ = false;
  bool fresh_ = true;
  bool drawnOnce_ = false;
  int width_ = 0;
  int files_ = 0;
  std::string name_;
  ProgressFigures figures_;
  Clock::time_point start_, drawn_;
};

// The terminal's width in columns for standard error; 80 when it tells none.
int TerminalWidth();
