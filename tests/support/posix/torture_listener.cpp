// Linked into every test program on POSIX. Under TARVEL_TORTURE_COUNT=kind,kind,... (or "all")
// each test writes how many calls of each kind it made, how long it took and whether it failed
// ("<test> count <kind> <n>", "<test> took <ms>", "<test> failed" lines appended to
// TARVEL_TORTURE_TRACE). Under
// TARVEL_TORTURE_FAIL=kind:n,n,...:errno the program is run with --gtest_repeat set to the number
// of calls listed, and in its ith round each test has the ith listed call of that kind fail
// ("<test> struck|missed"). Either way each file the library created and neither renamed nor
// removed is a "<test> left <name>" line, so that a temporary file a failure leaves shows against
// a clean run, and whatever the test ended with more of than it started with (the layer's windows,
// timers, thread queues, sockets and look-ups, and the process's descriptors) is a "<test> kept
// <what> <n>" line. A listed call 0 fails nothing: a round that warms the process up, so that what
// a program sets up once for good is not taken for what a failure kept. scripts/torture-suite
// drives it; unset, nothing changes.
#include "platform/posix/fault_seam.h"

#include <gtest/gtest.h>

#include <dirent.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

namespace {

using win::faults::Kind;

// The folder part of a test's files is made afresh for every run; the name is what compares.
std::string BaseName(const std::string& path) {
  size_t slash = path.find_last_of('/');
  return slash == std::string::npos ? path : path.substr(slash + 1);
}

std::vector<std::string> Split(const std::string& text, char separator) {
  std::vector<std::string> parts;
  std::stringstream in(text);
  for (std::string part; std::getline(in, part, separator);) parts.push_back(part);
  return parts;
}

size_t OpenDescriptors() {
  DIR* folder = opendir("/proc/self/fd");
  if (folder == nullptr) return 0;
  size_t count = 0;
  while (readdir(folder) != nullptr) ++count;
  closedir(folder);
  return count;
}

// What a test may leave more of when it ends than it found when it started.
struct Holdings {
  win::faults::LiveObjects live{};
  size_t descriptors = 0;

  static Holdings Now() { return {win::faults::CountLiveObjects(), OpenDescriptors()}; }

  // The names and counts of what there is more of now than at start.
  std::vector<std::pair<const char*, size_t>> MoreThan(const Holdings& start) const {
    std::vector<std::pair<const char*, size_t>> more;
    auto add = [&more](const char* what, size_t now, size_t then) {
      if (now > then) more.emplace_back(what, now - then);
    };
    add("windows", live.windows, start.live.windows);
    add("timers", live.timers, start.live.timers);
    add("queues", live.queues, start.live.queues);
    add("sockets", live.sockets, start.live.sockets);
    add("lookups", live.lookups, start.live.lookups);
    add("descriptors", descriptors, start.descriptors);
    return more;
  }
};

// A test's threads, look-ups and connections may still be ending as it returns: they get a
// moment before what is left counts as kept.
std::vector<std::pair<const char*, size_t>> KeptSince(const Holdings& start) {
  auto more = Holdings::Now().MoreThan(start);
  for (int wait = 0; wait < 20 && !more.empty(); ++wait) {
    std::this_thread::sleep_for(std::chrono::milliseconds(25));
    more = Holdings::Now().MoreThan(start);
  }
  return more;
}

struct Plan {
  bool counting = false;
  std::vector<Kind> kinds;           // counting: the kinds counted; failing: the one kind
  std::vector<unsigned long> calls;  // failing: the call of each round
  int error = 0;
};

class TortureListener : public testing::EmptyTestEventListener {
public:
  explicit TortureListener(Plan plan) : plan_(std::move(plan)) {}

  void OnTestIterationStart(const testing::UnitTest&, int iteration) override { round_ = static_cast<size_t>(iteration); }

