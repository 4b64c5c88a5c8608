/*
 * Turns the arguments of a fetch into a FetchRequest, and a FetchRequest into the command string
 * of the library's grammar. One table, kOptions, drives parsing, quoting and the help text.
 * ParseArguments finds each option's row, converts and checks its value, and Apply files it by
 * role: grammar options are collected as letter and value pairs, the rest go to fields of their
 * own. ComposeFetchCommand later replays the pairs and adds folder, output, log and URL or list,
 * so it expects a request that parsed successfully. Failures return false with the reason in
 * *problem.
 */
#include "fetch_options.h"

#include <cstdio>
#include <cstring>

#include "code_names.h"
#include "commands.h"
#include "program_args.h"
#include "terminal_text.h"

namespace {

// How a value may be written in the command string: kNone is a flag without one, kPlain must go
// bare, kQuotable gets quotes only when it needs them, kQuoted always gets them. ParseArguments
// also uses kNone to decide whether to consume a value.
enum class Value { kNone, kPlain, kQuotable, kQuoted };

// What the program does with an option beyond handing it to the grammar.
enum class Role { kGrammar, kDirectory, kOutput, kList, kLog, kQuiet, kLocation, kCaFile, kHead, kHelp };

// A row with Role::kGrammar needs a non-zero letter, because Apply stores that letter and
// AppendOption writes it into the command. Rows with letter 0 can be reached by long name only and
// need another role.
struct OptionSpec {
  char letter;           // the grammar's letter, or 0 for the program's own long options
  const char* longName;  // without "--"
  Value value;
  // Passed to ArgumentToAnsi, which is told by it whether the value names a file.
  bool isFileName;
  Role role;
  const char* help;      // with the curl/wget counterpart where the letters differ
};

// Letters are case-sensitive (p and P are different options) and must stay unique, since the
// lookups stop at the first match. Some letters also have rules of their own in CheckValue,
// CheckCurlHabit and Apply, so changing a letter here means changing it there.
const OptionSpec kOptions[] = {
    {'d', "output-dir", Value::kPlain, true, Role::kDirectory,
     "-d, --output-dir DIR    download folder (default: the current one)       [curl --output-dir, wget -P]"},
    {'o', "output", Value::kPlain, true, Role::kOutput,
     "-o, --output NAME       output file, in DIR unless a full path; - is standard output"},
    {'l', "log", Value::kPlain, true, Role::kLog,
     "-l, --log FILE          job log: a start and an end line per job         [wget -o]"},
    {'i', "list", Value::kPlain, true, Role::kList,
     "-i, --list FILE         a list file of jobs, one command string a line   [wget -i]"},
    {'n', "jobs", Value::kPlain, false, Role::kGrammar,
     "-n, --jobs JOBS         run JOBS of a list's jobs at once, each on a thread [curl -Z --parallel-max]"},
    {'j', "convert-to", Value::kPlain, false, Role::kGrammar,
     "-j, --convert-to CODE   convert the saved text into CODE"},
    {'t', "timeout", Value::kPlain, false, Role::kGrammar,
     "-t, --timeout SECONDS   time-out of connecting and of every wait (default 120) [curl -m, wget -T]"},
    {'h', "head-mode", Value::kPlain, false, Role::kGrammar,
     "-h, --head-mode MODE    HEAD request: 1 header to the log, 2 header to the output, 4 neither"},
    {0, "head", Value::kNone, false, Role::kHead,
     "    --head              HEAD request, the header saved as the output (-h 2) [curl -I]"},
    {'p', "proxy", Value::kPlain, false, Role::kGrammar,
     "-p, --proxy HOST[:PORT] HTTP proxy; default from http_proxy, https_proxy, no_proxy [curl -x]"},
    {'P', "proxy-user", Value::kQuotable, false, Role::kGrammar,
     "-P, --proxy-user U:PW   proxy credentials                                [curl -U]"},
    {'A', "user", Value::kQuotable, false, Role::kGrammar,
     "-A, --user USER:PW      Basic credentials for the server                 [curl -u]"},
    {'u', "user-agent", Value::kQuotable, false, Role::kGrammar,
     "-u, --user-agent AGENT  User-Agent                                       [curl -A, wget -U]"},
    {'c', "cookie", Value::kQuotable, false, Role::kGrammar,
     "-c, --cookie TEXT       Cookie header value                              [curl -b]"},
    {'x', "header", Value::kQuoted, false, Role::kGrammar,
     "-x, --header LINE       an extra request header line, repeatable         [curl -H]"},
    {'S', "cert-subject", Value::kQuotable, false, Role::kGrammar,
     "-S, --cert-subject TEXT subject of the TLS client certificate"},
    {0, "cacert", Value::kPlain, true, Role::kCaFile,
     "    --cacert FILE       trust the CA certificates of a PEM file for this run"},
    {'F', "ftp-login", Value::kPlain, false, Role::kGrammar,
     "-F, --ftp-login U:PW    FTP login (default anonymous)                    [curl -u]"},
    {'f', "ftp-gateway", Value::kQuotable, false, Role::kGrammar, "-f, --ftp-gateway TEXT  FTP gateway"},
    {'a', "ascii", Value::kNone, false, Role::kGrammar,
     "-a, --ascii             FTP type A (text)                                [curl -B]"},
    {'s', "passive", Value::kNone, false, Role::kGrammar,
     "-s, --passive           passive FTP data connections                     [curl --ftp-pasv]"},
    {'L', "location", Value::kNone, false, Role::kLocation,
     "-L, --location          follow redirects (at most 5, never https to http)"},
    {'q', "quiet", Value::kNone, false, Role::kQuiet,
     "-q, --quiet             no progress and no \"saved\" line; errors still   [curl -s, wget -q]"},
    {0, "help", Value::kNone, false, Role::kHelp, "    --help              this text"},
};

const OptionSpec* FindShort(const char* argument) {
  // Accepts exactly a dash and one letter. Joined forms such as -ofile or -Lq return null and end
  // as unknown options in ParseArguments. The tests run left to right, so argument[2] is read only
  // once argument[1] is known not to be the terminator.
  if (argument[0] != '-' || argument[1] == '\0' || argument[1] == '-' || argument[2] != '\0') return nullptr;
  for (const OptionSpec& spec : kOptions) {
    if (spec.letter != 0 && spec.letter == argument[1]) return &spec;
  }
  return nullptr;
}

// "--name" or "--name=value"; *inlineValue is set for the second form.
const OptionSpec* FindLong(const char* argument, std::string* inlineValue, bool* hasInline) {
  if (std::strncmp(argument, "--", 2) != 0) return nullptr;
  std::string name = argument + 2;
  // Splits at the first equals sign, so a value may hold more of them: --header=X: a=b gives the
  // name header and the value "X: a=b". Names must match in full; abbreviations are not found.
  size_t equals = name.find('=');
  *hasInline = equals != std::string::npos;
  if (*hasInline) {
    *inlineValue = name.substr(equals + 1);
    name.resize(equals);
  }
  for (const OptionSpec& spec : kOptions) {
    if (name == spec.longName) return &spec;
  }
  return nullptr;
}

// Names the option in messages the way the user typed it, falling back to the long name where no
// letter exists.
std::string Shown(const OptionSpec& spec, bool asLong) {
  if (asLong || spec.letter == 0) return std::string("--") + spec.longName;
  return std::string("-") + spec.letter;
}

bool HoldsControl(const std::string& text) {
  // The unsigned type matters: with a signed char, ANSI bytes from 0x80 up would be negative, pass
  // the < 0x20 test and get accented letters refused.
  for (unsigned char c : text) {
    if (c < 0x20 || c == 0x7F) return true;
  }
  return false;
}

bool IsNumber(const std::string& text) {
  // Nine digits at most keep the number within a 32-bit int. Signs, blanks and the empty string
  // are refused too.
  if (text.empty() || text.size() > 9) return false;
  for (char c : text) {
    if (c < '0' || c > '9') return false;
  }
  return true;
}

// A curl user's habits, caught where the grammar's letter means something else: a password
// must never go out as the User-Agent, nor an agent as credentials, nor a proxy as a header.
bool CheckCurlHabit(const OptionSpec& spec, const std::string& value, std::string* problem) {
  if (spec.letter == 'u') {
    size_t colon = value.find(':');
    // A colon after at least one character, with no blank or slash, counts as a login: bob:pw is
    // refused, while "Mozilla/5.0 (X11; rv:1)" passes because of its slash and blanks.
    bool looksLikeLogin = colon != std::string::npos && colon > 0 && value.find(' ') == std::string::npos &&
                          value.find('/') == std::string::npos;
    if (looksLikeLogin) {
      *problem = "-u sets the User-Agent here (curl's -A) and its value looks like USER:PASSWORD; "
                 "for credentials use --user (-A), for such an agent --user-agent";
      return false;
    }
  }
  if (spec.letter == 'A' && value.find(':') == std::string::npos) {
    *problem = "-A takes USER:PASSWORD here (curl's -u); the User-Agent is -u or --user-agent";
    return false;
  }
  // "proxy:8080" is refused because only digits follow the first colon. "Content-Length: 8080"
  // passes, as the blank after the colon makes IsNumber fail. "X-Id:7" is refused here as well,
  // but can be given through --header.
  if (spec.letter == 'x') {
    size_t colon = value.find(':');
    bool looksLikeProxy = colon == std::string::npos || value.compare(0, 7, "http://") == 0 ||
                          value.compare(0, 8, "https://") == 0 || value.compare(0, 5, "socks") == 0 ||
                          IsNumber(value.substr(colon + 1));
    if (looksLikeProxy) {
      *problem = "-x adds a header line \"Name: value\" here (curl's -H) and its value looks like a proxy; "
                 "the proxy is -p or --proxy, such a header --header";
      return false;
    }
  }
  return true;
}

// Runs on the ANSI value before Apply stores it. The value is passed by pointer because -j
// rewrites it.
bool CheckValue(const OptionSpec& spec, bool asLong, std::string* value, std::string* problem) {
  std::string option = Shown(spec, asLong);
  if (HoldsControl(*value)) {
    *problem = "the value of " + option + " holds a control character";
    return false;
  }
  if (spec.letter == 't' && (!IsNumber(*value) || *value == "0")) {
    *problem = option + " takes a number of seconds, not \"" + *value + "\"";
    return false;
  }
  if (spec.letter == 'h' && !IsNumber(*value)) {
    *problem = option + " takes a number (1, 2 or 4), not \"" + *value + "\"; help is --help";
    return false;
  }
  // The user's spelling is replaced by CodeWord's text for the parsed code, so that text, not the
  // typed name, reaches the command string.
  if (spec.letter == 'j') {
    CharCode code = kCodeAuto;
    if (!ParseCodeName(*value, false, &code)) {
      *problem = "unknown code \"" + *value + "\" for " + option + " (" + kCodeNamesHelp + ")";
      return false;
    }
    *value = CodeWord(code);
  }
  // Only the short form is tested for curl habits. A long name leaves no doubt about what was
  // meant, which is why the messages can offer it as the way round the test.
  return asLong || CheckCurlHabit(spec, *value, problem);
}

// Roles other than kGrammar return from the switch, so repeating -d, -o, -i or -l overwrites the
// earlier value and the last one wins. Grammar options go on to the duplicate test below.
bool Apply(const OptionSpec& spec, const std::string& value, const std::string& argument, FetchRequest* request,
           std::string* problem) {
  switch (spec.role) {
    case Role::kDirectory:
      request->directory = value;
      // Both forms are kept: the ANSI value goes into the command string, the argument as typed
      // stays available beside it.
      request->directoryArgument = argument;
      return true;
    case Role::kOutput:
      request->output = value;
      request->outputArgument = argument;
      return true;
    case Role::kList: request->list = value; return true;
    case Role::kLog: request->jobLog = value; return true;
    case Role::kQuiet: request->quiet = true; return true;
    case Role::kLocation: request->followRedirects = true; return true;
    // Keeps the argument as typed, not the ANSI value. The CA file never enters the command
    // string.
    case Role::kCaFile: request->caFile = argument; return true;
    // Stored as an ordinary grammar pair, so ComposeFetchCommand writes it as "-h 2 ".
    case Role::kHead: request->options.emplace_back('h', "2"); return true;
    case Role::kHelp: request->help = true; return true;
    case Role::kGrammar: break;
  }
  // Each grammar letter may occur once, flags included; only -x may repeat, each time adding
  // another pair in the order given.
  for (const auto& option : request->options) {
    if (option.first == spec.letter && spec.letter != 'x') {
      *problem = std::string("-") + spec.letter + " (--" + spec.longName + ") is given twice";
      return false;
    }
  }
  request->options.emplace_back(spec.letter, value);
  if (spec.letter == 'p') request->hasProxy = true;
  if (spec.letter == 'P') request->hasProxyUser = true;
  return true;
}

bool TakeUrl(const char* argument, FetchRequest* request, std::string* problem) {
  // An empty url means that none was taken yet. The marker is reliable because an empty argument
  // is refused below.
  if (!request->url.empty()) {
    *problem = "only one URL is fetched at a time (use -i for a list)";
    return false;
  }
  std::string url;
  if (!ArgumentToAnsi(argument, false, &url, problem)) return false;
  // The URL is written bare at the end of the command, where blanks separate the parts, so one
  // inside it would split it.
  if (url.empty() || url.find(' ') != std::string::npos || HoldsControl(url)) {
    *problem = "a URL may hold no blanks or control characters (write %20)";
    return false;
  }
  request->url = url;
  return true;
}

// The grammar's way of writing a value: bare, or in quotes where the option allows them.
bool CommandValue(char letter, Value kind, const std::string& value, std::string* out, std::string* problem) {
  std::string option = std::string("-") + letter;
  // A bare value would be misread if it were empty, held a blank or began with a quote. For
  // kQuotable, Agent/1.0 stays bare and My Agent becomes "My Agent" in quotes. The empty test
  // comes before value[0] is looked at.
  bool needsQuotes = kind == Value::kQuoted || value.empty() || value.find(' ') != std::string::npos ||
                     value[0] == '"';
  if (!needsQuotes) {
    *out = value;
    return true;
  }
  if (kind == Value::kPlain) {
    *problem = "the value of " + option + (value.empty() ? " is empty" : " may not hold a blank");
    return false;
  }
  // No escape is written for a quote, so one inside quoted text would end the value early.
  if (value.find('"') != std::string::npos) {
    *problem = "the value of " + option + " may not hold a double quote";
    return false;
  }
  *out = "\"" + value + "\"";
  return true;
}

// The request stores letters without their rows, so the kind is looked up again when composing.
// The fallback, kPlain, is the strictest kind that takes a value.
Value KindOf(char letter) {
  for (const OptionSpec& spec : kOptions) {
    if (spec.letter == letter) return spec.value;
  }
  return Value::kPlain;
}

// Each part ends in a blank, which separates it from whatever is appended next. The letter is
// written before the value is checked, so after a failure the command holds an unfinished option
// and must not be used.
bool AppendOption(char letter, const std::string& value, std::string* command, std::string* problem) {
  Value kind = KindOf(letter);
  *command += std::string("-") + letter + " ";
  if (kind == Value::kNone) return true;
  std::string written;
  if (!CommandValue(letter, kind, value, &written, problem)) return false;
  *command += written + " ";
  return true;
}

bool ParseArguments(int argc, char** argv, FetchRequest* request, std::string* problem) {
  for (int i = 0; i < argc; ++i) {
    std::string inlineValue;
    bool hasInline = false;
    bool asLong = std::strncmp(argv[i], "--", 2) == 0;
    const OptionSpec* spec = asLong ? FindLong(argv[i], &inlineValue, &hasInline) : FindShort(argv[i]);
    // A lone dash is not an unknown option; it goes on to TakeUrl. As the value of -o it never
    // gets here, because the option consumes it.
    if (spec == nullptr && argv[i][0] == '-' && argv[i][1] != '\0') {
      *problem = std::string("unknown option \"") + argv[i] + "\"";
      return false;
    }
    if (spec == nullptr) {
      if (!TakeUrl(argv[i], request, problem)) return false;
      continue;
    }
    if (spec->value == Value::kNone) {
      if (hasInline) {
        *problem = Shown(*spec, true) + " takes no value";
        return false;
      }
      if (!Apply(*spec, "", "", request, problem)) return false;
      continue;
    }
    // The next argument is taken as the value whatever it looks like, even if it begins with a
    // dash.
    if (!hasInline && i + 1 >= argc) {
      *problem = Shown(*spec, asLong) + " lacks its value";
      return false;
    }
    const char* argument = hasInline ? nullptr : argv[++i];
    // The pointer is null only when the value is inline, and then this expression does not read
    // it.
    std::string given = hasInline ? inlineValue : argument;
    std::string value;
    // The order matters: CheckValue works on the ANSI text and may rewrite it, and Apply stores
    // the result together with the argument as typed.
    if (!ArgumentToAnsi(given.c_str(), spec->isFileName, &value, problem)) return false;
    if (!CheckValue(*spec, asLong, &value, problem)) return false;
    if (!Apply(*spec, value, given, request, problem)) return false;
  }
  // Help lifts the need for a URL or list, but only after the loop has ended, so a bad option
  // beside --help is still an error.
  if (request->help) return true;
  if (!request->list.empty() && !request->url.empty()) {
    *problem = "a URL and -i exclude each other";
    return false;
  }
  if (request->list.empty() && request->url.empty()) {
    *problem = "a URL or -i LIST is required";
    return false;
  }
  // If both conflicts are present, the message is about -L.
  if (!request->list.empty() && (request->output == "-" || request->followRedirects)) {
    *problem = request->followRedirects ? "-L follows the redirects of a single URL, not of a list"
                                        : "-o - writes a single URL's body, not a list's";
    return false;
  }
  return true;
}

}  // namespace

