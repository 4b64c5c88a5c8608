// tarvel fetch's arguments: the library's option letters, their long names, and the program's own.
#pragma once

#include <string>
#include <utility>
#include <vector>

struct FetchRequest {
  // The grammar's options in their order (letter, ANSI value), without -d, -o, -i and -l.
  std::vector<std::pair<char, std::string>> options;
  std::string directory = ".";  // ANSI; the current folder unless -d names one
  std::string directoryArgument = ".";  // the -d value as given
  std::string output;           // ANSI -o value; empty: the name comes from the URL
  std::string outputArgument;   // the -o value as given, for asking the file system
  std::string list;             // ANSI -i value
  std::string jobLog;           // ANSI -l value
  std::string url;              // ANSI
  std::string caFile;           // --cacert, as given
  bool quiet = false;
  bool followRedirects = false;
  bool help = false;
  bool hasProxy = false;
  bool hasProxyUser = false;
};

// Fills request from the arguments after "fetch"; false with a one-line problem on a usage error.
bool ParseFetchArguments(int argc, char** argv, FetchRequest* request, std::string* problem);

// The command string for one job of the request: its options, -d, -o (output, when not empty),
// -l, -i or url. False with a problem when a value cannot be written in the grammar.
bool ComposeFetchCommand(const FetchRequest& request, const std::string& url, const std::string& output,
                         const std::string& jobLog, std::string* command, std::string* problem);

// The option list of tarvel fetch --help.
void PrintFetchHelp();
