// The torture run: each fetch and conversion below runs once to count its system calls by kind,
// then again with each of those calls failing in turn, with each error of its kind. Whatever
// fails, the outcome must be sound: a success holds the complete new output, a failure leaves
// the older output as it was, no temporary file stays behind (only -105's, kept on purpose), and
// no descriptor, window, timer or socket is left. Crashes and leaks are the sanitizer build's to see.
//   TARVEL_TORTURE=all | kind,kind,...   the kinds of call to fail (default: the CI set below)
//   TARVEL_TORTURE_CALLS=N               at most N calls of a kind failed per error (default 24)
// The system-call table is the POSIX layer's, so this program runs on Linux only.
#include "platform/posix/fault_seam.h"

#include "tarvel/fetch.h"
#include "tarvel/kconv.h"
#include "platform/win.h"

#include "../../support/peer_state.h"
#include "../../support/temp_dir.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <set>
#include <sstream>
#include <string>
#include <vector>

using win::faults::Kind;

namespace {

constexpr const char* kOlderOutput = "the older output\n";
constexpr int32_t kTemporaryNotWritable = -105;

std::string FileBytes(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

void PutFile(const std::string& path, const std::string& bytes) {
  std::ofstream(path, std::ios::binary | std::ios::trunc) << bytes;
}

std::set<std::string> Names(const std::string& folder) {
  std::set<std::string> names;
  for (const auto& entry : std::filesystem::directory_iterator(folder)) names.insert(entry.path().filename().string());
  return names;
}

// What each open descriptor of the process refers to ("socket:[...]", a path, ...).
std::multiset<std::string> OpenDescriptors() {
  std::multiset<std::string> open;
  for (const auto& entry : std::filesystem::directory_iterator("/proc/self/fd")) {
    std::error_code error;
    std::string target = std::filesystem::read_symlink(entry.path(), error).string();
    if (target.rfind("socket:", 0) == 0) target = "socket";
    open.insert(target);
  }
  return open;
}

std::string Joined(const std::multiset<std::string>& names) {
  std::string all;
  for (const std::string& name : names) all += (all.empty() ? "" : ", ") + name;
  return all;
}

struct Scenario {
  const char* name;
  std::string output;                     // its name in the folder
  std::vector<std::string> inputs;        // files the scenario puts into the folder first
  std::function<std::string()> expected;  // the complete new output
  // Runs once in folder; answers whether the result reports success, and the result.
  std::function<bool(const std::string& folder, int32_t& result)> run;
  std::function<std::string()> input = nullptr;  // what the inputs hold (default the Shift_JIS page)
};

std::string HttpUrl(const std::string& path) { return "http://127.0.0.1:" + PeerValue("nginx", "NGINX_PORT") + path; }
std::string HttpsUrl(const std::string& path) {
  // Only the fixture's authority is trusted; the provider reads its roots from SSL_CERT_FILE.
  static std::string roots = "SSL_CERT_FILE=" + PeerValue("nginx", "NGINX_CA_FILE");
  putenv(roots.data());
  return "https://localhost:" + PeerValue("nginx", "NGINX_TLS_PORT") + path;
}
std::string FtpUrl(const std::string& path) { return "ftp://127.0.0.1:" + PeerValue("vsftpd", "PORT") + path; }

std::function<bool(const std::string&, int32_t&)> Fetch(std::string options, std::function<std::string()> url) {
  return [options, url](const std::string& folder, int32_t& result) {
    std::string command = "-d " + folder + " -t 2 " + options + url();
    result = D3evo(command.c_str(), nullptr);
    return result > 0;
  };
}

bool ConvertSjisFile(const std::string& folder, int32_t& result) {
  std::string input = folder + "/in.sjis";
  std::string output = folder + "/out.txt";
  const char* inputName = input.c_str();
  const char* outputName = output.c_str();
  int32_t to = 5;
  int32_t from = 1;
  result = KconvFile(&inputName, &outputName, &to, &from);
  return result >= 0;
}

std::string SjisText() { return FileBytes(PeerValue("nginx", "NGINX_ROOT") + "/sjis.html"); }
std::string SjisAsUtf8() { return FileBytes(PeerValue("nginx", "NGINX_SJIS_UTF8")); }

// A text of some 5 MB: the page as many times as that takes, in whatever code it is given.
std::string Repeated(const std::string& text) {
  size_t times = (5u << 20) / SjisText().size() + 1;
  std::string all;
  for (size_t i = 0; i < times; ++i) all += text;
  return all;
}

const Scenario kScenarios[] = {
    {"HttpPage", "sjis.html", {}, SjisText, Fetch("", [] { return HttpUrl("/sjis.html"); })},
    {"HttpConverted", "sjis.html", {}, SjisAsUtf8, Fetch("-j utf8 ", [] { return HttpUrl("/sjis.html"); })},
    {"HttpsPage", "sjis.html", {}, SjisText, Fetch("", [] { return HttpsUrl("/sjis.html"); })},
    {"FtpPassive", "a.txt", {}, [] { return std::string("alpha\r\nfirst file\r\n"); },
     Fetch("-s ", [] { return FtpUrl("/pub/a.txt"); })},
    {"FtpActive", "a.txt", {}, [] { return std::string("alpha\r\nfirst file\r\n"); },
     Fetch("", [] { return FtpUrl("/pub/a.txt"); })},
    {"FtpConverted", "sjis.txt", {}, [] { return std::string("\xe6\x97\xa5\xe6\x9c\xac\xe8\xaa\x9e\xe3\x81\xae\xe6\x96\x87\xe7\xab\xa0\r\n"); },
     Fetch("-j utf8 ", [] { return FtpUrl("/pub/sjis.txt"); })},
    {"ConvertFile", "out.txt", {"in.sjis"}, SjisAsUtf8, ConvertSjisFile},
    {"ConvertLargeFile", "out.txt", {"in.sjis"}, [] { return Repeated(SjisAsUtf8()); }, ConvertSjisFile,
     [] { return Repeated(SjisText()); }},
};

// The errors each kind of call is failed with.
std::vector<int> ErrorsOf(Kind kind) {
  const int kShort = win::faults::kShortTransfer;
  switch (kind) {
    case Kind::Open: return {EMFILE, EACCES};
    case Kind::Read: return {EIO, EINTR, kShort};
    case Kind::Write: return {ENOSPC, EIO, EINTR, kShort};
    case Kind::Rename: return {EIO, EXDEV};
    case Kind::Map: case Kind::Allocate: return {ENOMEM};
    case Kind::Socket: case Kind::Accept: return {EMFILE};
    case Kind::Connect: return {ECONNREFUSED};
    case Kind::Send: case Kind::Recv: return {ECONNRESET, EINTR, kShort};
    case Kind::Poll: return {EINTR, ENOMEM};
    case Kind::Resolve: return {ENOMEM, EAGAIN};
    case Kind::Bind: case Kind::Listen: return {EADDRINUSE};
    case Kind::Shutdown: return {ENOTCONN};
    case Kind::SocketName: case Kind::SocketOption: return {EINVAL};
    default: return {EIO};
  }
}

// The kinds TARVEL_TORTURE names; by default those of the data's way from peer to file.
std::vector<Kind> SelectedKinds() {
  const char* chosen = std::getenv("TARVEL_TORTURE");
  std::string list = chosen && *chosen ? chosen : "open,read,write,rename,unlink,allocate,socket,connect,send,recv,accept";
  std::vector<Kind> kinds;
  if (list == "all") {
    for (int index = 0; index < static_cast<int>(Kind::Count); ++index) kinds.push_back(static_cast<Kind>(index));
    return kinds;
  }
  std::stringstream names(list);
  std::string name;
  while (std::getline(names, name, ',')) {
    Kind kind;
    if (win::faults::KindNamed(name, kind)) kinds.push_back(kind);
    else ADD_FAILURE() << "TARVEL_TORTURE names no kind of call \"" << name << "\"";
  }
  return kinds;
}

unsigned long CallBound() {
  const char* bound = std::getenv("TARVEL_TORTURE_CALLS");
  return bound && *bound ? std::strtoul(bound, nullptr, 10) : 24;
}

// The calls to fail out of count: all of them within the bound, else evenly spread, first and last included.
std::vector<unsigned long> CallsToFail(unsigned long count, unsigned long bound) {
  std::vector<unsigned long> calls;
  if (count <= bound || bound < 2) {
    for (unsigned long call = 1; call <= count && (bound >= 2 || call <= bound); ++call) calls.push_back(call);
    return calls;
  }
  for (unsigned long step = 0; step < bound; ++step) calls.push_back(1 + step * (count - 1) / (bound - 1));
  return calls;
}

class TortureTest : public ::testing::TestWithParam<Scenario> {
protected:
  // One run of the scenario with whatever fault is armed; checks the outcome's soundness.
  void RunOnce(const std::string& trace) {
    const Scenario& s = GetParam();
    TempDir folder;
    for (const std::string& input : s.inputs) PutFile(folder / input, s.input ? s.input() : SjisText());
    PutFile(folder / s.output, kOlderOutput);
    std::set<std::string> before = Names(folder.path());
    int32_t result = 0;
    bool succeeded = false;
    auto started = std::chrono::steady_clock::now();
    {
      win::faults::Scope restore;
      if (armed) win::faults::FailCall(kind, call, error);
      succeeded = s.run(folder.path(), result);
      struck = win::faults::Struck();
    }
    auto took = std::chrono::steady_clock::now() - started;
    if (took > std::chrono::seconds(2)) slow.push_back(trace + " took " + std::to_string(std::chrono::duration_cast<std::chrono::milliseconds>(took).count()) + " ms, result " + std::to_string(result));
    std::string output = FileBytes(folder / s.output);
    std::vector<std::string> problems;
    if (succeeded && output != expected) problems.push_back("success (" + std::to_string(result) + ") reported without the complete output");
    if (!succeeded && output != kOlderOutput) problems.push_back("failure (" + std::to_string(result) + ") damaged the older output");
    std::set<std::string> after = Names(folder.path());
    // A temporary file stays only where removing it is what failed.
    bool unlinkFailed = armed && (kind == Kind::Unlink || kind == Kind::Stat) && struck;
    size_t extra = after.size() - std::min(after.size(), before.size());
    if (after != before && !unlinkFailed && !(result == kTemporaryNotWritable && extra == 1))
      problems.push_back("result " + std::to_string(result) + " left " + std::to_string(extra) + " files behind");
    for (const std::string& problem : problems) ADD_FAILURE() << trace << ": " << problem;
    ++runs;
  }

  Kind kind = Kind::Open;
  unsigned long call = 0;
  int error = 0;
  bool armed = false;
  bool struck = false;
  std::string expected;
  unsigned long runs = 0;
  std::vector<std::string> slow;
};

TEST_P(TortureTest, EveryFailedCallEndsSoundly) {
  const Scenario& s = GetParam();
  ASSERT_FALSE(PeerValue("nginx", "NGINX_PORT").empty());
  ASSERT_FALSE(PeerValue("vsftpd", "PORT").empty());
  expected = s.expected();
  ASSERT_FALSE(expected.empty());
  // The warm-up run: the process's own descriptors (the thread's queue, the socket layer) come now.
  RunOnce(std::string(s.name) + " without a fault");
  std::multiset<std::string> descriptors = OpenDescriptors();
  win::faults::LiveObjects live = win::faults::CountLiveObjects();
  unsigned long bound = CallBound();
  unsigned long failed = 0;
  for (Kind selected : SelectedKinds()) {
    kind = selected;
    std::vector<unsigned long> counts;
    {
      // The count pass: the scenario's trace of this kind.
      TempDir folder;
      for (const std::string& input : s.inputs) PutFile(folder / input, s.input ? s.input() : SjisText());
      win::faults::Scope restore;
      win::faults::StartCounting();
      int32_t result = 0;
      ASSERT_TRUE(s.run(folder.path(), result))
          << s.name << " failed without a fault, counting " << win::faults::KindName(kind) << ": " << result;
      counts.push_back(win::faults::Calls(kind));
    }
    unsigned long failedOfKind = 0;
    for (int chosen : ErrorsOf(kind)) {
      for (unsigned long nth : CallsToFail(counts.front(), bound)) {
        call = nth;
        error = chosen;
        armed = true;
        RunOnce(std::string(s.name) + ": " + win::faults::KindName(kind) + " call " + std::to_string(nth) + " of " +
                std::to_string(counts.front()) + " failing with " +
                (chosen == win::faults::kShortTransfer ? std::string("a short transfer") : std::strerror(chosen)));
        armed = false;
        if (struck) ++failedOfKind;
        std::multiset<std::string> open = OpenDescriptors();
        EXPECT_EQ(open, descriptors) << s.name << ": " << win::faults::KindName(kind) << " call " << nth
                                     << " left descriptors open: " << Joined(open) << " instead of " << Joined(descriptors);
        descriptors = open;  // each leak is told once
        win::faults::LiveObjects now = win::faults::CountLiveObjects();
        EXPECT_TRUE(now == live) << s.name << ": " << win::faults::KindName(kind) << " call " << nth
                                 << " left windows, timers, queues, sockets or look-ups behind";
        live = now;
      }
    }
    failed += failedOfKind;
    std::printf("torture %s %s: %lu calls, %lu runs with a failed call\n", s.name, win::faults::KindName(kind),
                counts.front(), failedOfKind);
  }
  std::printf("torture %s: %lu runs, %lu with a failed call\n", s.name, runs, failed);
  for (const std::string& line : slow) std::printf("torture slow: %s\n", line.c_str());
}

// Kconv in memory, with every block it allocates refused in turn (and every mapping, and every
// other kind chosen): its result is the whole conversion or the empty string, never a part.
TEST(TortureInMemory, KconvGivesTheWholeTextOrNothing) {
  ASSERT_FALSE(PeerValue("nginx", "NGINX_ROOT").empty());
  std::string input = Repeated(SjisText());
  std::string expected = Repeated(SjisAsUtf8());
  // The caller's array is made before any fault is armed: only Kconv's own calls fail.
  SAFEARRAYBOUND bound{static_cast<ULONG>(input.size()), 0};
  VARIANT source;
  win::VariantInit(&source);
  source.vt = VT_ARRAY | VT_UI1;
  source.parray = win::SafeArrayCreate(VT_UI1, 1, &bound);
  ASSERT_NE(source.parray, nullptr);
  void* data = nullptr;
  win::SafeArrayAccessData(source.parray, &data);
  std::memcpy(data, input.data(), input.size());
  win::SafeArrayUnaccessData(source.parray);
  auto convert = [&source] {
    int32_t to = 5, from = 1;
    VARIANT result = Kconv(&source, &to, &from);
    std::string bytes;
    if (result.vt == (VT_ARRAY | VT_UI1)) {
      LONG lower = 0, upper = -1;
      void* resultData = nullptr;
      win::SafeArrayGetLBound(result.parray, 1, &lower);
      win::SafeArrayGetUBound(result.parray, 1, &upper);
      win::SafeArrayAccessData(result.parray, &resultData);
      bytes.assign(static_cast<const char*>(resultData), static_cast<size_t>(upper - lower + 1));
      win::SafeArrayUnaccessData(result.parray);
    }
    win::VariantClear(&result);
    return bytes;
  };
  ASSERT_EQ(convert(), expected);
  unsigned long failed = 0;
  unsigned long runs = 0;
  for (Kind kind : SelectedKinds()) {
    unsigned long count = 0;
    {
      win::faults::Scope restore;
      win::faults::StartCounting();
      convert();
      count = win::faults::Calls(kind);
    }
    for (int error : ErrorsOf(kind)) {
      for (unsigned long nth : CallsToFail(count, CallBound())) {
        std::string got;
        {
          win::faults::Scope restore;
          win::faults::FailCall(kind, nth, error);
          got = convert();
          failed += win::faults::Struck();
          ++runs;
        }
        EXPECT_TRUE(got.empty() || got == expected)
            << win::faults::KindName(kind) << " call " << nth << " of " << count << ": a part of " << got.size() << " bytes";
      }
    }
    if (count) std::printf("torture KconvInMemory %s: %lu calls\n", win::faults::KindName(kind), count);
  }
  std::printf("torture KconvInMemory: %lu runs, %lu with a failed call\n", runs, failed);
  win::VariantClear(&source);
}

INSTANTIATE_TEST_SUITE_P(Scenarios, TortureTest, ::testing::ValuesIn(kScenarios),
                         [](const ::testing::TestParamInfo<Scenario>& param) { return std::string(param.param.name); });

}  // namespace

namespace {

// The socket queue's block refused: the job fails with the out-of-space result, and only that.
TEST(TortureQueues, ARefusedQueueBlockFailsTheJobAsOutOfSpace) {
  ASSERT_FALSE(PeerValue("nginx", "NGINX_PORT").empty());
  TempDir folder;
  PutFile(folder / "sjis.html", kOlderOutput);
  std::string command = "-d " + folder.path() + " -t 2 " + HttpUrl("/sjis.html");
  int32_t result = 0;
  {
    win::faults::Scope restore;
    win::faults::FailCall(Kind::Allocate, 1, ENOMEM, true);
    result = D3evo(command.c_str(), nullptr);
    EXPECT_TRUE(win::faults::Struck());
  }
  EXPECT_EQ(result, -10055);
  EXPECT_EQ(FileBytes(folder / "sjis.html"), kOlderOutput);
  EXPECT_EQ(Names(folder.path()), std::set<std::string>{"sjis.html"});
}

}  // namespace
