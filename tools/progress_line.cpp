/*
 * Turns the byte counts of a running download into one status line that is redrawn in place on
 * standard error. ProgressLine keeps the state: Report takes each count, notices when a new file
 * begins and decides whether a redraw is due, and Draw adds the elapsed time and has
 * FormatProgressLine fit the text to the width. StartJob must come before a job's first Report,
 * since it settles whether that first count is a length or progress. Clear has to run before other
 * text goes to the terminal.
 */
#include "progress_line.h"

#include <cstdio>
#include <vector>

#include "platform/win.h"
#include "terminal_text.h"

namespace {

constexpr int kNameColumnsAtLeast = 8;
// Both bar limits include the two brackets.
constexpr int kBarColumnsAtMost = 30;
constexpr int kBarColumnsAtLeast = 8;

// Called only with a total above 0, so the division is sound. The result is cut, not rounded: 999
// of 1000 bytes show 99%, and 100% appears only when all bytes are there.
std::string Percent(const ProgressFigures& f) {
  int64_t percent = f.bytes >= f.total ? 100 : f.bytes * 100 / f.total;
  char text[8];
  std::snprintf(text, sizeof text, "%3d%%", static_cast<int>(percent));
  return text;
}

// The width includes the brackets: 30 columns leave 28 inside, and half the bytes fill 14 of them.
// Capping at the total keeps the count of blanks from going negative.
std::string Bar(const ProgressFigures& f, int columns) {
  int inside = columns - 2;
  int64_t filled = f.bytes >= f.total ? inside : f.bytes * inside / f.total;
  std::string bar = "[";
  bar.append(static_cast<size_t>(filled), '=');
  bar.append(static_cast<size_t>(inside - filled), ' ');
  return bar + "]";
}

// The average since the file began, not the current speed; before any time has passed it is 0.
std::string Rate(const ProgressFigures& f) {
  return SizeText(f.seconds > 0 ? static_cast<double>(f.bytes) / f.seconds : 0) + "/s";
}

// Assumes the average rate so far holds: 1000 of 4000 bytes in 30 seconds leave 90 seconds, "1:30
// left". Empty when there is no rate yet or nothing is left, and Figures then omits it.
std::string TimeLeft(const ProgressFigures& f) {
  double rate = f.seconds > 0 ? static_cast<double>(f.bytes) / f.seconds : 0;
  if (rate <= 0 || f.bytes >= f.total) return "";
  long left = static_cast<long>(static_cast<double>(f.total - f.bytes) / rate + 0.5);
  char text[32];
  std::snprintf(text, sizeof text, "%ld:%02ld left", left / 60, left % 60);
  return text;
}

// The figures in the order they are given up when the line is short: the last first.
std::vector<std::string> Figures(const ProgressFigures& f) {
  if (f.total <= 0) return {SizeText(static_cast<double>(f.bytes)), Rate(f)};
  std::vector<std::string> figures = {Percent(f),
                                      SizeText(static_cast<double>(f.bytes)) + " / " +
                                          SizeText(static_cast<double>(f.total)),
                                      Rate(f)};
  std::string left = TimeLeft(f);
  if (!left.empty()) figures.push_back(left);
  return figures;
}

// Each piece costs two more columns for the gap that FormatProgressLine puts before it; the two
// must agree.
int Columns(const std::vector<std::string>& pieces) {
  int columns = 0;
  for (const std::string& piece : pieces) columns += 2 + static_cast<int>(piece.size());
  return columns;
}

std::string BaseName(const std::string& path) {
  size_t slash = path.find_last_of("\\/");
  return slash == std::string::npos ? path : path.substr(slash + 1);
}

}  // namespace

std::string SizeText(double bytes) {
  const char* units[] = {"B", "KB", "MB", "GB", "TB"};
  int unit = 0;
  while (bytes >= 1024 && unit < 4) {
    bytes /= 1024;
    ++unit;
  }
  char text[32];
  std::snprintf(text, sizeof text, unit == 0 ? "%.0f %s" : "%.1f %s", bytes, units[unit]);
  return text;
}

