// tarvel: the library's services from the command line, one subcommand per service.
#include <cstdio>
#include <cstring>

#include "commands.h"

namespace {

struct Subcommand {
  const char* name;
  const char* usage;
  int (*run)(int argc, char** argv);
};

const Subcommand kSubcommands[] = {
    {"conv", "conv -t CODE [-f CODE] IN OUT   convert the character code of IN into OUT",
     RunConvCommand},
    {"detect", "detect FILE                     name the character code of FILE", RunDetectCommand},
    {"fetch", "fetch [OPTIONS] URL | -i LIST    fetch documents by URL (tarvel fetch --help)", RunFetchCommand},
};

int Usage(FILE* out) {
  std::fprintf(out, "usage: tarvel SUBCOMMAND ARGUMENTS\n");
  for (const Subcommand& s : kSubcommands) std::fprintf(out, "  tarvel %s\n", s.usage);
  std::fprintf(out, "codes: sjis, euc, jis, ucs2 (UTF-16LE), utf8; by default the source is detected\n");
  return out == stdout ? kExitOk : kExitUsage;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2) return Usage(stderr);
  if (!std::strcmp(argv[1], "-h") || !std::strcmp(argv[1], "--help") || !std::strcmp(argv[1], "help")) {
    return Usage(stdout);
  }
  for (const Subcommand& s : kSubcommands) {
    if (!std::strcmp(argv[1], s.name)) return s.run(argc - 2, argv + 2);
  }
  std::fprintf(stderr, "tarvel: unknown subcommand \"%s\"\n", argv[1]);
  return Usage(stderr);
}
