// tarvel: the library's services from the command line, one subcommand per service.
#include <cstdio>
#include <cstring>

#include "code_names.h"
#include "commands.h"
#include "kconv/byte_kernels.h"
#include "platform/win.h"
#include "tarvel/version.h"
#include "terminal_text.h"

namespace {

// One row of the table that main dispatches on. The usage text is printed straight after "tarvel
// ", so it has to begin with the subcommand's own name.
struct Subcommand {
  const char* name;
  const char* usage;
  // Gets only what follows the subcommand's name: argv[0] is its first own argument, not a program
  // name, and argc may be 0.
  int (*run)(int argc, char** argv);
};

// Both the help text and the dispatch in main walk this table, so a new row is enough to show up
// in both.
const Subcommand kSubcommands[] = {
    {"conv", "conv -t CODE [-f CODE] [IN [OUT]]   convert the character code (a filter without names)",
     RunConvCommand},
    {"detect", "detect FILE...                     name the character code and line ends of each file",
     RunDetectCommand},
    {"fetch", "fetch [OPTIONS] URL | -i LIST       fetch documents by URL", RunFetchCommand},
};

int Usage(FILE* out) {
  std::fprintf(out, "usage: tarvel SUBCOMMAND ARGUMENTS   (tarvel SUBCOMMAND --help for its options)\n");
  for (const Subcommand& s : kSubcommands) std::fprintf(out, "  tarvel %s\n", s.usage);
  std::fprintf(out, "  tarvel --version\ncodes: %s\n%s", kCodeNamesHelp, kExitStatusHelp);
  return kExitOk;
}

// The kernels the conversions run on this processor, as they were chosen.
const char* KernelsInUse() {
  const ByteKernels& kernels = UsableByteKernels();
  // This test has to come first, because below it whatever is not the AVX2 table is reported as
  // SSSE3.
  if (kernels.eucToSjis == nullptr) return "portable (no vector kernels on this processor)";
  // The tables are told apart by address, so UsableByteKernels must hand back the very object
  // Avx2ByteKernels returns, not a copy.
  return &kernels == &Avx2ByteKernels() ? "AVX2" : "SSSE3";
}

int Version() {
  std::printf("tarvel %s\nTLS: %s\nconversion kernels: %s\n", TARVEL_VERSION_STRING, win::SecurityProviderVersion(),
              KernelsInUse());
  return kExitOk;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2) {
    std::fprintf(stderr, "tarvel: a subcommand is required; try 'tarvel --help'\n");
    return kExitUsage;
  }
  if (!std::strcmp(argv[1], "-h") || !std::strcmp(argv[1], "--help") || !std::strcmp(argv[1], "help")) {
    return Usage(stdout);
  }
  if (!std::strcmp(argv[1], "-V") || !std::strcmp(argv[1], "--version")) return Version();
  for (const Subcommand& s : kSubcommands) {
    // For "tarvel conv -t X" argc goes from 4 to 2 and argv[0] becomes "-t".
    if (!std::strcmp(argv[1], s.name)) return s.run(argc - 2, argv + 2);
  }
  std::fprintf(stderr, "tarvel: unknown subcommand \"%s\"; try 'tarvel --help'\n", ControlsEscaped(argv[1]).c_str());
  return kExitUsage;
}
