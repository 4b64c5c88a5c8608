// tarvel conv and tarvel detect: thin calls of the library's file conversion.
#include <cstdio>
#include <cstring>
#include <string>

#include "commands.h"
#include "kconv/convert_file.h"
#include "program_args.h"

namespace {

const char* const kCodeWords[] = {"auto", "sjis", "euc", "jis", "ucs2", "utf8"};

bool ParseCode(const char* word, bool allowAuto, CharCode* code) {
  for (CharCode c = allowAuto ? kCodeAuto : kCodeSjis; c <= kCodeUtf8; ++c) {
    if (!std::strcmp(word, kCodeWords[c])) {
      *code = c;
      return true;
    }
  }
  return false;
}

std::string FailureText(int32_t result, const char* input, const char* output) {
  switch (result) {
    case kFileBadArgument: return "a character code is out of range or a file name is missing";
    case kFileInputNotOpened: return std::string("cannot open the input file \"") + input + "\"";
    case kFileInputTooShort:
      return std::string("the input file \"") + input + "\" holds fewer than 2 bytes";
    case kFileNoMapping: return std::string("cannot map the input file \"") + input + "\"";
    case kFileNoView: return std::string("cannot map a view of the input file \"") + input + "\"";
    case kFileOutputNotCreated:
      return std::string("cannot create the output file \"") + output +
             "\" (it must not be the input file)";
    case kFileNoConversion: return "the conversion gave no result (out of memory)";
    case kFileWriteFailed: return std::string("writing the output file \"") + output + "\" failed";
    default: return "failed with result " + std::to_string(result);
  }
}

int Fail(const char* command, int32_t result, const char* input, const char* output) {
  std::fprintf(stderr, "tarvel %s: %s (%d)\n", command, FailureText(result, input, output).c_str(),
               static_cast<int>(result));
  return kExitFailed;
}

// The library reads file names as ANSI text; a name it cannot be given is refused, not garbled.
bool FileNameToAnsi(const char* command, const char* name, std::string* ansi) {
  std::string message;
  if (ArgumentToAnsi(name, true, ansi, &message)) return true;
  std::fprintf(stderr, "tarvel %s: %s\n", command, message.c_str());
  return false;
}

int ConvUsage(const char* problem) {
  std::fprintf(stderr, "tarvel conv: %s\nusage: tarvel conv -t CODE [-f CODE] IN OUT\n"
               "codes: sjis, euc, jis, ucs2, utf8 (-f also auto, the default)\n", problem);
  return kExitUsage;
}

}  // namespace

int RunConvCommand(int argc, char** argv) {
  CharCode to = -1, from = kCodeAuto;
  const char* names[2] = {nullptr, nullptr};
  int nameCount = 0;
  for (int i = 0; i < argc; ++i) {
    bool isTo = !std::strcmp(argv[i], "-t"), isFrom = !std::strcmp(argv[i], "-f");
    if (isTo || isFrom) {
      if (i + 1 >= argc) return ConvUsage("an option lacks its code");
      if (!ParseCode(argv[++i], isFrom, isTo ? &to : &from)) {
        return ConvUsage((std::string("unknown code \"") + argv[i] + "\"").c_str());
      }
    } else if (nameCount < 2) {
      names[nameCount++] = argv[i];
    } else {
      return ConvUsage("too many file names");
    }
  }
  if (to < 0) return ConvUsage("the target code (-t) is required");
  if (nameCount != 2) return ConvUsage("an input and an output file are required");
  std::string input, output;
  if (!FileNameToAnsi("conv", names[0], &input) || !FileNameToAnsi("conv", names[1], &output)) {
    return kExitFailed;
  }
  int32_t result = ConvertFileCode(input.c_str(), output.c_str(), from, to);
  if (result < 0) return Fail("conv", result, names[0], names[1]);
  std::printf("%s: %d bytes written (%s)\n", names[1], static_cast<int>(result), kCodeWords[to]);
  return kExitOk;
}

int RunDetectCommand(int argc, char** argv) {
  if (argc != 1) {
    std::fprintf(stderr, "usage: tarvel detect FILE\n");
    return kExitUsage;
  }
  std::string input;
  if (!FileNameToAnsi("detect", argv[0], &input)) return kExitFailed;
  // Detection writes nothing, but the output name must still be present.
  int32_t result = ConvertFileCode(input.c_str(), "", kCodeAuto, kCodeAuto);
  if (result < 0) return Fail("detect", result, argv[0], "");
  if (result == kCodeAuto) {
    std::printf("%s: undecided (7-bit text; read as sjis)\n", argv[0]);
  } else {
    std::printf("%s: %s\n", argv[0], kCodeWords[result]);
  }
  return kExitOk;
}
