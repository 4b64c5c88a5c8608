// A failing write, made by a file-size limit that only POSIX gives a process.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include "kconv/convert_file.h"
#include "../kconv_files.h"

namespace {

// A child process whose files may not grow past 4 bytes: its write of the result fails, and the
// older output stays as it was, with nothing left beside it.
TEST(ConvertFileFailures, WritingThatFailsIsReported) {
  ScratchFolder folder;
  std::string in = folder / "in.txt";
  std::string out = folder / "out.txt";
  WriteWholeFile(in, "\x88\x9F\x88\x9F\x88\x9F\x88\x9F");
  WriteWholeFile(out, "old");
  pid_t child = fork();
  if (child == 0) {
    signal(SIGXFSZ, SIG_IGN);
    struct rlimit limit = {4, 4};
    setrlimit(RLIMIT_FSIZE, &limit);
    _exit(ConvertFileCode(in.c_str(), out.c_str(), 1, 2) == kFileWriteFailed ? 0 : 1);
  }
  int status = -1;
  ASSERT_EQ(waitpid(child, &status, 0), child);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
  EXPECT_EQ(ReadWholeFile(in), "\x88\x9F\x88\x9F\x88\x9F\x88\x9F");
  EXPECT_EQ(ReadWholeFile(out), "old");
  EXPECT_EQ(std::distance(std::filesystem::directory_iterator(folder.Path()), {}), 2);
}

}  // namespace