  void OnTestStart(const testing::TestInfo&) override {
    start_ = Holdings::Now();
    unsigned long call = plan_.counting ? 0 : plan_.calls[round_ % plan_.calls.size()];
    if (call == 0) {
      win::faults::StartCounting();
    } else {
      win::faults::FailCall(plan_.kinds.front(), call, plan_.error);
    }
  }

  void OnTestEnd(const testing::TestInfo& test) override {
    std::vector<unsigned long> counts;
    for (Kind kind : plan_.kinds) counts.push_back(win::faults::Calls(kind));
    bool struck = win::faults::Struck();
    std::vector<std::string> left = win::faults::LeftBehind();
    win::faults::Restore();
    bool warmUp = !plan_.counting && plan_.calls[round_ % plan_.calls.size()] == 0;
    std::vector<std::pair<const char*, size_t>> kept;
    if (!warmUp) kept = KeptSince(start_);
    const char* trace = std::getenv("TARVEL_TORTURE_TRACE");
    if (trace == nullptr) return;
    std::FILE* out = std::fopen(trace, "a");
    if (out == nullptr) return;
    std::string name = std::string(test.test_suite_name()) + "." + test.name();
    if (plan_.counting) {
      for (size_t i = 0; i < plan_.kinds.size(); ++i) {
        std::fprintf(out, "%s count %s %lu\n", name.c_str(), win::faults::KindName(plan_.kinds[i]), counts[i]);
      }
      std::fprintf(out, "%s took %lld\n", name.c_str(), static_cast<long long>(test.result()->elapsed_time()));
      if (test.result()->Failed()) std::fprintf(out, "%s failed\n", name.c_str());
      for (const auto& [what, count] : kept) std::fprintf(out, "%s kept %s %zu\n", name.c_str(), what, count);
    } else if (!warmUp) {
      std::fprintf(out, "%s %s\n", name.c_str(), struck ? "struck" : "missed");
      for (const auto& [what, count] : kept) std::fprintf(out, "%s kept %s %zu\n", name.c_str(), what, count);
    }
    for (const std::string& path : left) std::fprintf(out, "%s left %s\n", name.c_str(), BaseName(path).c_str());
    std::fclose(out);
  }

private:
  Plan plan_;
  size_t round_ = 0;
  Holdings start_;
};

bool KindsNamed(const std::string& list, std::vector<Kind>& kinds) {
  if (list == "all") {
    for (int index = 0; index < static_cast<int>(Kind::Count); ++index) kinds.push_back(static_cast<Kind>(index));
    return true;
  }
  for (const std::string& name : Split(list, ',')) {
    Kind kind;
    if (!win::faults::KindNamed(name, kind)) return false;
    kinds.push_back(kind);
  }
  return !kinds.empty();
}

// The plan of the environment; false when torture is off (or its variables name nothing known).
bool FromEnvironment(Plan& plan) {
  const char* count = std::getenv("TARVEL_TORTURE_COUNT");
  const char* fail = std::getenv("TARVEL_TORTURE_FAIL");
  if (count != nullptr && *count != '\0') {
    plan.counting = true;
    return KindsNamed(count, plan.kinds);
  }
  if (fail == nullptr || *fail == '\0') return false;
  std::vector<std::string> parts = Split(fail, ':');
  if (parts.size() != 3) return false;
  for (const std::string& call : Split(parts[1], ',')) plan.calls.push_back(std::strtoul(call.c_str(), nullptr, 10));
  plan.error = std::atoi(parts[2].c_str());
  Kind kind;
  if (plan.calls.empty() || !win::faults::KindNamed(parts[0], kind)) return false;
  plan.kinds.push_back(kind);
  return true;
}

const bool installed = [] {
  Plan plan;
  if (!FromEnvironment(plan)) return false;
  testing::UnitTest::GetInstance()->listeners().Append(new TortureListener(std::move(plan)));
  return true;
}();

}  // namespace
