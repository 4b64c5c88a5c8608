// The control connection cannot take urgent data inline (its SO_OOBINLINE option is refused
// through the POSIX layer's system-call table): the login stops with -1, and the job says what
// failed with the socket's error, not the server's greeting it had already accepted.
#include "../../peers/scripted_ftp_peer.h"
#include "../../support/temp_dir.h"
#include "../ftp_test_support.h"
#include "ftp/ftp_fetch.h"
#include "platform/posix/fault_seam.h"
#include "platform/posix/syscalls.h"
#include "tarvel/ysocket.h"

#include <gtest/gtest.h>

#include <sys/socket.h>

#include <cerrno>
#include <string>

namespace {

struct OptionCase {
  const char* name;
  int error;     // errno of the refused option
  int wsaError;  // as the socket reports it
};

void PrintTo(const OptionCase& c, std::ostream* out) { *out << c.name; }

int refusedErrno = 0;

int RefuseOobInline(int fd, int level, int name, const void* value, socklen_t length) {
  if (level == SOL_SOCKET && name == SO_OOBINLINE) {
    errno = refusedErrno;
    return -1;
  }
  return win::sys::systemCalls.setsockopt(fd, level, name, value, length);
}

// Greets, and answers whatever still comes (QUIT above all) until the client goes.
void Greet(peers::Socket& control) {
  peers::FtpSession session(control);
  session.Reply("220 scripted server");
  for (std::string line = session.Command(); !line.empty(); line = session.Command()) {
    session.Reply(line == "QUIT" ? "221 goodbye" : "530 not expected");
    if (line == "QUIT") return;
  }
}

class LoginOptionFault : public testing::TestWithParam<OptionCase> {};

TEST_P(LoginOptionFault, TheJobSaysWhichOptionFailedAndWhy) {
  const OptionCase& c = GetParam();
  peers::ScriptedServer server(Greet);
  TempDir dir;
  ftptest::WriteBytes(dir / "a.txt", "older");
  ftptest::Job job("127.0.0.1:" + std::to_string(server.port()) + "/pub/a.txt", dir.path());
  int32_t result = 0;
  {
    win::faults::Scope restore;
    refusedErrno = c.error;
    win::sys::table.setsockopt = RefuseOobInline;
    result = FtpFetch(job.job);
  }
  server.Join();
  EXPECT_EQ(result, -1);
  EXPECT_EQ(std::string(job.job.resultText),
            "cannot set SO_OOBINLINE on the control connection: socket error " + std::to_string(c.wsaError));
  EXPECT_EQ(ftptest::FileBytes(dir / "a.txt"), "older");
}

TEST_P(LoginOptionFault, FtpConnectGivesMinusOneAndTheSocketsError) {
  const OptionCase& c = GetParam();
  peers::ScriptedServer server(Greet);
  YSocket socket;
  ASSERT_EQ(socket.Connect("127.0.0.1", server.port(), 5), 0);
  int result = 0;
  {
    win::faults::Scope restore;
    refusedErrno = c.error;
    win::sys::table.setsockopt = RefuseOobInline;
    result = socket.FtpConnect("user", "pw");
  }
  EXPECT_EQ(result, -1);
  EXPECT_EQ(socket.GetReplyError(), c.wsaError);
  socket.FtpClose();
}

INSTANTIATE_TEST_SUITE_P(Posix, LoginOptionFault,
                         testing::Values(OptionCase{"NoSuchOption", ENOPROTOOPT, WSAENOPROTOOPT},
                                         OptionCase{"OutOfBuffers", ENOBUFS, WSAENOBUFS}),
                         [](const testing::TestParamInfo<OptionCase>& row) { return std::string(row.param.name); });

}  // namespace
