// tarvel fetch: one command string for the fetch driver from the program's arguments, each job's
// result heard from the driver itself, a progress line on a terminal, redirects followed on request.
#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>
#include <system_error>

#include "commands.h"
#include "common/stamped_file.h"
#include "fetch/run_fetch.h"
#include "fetch_options.h"
#include "job_messages.h"
#include "platform/win.h"
#include "program_args.h"
#include "progress_line.h"
#include "proxy_env.h"
#include "tarvel/result.h"
#include "terminal_text.h"

namespace {

constexpr size_t kCommandLimit = 4095;
constexpr int kRedirectsAtMost = 5;

namespace fs = std::filesystem;

// Set by Ctrl-C (a signal handler on POSIX, another thread on Windows): only a flag is touched.
std::atomic<bool> interrupted{false};

// A second Ctrl-C is left to the system, which ends the program at once.
BOOL TARVEL_API OnCtrlC(DWORD) { return interrupted.exchange(true) ? FALSE : TRUE; }

int UsageError(const std::string& problem) {
  std::fprintf(stderr, "tarvel fetch: %s; try 'tarvel fetch --help'\n", ControlsEscaped(problem).c_str());
  return kExitUsage;
}

int Failure(int status, const std::string& message) {
  std::fprintf(stderr, "tarvel fetch: %s\n", ControlsEscaped(message).c_str());
  return status;
}

bool StderrIsTerminal() {
  DWORD mode = 0;
  return win::GetConsoleMode(win::GetStdHandle(STD_ERROR_HANDLE), &mode) != FALSE;
}

bool IsRedirect(int32_t result, const char* text) {
  bool status = result == -301 || result == -302 || result == -303 || result == -307 || result == -308;
  return status && text[0] != '\0' && std::strncmp(text, "HTTP/", 5) != 0;
}

std::string Shown(const std::string& ansiPath) {
  std::string path = ansiPath;
  if (path.rfind(".\\", 0) == 0 || path.rfind("./", 0) == 0) path.erase(0, 2);
  return TerminalText(path);
}

int64_t FileSize(const std::string& ansiName) {
  HANDLE file = win::CreateFileA(ansiName.c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                                 OPEN_EXISTING, 0, nullptr);
  if (file == INVALID_HANDLE_VALUE) return -1;
  DWORD high = 0;
  DWORD low = win::GetFileSize(file, &high);
  win::CloseHandle(file);
  return (static_cast<int64_t>(high) << 32) | low;
}

// One run of the driver: each job's start and end as the driver tells them, the progress line.
class FetchRun : public JobObserver {
public:
  FetchRun(bool quiet, bool followRedirects)
      : talk_(!quiet && StderrIsTerminal()), follow_(followRedirects), line_(talk_) {}

  void JobStarted(const W3Job& job) override { line_.StartJob(job.schemeFtp != 0); }

  // On several threads other jobs start before this one ends: what is said of it comes from the job itself.
  void JobEnded(const W3Job& job, int32_t result) override {
    ftp_ = job.schemeFtp != 0;
    url_ = std::string(job.schemeHttps ? "https://" : ftp_ ? "ftp://" : "http://") + job.url;
    line_.Clear();
    ++jobs_;
    lastText_ = job.resultText;
    redirect_ = follow_ && IsRedirect(result, job.resultText);
    if (result > 0) {
      TellSaved(job, result);
      return;
    }
    if (redirect_) return;
    JobOutcome outcome = DescribeJobEnd({result, job.resultText, ftp_, interrupted.load()});
    std::fprintf(stderr, "tarvel fetch: %s: %s\n", TerminalText(url_).c_str(), outcome.message.c_str());
    if (exitStatus_ == kExitOk) exitStatus_ = outcome.exitStatus;
  }

  int32_t Progress(int32_t count, const char* name) {
    line_.Report(count, name != nullptr ? name : "");
    return interrupted.load() ? 1 : 0;
  }

  void set_relayed(bool relayed) { relayed_ = relayed; }
  int jobs() const { return jobs_; }
  int exitStatus() const { return exitStatus_; }
  bool redirect() const { return redirect_; }
  const std::string& lastText() const { return lastText_; }

private:
  void TellSaved(const W3Job& job, int32_t result) {
    if (!talk_ || relayed_) return;
    if (line_.filesSeen() > 1 || (ftp_ && result > 1)) {
      std::fprintf(stderr, "saved %d files in %s\n", static_cast<int>(result), Shown(job.directory).c_str());
      return;
    }
    if (line_.filesSeen() == 0) return;
    // An FTP job names the remote path; its local file has the last segment's name.
    std::string name = ftp_ ? line_.name().substr(line_.name().find_last_of("\\/") + 1) : line_.name();
    int64_t size = ftp_ ? -1 : FileSize(name);
    if (size < 0) size = line_.bytes();
    std::fprintf(stderr, "saved %s (%lld bytes)\n", Shown(name).c_str(), static_cast<long long>(size));
  }

