// tarvel conv and tarvel detect: the library's conversion and detection, file to file or as a
// filter between standard input and standard output, in the way nkf and iconv are used.
#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <memory>
#include <string>
#include <system_error>
#include <vector>

#include "code_names.h"
#include "common/text_utils.h"
#include "commands.h"
#include "kconv/code_buffer.h"
#include "kconv/convert_code.h"
#include "kconv/convert_file.h"
#include "kconv/detect_code.h"
#include "platform/win.h"
#include "program_args.h"
#include "strict_check.h"
#include "tarvel/result.h"
#include "terminal_text.h"

namespace {

using Bytes = std::vector<unsigned char>;

// A missing name and "-" mean the same thing. A null name therefore counts as a stream, and
// callers put a name into a message as a file only after this has said no.
bool IsStream(const char* name) { return name == nullptr || std::strcmp(name, "-") == 0; }

// Hands back the status it was given, so a caller can report and return in one statement. The
// message goes through ControlsEscaped because it may quote file names and option values straight
// from the command line.
int Complain(const char* command, int status, const std::string& message) {
  std::fprintf(stderr, "tarvel %s: %s\n", command, ControlsEscaped(message).c_str());
  return status;
}

int ConvUsage(const std::string& problem) {
  return Complain("conv", kExitUsage, problem + "; try 'tarvel conv --help'");
}

void ConvHelp() {
  std::printf(
      "usage: tarvel conv -t CODE [-f CODE] [--strict] [IN [OUT]]\n"
      "Converts IN (standard input when missing or -) into OUT (standard output when missing or -),\n"
      "as nkf and iconv filter; quiet on success.\n"
      "  -t, --to CODE     the code to write                          [iconv -t, nkf -s/-e/-j/-w]\n"
      "  -f, --from CODE   the code of the input (default: detected)  [iconv -f]\n"
      "      --strict      fail at the first damaged sequence of the input, naming its offset [iconv without -c]\n"
      "  -q, --quiet       accepted: conv says nothing on success anyway\n"
      "      --help        this text\n"
      "CODE: %s (and auto for -f).\n"
      "Without --strict a damaged sequence becomes one replacement character. The output is never\n"
      "the input file. Exit status: 0 converted, 1 damaged input (--strict) or no result, 2 usage\n"
      "error, 3 a file cannot be read or written.\n",
      kCodeNamesHelp);
}

// A file's bytes, or standard input's; false when it cannot be read.
bool ReadAll(const std::string& ansiName, bool stream, Bytes* bytes) {
  // Static, to keep 64 KB off the stack. The block is shared by successive calls, so two reads
  // must not run at the same time.
  static unsigned char block[65536];
  if (stream) {
    size_t read = 0;
    while ((read = std::fread(block, 1, sizeof block, stdin)) > 0) bytes->insert(bytes->end(), block, block + read);
    // fread returns 0 at the end of the input and on an error alike; only ferror tells them apart.
    return std::ferror(stdin) == 0;
  }
  HANDLE file = win::CreateFileA(ansiName.c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING,
                                 FILE_ATTRIBUTE_NORMAL, nullptr);
  if (file == INVALID_HANDLE_VALUE) return false;
  DWORD read = 0;
  bool ok = true;
  // A successful read of 0 bytes is the end of the file and leaves ok true, while a failed read
  // ends the loop with ok false. Bytes read before a failure stay in the vector, so the caller
  // must go by the return value.
  while ((ok = win::ReadFile(file, block, sizeof block, &read, nullptr) != FALSE) && read > 0) {
    bytes->insert(bytes->end(), block, block + read);
  }
  win::CloseHandle(file);
  return ok;
}

// Writing standard output into a closed pipe ends the program quietly, as a filter's should.
int WriteOut(const BYTE* bytes, int32_t length) {
  size_t count = static_cast<size_t>(length);
  // The flush belongs to the test: fwrite may only have filled the buffer, and a full disk or
  // closed pipe then shows up at the flush.
  if (std::fwrite(bytes, 1, count, stdout) == count && std::fflush(stdout) == 0) return kExitOk;
  if (errno == EPIPE) return kExitFailed;
  return Complain("conv", kExitLocalFile, "writing the standard output failed");
}

// The folder part of an ANSI path, "." when it names none; a trail byte is never a separator.
std::string FolderOf(const std::string& ansi) {
  const char* backslash = FindLastChar(ansi.c_str(), '\\');
  const char* slash = FindLastChar(ansi.c_str(), '/');
  const char* last = backslash > slash ? backslash : slash;
  if (last == nullptr) return ".";
  size_t length = static_cast<size_t>(last - ansi.c_str());
  // A separator at the very start is kept, since cutting it off would leave an empty name:
  // "/a.txt" gives "/", while "dir/a.txt" gives "dir".
  return length == 0 ? ansi.substr(0, 1) : ansi.substr(0, length);
}

// Why the output could not be created, as far as the names tell it.
std::string OutputFailureText(const char* output, const std::string& ansiOutput) {
  std::string quoted = std::string("\"") + output + "\"";
  // GetFileKind gives 0 for a folder. The parent is tested first, because a missing parent
  // explains the failure whatever the last part of the name is.
  if (GetFileKind(FolderOf(ansiOutput).c_str()) != 0) {
    return "cannot create the output file " + quoted + ": its folder does not exist";
  }
  if (GetFileKind(ansiOutput.c_str()) == 0) return "cannot create the output file " + quoted + ": it is a folder";
  return "cannot create the output file " + quoted + " (it must be writable)";
}

// CREATE_ALWAYS empties an existing file at once, so call this only when the converted bytes are
// complete. The ANSI name opens the file; the name as the user typed it is for messages.
int WriteFileOut(const std::string& ansiName, const char* name, const BYTE* bytes, int32_t length) {
  HANDLE file = win::CreateFileA(ansiName.c_str(), GENERIC_WRITE, FILE_SHARE_READ, nullptr, CREATE_ALWAYS,
                                 FILE_ATTRIBUTE_NORMAL, nullptr);
  if (file == INVALID_HANDLE_VALUE) return Complain("conv", kExitLocalFile, OutputFailureText(name, ansiName));
  DWORD written = 0;
  // An empty result skips the write but still leaves an empty output file. A write that succeeds
  // with fewer bytes than asked counts as a failure.
  bool ok = length == 0 || (win::WriteFile(file, bytes, static_cast<DWORD>(length), &written, nullptr) &&
                            written == static_cast<DWORD>(length));
  // The close stands before the && so that the handle is released even after a failed write. A
  // failing close also makes the whole write fail.
  ok = win::CloseHandle(file) && ok;
  if (ok) return kExitOk;
  return Complain("conv", kExitLocalFile, std::string("writing the output file \"") + name + "\" failed");
}

// The parsed command line. A negative "to" marks a target not given yet, names[0] is IN and
// names[1] is OUT, and a null name stands for the standard stream.
struct ConvArguments {
  CharCode to = -1, from = kCodeAuto;
  bool strict = false;
  bool help = false;
  const char* names[2] = {nullptr, nullptr};
};

// Reads the code for one option, whichever spelling was used. The short and long forms share one
// seen flag, so "-t X --to=Y" is refused as given twice instead of the last one winning. On
// failure the problem text is set and the caller stops parsing.
bool TakeCode(const char* option, const char* value, bool allowAuto, bool* seen, CharCode* code,
              std::string* problem) {
  if (*seen) {
    *problem = std::string("the code of ") + option + " is given twice";
    return false;
  }
  *seen = true;
  // The value is null when the option was the last argument.
  if (value == nullptr) {
    *problem = std::string(option) + " lacks its code";
    return false;
  }
  if (!ParseCodeName(value, allowAuto, code)) {
    *problem = std::string("unknown code \"") + value + "\" (" + kCodeNamesHelp + ")";
    return false;
  }
  return true;
}

// Walks the arguments that follow the command's name, hence the start at index 0. Options and file
// names may be mixed; the first plain name is IN, the second OUT. Parsing stops at the first
// problem, so a bad option is an error even next to --help.
bool ParseConvArguments(int argc, char** argv, ConvArguments* args, std::string* problem) {
  bool sawTo = false, sawFrom = false;
  int nameCount = 0;
  for (int i = 0; i < argc; ++i) {
    const char* a = argv[i];
    const char* next = i + 1 < argc ? argv[i + 1] : nullptr;
    if (!std::strcmp(a, "-t") || !std::strcmp(a, "--to")) {
      if (!TakeCode("-t", next, false, &sawTo, &args->to, problem)) return false;
      // Steps over the value just taken, which would otherwise be read again as a file name.
      ++i;
    } else if (!std::strncmp(a, "--to=", 5)) {
      if (!TakeCode("-t", a + 5, false, &sawTo, &args->to, problem)) return false;
    } else if (!std::strcmp(a, "-f") || !std::strcmp(a, "--from")) {
      if (!TakeCode("-f", next, true, &sawFrom, &args->from, problem)) return false;
      ++i;
    } else if (!std::strncmp(a, "--from=", 7)) {
      if (!TakeCode("-f", a + 7, true, &sawFrom, &args->from, problem)) return false;
    } else if (!std::strcmp(a, "--strict")) {
      args->strict = true;
    } else if (!std::strcmp(a, "--help")) {
      args->help = true;
    } else if (!std::strcmp(a, "-q") || !std::strcmp(a, "--quiet")) {
      continue;
    } else if (a[0] == '-' && a[1] != '\0') {
      *problem = std::string("unknown option \"") + a + "\"";
      return false;
    } else if (nameCount < 2) {
      args->names[nameCount++] = a;
    } else {
      *problem = "too many file names (IN and OUT at most)";
      return false;
    }
  }
  // Checked after the loop because -t may stand anywhere, and waived for --help, which converts
  // nothing.
  if (!args->help && args->to < 0) {
    *problem = "the target code (-t) is required";
    return false;
  }
  return true;
}

// The library reads file names as ANSI text; a name it cannot be given is refused, not garbled.
bool FileNameToAnsi(const char* command, const char* name, std::string* ansi) {
  std::string message;
  if (ArgumentToAnsi(name, true, ansi, &message)) return true;
  Complain(command, kExitFailed, message);
  return false;
}

// Compares the files themselves and not their spelling, so "a.txt" and "./a.txt" or a link to it
// are the same. An output that does not exist yet yields false, as does an error.
bool SameFile(const char* a, const char* b) {
  std::error_code error;
  return std::filesystem::equivalent(a, b, error) && !error;
}

// Declared ahead because ConvertFiles falls back to it for an input too short for the library's
// file conversion.
int ConvertBytes(const ConvArguments& args, const std::string& input, const std::string& output);

// File to file without --strict: the library's own file conversion, which maps the input.
int ConvertFiles(const ConvArguments& args, const std::string& input, const std::string& output) {
  int32_t result = ConvertFileCode(input.c_str(), output.c_str(), args.from, args.to);
  if (result >= 0) return kExitOk;
  // An empty text converts to an empty text, as a filter's does.
  if (result == TARVEL_FILE_INPUT_TOO_SHORT) return ConvertBytes(args, input, output);
  // Only a conversion without a result counts as a failed conversion; the other negative results
  // left here are reported as trouble with a local file.
  int status = result == TARVEL_FILE_NO_CONVERSION ? kExitFailed : kExitLocalFile;
  if (result == TARVEL_FILE_OUTPUT_NOT_CREATED) {
    return Complain("conv", status, OutputFailureText(args.names[1], output) + " (" + std::to_string(result) + ")");
  }
  const char* name = result == TARVEL_FILE_OUTPUT_NOT_CREATED || result == TARVEL_FILE_WRITE_FAILED
                         ? args.names[1] : args.names[0];
  return Complain("conv", status, std::string(TarvelFileResultText(result)) + ": \"" + name + "\" (" +
                                      std::to_string(result) + ")");
}

// Converts in memory, for streams, for --strict and for the short inputs ConvertFiles passes on.
// The output is opened last, so a read error, a damaged sequence or a failed conversion leaves an
// existing output file as it was.
int ConvertBytes(const ConvArguments& args, const std::string& input, const std::string& output) {
  Bytes bytes;
  if (!ReadAll(input, IsStream(args.names[0]), &bytes)) {
    return Complain("conv", kExitLocalFile, IsStream(args.names[0]) ? std::string("reading the standard input failed")
                                                                    : std::string("cannot open the input file \"") +
                                                                          args.names[0] + "\"");
  }
  // Lengths are passed to the library as int32_t, so 2147483647 bytes still go through and one
  // more is refused before the cast below could overflow.
  if (bytes.size() > static_cast<size_t>(INT32_MAX)) return Complain("conv", kExitLocalFile, "the input is 2 GB or more");
  int32_t length = static_cast<int32_t>(bytes.size());
  CharCode from = args.from;
  // Detection may still answer kCodeAuto, meaning undecided, so the code below must cope with that
  // value.
  if (from == kCodeAuto && length > 0) from = DetectCode(bytes.data(), length);
  if (args.strict) {
    // The check needs a definite code, so an undecided input is checked as Shift_JIS, and the
    // message names that code too. A negative result means no damage was found; 0 is a real
    // offset, the first byte.
    int64_t bad = FirstBadSequence(bytes.data(), bytes.size(), from == kCodeAuto ? kCodeSjis : from);
    if (bad >= 0) {
      return Complain("conv", kExitFailed, "a damaged " + std::string(CodeDisplayName(from == kCodeAuto ? kCodeSjis : from)) +
                                               " sequence at byte offset " + std::to_string(bad));
    }
  }
  int32_t outLength = 0;
  // CodeBuffer owns the converted bytes and releases them on each return below.
  CodeBuffer out(ConvertCode(bytes.data(), length, from, args.to, &outLength));
  if (out == nullptr) return Complain("conv", kExitFailed, "the conversion gave no result (out of memory)");
  if (IsStream(args.names[1])) return WriteOut(out.get(), outLength);
  return WriteFileOut(output, args.names[1], out.get(), outLength);
}

// Counts CR LF pairs, lone LF and lone CR separately. UCS-2 is read in units of two bytes, low
// byte first, because single bytes would mislead: the bytes 0D 0A form one unit, 0x0A0D, which is
// no line end.
void CountLineEnds(const Bytes& bytes, CharCode code, int* crlf, int* lf, int* cr) {
  size_t step = code == kCodeUcs2 ? 2 : 1;
  auto unit = [&](size_t i) -> unsigned {
    return step == 2 ? (bytes[i] | (bytes[i + 1] << 8)) : bytes[i];
  };
  // The bound leaves out an odd last byte of a UCS-2 text, which unit() would read past.
  for (size_t i = 0; i + step <= bytes.size(); i += step) {
    unsigned c = unit(i);
    if (c == '\n') ++*lf;
    if (c != '\r') continue;
    if (i + 2 * step <= bytes.size() && unit(i + step) == '\n') {
      ++*crlf;
      // Skips the LF of the pair so that it is not counted again: "a\r\nb\n" gives one CRLF and
      // one LF.
      i += step;
    } else {
      ++*cr;
    }
  }
}

// The line ends as nkf --guess names them, or nothing for a text without one.
std::string LineEndStyle(const Bytes& bytes, CharCode code) {
  int crlf = 0, lf = 0, cr = 0;
  CountLineEnds(bytes, code, &crlf, &lf, &cr);
  // Counts how many styles occur, not how often: five CRLF and a single LF make two kinds and are
  // reported as mixed.
  int kinds = (crlf > 0) + (lf > 0) + (cr > 0);
  if (kinds == 0) return "";
  if (kinds > 1) return " (MIXED NL)";
  return crlf > 0 ? " (CRLF)" : lf > 0 ? " (LF)" : " (CR)";
}

// True for an empty text as well, which lets DetectOne name an empty file instead of calling it
// undecided.
bool AllSevenBit(const Bytes& bytes) {
  for (unsigned char c : bytes) {
    if (c >= 0x80) return false;
  }
  return true;
}

// Prints one result line for one file, or a complaint on standard error, and returns the status
// for it. RunDetectCommand goes on with the next file either way.
int DetectOne(const char* name) {
  std::string input;
  if (!IsStream(name) && !FileNameToAnsi("detect", name, &input)) return kExitFailed;
  Bytes bytes;
  if (!ReadAll(input, IsStream(name), &bytes)) {
    return Complain("detect", kExitLocalFile, std::string("cannot open \"") + name + "\"");
  }
  if (bytes.size() > static_cast<size_t>(INT32_MAX)) return Complain("detect", kExitLocalFile, "the input is 2 GB or more");
  CharCode code = bytes.empty() ? kCodeAuto : DetectCode(bytes.data(), static_cast<int32_t>(bytes.size()));
  // An undecided code is normal for plain 7-bit text, which gets the display name of kCodeAuto.
  // Only undecided text with a byte of 0x80 or more is shown as undecided.
  std::string shown = code != kCodeAuto || AllSevenBit(bytes) ? CodeDisplayName(code) : "undecided (read as Shift_JIS)";
  std::printf("%s: %s%s\n", IsStream(name) ? "-" : name, shown.c_str(), LineEndStyle(bytes, code).c_str());
  return kExitOk;
}

}  // namespace

