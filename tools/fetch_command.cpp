// tarvel fetch: one command string for D3evo from the program's arguments, a progress bar on a
// terminal, and the failures of the jobs from the job log that the run wrote.
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "commands.h"
#include "common/mapped_text_file.h"
#include "common/stamped_file.h"
#include "platform/win.h"
#include "program_args.h"
#include "tarvel/fetch.h"
#include "terminal_text.h"

namespace {

constexpr size_t kCommandLimit = 4095;

enum class Value { kNone, kPlain, kQuotable, kQuoted };

struct OptionSpec {
  char letter;
  Value value;
  bool isFileName;
  const char* help;
};

const OptionSpec kOptions[] = {
    {'d', Value::kPlain, true, "-d DIR      download folder (must exist)"},
    {'o', Value::kPlain, true, "-o NAME     output file, in DIR unless a full path"},
    {'l', Value::kPlain, true, "-l FILE     job log"},
    {'i', Value::kPlain, true, "-i LIST     a list file of jobs, one command string a line"},
    {'n', Value::kPlain, false, "-n JOBS     run JOBS of the list's jobs at once (also --jobs JOBS)"},
    {'j', Value::kPlain, false, "-j CODE     convert the saved text: sjis, euc, jis, ucs2, utf8"},
    {'t', Value::kPlain, false, "-t SECONDS  time-out of every wait (default 120)"},
    {'h', Value::kPlain, false, "-h MODE     HEAD: 1 header to the log, 2 header to the file"},
    {'p', Value::kPlain, false, "-p HOST[:PORT]  HTTP proxy"},
    {'u', Value::kQuotable, false, "-u AGENT    User-Agent"},
    {'c', Value::kQuotable, false, "-c COOKIE   Cookie header value"},
    {'x', Value::kQuoted, false, "-x LINE     an extra request header line (repeatable)"},
    {'A', Value::kQuotable, false, "-A USER:PW  Basic credentials"},
    {'P', Value::kQuotable, false, "-P USER:PW  proxy credentials"},
    {'S', Value::kQuotable, false, "-S SUBJECT  TLS client certificate subject"},
    {'F', Value::kPlain, false, "-F USER:PW  FTP login"},
    {'f', Value::kQuotable, false, "-f GATEWAY  FTP gateway"},
    {'a', Value::kNone, false, "-a          FTP type A (ASCII)"},
    {'s', Value::kNone, false, "-s          passive FTP"},
};

const OptionSpec* FindOption(const char* argument) {
  if (!std::strcmp(argument, "--jobs")) argument = "-n";
  if (argument[0] != '-' || argument[1] == '\0' || argument[2] != '\0') return nullptr;
  for (const OptionSpec& spec : kOptions) {
    if (spec.letter == argument[1]) return &spec;
  }
  return nullptr;
}

int FetchUsage(FILE* out, const std::string& problem) {
  if (!problem.empty()) std::fprintf(out, "tarvel fetch: %s\n", problem.c_str());
  std::fprintf(out, "usage: tarvel fetch [OPTIONS] URL\n       tarvel fetch [OPTIONS] -i LIST\n"
                    "URL: http://, https:// or ftp://HOST[:PORT]/PATH\noptions:\n");
  for (const OptionSpec& spec : kOptions) std::fprintf(out, "  %s\n", spec.help);
  std::fprintf(out, "exit status: 0 fetched, 1 a job failed, 2 usage error\n");
  return out == stdout ? kExitOk : kExitUsage;
}

bool HoldsControl(const std::string& text) {
  for (unsigned char c : text) {
    if (c < 0x20 || c == 0x7F) return true;
  }
  return false;
}

// The value as the command grammar takes it, or a problem for the user.
bool CommandValue(const OptionSpec& spec, const std::string& value, std::string* out, std::string* problem) {
  std::string option = std::string("-") + spec.letter;
  if (HoldsControl(value)) {
    *problem = "the value of " + option + " holds a control character";
    return false;
  }
  bool needsQuotes = spec.value == Value::kQuoted || value.empty() || value.find(' ') != std::string::npos ||
                     value[0] == '"';
  if (!needsQuotes) {
    *out = value;
    return true;
  }
  if (spec.value == Value::kPlain) {
    *problem = "the value of " + option + (value.empty() ? " is empty" : " may not hold a blank");
    return false;
  }
  if (value.find('"') != std::string::npos) {
    *problem = "the value of " + option + " may not hold a double quote";
    return false;
  }
  *out = "\"" + value + "\"";
  return true;
}

struct FetchArguments {
  std::string command;
  std::string directory;  // as the command names it, or empty
  std::string jobLog;     // as the command names it, or empty
  bool isList = false;
};

// Builds the command string; false with a problem on a usage error.
bool ParseArguments(int argc, char** argv, FetchArguments* args, std::string* problem) {
  std::string url;
  for (int i = 0; i < argc; ++i) {
    const OptionSpec* spec = FindOption(argv[i]);
    if (spec == nullptr && argv[i][0] == '-') {
      *problem = std::string("unknown option \"") + argv[i] + "\"";
      return false;
    }
    if (spec == nullptr) {
      if (!url.empty()) {
        *problem = "only one URL is fetched at a time (use -i for a list)";
        return false;
      }
      if (!ArgumentToAnsi(argv[i], false, &url, problem)) return false;
      if (url.empty() || url.find(' ') != std::string::npos || HoldsControl(url)) {
        *problem = "a URL may hold no blanks or control characters (write %20)";
        return false;
      }
      continue;
    }
    args->command += std::string("-") + spec->letter + " ";
    if (spec->value == Value::kNone) continue;
    if (i + 1 >= argc) {
      *problem = std::string("-") + spec->letter + " lacks its value";
      return false;
    }
    std::string ansi, value;
    if (!ArgumentToAnsi(argv[++i], spec->isFileName, &ansi, problem)) return false;
    if (!CommandValue(*spec, ansi, &value, problem)) return false;
    args->command += value + " ";
    if (spec->letter == 'd') args->directory = ansi;
    if (spec->letter == 'l') args->jobLog = ansi;
    if (spec->letter == 'i') args->isList = true;
  }
  if (args->isList == !url.empty()) {
    *problem = args->isList ? "a URL and -i exclude each other" : "a URL or -i LIST is required";
    return false;
  }
  args->command += url;
  return true;
}

// The progress of the running download, redrawn on the terminal at most ten times a second.
class ProgressBar {
public:
  using Clock = std::chrono::steady_clock;