  bool talk_, follow_;
  bool ftp_ = false, redirect_ = false, relayed_ = false;
  int jobs_ = 0;
  int exitStatus_ = kExitOk;
  std::string url_, lastText_;
  ProgressLine line_;
};

// The progress function has no context of its own: the program runs one fetch at a time.
FetchRun* activeRun = nullptr;

int32_t TARVEL_API OnProgress(int32_t count, const void* name) {
  return activeRun != nullptr ? activeRun->Progress(count, static_cast<const char*>(name)) : 0;
}

// A file of the program's own in the download folder, created exclusively, removed at the end.
class OwnFile {
public:
  OwnFile(bool wanted, const std::string& directory) {
    if (!wanted) return;
    char name[kStampedNameSize];
    HANDLE file = CreateStampedFile(directory.c_str(), name);
    if (file == INVALID_HANDLE_VALUE) return;
    win::CloseHandle(file);
    name_ = name;
  }
  ~OwnFile() {
    if (!name_.empty()) win::DeleteFileA(name_.c_str());
  }
  OwnFile(const OwnFile&) = delete;
  OwnFile& operator=(const OwnFile&) = delete;

  bool ok() const { return !name_.empty(); }
  const std::string& name() const { return name_; }
  // The name within its folder, as -o takes it relative to -d.
  std::string baseName() const { return name_.substr(name_.find_last_of("\\/") + 1); }

private:
  std::string name_;
};

// Copies an ANSI-named file onto an open stream; false when a write fails.
bool CopyOnto(const std::string& ansiName, FILE* out, int64_t* copied) {
  HANDLE file = win::CreateFileA(ansiName.c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING, 0,
                                 nullptr);
  if (file == INVALID_HANDLE_VALUE) return false;
  static char block[65536];
  DWORD read = 0;
  bool ok = true;
  while (ok && win::ReadFile(file, block, sizeof block, &read, nullptr) && read > 0) {
    ok = std::fwrite(block, 1, read, out) == read;
    *copied += read;
  }
  win::CloseHandle(file);
  return std::fflush(out) == 0 && ok;
}

// Where the body goes when it is not a file the library may replace.
struct OutputPlan {
  bool relay = false;           // fetched into a file of the program's, then written through
  bool toStdout = false;
  std::string throughArgument;  // the device or FIFO written through, as given
  std::string libraryOutput;    // the -o the library gets (ANSI), empty for the URL's name
};

bool IsFullPath(const std::string& name) { return !name.empty() && (name[0] == '/' || (name.size() > 1 && name[1] == ':')); }

// Where a chain of links ends, also when its last target does not exist yet.
fs::path FinalTarget(const fs::path& given) {
  fs::path target = given;
  std::error_code error;
  for (int hop = 0; hop < 40 && fs::is_symlink(fs::symlink_status(target, error)); ++hop) {
    fs::path next = fs::read_symlink(target, error);
    if (error) break;
    target = next.is_absolute() ? next : target.parent_path() / next;
  }
  return target == given ? given : fs::weakly_canonical(target, error);
}

// An output that exists and is not a regular file is never replaced: a link is followed to its
// target, a device or FIFO is written through, a folder refused.
bool PlanOutput(const FetchRequest& request, OutputPlan* plan, std::string* problem, int* status) {
  if (request.output.empty()) return true;
  if (request.output == "-") {
    plan->relay = plan->toStdout = true;
    return true;
  }
  fs::path given = IsFullPath(request.outputArgument) ? fs::path(request.outputArgument)
                                                      : fs::path(request.directoryArgument) / request.outputArgument;
  std::error_code error;
  fs::path target = FinalTarget(given);
  fs::file_status kind = fs::status(target, error);
  *status = kExitLocalFile;
  if (fs::is_directory(kind)) {
    *problem = "the output \"" + request.outputArgument + "\" is a folder";
    return false;
  }
  if (fs::exists(kind) && !fs::is_regular_file(kind)) {
    plan->relay = true;
    plan->throughArgument = target.string();
    return true;
  }
  if (target == given) {
    plan->libraryOutput = request.output;
    return true;
  }
  *status = kExitUsage;
  return ArgumentToAnsi(target.string().c_str(), true, &plan->libraryOutput, problem);
}

// The URL a redirect's Location names, resolved against the URL that was fetched.
std::string ResolveLocation(const std::string& base, const std::string& location) {
  if (location.find("://") != std::string::npos) return location;
  size_t scheme = base.find("://");
  size_t pathStart = base.find('/', scheme + 3);
  std::string origin = base.substr(0, pathStart);
  if (location.rfind("//", 0) == 0) return base.substr(0, scheme + 1) + location;
  if (!location.empty() && location[0] == '/') return origin + location;
  std::string path = pathStart == std::string::npos ? "/" : base.substr(pathStart);
  path = path.substr(0, path.find_first_of("?#"));
  return origin + path.substr(0, path.rfind('/') + 1) + location;
}

// The name the first URL gives its file, kept for the document it redirects to (as wget does).
std::string NameFromUrl(const std::string& url) {
  size_t scheme = url.find("://");
  size_t pathStart = url.find('/', scheme == std::string::npos ? 0 : scheme + 3);
  if (pathStart == std::string::npos) return "index.html";
  std::string path = url.substr(pathStart, url.find('?', pathStart) - pathStart);
  std::string name = path.substr(path.rfind('/') + 1);
  return name.empty() ? "index.html" : name;
}

// The URL's own file name, when a link, a device or a folder already bears it, is handled as an
// -o naming it: it is followed, written through or refused, never replaced.
void TakeUrlNameWhenNotRegular(FetchRequest& request) {
  if (!request.output.empty() || !request.list.empty() || request.url.find('*') != std::string::npos) return;
  std::string name = NameFromUrl(request.url);
  std::string shown = TerminalText(name);
  std::error_code error;
  fs::file_status kind = fs::symlink_status(fs::path(request.directoryArgument) / shown, error);
  if (error || !fs::exists(kind) || fs::is_regular_file(kind)) return;
  request.output = name;
  request.outputArgument = shown;
}

bool AppendFile(const std::string& fromAnsi, const std::string& toAnsi) {
  HANDLE to = win::CreateFileA(toAnsi.c_str(), GENERIC_WRITE, FILE_SHARE_READ, nullptr, OPEN_EXISTING, 0, nullptr);
  if (to == INVALID_HANDLE_VALUE) return false;
  win::SetFilePointer(to, 0, nullptr, FILE_END);
  HANDLE from = win::CreateFileA(fromAnsi.c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                                 OPEN_EXISTING, 0, nullptr);
  bool ok = from != INVALID_HANDLE_VALUE;
  char block[4096];
  DWORD read = 0, written = 0;
  while (ok && win::ReadFile(from, block, sizeof block, &read, nullptr) && read > 0) {
    ok = win::WriteFile(to, block, read, &written, nullptr) && written == read;
  }
  if (from != INVALID_HANDLE_VALUE) win::CloseHandle(from);
  win::CloseHandle(to);
  return ok;
}

int32_t RunCommand(const std::string& command, FetchRun& run) {
  activeRun = &run;
  int32_t result = RunFetchObserved(command.c_str(), OnProgress, &run);
  activeRun = nullptr;
  return result;
}

int Finish(FetchRun& run, int32_t result) {
  if (interrupted.load()) {
    if (run.jobs() == 0) std::fprintf(stderr, "tarvel fetch: interrupted\n");
    return kExitInterrupted;
  }
  if (run.exitStatus() != kExitOk) return run.exitStatus();
  if (run.jobs() == 0 && result < 0) {
    JobOutcome outcome = DescribeFrontEnd(result);
    return Failure(outcome.exitStatus, outcome.message);
  }
  if (result <= 0) return Failure(kExitFailed, "nothing was fetched (" + std::to_string(result) + ")");
  return kExitOk;
}

bool ListOpens(const std::string& ansiName) {
  HANDLE file = win::CreateFileA(ansiName.c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                                 OPEN_EXISTING, 0, nullptr);
  if (file == INVALID_HANDLE_VALUE) return false;
  win::CloseHandle(file);
  return true;
}

int PrepareEnvironment(FetchRequest& request) {
  if (!request.caFile.empty()) {
    std::error_code error;
    if (!fs::is_regular_file(request.caFile, error)) {
      return Failure(kExitLocalFile, "cannot read the CA file \"" + request.caFile + "\"");
    }
    if (!win::UseRootCertificateFile(request.caFile.c_str())) {
      return UsageError("--cacert is not available with the system's security provider (add the CA to its "
                        "certificate store)");
    }
  }
  if (!request.list.empty() || request.hasProxy) return kExitOk;
  EnvironmentProxy proxy;
  std::string problem;
  if (!ProxyFromEnvironment(request.url, [](const char* name) -> const char* { return std::getenv(name); },
                            &proxy, &problem)) {
    return UsageError(problem);
  }
  if (proxy.hostPort.empty()) return kExitOk;
  request.options.emplace_back('p', proxy.hostPort);
  if (!proxy.credentials.empty() && !request.hasProxyUser) request.options.emplace_back('P', proxy.credentials);
  return kExitOk;
}

int RunList(const FetchRequest& request, const OutputPlan& plan) {
  if (!ListOpens(request.list)) return Failure(kExitLocalFile, "cannot open the list file \"" +
                                                                   TerminalText(request.list) + "\"");
  std::string command, problem;
  if (!ComposeFetchCommand(request, "", plan.libraryOutput, request.jobLog, &command, &problem)) {
    return UsageError(problem);
  }
  if (command.size() > kCommandLimit) return UsageError("the command is longer than 4095 characters");
  FetchRun run(request.quiet, false);
  return Finish(run, RunCommand(command, run));
}

// Writes the relayed body where it belongs once the job has succeeded.
int Deliver(const OutputPlan& plan, const OwnFile& body) {
  FILE* out = plan.toStdout ? stdout : std::fopen(plan.throughArgument.c_str(), "wb");
  if (out == nullptr) return Failure(kExitLocalFile, "cannot write to \"" + plan.throughArgument + "\"");
  int64_t copied = 0;
  bool ok = CopyOnto(body.name(), out, &copied);
  if (!plan.toStdout) ok = std::fclose(out) == 0 && ok;
  if (ok) return kExitOk;
  return Failure(kExitLocalFile, plan.toStdout ? "writing the standard output failed"
                                               : "writing \"" + plan.throughArgument + "\" failed");
}

// One URL, and with -L the documents it redirects to, each with its own report in the job log.
int RunSingle(const FetchRequest& request, const OutputPlan& plan) {
  std::string directory = request.directory;
  OwnFile relayed(plan.relay, directory);
  if (plan.relay && !relayed.ok()) {
    return Failure(kExitLocalFile, "cannot create a file in the download folder \"" + TerminalText(directory) + "\"");
  }
  std::string output = plan.relay ? relayed.baseName() : plan.libraryOutput;
  FetchRun run(request.quiet, request.followRedirects);
  run.set_relayed(plan.relay);
  std::string url = request.url;
  int32_t result = 0;
  for (int hop = 0;; ++hop) {
    // Later hops keep their report in a log of their own, appended to the user's after.
    OwnFile hopLog(hop > 0 && !request.jobLog.empty(), directory);
    std::string command, problem;
    if (!ComposeFetchCommand(request, url, output, hop > 0 ? hopLog.name() : request.jobLog, &command, &problem)) {
      return UsageError(problem);
    }
    if (command.size() > kCommandLimit) return UsageError("the command is longer than 4095 characters");
    result = RunCommand(command, run);
    if (hopLog.ok()) AppendFile(hopLog.name(), request.jobLog);
    if (!run.redirect() || interrupted.load()) break;
    std::string next = ResolveLocation(url, run.lastText());
    if (url.rfind("https://", 0) == 0 && next.rfind("http://", 0) == 0) {
      return Failure(kExitHttpStatus, "refused to follow the redirect from https:// to " + TerminalText(next));
    }
    if (next.rfind("http://", 0) != 0 && next.rfind("https://", 0) != 0) {
      return Failure(kExitHttpStatus, "refused to follow the redirect to " + TerminalText(next));
    }
    if (hop + 1 >= kRedirectsAtMost) {
      return Failure(kExitHttpStatus, "more than " + std::to_string(kRedirectsAtMost) + " redirects; the last to " +
                                          TerminalText(next));
    }
    if (output.empty()) output = NameFromUrl(request.url);
    url = next;
  }
  int status = Finish(run, result);
  if (status != kExitOk || !plan.relay) return status;
  return Deliver(plan, relayed);
}

}  // namespace

int RunFetchCommand(int argc, char** argv) {
  FetchRequest request;
  std::string problem;
  if (!ParseFetchArguments(argc, argv, &request, &problem)) return UsageError(problem);
  if (request.help) {
    PrintFetchHelp();
    return kExitOk;
  }
  int status = PrepareEnvironment(request);
  if (status != kExitOk) return status;
  TakeUrlNameWhenNotRegular(request);
  OutputPlan plan;
  if (!PlanOutput(request, &plan, &problem, &status)) return Failure(status, problem);
  if (plan.relay) win::UseBinaryStandardStreams();
  win::SetConsoleCtrlHandler(OnCtrlC, TRUE);
  return request.list.empty() ? RunSingle(request, plan) : RunList(request, plan);
}