bool ParseFetchArguments(int argc, char** argv, FetchRequest* request, std::string* problem) {
  // Messages quote arguments as typed, which may hold control characters. Escaping here covers
  // every failure path at once.
  if (ParseArguments(argc, argv, request, problem)) return true;
  *problem = ControlsEscaped(*problem);
  return false;
}

bool ComposeFetchCommand(const FetchRequest& request, const std::string& url, const std::string& output,
                         const std::string& jobLog, std::string* command, std::string* problem) {
  // With -t 30 and the output page.html, the text becomes "-t 30 -d . -o page.html " followed by
  // the URL. Quiet, redirects and the CA file are not part of it; they stay in the request for the
  // caller.
  command->clear();
  for (const auto& option : request.options) {
    if (!AppendOption(option.first, option.second, command, problem)) return false;
  }
  // Always written, since the directory defaults to a dot. Output and log are skipped when empty,
  // because CommandValue refuses an empty plain value.
  if (!AppendOption('d', request.directory, command, problem)) return false;
  if (!output.empty() && !AppendOption('o', output, command, problem)) return false;
  if (!jobLog.empty() && !AppendOption('l', jobLog, command, problem)) return false;
  if (!request.list.empty()) {
    // The list's name ends the text: a name ending the command needs no closing blank.
    return AppendOption('i', request.list, command, problem);
  }
  *command += url;
  return true;
}