  void Report(int32_t count, const char* name) {
    Clock::time_point now = Clock::now();
    // A job announces its length (0: none) in its first call; after that the count is the total.
    if (!started_ || name_ != name) {
      Finish();
      started_ = true;
      name_ = name;
      total_ = count;
      bytes_ = 0;
      start_ = now;
      drawn_ = Clock::time_point();
      Draw(now);
      return;
    }
    bytes_ = count;
    if (now - drawn_ >= std::chrono::milliseconds(100) || (total_ > 0 && bytes_ >= total_)) Draw(now);
  }

  void Finish() {
    if (!started_) return;
    Draw(Clock::now());
    std::fputc('\n', stderr);
    started_ = false;
  }

private:
  static std::string Size(double bytes) {
    const char* units[] = {"B", "KB", "MB", "GB"};
    int unit = 0;
    while (bytes >= 1024 && unit < 3) {
      bytes /= 1024;
      ++unit;
    }
    char text[32];
    std::snprintf(text, sizeof text, unit == 0 ? "%.0f %s" : "%.1f %s", bytes, units[unit]);
    return text;
  }

  void Draw(Clock::time_point now) {
    drawn_ = now;
    double seconds = std::chrono::duration<double>(now - start_).count();
    double rate = seconds > 0 ? bytes_ / seconds : 0;
    std::string line = TerminalText(BaseName()) + "  " + Size(bytes_);
    if (total_ > 0) line += " / " + Size(total_);
    line += "  " + Size(rate) + "/s";
    if (total_ > 0 && rate > 0 && bytes_ < total_) {
      long left = static_cast<long>((total_ - bytes_) / rate + 0.5);
      char text[32];
      std::snprintf(text, sizeof text, "  %ld:%02ld left", left / 60, left % 60);
      line += text;
    }
    std::fprintf(stderr, "\r%s\033[K", line.c_str());
    std::fflush(stderr);
  }

  std::string BaseName() const {
    size_t slash = name_.find_last_of("\\/");
    return slash == std::string::npos ? name_ : name_.substr(slash + 1);
  }

