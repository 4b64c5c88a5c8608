// A body that cannot be written, made by a file-size limit only POSIX lets a process set itself.
#include "../../peers/loopback_peer.h"
#include "../http_job.h"

#include <gtest/gtest.h>

#include <signal.h>
#include <sys/resource.h>

namespace {

TEST(HttpWriteFailure, NothingIsLeftAndTheOlderFileStays) {
  const std::string body(1 << 20, 'b');
  peers::ScriptedServer server([&body](peers::Socket& peer) {
    std::string request;
    while (request.find("\r\n\r\n") == std::string::npos) {
      std::string piece = peer.Receive();
      if (piece.empty()) return;
      request += piece;
    }
    peer.Send("HTTP/1.0 200 OK\r\nContent-Length: " + std::to_string(body.size()) + "\r\n\r\n" + body);
  });
  TempDir dir;
  httptest::WriteWhole(dir / "doc.html", "older");
  httptest::TestJob fetch("127.0.0.1:" + std::to_string(server.port()) + "/doc.html", dir.path());
  rlimit saved{};
  getrlimit(RLIMIT_FSIZE, &saved);
  rlimit lowered = saved;
  // A quarter of the 1 MiB body, so the write fails part-way through. Only the soft limit drops;
  // an unprivileged process could not raise a lowered hard limit again.
  lowered.rlim_cur = 256 * 1024;
  // Going past the limit raises SIGXFSZ, whose default action ends the process; ignored, it lets
  // the write fail with EFBIG instead.
  auto previous = signal(SIGXFSZ, SIG_IGN);
  setrlimit(RLIMIT_FSIZE, &lowered);
  int32_t result = fetch.Fetch();
  // Restored before the checks, since the limit holds for the whole process.
  setrlimit(RLIMIT_FSIZE, &saved);
  signal(SIGXFSZ, previous);
  EXPECT_EQ(-105, result);
  EXPECT_STREQ("cannot write tempfile", fetch.job.resultText);
  EXPECT_EQ("older", httptest::ReadWhole(dir / "doc.html"));
  EXPECT_EQ(std::vector<std::string>{"doc.html"}, httptest::Names(dir.path())) << "the temporary file is gone";
}

}  // namespace
