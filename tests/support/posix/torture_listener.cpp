// Linked into every test program on POSIX: under TARVEL_TORTURE_COUNT=kind each test writes how
// many calls of that kind it made ("<test> <count>" lines appended to TARVEL_TORTURE_TRACE), and
// under TARVEL_TORTURE_FAIL=kind:n:errno each test has its nth call of that kind fail ("<test>
// struck|missed"). Either way each file the library created and neither renamed nor removed is a
// "<test> left <name>" line, so that a temporary file a failure leaves shows against a clean run.
// scripts/torture-suite drives it; unset, nothing changes.
#include "platform/posix/fault_seam.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

namespace {

// The folder part of a test's files is made afresh for every run; the name is what compares.
std::string BaseName(const std::string& path) {
  size_t slash = path.find_last_of('/');
  return slash == std::string::npos ? path : path.substr(slash + 1);
}

class TortureListener : public testing::EmptyTestEventListener {
public:
  TortureListener(bool counting, win::faults::Kind kind, unsigned long nth, int error)
      : counting_(counting), kind_(kind), nth_(nth), error_(error) {}

  void OnTestStart(const testing::TestInfo&) override {
    if (counting_) {
      win::faults::StartCounting();
    } else {
      win::faults::FailCall(kind_, nth_, error_);
    }
  }

  void OnTestEnd(const testing::TestInfo& test) override {
    unsigned long calls = win::faults::Calls(kind_);
    bool struck = win::faults::Struck();
    std::vector<std::string> left = win::faults::LeftBehind();
    win::faults::Restore();
    const char* trace = std::getenv("TARVEL_TORTURE_TRACE");
    if (trace == nullptr) return;
    if (std::FILE* out = std::fopen(trace, "a")) {
      if (counting_) {
        std::fprintf(out, "%s.%s %lu\n", test.test_suite_name(), test.name(), calls);
      } else {
        std::fprintf(out, "%s.%s %s\n", test.test_suite_name(), test.name(), struck ? "struck" : "missed");
      }
      for (const std::string& path : left) {
        std::fprintf(out, "%s.%s left %s\n", test.test_suite_name(), test.name(), BaseName(path).c_str());
      }
      std::fclose(out);
    }
  }

private:
  bool counting_;
  win::faults::Kind kind_;
  unsigned long nth_;
  int error_;
};

// The kind and, when failing, the call and the error of the environment; false when torture is off.
bool FromEnvironment(bool& counting, win::faults::Kind& kind, unsigned long& nth, int& error) {
  const char* count = std::getenv("TARVEL_TORTURE_COUNT");
  const char* fail = std::getenv("TARVEL_TORTURE_FAIL");
  if (count != nullptr && *count != '\0') {
    counting = true;
    return win::faults::KindNamed(count, kind);
  }
  if (fail == nullptr || *fail == '\0') return false;
  std::string text = fail;
  size_t first = text.find(':');
  size_t second = text.find(':', first == std::string::npos ? first : first + 1);
  if (first == std::string::npos || second == std::string::npos) return false;
  counting = false;
  nth = std::strtoul(text.c_str() + first + 1, nullptr, 10);
  error = std::atoi(text.c_str() + second + 1);
  return win::faults::KindNamed(text.substr(0, first), kind);
}

const bool installed = [] {
  bool counting = false;
  win::faults::Kind kind = win::faults::Kind::Count;
  unsigned long nth = 0;
  int error = 0;
  if (!FromEnvironment(counting, kind, nth, error)) return false;
  testing::UnitTest::GetInstance()->listeners().Append(new TortureListener(counting, kind, nth, error));
  return true;
}();

}  // namespace
