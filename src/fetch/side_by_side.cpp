#include "fetch/side_by_side.h"

#include <chrono>
#include <condition_variable>
#include <cstring>
#include <deque>
#include <exception>
#include <mutex>
#include <thread>
#include <vector>

#include "common/job_log.h"
#include "fetch/job_options.h"
#include "fetch/run_fetch.h"
#include "platform/win.h"

namespace {

// A worker's call of the caller (a progress report, or a job's start or end for the observer),
// waiting for the caller's thread to make it.
struct CallerCall {
  enum Kind { kProgress, kJobStarted, kJobEnded } kind;
  int32_t count;  // the progress count, or the job's result
  const char* name;
  const W3Job* job;
  int32_t answer;
  bool done;
};

// While the caller's thread waits for the workers it still dispatches its messages, at least
// this often, so that a desktop caller's windows stay alive.
constexpr std::chrono::milliseconds kMessageTurn(10);

void DispatchWaitingMessages() {
  MSG msg;
  while (win::PeekMessageA(&msg, nullptr, 0, 0, PM_REMOVE)) {
    win::TranslateMessage(&msg);
    win::DispatchMessageA(&msg);
  }
}

class ListRun {
public:
  ListRun(const W3Job& base, MappedTextFile& list, const JobRunners& runners, JobObserver* observer)
      : base_(base), list_(list), runners_(runners), observer_(observer) {}

  void Work();
  void Serve(size_t workers);
  int32_t Forward(CallerCall call);
  int64_t sum() const { return sum_; }
  const std::exception_ptr& failure() const { return failure_; }

private:
  bool NextLine(char* line);
  bool NextJob(W3Job& job, char* line);
  void NoteLongLine();
  void Finish(int32_t result, HeldLogLines& held);
  void WriteHeld(HeldLogLines& held);
  int32_t CallCaller(const CallerCall& call) const;

