// The subcommands of the tarvel program.
#pragma once

// Each takes the arguments after its own name and returns the program's exit status.
int RunConvCommand(int argc, char** argv);
int RunDetectCommand(int argc, char** argv);
int RunFetchCommand(int argc, char** argv);

// Exit statuses shared by the subcommands, one per class of failure.
constexpr int kExitOk = 0;
constexpr int kExitFailed = 1;       // any other failure: nothing fetched, a damaged reply or input
constexpr int kExitUsage = 2;        // the arguments are wrong
constexpr int kExitLocalFile = 3;    // a local file or folder cannot be read, created or written
constexpr int kExitResolve = 4;      // the host name could not be resolved
constexpr int kExitConnect = 5;      // no connection: refused, unreachable, timed out, broken, proxy
constexpr int kExitTls = 6;          // the TLS handshake or the server's certificate failed
constexpr int kExitHttpStatus = 7;   // the server answered with an HTTP status outside 2xx
constexpr int kExitFtp = 8;          // the FTP server refused the login or the file
constexpr int kExitInterrupted = 130;  // stopped by Ctrl-C

// The table above as --help prints it.
extern const char kExitStatusHelp[];
