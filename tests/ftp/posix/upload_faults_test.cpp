// An upload whose local file fails under it, through the POSIX layer's system-call table: a read
// error of the file cuts the upload, and a cut upload is no success.
#include "tarvel/ysocket.h"

#include "../../support/peer_state.h"
#include "../../support/temp_dir.h"
#include "../ftp_test_support.h"
#include "platform/posix/fault_seam.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <string>

namespace {

TEST(UploadFaults, ReadErrorOfTheLocalFileFailsTheUpload) {
  TempDir dir;
  std::string bytes(300000, 'u');
  ftptest::WriteBytes(dir / "up.bin", bytes);
  YSocket socket;
  ASSERT_EQ(socket.OpenLog((dir / "ftp.log").c_str(), 0), 0);
  ASSERT_EQ(socket.Connect("127.0.0.1", std::stoi(PeerValue("vsftpd", "PORT")), 5), 0);
  ASSERT_EQ(socket.FtpConnect("anonymous", ""), 0);
  int result = 0;
  {
    win::faults::Scope restore;
    win::faults::FailCall(win::faults::Kind::Read, 2, EIO);  // the file's second block
    result = socket.SendFile("STOR incoming/read-error.bin", (dir / "up.bin").c_str(), 'I');
    EXPECT_TRUE(win::faults::Struck());
  }
  EXPECT_EQ(result, 0);
  socket.CloseLog();
  std::string log = ftptest::FileBytes(dir / "ftp.log");
  EXPECT_NE(log.find("transfer failed"), std::string::npos) << log;
}

}  // namespace