  const W3Job& base_;
  MappedTextFile& list_;
  const JobRunners& runners_;
  JobObserver* observer_;
  std::mutex lock_;
  std::mutex logLock_;
  std::condition_variable callerWakes_;
  std::condition_variable workersWake_;
  std::deque<CallerCall*> calls_;
  size_t finished_ = 0;
  bool stopped_ = false;  // the progress function asked to stop, or a job threw
  int64_t sum_ = 0;
  int64_t lineNumber_ = 0;  // of the line read last, under lock_
  std::exception_ptr failure_;
};

// The run a worker thread serves, for the progress relay, which has no context of its own.
thread_local ListRun* workerRun = nullptr;

int32_t TARVEL_API ForwardProgress(ProgressProc, int32_t count, const char* name) {
  return workerRun->Forward({CallerCall::kProgress, count, name, nullptr, 0, false});
}

// The observer's side on a worker: each call goes to the caller's thread.
class ForwardingObserver : public JobObserver {
public:
  explicit ForwardingObserver(ListRun& run) : run_(run) {}
  void JobStarted(const W3Job& job) override { run_.Forward({CallerCall::kJobStarted, 0, nullptr, &job, 0, false}); }
  void JobEnded(const W3Job& job, int32_t result) override {
    run_.Forward({CallerCall::kJobEnded, result, nullptr, &job, 0, false});
  }

private:
  ListRun& run_;
};

int32_t ListRun::CallCaller(const CallerCall& call) const {
  switch (call.kind) {
    case CallerCall::kJobStarted: observer_->JobStarted(*call.job); return 0;
    case CallerCall::kJobEnded: observer_->JobEnded(*call.job, call.count); return 0;
    default:
      return base_.relay != nullptr ? base_.relay(base_.progress, call.count, call.name)
                                    : base_.progress(call.count, call.name);
  }
}

// The next line that is not a comment, copied out of the list's line buffer, which the next
// read reuses; false at the end of the list or once the run stopped.
bool ListRun::NextLine(char* line) {
  std::lock_guard<std::mutex> hold(lock_);
  while (!stopped_) {
    char* next = list_.ReadLine();
    if (next == nullptr) return false;
    ++lineNumber_;
    if (list_.LineWasCut()) {
      NoteLongLine();
      continue;
    }
    if (next[0] == '#') continue;
    std::strcpy(line, next);  // both are MappedTextFile::kLineSize bytes
    return true;
  }
  return false;
}

bool ListRun::NextJob(W3Job& job, char* line) {
  while (NextLine(line)) {
    job = base_;
    job.listFileName = nullptr;
    // A bad line, an empty one or one naming a list of its own runs nothing and leaves no trace.
    if (ParseJobOptions(line, job) != 0 || job.listFileName != nullptr) continue;
    if (job.progress != nullptr) job.relay = ForwardProgress;
    return true;
  }
  return false;
}

void ListRun::Finish(int32_t result, HeldLogLines& held) {
  {
    std::lock_guard<std::mutex> hold(lock_);
    if (result > 0) sum_ += result;
  }
  WriteHeld(held);
}

// Said in the log as the driver on one thread says it, through the log's lock.
void ListRun::NoteLongLine() {
  HeldLogLines note;
  W3Job noting = base_;
  noting.heldLog = &note;
  NoteLongListLine(noting, lineNumber_);
  WriteHeld(note);
}

// The log has a lock of its own, so that a write does not hold up the jobs that take lines.
void ListRun::WriteHeld(HeldLogLines& held) {
  if (base_.jobLogHandle == nullptr) return;
  std::lock_guard<std::mutex> hold(logLock_);
  held.WriteTo(base_.jobLogHandle);
}

void ListRun::Work() {
  workerRun = this;
  char line[MappedTextFile::kLineSize];
  W3Job job;
  HeldLogLines held;
  ForwardingObserver forwarding(*this);
  try {
    while (NextJob(job, line)) {
      job.heldLog = &held;
      Finish(RunJob(job, runners_, observer_ != nullptr ? &forwarding : nullptr), held);
    }
  } catch (...) {
    // As when the jobs run one after another, an exception ends the list: no job starts after it.
    {
      std::lock_guard<std::mutex> hold(lock_);
      if (!failure_) failure_ = std::current_exception();
      stopped_ = true;
    }
    WriteHeld(held);
  }
  std::lock_guard<std::mutex> hold(lock_);
  ++finished_;
  callerWakes_.notify_one();
}

// A worker's call goes to the caller's thread and waits for its answer; once a progress call
// asked to stop, every job stops (the observer still hears of each job's end).
int32_t ListRun::Forward(CallerCall call) {
  std::unique_lock<std::mutex> hold(lock_);
  if (stopped_ && call.kind == CallerCall::kProgress) return 1;
  calls_.push_back(&call);
  callerWakes_.notify_one();
  workersWake_.wait(hold, [&call] { return call.done; });
  return call.answer;
}

void ListRun::Serve(size_t workers) {
  std::unique_lock<std::mutex> hold(lock_);
  while (finished_ < workers) {
    if (!calls_.empty()) {
      CallerCall* call = calls_.front();
      calls_.pop_front();
      bool stop = stopped_ && call->kind == CallerCall::kProgress;
      hold.unlock();
      int32_t answer = stop ? 1 : CallCaller(*call);
      hold.lock();
      if (answer != 0 && call->kind == CallerCall::kProgress) stopped_ = true;
      call->answer = answer;
      call->done = true;
      workersWake_.notify_all();
      continue;
    }
    hold.unlock();
    DispatchWaitingMessages();
    hold.lock();
    callerWakes_.wait_for(hold, kMessageTurn, [this, workers] { return !calls_.empty() || finished_ >= workers; });
  }
}

}  // namespace

bool RunListSideBySide(const W3Job& base, MappedTextFile& list, const JobRunners& runners, JobObserver* observer,
                       int threads, int64_t* sum) {
  ListRun run(base, list, runners, observer);
  std::vector<std::thread> workers;
  try {
    workers.reserve(static_cast<size_t>(threads));
    for (int k = 0; k < threads; ++k) workers.emplace_back([&run] { run.Work(); });
  } catch (...) {
    // The system had no more threads: the list runs on those there are.
  }
  if (workers.empty()) return false;
  run.Serve(workers.size());
  for (std::thread& worker : workers) worker.join();
  if (run.failure()) std::rethrow_exception(run.failure());
  *sum += run.sum();
  return true;
}