void PrintFetchHelp() {
  std::printf(
      "usage: tarvel fetch [OPTIONS] URL\n"
      "       tarvel fetch [OPTIONS] -i LIST\n"
      "URL: http://, https:// or ftp://[USER:PW@]HOST[:PORT]/PATH (ftp://HOST/DIR/*.txt fetches many)\n"
      "The letters are the library's command grammar; where curl or wget use another letter it is\n"
      "shown in brackets. Beware: -u is the User-Agent, -A the credentials, -x a header line, -p the\n"
      "proxy, -d the download folder, -c the cookie sent, -s passive FTP, -h the HEAD mode.\n"
      "Every option also has its long name (--name VALUE or --name=VALUE).\n"
      "options:\n");
  // The help lines are passed as arguments, so a percent sign in the table would print as it is;
  // in the format texts around them it would have to be doubled.
  for (const OptionSpec& spec : kOptions) std::printf("  %s\n", spec.help);
  std::printf("CODE: %s\n", kCodeNamesHelp);
  std::printf(
      "Proxies: for a single URL, http_proxy (http://), https_proxy or HTTPS_PROXY (https://), and\n"
      "all_proxy, as curl reads them; no_proxy lists hosts and domains (\"*\" for all) that go\n"
      "direct; -p wins over them. On a terminal, a progress line and \"saved NAME (N bytes)\" go to\n"
      "standard error unless -q. Ctrl-C stops the transfer and removes its partial file.\n");
  std::printf("%s", kExitStatusHelp);
}