std::string FormatProgressLine(const std::string& ansiName, const ProgressFigures& figures, int width) {
  int room = width - 1;
  std::vector<std::string> pieces = Figures(figures);
  while (pieces.size() > 1 && kNameColumnsAtLeast + Columns(pieces) > room) pieces.pop_back();
  // The bar gets what the figures and the shortest name leave, less its own gap. At width 80,
  // figures of 46 columns leave 79 - 8 - 46 - 2 = 23.
  int barColumns = figures.total > 0 ? room - kNameColumnsAtLeast - Columns(pieces) - 2 : 0;
  if (barColumns > kBarColumnsAtMost) barColumns = kBarColumnsAtMost;
  // A bar that would be too short is dropped, and its columns go to the name.
  bool withBar = barColumns >= kBarColumnsAtLeast;
  int figureColumns = Columns(pieces) + (withBar ? barColumns + 2 : 0);
  std::string figureText;
  for (size_t i = 0; i < pieces.size(); ++i) {
    figureText += "  " + pieces[i];
    if (i == 0 && withBar) figureText += "  " + Bar(figures, barColumns);
  }
  // Too narrow for a name: the figures alone, cut to the width (they are ASCII).
  if (room - figureColumns < 0) return room > 0 ? figureText.substr(2, static_cast<size_t>(room)) : std::string();
  int used = 0;
  std::string line = TerminalTextFitted(BaseName(ansiName), room - figureColumns, &used) + figureText;
  used += figureColumns;
  // Blanks over whatever a longer line before it left; never the last column, which would wrap.
  if (used < room) line.append(static_cast<size_t>(room - used), ' ');
  return line;
}

int TerminalWidth() {
  CONSOLE_SCREEN_BUFFER_INFO info;
  if (!win::GetConsoleScreenBufferInfo(win::GetStdHandle(STD_ERROR_HANDLE), &info)) return 80;
  // The window's edges are inclusive, hence the 1.
  int width = info.srWindow.Right - info.srWindow.Left + 1;
  return width > 1 ? width : 80;
}

void ProgressLine::StartJob(bool countsFromFirstCall) {
  countsFromFirstCall_ = countsFromFirstCall;
  // Makes the next Report start a new file even when its name equals the last one of the previous
  // job.
  fresh_ = true;
  files_ = 0;
}

void ProgressLine::Report(int32_t count, const std::string& ansiName) {
  Clock::time_point now = Clock::now();
  if (fresh_ || ansiName != name_) {
    fresh_ = false;
    ++files_;
    name_ = ansiName;
    figures_ = ProgressFigures();
    start_ = now;
    // A zero time makes the first draw of a file pass the 100 ms test below.
    drawn_ = Clock::time_point();
    if (countsFromFirstCall_) {
      figures_.bytes = count;
    } else {
      figures_.total = count;
    }
  } else {
    figures_.bytes = count;
  }
  // The figures above are kept even when nothing is shown, for name(), bytes() and filesSeen().
  if (!shown_) return;
  int width = TerminalWidth();
  bool complete = figures_.total > 0 && figures_.bytes >= figures_.total;
  // At most about ten redraws a second, except that a changed width or a finished file is drawn at
  // once.
  if (width != width_ || complete || now - drawn_ >= std::chrono::milliseconds(100)) {
    width_ = width;
    Draw(now);
  }
}

double ProgressLine::seconds() const {
  return std::chrono::duration<double>(Clock::now() - start_).count();
}

void ProgressLine::Draw(Clock::time_point now) {
  drawn_ = now;
  figures_.seconds = std::chrono::duration<double>(now - start_).count();
  std::fprintf(stderr, "\r%s\r", FormatProgressLine(name_, figures_, width_).c_str());
  std::fflush(stderr);
  drawnOnce_ = true;
}

void ProgressLine::Clear() {
  if (!shown_ || !drawnOnce_) return;
  std::fprintf(stderr, "\r%s\r", std::string(static_cast<size_t>(width_ > 1 ? width_ - 1 : 0), ' ').c_str());
  std::fflush(stderr);
  // A second call, or the destructor after it, then prints nothing.
  drawnOnce_ = false;
}
