#include "fetch/side_by_side.h"

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstring>
#include <exception>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

#include "common/job_log.h"
#include "fetch/job_options.h"
#include "fetch/run_fetch.h"
#include "http/kept_connection.h"
#include "platform/win.h"

namespace {

// Where a worker waits: for a progress answer, or for the caller's thread to have made its
// slot's calls. Each worker has its own, so an answer wakes only the worker it is for.
struct Mailbox {
  std::mutex lock;
  std::condition_variable answered;
};

// A worker's call of the caller (a progress report, or a job's start or end for the observer),
// for the caller's thread to make.
struct CallerCall {
  enum Kind { kProgress, kJobStarted, kJobEnded } kind;
  int32_t count;  // the progress count, or the job's result
  const char* name;
  const W3Job* job;
  Mailbox* mailbox;  // the calling worker's; answer, done and unheard are under its lock
  int* unheard;      // for a call no one waits for: its slot's count of calls not yet made
  int32_t answer = 0;
  bool done = false;
};

// A worker's job with its line. The observer hears of a job's start and end without the worker
// waiting; the slot is taken again only once the caller's thread has made both calls.
struct JobSlot {
  W3Job job;
  char line[MappedTextFile::kLineSize];
  CallerCall started{CallerCall::kJobStarted, 0, nullptr, &job, nullptr, &unheard};
  CallerCall ended{CallerCall::kJobEnded, 0, nullptr, &job, nullptr, &unheard};
  int unheard = 0;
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

// Each shared part of a run has a lock of its own (the list, the calls for the caller, each
// worker's mailbox, the log), so that the workers hold each other up as little as they can.
class ListRun {
public:
  ListRun(const W3Job& base, MappedTextFile& list, const JobRunners& runners, JobObserver* observer, int threads)
      : base_(base), list_(list), runners_(runners), observer_(observer), mailboxes_(new Mailbox[threads]) {}

  void Work(size_t worker);
  void Serve(size_t workers);
  int32_t Forward(int32_t count, const char* name);
  void Post(CallerCall& call, int32_t count);
  int64_t sum() const { return sum_.load(); }
  const std::exception_ptr& failure() const { return failure_; }

private:
  bool NextLine(char* line);
  bool NextJob(W3Job& job, char* line);
  void NoteLongLine();
  void Finish(int32_t result, HeldLogLines& held);
  void WriteHeld(HeldLogLines& held);
  void Queue(CallerCall& call, bool wakes);
  void WakeCaller();
  void AwaitHeard(const JobSlot& slot);
  void Answer(CallerCall& call, int32_t answer);
  int32_t CallCaller(const CallerCall& call) const;

  const W3Job& base_;
  MappedTextFile& list_;
  const JobRunners& runners_;
  JobObserver* observer_;
  std::mutex listLock_;
  int64_t lineNumber_ = 0;  // of the line read last, under listLock_
  std::mutex logLock_;
  std::mutex callsLock_;  // calls_, callerWaits_, finished_, failure_
  std::condition_variable callerWakes_;
  bool callerWaits_ = false;  // the caller's thread sleeps on callerWakes_
  std::vector<CallerCall*> calls_;
  size_t finished_ = 0;
  std::exception_ptr failure_;
  std::unique_ptr<Mailbox[]> mailboxes_;
  std::atomic<bool> stopped_{false};  // the progress function asked to stop, or a job threw
  std::atomic<int64_t> sum_{0};
};

// The run a worker thread serves and the worker's number, for the progress relay, which has no
// context of its own.
thread_local ListRun* workerRun = nullptr;
thread_local size_t workerNumber = 0;

int32_t TARVEL_API ForwardProgress(ProgressProc, int32_t count, const char* name) {
  return workerRun->Forward(count, name);
}

// The observer's side on a worker: each call goes to the caller's thread, for the job in the
// worker's current slot.
class ForwardingObserver : public JobObserver {
public:
  explicit ForwardingObserver(ListRun& run) : run_(run) {}
  void JobStarted(const W3Job&) override { run_.Post(slot->started, 0); }
  void JobEnded(const W3Job&, int32_t result) override { run_.Post(slot->ended, result); }