  bool started_ = false;
  std::string name_;
  int64_t total_ = 0, bytes_ = 0;
  Clock::time_point start_, drawn_;
};

// The progress function has no context of its own: the program runs one fetch at a time.
ProgressBar* activeBar = nullptr;

int32_t TARVEL_API ShowProgress(int32_t count, const void* name) {
  if (activeBar != nullptr) activeBar->Report(count, static_cast<const char*>(name));
  return 0;
}

bool StderrIsTerminal() {
  DWORD mode = 0;
  return win::GetConsoleMode(win::GetStdHandle(STD_ERROR_HANDLE), &mode) != FALSE;
}

// A job log of the program's own in the download folder, created exclusively and removed after.
class OwnJobLog {
public:
  OwnJobLog(bool wanted, const std::string& directory) {
    if (!wanted) return;
    char name[kStampedNameSize];
    HANDLE file = CreateStampedFile(directory.c_str(), name);
    if (file == INVALID_HANDLE_VALUE) return;
    win::CloseHandle(file);
    name_ = name;
  }
  ~OwnJobLog() {
    if (!name_.empty()) win::DeleteFileA(name_.c_str());
  }
  OwnJobLog(const OwnJobLog&) = delete;
  OwnJobLog& operator=(const OwnJobLog&) = delete;

  const std::string& name() const { return name_; }

private:
  std::string name_;
};

// Tells every failed job of the log on standard error; the number of failed jobs.
int ReportFailedJobs(const std::string& logName) {
  MappedTextFile log;
  log.Open(logName.c_str());
  std::string url;
  int failed = 0;
  while (const char* line = log.ReadLine()) {
    // A line is the date, the time, a word and the rest.
    char word[16] = {};
    int rest = 0;
    if (std::sscanf(line, "%*s %*s %15s %n", word, &rest) < 1 || rest == 0) continue;
    const char* text = line + rest;
    if (std::strcmp(word, "start") == 0) {
      url = text;
      continue;
    }
    if (std::strcmp(word, "end") != 0) continue;
    char* tail = nullptr;
    long result = std::strtol(text, &tail, 10);
    if (result > 0) continue;
    ++failed;
    std::string reason = tail != nullptr && *tail == ' ' ? tail + 1 : "";
    std::fprintf(stderr, "tarvel fetch: %s failed (%ld)%s%s\n", TerminalText(url).c_str(), result,
                 reason.empty() ? "" : ": ", TerminalText(reason).c_str());
  }
  return failed;
}

std::string FrontEndText(int32_t result) {
  switch (result) {
    case -101: return "bad command";
    case -102: return "the download folder does not exist or is not a folder";
    case -106: return "the job log cannot be created";
    case -107: return "the URL holds no \"/\" after its host";
    default: return "";
  }
}

}  // namespace

int RunFetchCommand(int argc, char** argv) {
  if (argc == 1 && !std::strcmp(argv[0], "--help")) {
    return FetchUsage(stdout, "");
  }
  FetchArguments args;
  std::string problem;
  if (!ParseArguments(argc, argv, &args, &problem)) return FetchUsage(stderr, problem);

  // The failures' texts come back through a job log: the user's own, or one of the program's.
  std::string directory = args.directory.empty() ? win::kDefaultDownloadDirectory : args.directory;
  OwnJobLog ownLog(args.jobLog.empty(), directory);
  std::string logName = args.jobLog.empty() ? ownLog.name() : args.jobLog;
  std::string command = args.jobLog.empty() && !logName.empty() ? "-l " + logName + " " + args.command : args.command;
  if (command.size() > kCommandLimit) return FetchUsage(stderr, "the command is longer than 4095 characters");

  ProgressBar bar;
  activeBar = StderrIsTerminal() ? &bar : nullptr;
  int32_t result = D3evo(command.c_str(), activeBar != nullptr ? ShowProgress : nullptr);
  bar.Finish();
  activeBar = nullptr;

  int failed = logName.empty() ? 0 : ReportFailedJobs(logName);
  std::string text = FrontEndText(result);
  if (!text.empty()) std::fprintf(stderr, "tarvel fetch: %s (%d)\n", text.c_str(), static_cast<int>(result));
  if (result <= 0 && failed == 0 && text.empty()) {
    std::fprintf(stderr, "tarvel fetch: nothing was fetched (%d)\n", static_cast<int>(result));
  }
  return result > 0 && failed == 0 ? kExitOk : kExitFailed;
}
