// Every route of the conversion engine side by side with glibc iconv (in this process) and nkf
// (as a process), over the corpus that scripts/gen_kconv_corpus.py writes; then the peak memory
// of KconvFile for each route, measured in a fresh process. Run it with bench/run_kconv_bench.sh.
#include <benchmark/benchmark.h>
#include <iconv.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "kconv/convert_code.h"
#include "platform/win.h"
#include "tarvel/kconv.h"

namespace {

const char* const kSuffix[] = {"", "sjis", "euc", "jis", "ucs2", "utf8"};
const char* const kIconvName[] = {"", "CP932", "EUC-JP", "ISO-2022-JP-3", "UTF-16LE", "UTF-8"};
const char* const kNkfIn[] = {"", "-S", "-E", "-J", "-W16L", "-W"};
const char* const kNkfOut[] = {"", "-s", "-e", "-j", "-w16L0", "-w"};

std::string corpusDir;
std::string texts[6];       // the library's forms
std::string iconvJis;       // 7-bit katakana, the form iconv and nkf read

std::string CorpusFile(int code, bool forOthers = false) {
  const char* suffix = forOthers && code == 3 ? "jis7" : kSuffix[code];
  return corpusDir + "/corpus." + suffix;
}

std::string ReadAll(const std::string& name) {
  std::ifstream in(name, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

void Tarvel(benchmark::State& state, int from, int to) {
  const std::string& source = texts[from];
  for (auto _ : state) {
    int32_t length = 0;
    BYTE* out = ConvertCode(reinterpret_cast<const BYTE*>(source.data()),
                            static_cast<int32_t>(source.size()), from, to, &length);
    if (!out) state.SkipWithError("conversion failed");
    benchmark::DoNotOptimize(out);
    FreeCodeBuffer(out);
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * static_cast<int64_t>(source.size()));
}

// freshBuffer: a new output buffer for every conversion, as the library makes one per call, so
// that both pay for the first touch of the result's pages.
void Iconv(benchmark::State& state, int from, int to, bool freshBuffer) {
  const std::string& source = from == 3 ? iconvJis : texts[from];
  iconv_t cd = iconv_open(kIconvName[to], kIconvName[from]);
  if (cd == reinterpret_cast<iconv_t>(-1)) {
    state.SkipWithError("iconv_open failed");
    return;
  }
  size_t capacity = source.size() * 4 + 16;
  std::vector<char> reused(freshBuffer ? 0 : capacity);
  for (auto _ : state) {
    std::unique_ptr<char, void (*)(void*)> fresh(freshBuffer ? static_cast<char*>(std::malloc(capacity)) : nullptr,
                                                 std::free);
    char* in = const_cast<char*>(source.data());
    size_t inLeft = source.size();
    char* out = freshBuffer ? fresh.get() : reused.data();
    size_t outLeft = capacity;
    iconv(cd, nullptr, nullptr, nullptr, nullptr);
    if (iconv(cd, &in, &inLeft, &out, &outLeft) == static_cast<size_t>(-1) ||
        iconv(cd, nullptr, nullptr, &out, &outLeft) == static_cast<size_t>(-1)) {
      state.SkipWithError(std::strerror(errno));
      break;
    }
    benchmark::DoNotOptimize(out);
  }
  iconv_close(cd);
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * static_cast<int64_t>(source.size()));
}

void Nkf(benchmark::State& state, int from, int to) {
  std::string input = CorpusFile(from, true);
  std::string command = std::string("nkf -x ") + kNkfIn[from] + " " + kNkfOut[to] + " < '" + input +
                        "' > /dev/null";
  for (auto _ : state) {
    auto start = std::chrono::steady_clock::now();
    if (std::system(command.c_str()) != 0) {
      state.SkipWithError("nkf failed (is it installed?)");
      break;
    }
    state.SetIterationTime(std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count());
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) *
                          static_cast<int64_t>(ReadAll(input).size()));
}

// The code-page services alone, into buffers made once: the share of the Unicode routes that
// the platform's conversion takes.
void CodePage(benchmark::State& state, bool toWide) {
  const std::string& source = toWide ? texts[1] : texts[4];
  std::vector<WCHAR> wide(source.size() + 1);
  std::vector<char> ansi(source.size() + 2);
  for (auto _ : state) {
    int converted = toWide
        ? win::MultiByteToWideChar(CP_ACP, 0, source.data(), static_cast<int>(source.size()),
                                   wide.data(), static_cast<int>(wide.size()))
        : win::WideCharToMultiByte(CP_ACP, 0, reinterpret_cast<const WCHAR*>(source.data()),
                                   static_cast<int>(source.size() / 2), ansi.data(),
                                   static_cast<int>(ansi.size()), nullptr, nullptr);
    if (converted <= 0) state.SkipWithError("the code-page conversion failed");
    benchmark::DoNotOptimize(converted);
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * static_cast<int64_t>(source.size()));
}

std::string LibraryConversion(const std::string& source, int from, int to) {
  int32_t length = 0;
  CodeBuffer out(ConvertCode(reinterpret_cast<const BYTE*>(source.data()), static_cast<int32_t>(source.size()),
                             from, to, &length));
  return out ? std::string(reinterpret_cast<const char*>(out.get()), static_cast<size_t>(length)) : "<failed>";
}

// Every route's result once against the corpus of its target, so that a wrong route cannot look
// fast. The corpus's ISO-2022-JP places its mode sequences as its generator does, so a result in
// that code is read back to UTF-8 by the jis->utf8 route, which is itself checked against the corpus.
bool CheckRoutes() {
  bool allRight = true;
  for (int from = 1; from <= 5; ++from) {
    for (int to = 1; to <= 5; ++to) {
      if (from == to) continue;
      std::string result = LibraryConversion(texts[from], from, to);
      bool right = to == 3 ? LibraryConversion(result, 3, 5) == texts[5] : result == texts[to];
      if (!right) {
        size_t at = 0;
        while (at < result.size() && at < texts[to].size() && result[at] == texts[to][at]) ++at;
        std::fprintf(stderr, "%s->%s gives a result other than the corpus's (from byte %zu on)\n", kSuffix[from],
                     kSuffix[to], at);
        allRight = false;
      }
    }
  }
  return allRight;
}

// Keeps every run's input rate so that the summary can set the library beside iconv; with
// repetitions, the median of each, which a busy machine moves least.
class SummaryReporter : public benchmark::ConsoleReporter {
public:
  void ReportRuns(const std::vector<Run>& runs) override {
    for (const Run& run : runs) {
      auto rate = run.counters.find("bytes_per_second");
      if (run.error_occurred || rate == run.counters.end()) continue;
      if (run.run_type == Run::RT_Aggregate && run.aggregate_name == "median") {
        medians[run.run_name.function_name] = rate->second.value / 1e6;
      } else if (run.run_type == Run::RT_Iteration) {
        rates[run.run_name.function_name] = rate->second.value / 1e6;
      }
    }
    ConsoleReporter::ReportRuns(runs);
  }
  double Rate(const std::string& name) const {
    auto median = medians.find(name);
    if (median != medians.end()) return median->second;
    auto it = rates.find(name);
    return it == rates.end() ? 0 : it->second;
  }

private:
  std::map<std::string, double> rates;
  std::map<std::string, double> medians;
};

std::string RouteName(const char* who, int from, int to) {
  return std::string(who) + "/" + kSuffix[from] + "->" + kSuffix[to];
}

// A rate or a ratio in its column's width; "-" where nothing was measured (a filter left it out,
// or the run failed), never a made-up 0.
std::string Cell(double value, int width, int decimals) {
  char text[32];
  if (value > 0) {
    std::snprintf(text, sizeof text, "%*.*f", width, decimals, value);
  } else {
    std::snprintf(text, sizeof text, "%*s", width, "-");
  }
  return text;
}

void PrintSummary(const SummaryReporter& reporter) {
  std::printf("\nMB/s of input (medians where the runs were repeated); \"iconv new\" makes a new output "
              "buffer per call; goal: >= 1000 MB/s and >= 3 x iconv\n");
  std::printf("%-12s %12s %12s %12s %12s %8s %10s %6s\n", "route", "tarvel", "iconv", "iconv new",
              "nkf", "x iconv", "x iconv new", "goal");
  for (int from = 1; from <= 5; ++from) {
    for (int to = 1; to <= 5; ++to) {
      if (from == to) continue;
      double tarvel = reporter.Rate(RouteName("tarvel", from, to));
      double iconvRate = reporter.Rate(RouteName("iconv", from, to));
      double nkf = reporter.Rate(RouteName("nkf", from, to));
      double iconvNew = reporter.Rate(RouteName("iconv-new-buffer", from, to));
      // Only the routes a filter chose.
      if (tarvel <= 0 && iconvRate <= 0 && nkf <= 0 && iconvNew <= 0) continue;
      // The goal: 1 GB/s or more, and at least three times iconv.
      const char* met = tarvel <= 0 || iconvRate <= 0 ? "-" : tarvel >= 1000 && tarvel >= 3 * iconvRate ? "met" : "no";
      std::string route = std::string(kSuffix[from]) + "->" + kSuffix[to];
      std::printf("%-12s %s %s %s %s %s %s %6s\n", route.c_str(), Cell(tarvel, 12, 0).c_str(),
                  Cell(iconvRate, 12, 0).c_str(), Cell(iconvNew, 12, 0).c_str(), Cell(nkf, 12, 0).c_str(),
                  Cell(tarvel > 0 && iconvRate > 0 ? tarvel / iconvRate : 0, 8, 1).c_str(),
                  Cell(tarvel > 0 && iconvNew > 0 ? tarvel / iconvNew : 0, 10, 1).c_str(), met);
    }
  }
}

// What KconvFile takes beyond the process it runs in: the peak of its second run in a fresh
// process, above that process's size just before (the first run has built the fixed tables the
// route uses, which stay); and how much the first run left behind, those tables mostly. In kB.
struct PeakMemory {
  long used = -1;
  long tables = -1;
};

PeakMemory MeasureKconvFile(const std::string& self, const std::string& input, const std::string& output,
                            int from, int to) {
  std::string report = corpusDir + "/peak.report";
  std::remove(report.c_str());
  pid_t child = fork();
  if (child == 0) {
    std::string f = std::to_string(from), t = std::to_string(to);
    execl(self.c_str(), self.c_str(), "--peak", input.c_str(), output.c_str(), f.c_str(), t.c_str(),
          report.c_str(), static_cast<char*>(nullptr));
    _exit(127);
  }
  int status = 0;
  PeakMemory memory;
  if (child < 0 || waitpid(child, &status, 0) != child || !WIFEXITED(status) || WEXITSTATUS(status) != 0) {
    return memory;
  }
  std::ifstream in(report);
  if (!(in >> memory.used >> memory.tables)) memory = PeakMemory();
  return memory;
}

// A field of /proc/self/status in kB ("VmRSS", "VmHWM"), -1 if there is none.
long StatusKilobytes(const char* field) {
  std::ifstream status("/proc/self/status");
  std::string line;
  std::string prefix = std::string(field) + ":";
  while (std::getline(status, line)) {
    if (line.compare(0, prefix.size(), prefix) == 0) return std::atol(line.c_str() + prefix.size());
  }
  return -1;
}

long FileSize(const std::string& name) {
  std::ifstream in(name, std::ios::binary | std::ios::ate);
  return in ? static_cast<long>(in.tellg()) : -1;
}

std::string MeasurePeakMemory(const std::string& self) {
  std::string output = corpusDir + "/peak.out";
  std::string report;
  char line[512];
  std::snprintf(line, sizeof line,
                "\nKconvFile peak resident memory in MB above the process it runs in (a second run, after a "
                "first has built the route's fixed tables)\n%-12s %10s %10s %10s %10s %10s %8s\n",
                "route", "input", "output", "in+out", "peak", "tables", "ok");
  report += line;
  for (int from = 1; from <= 5; ++from) {
    for (int to = 1; to <= 5; ++to) {
      if (from == to) continue;
      PeakMemory memory = MeasureKconvFile(self, CorpusFile(from), output, from, to);
      double in = FileSize(CorpusFile(from)) / 1048576.0;
      double out = FileSize(output) / 1048576.0;
      double used = memory.used / 1024.0;
      std::string route = std::string(kSuffix[from]) + "->" + kSuffix[to];
      std::snprintf(line, sizeof line, "%-12s %10.1f %10.1f %10.1f %10.1f %10.1f %8s\n", route.c_str(), in,
                    out, in + out, used, memory.tables / 1024.0,
                    memory.used < 0 ? "failed" : used <= in + out ? "yes" : "no");
      report += line;
    }
  }
  std::remove(output.c_str());
  std::remove((corpusDir + "/peak.report").c_str());
  return report;
}

int PeakChild(char** argv) {
  const char* input = argv[2];
  const char* output = argv[3];
  int32_t from = std::atoi(argv[4]), to = std::atoi(argv[5]);
  long start = StatusKilobytes("VmRSS");
  if (KconvFile(&input, &output, &to, &from) < 0) return 1;
  long warm = StatusKilobytes("VmRSS");
  // "5" resets the process's peak resident size to what it holds now.
  if (!(std::ofstream("/proc/self/clear_refs") << "5")) return 1;
  if (KconvFile(&input, &output, &to, &from) < 0) return 1;
  long peak = StatusKilobytes("VmHWM");
  if (start < 0 || warm < 0 || peak < 0) return 1;
  std::ofstream(argv[6]) << peak - warm << " " << warm - start << "\n";
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc == 7 && !std::strcmp(argv[1], "--peak")) return PeakChild(argv);
  const char* dir = std::getenv("TARVEL_KCONV_CORPUS");
  if (!dir) {
    std::fprintf(stderr, "set TARVEL_KCONV_CORPUS to the folder written by scripts/gen_kconv_corpus.py "
                         "(bench/run_kconv_bench.sh does both)\n");
    return 2;
  }
  corpusDir = dir;
  std::string peakReport = MeasurePeakMemory("/proc/self/exe");
  for (int code = 1; code <= 5; ++code) texts[code] = ReadAll(CorpusFile(code));
  iconvJis = ReadAll(CorpusFile(3, true));
  if (texts[1].size() < 50u * 1000 * 1000) {
    std::fprintf(stderr, "the corpus in %s is smaller than 50 MB\n", dir);
    return 2;
  }
  for (int from = 1; from <= 5; ++from) {
    for (int to = 1; to <= 5; ++to) {
      if (from == to) continue;
      benchmark::RegisterBenchmark(RouteName("tarvel", from, to).c_str(), Tarvel, from, to)
          ->Unit(benchmark::kMillisecond)->MinTime(1.0);
      benchmark::RegisterBenchmark(RouteName("iconv", from, to).c_str(), Iconv, from, to, false)
          ->Unit(benchmark::kMillisecond)->MinTime(1.0);
      benchmark::RegisterBenchmark(RouteName("iconv-new-buffer", from, to).c_str(), Iconv, from, to, true)
          ->Unit(benchmark::kMillisecond)->MinTime(1.0);
      benchmark::RegisterBenchmark(RouteName("nkf", from, to).c_str(), Nkf, from, to)
          ->Unit(benchmark::kMillisecond)->UseManualTime()->Iterations(2);
    }
  }
  benchmark::RegisterBenchmark("codepage/MultiByteToWideChar(sjis)", CodePage, true)
      ->Unit(benchmark::kMillisecond)->MinTime(1.0);
  benchmark::RegisterBenchmark("codepage/WideCharToMultiByte(ucs2)", CodePage, false)
      ->Unit(benchmark::kMillisecond)->MinTime(1.0);
  benchmark::Initialize(&argc, argv);
  if (!CheckRoutes()) return 1;
  SummaryReporter reporter;
  if (benchmark::RunSpecifiedBenchmarks(&reporter) == 0) {
    std::fprintf(stderr, "no benchmark matches the filter\n");
    return 2;
  }
  PrintSummary(reporter);
  std::fputs(peakReport.c_str(), stdout);
  benchmark::Shutdown();
  return 0;
}
