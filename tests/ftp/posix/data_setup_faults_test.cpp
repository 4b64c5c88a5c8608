// A local call that fails while a transfer sets up its data connection, through the POSIX layer's
// system-call table: the transfer ends at once with that call's error, and does not wait out its
// time-out or report a reply code of some earlier command.
#include "tarvel/ysocket.h"

#include "../../peers/scripted_ftp_peer.h"
#include "../../support/temp_dir.h"
#include "../ftp_test_support.h"
#include "platform/posix/fault_seam.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <string>

namespace {

using win::faults::Kind;

struct SetupCase {
  const char* name;
  bool passive;
  bool upload;
  Kind kind;
  unsigned long nth;  // counted from the start of the transfer
  int error;
  int result;
};

void PrintTo(const SetupCase& c, std::ostream* out) { *out << c.name; }

// Logs in, answers TYPE, PASV and PORT, and refuses any transfer that still comes (none should):
// the TYPE reply is the last one before the fault, and must not become the result.
void Serve(peers::Socket& control) {
  peers::FtpSession session(control);
  session.Reply("220 scripted server");
  for (std::string line = session.Command(); !line.empty(); line = session.Command()) {
    if (line == "PASV") {
      session.AnswerPasv();
    } else if (line == "QUIT") {
      session.Reply("221 goodbye");
      return;
    } else if (line.rfind("RETR", 0) == 0 || line.rfind("STOR", 0) == 0) {
      session.Reply("550 no transfer was meant to start");
    } else {
      session.Reply("200 fine");
    }
  }
}

class DataSetupFaults : public testing::TestWithParam<SetupCase> {};

TEST_P(DataSetupFaults, EndTheTransferAtOnceWithTheCallsError) {
  const SetupCase& c = GetParam();
  peers::ScriptedServer server(Serve);
  TempDir dir;
  ftptest::WriteBytes(dir / "a.txt", "older");
  constexpr int kSeconds = 10;
  YSocket socket;
  ASSERT_EQ(socket.Connect("127.0.0.1", server.port(), kSeconds), 0);
  ASSERT_EQ(socket.FtpConnect("user", "pw"), 0);
  if (c.passive) socket.FtpCommand("PASV");
  int result = 0;
  auto started = std::chrono::steady_clock::now();
  {
    win::faults::Scope restore;
    win::faults::FailCall(c.kind, c.nth, c.error);
    result = c.upload ? socket.SendFile("STOR a.txt", (dir / "a.txt").c_str(), 'I')
                      : socket.RetrieveFile("RETR a.txt", (dir / "a.txt").c_str(), 'I');
    EXPECT_TRUE(win::faults::Struck());
  }
  auto took = std::chrono::steady_clock::now() - started;
  EXPECT_EQ(result, c.result);
  EXPECT_LT(took, std::chrono::seconds(kSeconds / 2)) << "the transfer waited for its time-out";
  EXPECT_EQ(ftptest::FileBytes(dir / "a.txt"), "older");
}

INSTANTIATE_TEST_SUITE_P(
    Posix, DataSetupFaults,
    testing::Values(
        SetupCase{"PassiveControlPeerName", true, false, Kind::SocketName, 1, EINVAL, WSAEINVAL},
        SetupCase{"PassiveDataPeerName", true, false, Kind::SocketName, 2, EINVAL, WSAEINVAL},
        SetupCase{"PassiveDataPeerNameOfAnUpload", true, true, Kind::SocketName, 2, EINVAL, WSAEINVAL},
        SetupCase{"PassiveDataSocket", true, false, Kind::Socket, 1, EMFILE, WSAEMFILE},
        SetupCase{"ActiveListenerSocket", false, false, Kind::Socket, 1, EMFILE, WSAEMFILE},
        SetupCase{"ActiveBind", false, false, Kind::Bind, 1, EADDRINUSE, WSAEADDRINUSE},
        SetupCase{"ActiveListen", false, false, Kind::Listen, 1, EADDRINUSE, WSAEADDRINUSE},
        SetupCase{"ActiveListenerName", false, false, Kind::SocketName, 1, EINVAL, WSAEINVAL},
        SetupCase{"ActiveListenerNameOfAnUpload", false, true, Kind::SocketName, 1, EINVAL, WSAEINVAL},
        SetupCase{"ActiveControlName", false, false, Kind::SocketName, 2, EINVAL, WSAEINVAL}),
    [](const testing::TestParamInfo<SetupCase>& param) { return std::string(param.param.name); });

}  // namespace
