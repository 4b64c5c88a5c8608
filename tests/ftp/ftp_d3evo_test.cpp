// ftp:// jobs end to end: a command string through D3evo, with the job log and the progress function.
#include "tarvel/fetch.h"

#include "../peers/scripted_ftp_peer.h"
#include "../support/peer_state.h"
#include "../support/temp_dir.h"
#include "ftp_test_support.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

using Lines = std::vector<std::string>;

// Hands command strings to D3evo and checks three things together: the returned number, the bytes
// that land in the target folder and the job log. Some jobs run against real servers, whose ports
// and logins come from PeerValue, and one runs against a scripted server that hangs up at a chosen
// command. RecordProgress has no context argument, so it gathers names in this global, which a
// test must clear before its job. Logs go to a folder of their own, apart from the downloads.
std::vector<std::string> progressNames;

int32_t TARVEL_API RecordProgress(int32_t, const void* name) {
  std::string text = static_cast<const char*>(name);
  // Repeated calls for the same name collapse into one entry, so the list shows the order of the
  // transfers and not how often progress was reported.
  if (progressNames.empty() || progressNames.back() != text) progressNames.push_back(text);
  return 0;
}

TEST(FtpThroughD3evo, WildcardJobWithItsLogLines) {
  TempDir dir;
  TempDir logs;
  std::string url = "ftp://127.0.0.1:" + PeerValue("vsftpd", "PORT") + "/pub/*.txt";
  std::string command = "-d " + dir.path() + " -l " + (logs / "job.log") + " -s " + url;
  progressNames.clear();
  EXPECT_EQ(D3evo(command.c_str(), RecordProgress), 6);
  EXPECT_EQ(ftptest::FileBytes(dir / "word.txt"), "one line without an end");
  Lines log = ftptest::JobLog(logs / "job.log");
  // One start line, a begin and an end line for each of 6 files, and the closing end line: 1 + 6 *
  // 2 + 1 = 14.
  ASSERT_EQ(log.size(), 14u);
  EXPECT_EQ(log.front(), "start " + url);
  EXPECT_EQ(log[1], " begin " + url + " pub/a.txt");
  EXPECT_EQ(log[2], " end 1 pub/a.txt");
  EXPECT_EQ(log.back(), "end 6 ");
  // The progress function saw the listing and the files with data, by their remote paths.
  EXPECT_EQ(progressNames,
            (Lines{"pub", "pub/a.txt", "pub/b.txt", "pub/sjis.txt", "pub/with blank.txt", "pub/word.txt"}));
}

TEST(FtpThroughD3evo, LoginInTheUrlIsMaskedInTheLog) {
  TempDir dir;
  TempDir logs;
  std::string hostPath = "127.0.0.1:" + PeerValue("pyftpdlib", "PORT") + "/pub/b.txt";
  std::string login = PeerValue("pyftpdlib", "USER") + ":" + PeerValue("pyftpdlib", "PASSWORD");
  std::string command = "-d " + dir.path() + " -l " + (logs / "job.log") + " ftp://" + login + "@" + hostPath;
  EXPECT_EQ(D3evo(command.c_str(), nullptr), 1);
  EXPECT_EQ(ftptest::FileBytes(dir / "b.txt"), "bravo\n");
  std::string log = ftptest::FileBytes(logs / "job.log");
  EXPECT_EQ(log.find(PeerValue("pyftpdlib", "PASSWORD")), std::string::npos) << log;
  EXPECT_NE(log.find(PeerValue("pyftpdlib", "USER") + ":xxxxx@" + hostPath), std::string::npos) << log;
}

TEST(FtpThroughD3evo, RefusedRetrGivesZeroAndTheReply) {
  TempDir dir;
  TempDir logs;
  std::string command =
      "-d " + dir.path() + " -l " + (logs / "job.log") + " ftp://127.0.0.1:" + PeerValue("vsftpd", "PORT") + "/pub/none.txt";
  EXPECT_EQ(D3evo(command.c_str(), nullptr), 0);
  Lines log = ftptest::JobLog(logs / "job.log");
  // A job for a single file logs no begin line: just its start and its end, which carries the
  // result and the server's reply.
  ASSERT_EQ(log.size(), 2u);
  EXPECT_EQ(log.back(), "end 0 550 Failed to open file.");
}

// A server that goes away where a reply is due: the end line says what happened, and where.
TEST(FtpThroughD3evo, LostReplyIsNamedInTheEndLine) {
  struct Case {
    const char* closeAt;  // the command whose reply never comes
    std::string endLine;
  };
  const Case cases[] = {{"USER", "end -1 login failed: the server closed the connection"},
                        {"PASV", "end -3 the server closed the connection"},
                        {"RETR", "end -3 the server closed the connection"}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.closeAt);
    peers::ScriptedServer server([&c](peers::Socket& control) {
      peers::FtpSession session(control);
      session.Reply("220 scripted server");
      for (std::string line = session.Command(); !line.empty(); line = session.Command()) {
        // Tested before any answer is given, so the chosen command is received but its reply never
        // goes out.
        if (line.rfind(c.closeAt, 0) == 0) return control.Close();
        if (line == "PASV") session.AnswerPasv();
        else session.Reply(line.rfind("USER", 0) == 0 ? "230 no password needed" : "200 fine");
      }
    });
    TempDir dir;
    TempDir logs;
    std::string url = "ftp://127.0.0.1:" + std::to_string(server.port()) + "/pub/a.txt";
    std::string command = "-t 5 -s -d " + dir.path() + " -l " + (logs / "job.log") + " " + url;
    // The exact code is checked through the end line below; here it is enough that nothing counts
    // as fetched.
    EXPECT_LE(D3evo(command.c_str(), nullptr), 0);
    EXPECT_EQ(ftptest::JobLog(logs / "job.log"), (Lines{"start " + url, c.endLine}));
  }
}

}  // namespace
