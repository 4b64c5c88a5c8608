// The fault matrix of an ftp:// job: at each phase of one download (greeting, the replies to USER
// and PASS, to PASV or PORT and to RETR, the data connection in both modes, the final reply) the
// server closes in order, resets or falls silent; for the greeting, the reply to PASS and the one
// to RETR also half-way through a reply of several lines. No fault may pass for a download: the job
// fetches nothing, says what happened where, the older file stays, and nothing is left.
#include "../peers/scripted_ftp_peer.h"
#include "../support/temp_dir.h"
#include "../support/wine.h"
#include "ftp/ftp_fetch.h"
#include "ftp_test_support.h"
#include "tarvel/ysocket.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <string>
#include <vector>

namespace {

using peers::Fault;
using peers::FaultName;
using peers::FtpSession;

// A phase named ...Continued strikes after the first lines of a reply of several lines, before its last.
enum class Phase {
  kGreeting, kGreetingContinued, kUser, kPass, kPassContinued, kPasvReply, kPortReply, kRetrReply,
  kRetrReplyContinued, kData, kFinalReply
};

struct MatrixCase {
  Phase phase;
  Fault fault;
  bool passive;
};

std::string CaseName(const MatrixCase& c) {
  static const char* const kPhases[] = {"Greeting",  "GreetingContinued", "User",      "Pass",
                                        "PassContinued", "PasvReply", "PortReply", "RetrReply",
                                        "RetrReplyContinued", "Data", "FinalReply"};
  return std::string(kPhases[static_cast<int>(c.phase)]) + FaultName(c.fault) + (c.passive ? "Passive" : "Active");
}

bool StartsWith(const std::string& text, const std::string& prefix) { return text.compare(0, prefix.size(), prefix) == 0; }

// A data connection that ends by a reset is cut, whatever the final reply says of it.
TEST(FtpFaultMatrixData, AResetDataConnectionIsNoCompleteDownloadEvenWith226) {
  SKIP_UNDER_WINE("Wine's FD_CLOSE after a reset carries no error, and its recv then reports an end of stream");
  peers::ScriptedServer server([](peers::Socket& control) {
    FtpSession session(control);
    session.Reply("220 scripted server");
    peers::Listener* pasv = nullptr;
    for (std::string line = session.Command(); !line.empty(); line = session.Command()) {
      if (line == "PASV") {
        pasv = &session.AnswerPasv();
      } else if (line.rfind("RETR", 0) == 0 && pasv != nullptr) {
        peers::Socket data = pasv->Accept();
        session.Reply("150 here it comes");
        data.Send("par");
        peers::Pause(std::chrono::milliseconds(50));
        data.Reset();
        session.Reply("226 transfer complete");
      } else if (line == "QUIT") {
        session.Reply("221 goodbye");
        return;
      } else {
        session.Reply(line.rfind("USER", 0) == 0 ? "331 password please" : line.rfind("PASS", 0) == 0 ? "230 in" : "200 fine");
      }
    }
  });
  TempDir dir;
  ftptest::Job job("127.0.0.1:" + std::to_string(server.port()) + "/pub/a.txt", dir.path());
  job.job.ftpPassive = 1;
  job.job.timeoutSec = 2;
  int32_t result = FtpFetch(job.job);
  server.Join();
  EXPECT_LE(result, 0) << job.job.resultText;
  EXPECT_EQ(ftptest::FileBytes(dir / "a.txt"), "<missing>");
}

// The port of a PORT command's h1,h2,h3,h4,p1,p2.
int PortOf(const std::string& command) {
  int h1, h2, h3, h4, p1, p2;
  if (std::sscanf(command.c_str(), "PORT %d,%d,%d,%d,%d,%d", &h1, &h2, &h3, &h4, &p1, &p2) != 6) return 0;
  return p1 * 256 + p2;
}

bool Continued(Phase phase) {
  return phase == Phase::kGreetingContinued || phase == Phase::kPassContinued || phase == Phase::kRetrReplyContinued;
}

// Opens a reply of several lines with code and one line of its text, then strikes before its end,
// once the client has had time to read those lines: the fault lands on a continuation line.
void StrikeInReply(FtpSession& session, peers::Socket& control, const std::string& code, Fault fault) {
  session.Reply({code + "-the first line of a longer reply", "a line of its text"});
  peers::Pause(std::chrono::milliseconds(100));
  control.Strike(fault);
}

// Serves RETR a.txt until the case's phase, then strikes; a fault on the data connection is
// followed by a 426 on the control connection, as a server that lost it answers.
void Serve(peers::Socket& control, const MatrixCase& c) {
  FtpSession session(control);
  if (c.phase == Phase::kGreeting) return control.Strike(c.fault);
  if (c.phase == Phase::kGreetingContinued) return StrikeInReply(session, control, "220", c.fault);
  session.Reply("220 scripted server");
  peers::Listener* pasv = nullptr;
  int activePort = 0;
  for (std::string line = session.Command(); !line.empty(); line = session.Command()) {
    if (StartsWith(line, "USER")) {
      if (c.phase == Phase::kUser) return control.Strike(c.fault);
      session.Reply("331 password please");
    } else if (StartsWith(line, "PASS")) {
      if (c.phase == Phase::kPass) return control.Strike(c.fault);
      if (c.phase == Phase::kPassContinued) return StrikeInReply(session, control, "230", c.fault);
      session.Reply("230 logged in");
    } else if (line == "PASV") {
      if (c.phase == Phase::kPasvReply) return control.Strike(c.fault);
      pasv = &session.AnswerPasv();
    } else if (StartsWith(line, "PORT")) {
      if (c.phase == Phase::kPortReply) return control.Strike(c.fault);
      activePort = PortOf(line);
      session.Reply("200 PORT fine");
    } else if (StartsWith(line, "RETR")) {
      if (c.phase == Phase::kRetrReply) return control.Strike(c.fault);
      if (c.phase == Phase::kRetrReplyContinued) return StrikeInReply(session, control, "150", c.fault);
      peers::Socket data = pasv != nullptr ? pasv->Accept() : peers::ConnectTo(activePort);
      session.Reply("150 here it comes");
      if (c.phase == Phase::kData) {
        data.Send("par");
        data.Strike(c.fault);
        session.Reply("426 connection lost, transfer aborted");
        continue;
      }
      data.Send("alpha");
      data.Close();
      if (c.phase == Phase::kFinalReply) return control.Strike(c.fault);
      session.Reply("226 transfer complete");
    } else if (line == "QUIT") {
      session.Reply("221 goodbye");
      return;
    } else {
      session.Reply("200 fine");
    }
  }
}

// What each fault gives. A reset races the client's own steps (the connect's end, the close of
// the data connection), so where it lands decides its code and text: for a reset the failure and
// that it has a text are checked, but for one that comes after the first lines of a reply.
struct Expected {
  int32_t result;
  std::string text;
  bool anyFailure = false;
};

Expected ExpectedOf(const MatrixCase& c) {
  const int32_t kSocketResult[] = {-3, -WSAECONNRESET, -2};
  const char* const kSocketText[] = {"the server closed the connection", "socket error 10054", "timed out"};
  int fault = static_cast<int>(c.fault);
  if (c.fault == Fault::kReset && !Continued(c.phase)) return {0, "", true};
  switch (c.phase) {
    case Phase::kGreeting:
    case Phase::kGreetingContinued: return {-1, std::string("no greeting: ") + kSocketText[fault]};
    case Phase::kUser:
    case Phase::kPass:
    case Phase::kPassContinued: return {-1, std::string("login failed: ") + kSocketText[fault]};
    case Phase::kData:
      return c.fault == Fault::kClose ? Expected{-4, "426 connection lost, transfer aborted"}
                                      : Expected{kSocketResult[fault], kSocketText[fault]};
    default: return {kSocketResult[fault], kSocketText[fault]};
  }
}

class FtpFaultMatrix : public testing::TestWithParam<MatrixCase> {};

TEST_P(FtpFaultMatrix, NoFaultPassesForADownload) {
  const MatrixCase& c = GetParam();
  if (c.fault == Fault::kReset) {
    SKIP_UNDER_WINE("Wine's FD_CLOSE after a reset carries no error, and its recv then reports an end of stream");
  }
  peers::ScriptedServer server([c](peers::Socket& control) { Serve(control, c); });
  TempDir dir;
  ftptest::Job job("127.0.0.1:" + std::to_string(server.port()) + "/pub/a.txt", dir.path());
  job.job.ftpPassive = c.passive ? 1 : 0;
  job.job.timeoutSec = 1;
  {
    std::FILE* older = std::fopen((dir / "a.txt").c_str(), "wb");
    ASSERT_NE(older, nullptr);
    std::fputs("older", older);
    std::fclose(older);
  }
  int32_t result = FtpFetch(job.job);
  server.Join();
  Expected expected = ExpectedOf(c);
  if (expected.anyFailure) {
    EXPECT_LE(result, 0) << "result text: " << job.job.resultText;
    EXPECT_STRNE(job.job.resultText, "") << "result " << result;
  } else {
    EXPECT_EQ(result, expected.result) << "result text: " << job.job.resultText;
    EXPECT_EQ(job.job.resultText, expected.text);
  }
  EXPECT_EQ(ftptest::FileBytes(dir / "a.txt"), "older");
  EXPECT_EQ(ftptest::Names(dir.path()), std::vector<std::string>{"a.txt"}) << "no temporary file is left";
}

std::vector<MatrixCase> Cases() {
  std::vector<MatrixCase> cases;
  for (Phase phase : {Phase::kGreeting, Phase::kGreetingContinued, Phase::kUser, Phase::kPass,
                      Phase::kPassContinued, Phase::kPasvReply, Phase::kPortReply, Phase::kRetrReply,
                      Phase::kRetrReplyContinued, Phase::kData, Phase::kFinalReply}) {
    for (Fault fault : {Fault::kClose, Fault::kReset, Fault::kSilence}) {
      for (bool passive : {true, false}) {
        if (phase == Phase::kPasvReply && !passive) continue;  // no PASV in active mode
        if (phase == Phase::kPortReply && passive) continue;   // no PORT in passive mode
        cases.push_back({phase, fault, passive});
      }
    }
  }
  return cases;
}

INSTANTIATE_TEST_SUITE_P(Phases, FtpFaultMatrix, testing::ValuesIn(Cases()),
                         [](const testing::TestParamInfo<MatrixCase>& row) { return CaseName(row.param); });

// Uploads: the control connection fails where the reply to STOR or the final reply should come,
// or the data connection closes, resets or stops taking bytes part-way. No upload may pass for a
// complete one; a reply that never came is SendFile's result.
enum class UploadPhase { kStorReply, kData, kFinalReply };

struct UploadCase {
  UploadPhase phase;
  Fault fault;
};

std::string UploadCaseName(const testing::TestParamInfo<UploadCase>& row) {
  static const char* const kPhases[] = {"StorReply", "Data", "FinalReply"};
  return std::string(kPhases[static_cast<int>(row.param.phase)]) + FaultName(row.param.fault);
}

class FtpUploadFaultMatrix : public testing::TestWithParam<UploadCase> {};

TEST_P(FtpUploadFaultMatrix, NoFaultPassesForAnUpload) {
  const UploadCase c = GetParam();
  if (c.fault == Fault::kReset) {
    SKIP_UNDER_WINE("Wine's FD_CLOSE after a reset carries no error, and its recv then reports an end of stream");
  }
  peers::ScriptedServer server([c](peers::Socket& control) {
    FtpSession session(control);
    session.Reply("220 scripted server");
    peers::Listener* pasv = nullptr;
    for (std::string line = session.Command(); !line.empty(); line = session.Command()) {
      if (line == "PASV") {
        pasv = &session.AnswerPasv();
      } else if (StartsWith(line, "STOR") && pasv != nullptr) {
        if (c.phase == UploadPhase::kStorReply) return control.Strike(c.fault);
        peers::Socket data = pasv->Accept();
        session.Reply("150 send it");
        if (c.phase == UploadPhase::kData) {
          data.Receive();
          // Silence here is a reader that stops reading, past the client's time-out.
          if (c.fault == Fault::kSilence) peers::Pause(std::chrono::milliseconds(1500));
          else data.Strike(c.fault);
          session.Reply("426 connection lost, transfer aborted");
          continue;
        }
        data.ReceiveAll();
        return control.Strike(c.fault);
      } else if (line == "QUIT") {
        session.Reply("221 goodbye");
        return;
      } else {
        session.Reply(StartsWith(line, "USER") ? "331 password please" : StartsWith(line, "PASS") ? "230 in" : "200 fine");
      }
    }
  });
  TempDir dir;
  ftptest::WriteBytes(dir / "up.bin", std::string(8 << 20, 'u'));  // more than the sockets' buffers hold
  YSocket socket;
  ASSERT_EQ(socket.Connect("127.0.0.1", server.port(), 1), 0);
  ASSERT_EQ(socket.FtpConnect("user", "pass"), 0);
  socket.FtpCommand("PASV");
  int result = socket.SendFile("STOR up.bin", (dir / "up.bin").c_str(), 'I');
  EXPECT_NE(result, 2);
  EXPECT_NE(result, 1);
  // Where no reply came, the result says what ended the wait for it.
  if (c.phase != UploadPhase::kData && c.fault != Fault::kReset) {
    EXPECT_EQ(result, c.fault == Fault::kClose ? -3 : -2);
  }
}

std::vector<UploadCase> UploadCases() {
  std::vector<UploadCase> cases;
  for (UploadPhase phase : {UploadPhase::kStorReply, UploadPhase::kData, UploadPhase::kFinalReply}) {
    for (Fault fault : {Fault::kClose, Fault::kReset, Fault::kSilence}) cases.push_back({phase, fault});
  }
  return cases;
}

INSTANTIATE_TEST_SUITE_P(Phases, FtpUploadFaultMatrix, testing::ValuesIn(UploadCases()), UploadCaseName);

}  // namespace