  JobSlot* slot = nullptr;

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
  std::lock_guard<std::mutex> hold(listLock_);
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
  if (result > 0) sum_ += result;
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

void ListRun::Work(size_t worker) {
  workerRun = this;
  workerNumber = worker;
  JobSlot slots[2];
  HeldLogLines held;
  // Kept from one job to the next to the same server; closed when this worker ends.
  KeptConnection kept;
  ForwardingObserver forwarding(*this);
  try {
    for (size_t turn = 0;; ++turn) {
      JobSlot& slot = slots[turn % 2];
      AwaitHeard(slot);
      if (!NextJob(slot.job, slot.line)) break;
      slot.job.heldLog = &held;
      slot.job.keptConnection = &kept;
      forwarding.slot = &slot;
      Finish(RunJob(slot.job, runners_, observer_ != nullptr ? &forwarding : nullptr), held);
    }
  } catch (...) {
    // As when the jobs run one after another, an exception ends the list: no job starts after it.
    stopped_ = true;
    {
      std::lock_guard<std::mutex> hold(callsLock_);
      if (!failure_) failure_ = std::current_exception();
    }
    WriteHeld(held);
  }
  for (const JobSlot& slot : slots) AwaitHeard(slot);
  std::lock_guard<std::mutex> hold(callsLock_);
  ++finished_;
  if (callerWaits_) callerWakes_.notify_one();
}

// Waits until the caller's thread has made the calls of the slot's last job, waking it for them.
void ListRun::AwaitHeard(const JobSlot& slot) {
  Mailbox& mailbox = mailboxes_[workerNumber];
  std::unique_lock<std::mutex> hold(mailbox.lock);
  if (slot.unheard == 0) return;
  hold.unlock();
  WakeCaller();
  hold.lock();
  mailbox.answered.wait(hold, [&slot] { return slot.unheard == 0; });
}

void ListRun::WakeCaller() {
  std::lock_guard<std::mutex> hold(callsLock_);
  if (callerWaits_) callerWakes_.notify_one();
}

// A call that is answered wakes the caller's thread if it sleeps; one that is not waits for the
// next wake-up, so that a job's start and end cost the caller no turn of their own.
void ListRun::Queue(CallerCall& call, bool wakes) {
  std::lock_guard<std::mutex> hold(callsLock_);
  calls_.push_back(&call);
  if (wakes && callerWaits_) callerWakes_.notify_one();
}

// A worker's progress call goes to the caller's thread and waits for its answer; once a progress
// call asked to stop, every job stops (the observer still hears of each job's end).
int32_t ListRun::Forward(int32_t count, const char* name) {
  if (stopped_) return 1;
  Mailbox& mailbox = mailboxes_[workerNumber];
  CallerCall call{CallerCall::kProgress, count, name, nullptr, &mailbox, nullptr};
  Queue(call, true);
  std::unique_lock<std::mutex> hold(mailbox.lock);
  mailbox.answered.wait(hold, [&call] { return call.done; });
  return call.answer;
}

// An observer's call, which the worker does not wait for; calls of one worker reach the caller in
// the order they were made.
void ListRun::Post(CallerCall& call, int32_t count) {
  Mailbox& mailbox = mailboxes_[workerNumber];
  {
    std::lock_guard<std::mutex> hold(mailbox.lock);
    call.count = count;
    call.mailbox = &mailbox;
    call.done = false;
    ++*call.unheard;
  }
  Queue(call, false);
}

void ListRun::Answer(CallerCall& call, int32_t answer) {
  Mailbox* mailbox = call.mailbox;  // the call itself may be gone once the mailbox's lock is let go
  bool wakes = false;
  {
    std::lock_guard<std::mutex> hold(mailbox->lock);
    call.answer = answer;
    call.done = true;
    wakes = call.unheard == nullptr || --*call.unheard == 0;
  }
  if (wakes) mailbox->answered.notify_one();
}

void ListRun::Serve(size_t workers) {
  using Clock = std::chrono::steady_clock;
  Clock::time_point lastTurn = Clock::now();
  std::vector<CallerCall*> serving;
  std::unique_lock<std::mutex> hold(callsLock_);
  while (finished_ < workers || !calls_.empty()) {
    serving.swap(calls_);
    hold.unlock();
    for (CallerCall* call : serving) {
      bool progress = call->kind == CallerCall::kProgress;
      int32_t answer = progress && stopped_ ? 1 : CallCaller(*call);
      if (answer != 0 && progress) stopped_ = true;
      Answer(*call, answer);
    }
    serving.clear();
    // The caller's messages are dispatched once a turn, however busy the workers keep it.
    if (Clock::now() - lastTurn >= kMessageTurn) {
      DispatchWaitingMessages();
      lastTurn = Clock::now();
    }
    hold.lock();
    if (!calls_.empty() || finished_ >= workers) continue;
    callerWaits_ = true;
    callerWakes_.wait_until(hold, lastTurn + kMessageTurn,
                            [this, workers] { return !calls_.empty() || finished_ >= workers; });
    callerWaits_ = false;
  }
}

}  // namespace

bool RunListSideBySide(const W3Job& base, MappedTextFile& list, const JobRunners& runners, JobObserver* observer,
                       int threads, int64_t* sum) {
  ListRun run(base, list, runners, observer, threads);
  std::vector<std::thread> workers;
  try {
    workers.reserve(static_cast<size_t>(threads));
    for (size_t k = 0; k < static_cast<size_t>(threads); ++k) workers.emplace_back([&run, k] { run.Work(k); });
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
