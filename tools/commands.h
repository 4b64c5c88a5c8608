// The subcommands of the tarvel program.
#pragma once

// Each takes the arguments after its own name and returns the program's exit status.
int RunConvCommand(int argc, char** argv);
int RunDetectCommand(int argc, char** argv);
int RunFetchCommand(int argc, char** argv);

// Exit statuses shared by the subcommands.
constexpr int kExitOk = 0;
constexpr int kExitFailed = 1;
constexpr int kExitUsage = 2;