// Settles the arguments and both names before any file is opened, then picks one of two routes:
// ConvertFiles for plain file to file, ConvertBytes for everything else.
int RunConvCommand(int argc, char** argv) {
  ConvArguments args;
  std::string problem;
  if (!ParseConvArguments(argc, argv, &args, &problem)) return ConvUsage(problem);
  if (args.help) {
    ConvHelp();
    return kExitOk;
  }
  std::string input, output;
  if (!IsStream(args.names[0]) && !FileNameToAnsi("conv", args.names[0], &input)) return kExitFailed;
  if (!IsStream(args.names[1]) && !FileNameToAnsi("conv", args.names[1], &output)) return kExitFailed;
  bool filesOnly = !IsStream(args.names[0]) && !IsStream(args.names[1]);
  // Must come before either route, since creating the output would empty the input. Both names are
  // the user's own spelling, not the ANSI text.
  if (filesOnly && SameFile(args.names[0], args.names[1])) {
    return Complain("conv", kExitFailed, std::string("the output \"") + args.names[1] + "\" must not be the input file");
  }
  // Needed before the streams carry data: in text mode, line-end bytes would be altered on the way
  // and a UCS-2 text ruined.
  win::UseBinaryStandardStreams();
  // --strict takes the in-memory route even for two files, because the check for damaged sequences
  // is made there.
  if (filesOnly && !args.strict) return ConvertFiles(args, input, output);
  return ConvertBytes(args, input, output);
}

int RunDetectCommand(int argc, char** argv) {
  if (argc == 1 && !std::strcmp(argv[0], "--help")) {
    std::printf(
        "usage: tarvel detect FILE...\n"
        "Names the character code of each FILE (- is standard input) and its line ends, as\n"
        "nkf --guess does: \"NAME: Shift_JIS (CRLF)\". An empty file is ASCII.\n"
        "Exit status: 0 every file named, 2 usage error, 3 a file cannot be read.\n");
    return kExitOk;
  }
  if (argc == 0) return Complain("detect", kExitUsage, "a file name is required; try 'tarvel detect --help'");
  win::UseBinaryStandardStreams();
  int status = kExitOk;
  for (int i = 0; i < argc; ++i) {
    int one = DetectOne(argv[i]);
    // Keeps the first failure while the remaining files are still handled: a good file, an
    // unreadable one and another good one give kExitLocalFile.
    if (status == kExitOk) status = one;
  }
  return status;
}
