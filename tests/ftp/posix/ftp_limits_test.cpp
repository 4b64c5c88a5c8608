// ftp:// jobs at the limits only POSIX lets a test set for its own process: a file-size limit
// that makes the download's write fail, and descriptor numbers past 1024.
#include "../../peers/scripted_ftp_peer.h"
#include "../../support/temp_dir.h"
#include "../ftp_test_support.h"
#include "ftp/ftp_fetch.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <signal.h>
#include <sys/resource.h>
#include <unistd.h>

#include <filesystem>
#include <string>
#include <vector>

namespace {

using peers::FtpSession;

// Runs FtpFetch against a scripted server while this process's own resource limits are changed.
// One test lowers the file-size limit during a download, the other occupies the low descriptor
// numbers before the job opens its sockets. Both changes are held by guard objects whose
// destructors restore the saved limits, so scope decides how long they last.
bool StartsWith(const std::string& text, const std::string& prefix) { return text.compare(0, prefix.size(), prefix) == 0; }

// Serves one file to one job, passive or active, until the client leaves.
class OneFileServer {
public:
  // The handler captures the bytes by value, so it does not depend on the constructor's argument
  // staying alive.
  explicit OneFileServer(std::string bytes)
      : server_([bytes](peers::Socket& control) {
          FtpSession session(control);
          session.Reply("220 ready");
          // Null means active mode; once PASV has been answered, each RETR uses that listener.
          peers::Listener* passive = nullptr;
          std::string port;
          for (std::string line = session.Command(); !line.empty(); line = session.Command()) {
            if (line == "PASV") {
              passive = &session.AnswerPasv();
            } else if (StartsWith(line, "PORT ")) {
              port = line;
              session.Reply("200 PORT ok");
            } else if (StartsWith(line, "RETR ")) {
              peers::Socket data;
              session.Reply("150 here it comes");
              if (passive != nullptr) {
                data = passive->Accept();
              } else {
                int n[6] = {};
                std::sscanf(port.c_str(), "PORT %d,%d,%d,%d,%d,%d", &n[0], &n[1], &n[2], &n[3], &n[4], &n[5]);
                // The last two numbers are the port's high and low byte: 4,1 gives 4 * 256 + 1 =
                // 1025. The address in PORT is ignored in favour of loopback.
                data = peers::ConnectFrom("127.0.0.1", n[4] * 256 + n[5]);
              }
              data.Send(bytes);
              // Closing the data connection marks the end of the file.
              data.Close();
              session.Reply("226 done");
            } else if (line == "QUIT") {
              session.Reply("221 goodbye");
              return;
            } else {
              session.Reply(StartsWith(line, "USER") ? "331 password please" : "230 fine");
            }
          }
        }) {}

  std::string Url(const std::string& path) const { return "127.0.0.1:" + std::to_string(server_.port()) + "/" + path; }

private:
  peers::ScriptedServer server_;
};

// Bytes depend on their position and repeat on every run; byte 1 is the low 8 bits of 324027,
// which is 187.
std::string Pattern(size_t size) {
  std::string bytes(size, '\0');
  for (size_t i = 0; i < size; ++i) bytes[i] = static_cast<char>((i * 2654435761u) >> 13);
  return bytes;
}

// Lowers this process's file-size limit while it lives; writes past it fail with EFBIG.
class FileSizeLimit {
public:
  explicit FileSizeLimit(rlim_t bytes) {
    getrlimit(RLIMIT_FSIZE, &saved_);
    // SIGXFSZ would end the process by default, so it is ignored before the limit drops. Only the
    // soft limit changes, which lets the destructor raise it again.
    previousHandler_ = signal(SIGXFSZ, SIG_IGN);
    rlimit lowered = saved_;
    lowered.rlim_cur = bytes;
    setrlimit(RLIMIT_FSIZE, &lowered);
  }
  ~FileSizeLimit() {
    setrlimit(RLIMIT_FSIZE, &saved_);
    signal(SIGXFSZ, previousHandler_);
  }

private:
  rlimit saved_{};
  void (*previousHandler_)(int) = nullptr;
};

TEST(FtpLimits, DownloadThatCannotBeWrittenKeepsTheOlderFile) {
  OneFileServer server(Pattern(1 << 20));
  TempDir dir;
  ftptest::WriteBytes(dir / "big.bin", "older");
  ftptest::Job job(server.Url("pub/big.bin"), dir.path());
  job.job.ftpPassive = 1;
  int32_t result = 0;
  {
    // The limit is a quarter of the 1 MiB download, and ends before the checks run.
    FileSizeLimit limit(256 * 1024);
    result = FtpFetch(job.job);
  }
  EXPECT_EQ(result, -105);
  EXPECT_STREQ(job.job.resultText, "cannot write tempfile");
  EXPECT_EQ(ftptest::FileBytes(dir / "big.bin"), "older");
  int entries = 0;
  // Each regular file adds 1; the older big.bin is the one expected.
  for (const auto& entry : std::filesystem::directory_iterator(dir.path())) entries += entry.is_regular_file();
  EXPECT_EQ(entries, 1) << "a temporary file was left";
}

// Descriptors this test holds open, so that the job's own sockets get numbers past 1024.
class ManyDescriptors {
public:
  explicit ManyDescriptors(int count) {
    rlimit limit{};
    getrlimit(RLIMIT_NOFILE, &limit);
    saved_ = limit;
    // Leaves 200 numbers for everything else: 1100 held asks for 1300, capped at the hard limit.
    if (limit.rlim_cur < static_cast<rlim_t>(count) + 200) {
      limit.rlim_cur = std::min<rlim_t>(limit.rlim_max, static_cast<rlim_t>(count) + 200);
      setrlimit(RLIMIT_NOFILE, &limit);
    }
    // open returns the lowest free number, so after 1100 successes later descriptors start at 1100
    // or above. An early stop shows in count().
    for (int i = 0; i < count; ++i) {
      int fd = open("/dev/null", O_RDONLY | O_CLOEXEC);
      if (fd < 0) break;
      held_.push_back(fd);
    }
  }
  ~ManyDescriptors() {
    for (int fd : held_) close(fd);
    setrlimit(RLIMIT_NOFILE, &saved_);
  }
  size_t count() const { return held_.size(); }

private:
  std::vector<int> held_;
  rlimit saved_{};
};

TEST(FtpLimits, TransfersOnDescriptorsPast1024) {
  ManyDescriptors held(1100);
  ASSERT_EQ(held.count(), 1100u) << "the process may not open so many files";
  const std::string bytes = Pattern(3 << 20);
  for (int passive : {1, 0}) {
    OneFileServer server(bytes);
    TempDir dir;
    ftptest::Job job(server.Url("pub/data.bin"), dir.path());
    job.job.ftpPassive = passive;
    EXPECT_EQ(FtpFetch(job.job), 1) << "passive " << passive << ": " << job.job.resultText;
    // Comparing inside EXPECT_TRUE keeps a mismatch from printing 3 MiB.
    EXPECT_TRUE(ftptest::FileBytes(dir / "data.bin") == bytes) << "passive " << passive;
  }
}

}  // namespace
