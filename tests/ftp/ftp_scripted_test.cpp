// The FTP client against a scripted server: replies, logins, data connections and listings that
// real servers give only by accident.
#include "tarvel/ysocket.h"

#include "../net/socket_test_support.h"
#include "../peers/scripted_ftp_peer.h"
#include "../support/temp_dir.h"
#include "ftp/ftp_fetch.h"
#include "common/job_log.h"
#include "ftp_test_support.h"
#include "../support/wine.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <clocale>
#include <cstring>
#include <cstdio>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

namespace {

using namespace std::chrono_literals;
using peers::FtpSession;
using Lines = std::vector<std::string>;

// Runs YSocket and FtpFetch against servers that follow a script, then compares results, local
// files, logs and the commands the server received. ScriptedFtp pairs a script with one connected
// YSocket; ScriptedJob and the plain ScriptedServer loops serve whole fetch jobs, with ServeFiles
// or PassiveData handling the data connections. The script runs alongside the client and mostly
// ends when the client leaves, so the client has to be finished before the server is joined, and
// what the script recorded is read after that join. Many scripts answer by position, so an extra
// or a missing command shifts the replies that follow.
bool StartsWith(const std::string& text, const std::string& prefix) { return text.compare(0, prefix.size(), prefix) == 0; }

// A scripted server for one control connection and a client connected to it.
class ScriptedFtp {
public:
  using Script = std::function<void(FtpSession&)>;

  // The script is copied into the server's handler, and seconds is the socket's time-out: tests
  // that need a reply or a data connection to time out pass 1 instead of the default 5.
  explicit ScriptedFtp(Script script, int seconds = 5)
      : server_([this, script](peers::Socket& control) {
          FtpSession session(control);
          script(session);
          // Copied once the script has returned, so a script has to keep reading, as with
          // DrainUntilClose, for a late command such as QUIT to be in the list.
          commands_ = session.commands();
        }),
        socket(new YSocket) {
    // The result is kept in a field because a constructor cannot use googletest's ASSERT macros; a
    // test that cares checks it for 0.
    connected = socket->Connect("127.0.0.1", server_.port(), seconds);
  }

  int port() const { return server_.port(); }

  // Every command the server received, once the client has gone and the script has ended.
  const Lines& Commands() {
    // Releasing the socket ends the connection, which is what a draining script waits for; joining
    // first would wait on a client that is still there. The socket is null afterwards, so logs
    // must be closed and replies read before this call.
    socket.reset();
    server_.Join();
    return commands_;
  }

private:
  // Declared ahead of server_, so it exists before the handler can write to it and is destroyed
  // after the server.
  Lines commands_;
  peers::ScriptedServer server_;

public:
  // Declared after server_, so it is destroyed first: the client is gone before the server is torn
  // down, even in a test that never calls Commands().
  std::unique_ptr<YSocket> socket;
  // Stays -1 until the constructor has tried to connect; 0 means connected.
  int connected = -1;
};

// Greets, takes any USER with 331 and any PASS with 230.
void Login(FtpSession& session) {
  session.Reply("220 scripted server");
  // The command's text is not looked at here; a test that cares about it compares Commands()
  // afterwards.
  session.Command();
  session.Reply("331 password please");
  session.Command();
  session.Reply("230 logged in");
}

// Logs in, then refuses every PORT and takes any other command with 200 until QUIT.
void RefusePort(FtpSession& session) {
  Login(session);
  // An empty string from Command() means there is nothing more to read. QUIT ends the loop too and
  // gets no answer.
  for (std::string line = session.Command(); !line.empty() && line != "QUIT"; line = session.Command()) {
    session.Reply(StartsWith(line, "PORT") ? "500 PORT not allowed" : "200 fine");
  }
}

// Serves TYPE, PASV, LIST and RETR of the given files (passive data only) until the client leaves.
void ServeFiles(FtpSession& session, const std::string& listing, const std::map<std::string, std::string>& files) {
  // Points at the listener of the latest PASV and is null before the first one, in which case a
  // transfer is refused with 550.
  peers::Listener* data = nullptr;
  for (std::string line = session.Command(); !line.empty(); line = session.Command()) {
    // Logins are answered here as well, and as often as they come, since a gateway may ask for two
    // in a row.
    if (StartsWith(line, "USER")) {
      session.Reply("331 password please");
    } else if (StartsWith(line, "PASS")) {
      session.Reply("230 logged in");
    } else if (line == "PASV") {
      data = &session.AnswerPasv();
    } else if (StartsWith(line, "LIST") || StartsWith(line, "RETR ")) {
      // Both command words take five characters with their blank, so "RETR dir/plain.txt" looks up
      // "dir/plain.txt". For a LIST the lookup normally finds nothing, which is fine because its
      // result is not used.
      auto file = files.find(line.substr(5));
      if (data == nullptr || (StartsWith(line, "RETR") && file == files.end())) {
        session.Reply("550 no such file");
        continue;
      }
      // The connection is accepted before 150 goes out, so the client must connect without waiting
      // for that reply.
      peers::Socket connection = data->Accept();
      session.Reply("150 here it comes");
      // Only a RETR reads file->second, and a RETR whose name is missing has already been refused
      // above.
      connection.Send(StartsWith(line, "LIST") ? listing : file->second);
      // Closing the data connection marks the end of the file; the transfer has no other length or
      // end mark.
      connection.Close();
      session.Reply("226 transfer complete");
    } else if (line == "QUIT") {
      session.Reply("221 goodbye");
      return;
    } else {
      session.Reply("200 fine");
    }
  }
}

// One reply as the server sends it, line by line, with the class FtpCommand should return and the
// text GetResp should hold, CR LF included.
struct ReplyCase {
  const char* name;
  Lines reply;
  int result;
  std::string resp;
};

// googletest picks this up to print the parameter by its name instead of as raw bytes.
void PrintTo(const ReplyCase& c, std::ostream* out) { *out << c.name; }

class Replies : public testing::TestWithParam<ReplyCase> {};

TEST_P(Replies, AreReadWholeWithTheirText) {
  const ReplyCase& c = GetParam();
  ScriptedFtp ftp([&c](FtpSession& session) {
    Login(session);
    session.Command();
    session.Reply(c.reply);
    // Sent straight after the first reply, before the client asks again. If the client ended the
    // first reply too early or too late, its second command would show the wrong text.
    session.Reply("200 the next reply");
    session.DrainUntilClose();
  });
  ASSERT_EQ(ftp.connected, 0);
  ASSERT_EQ(ftp.socket->FtpConnect("user", "pw"), 0);
  // The result is the first digit of the reply's code: "220 ready" gives 2 and "550 no" gives 5.
  EXPECT_EQ(ftp.socket->FtpCommand("NOOP"), c.result);
  EXPECT_EQ(std::string(ftp.socket->GetResp()), c.resp);
  // The reply ended where it should: the next one is read as itself.
  EXPECT_EQ(ftp.socket->FtpCommand("NOOP"), 2);
  EXPECT_STREQ(ftp.socket->GetResp(), "200 the next reply\r\n");
}

// One line of 4 + 600 = 604 characters, 606 with CR LF. Two of them make 1212, more than the reply
// text keeps, which stays under 1024.
std::string Long(char c) { return "250-" + std::string(600, c); }

// A reply that opens with a code and a hyphen ends at the line with the same code and a blank.
// "200 inner with a blank" therefore does not end a reply opened by "230-". In the long case the
// second line is dropped whole, while the shorter last line still fits: 606 + 9 = 615 bytes.
INSTANTIATE_TEST_SUITE_P(
    Scripted, Replies,
    testing::Values(
        ReplyCase{"FourLineGreetingForm",
                  {"220-Welcome", "free text one", "free text two", "220 ready"},
                  2,
                  "220-Welcome\r\nfree text one\r\nfree text two\r\n220 ready\r\n"},
        ReplyCase{"InnerLinesOfOtherCodes",
                  {"230-Hello", "200-inner", "200 inner with a blank", "230 done"},
                  2,
                  "230-Hello\r\n200-inner\r\n200 inner with a blank\r\n230 done\r\n"},
        ReplyCase{"LongReplyKeepsWhatFits", {Long('a'), Long('b'), "250 end"}, 2, Long('a') + "\r\n250 end\r\n"},
        ReplyCase{"Refusal", {"550 no"}, 5, "550 no\r\n"}),
    [](const testing::TestParamInfo<ReplyCase>& param) { return std::string(param.param.name); });

// A greeting of several lines has to be consumed whole before USER goes out; otherwise its later
// lines would be taken for the reply to USER.
TEST(ScriptedLogin, GreetingOfFourLinesIsOneReply) {
  ScriptedFtp ftp([](FtpSession& session) {
    session.Reply(Lines{"220-Welcome", "free text one", "free text two", "220 ready"});
    session.Command();
    session.Reply("230 no password needed");
    session.DrainUntilClose();
  });
  TempDir dir;
  ASSERT_EQ(ftp.socket->OpenLog((dir / "ftp.log").c_str(), 0), 0);
  EXPECT_EQ(ftp.socket->FtpConnect("user", "pw"), 0);
  // Closed before Commands() releases the socket, so the QUIT sent then is in the server's list
  // but not in the log.
  ftp.socket->CloseLog();
  // USER answered 230: no PASS goes out.
  EXPECT_EQ(ftp.Commands(), (Lines{"USER user", "QUIT"}));
  EXPECT_EQ(ftptest::TransferLog(dir / "ftp.log"),
            (Lines{"220-Welcome", "free text one", "free text two", "220 ready", "USER user", "230 no password needed"}));
}

TEST(ScriptedLogin, RefusedLoginStillSaysGoodbye) {
  ScriptedFtp ftp([](FtpSession& session) {
    session.Reply("220 ready");
    session.Command();
    session.Reply("530 not you");
    session.DrainUntilClose();
  });
  // A refusal at login is reported as 1, where a completed login gives 0.
  EXPECT_EQ(ftp.socket->FtpConnect("user", "pw"), 1);
  EXPECT_EQ(ftp.Commands(), (Lines{"USER user", "QUIT"}));
}

// Unlike a refused USER, a refused greeting leaves the server with no command at all, not even
// QUIT.
TEST(ScriptedLogin, RefusedGreetingSendsNothing) {
  ScriptedFtp ftp([](FtpSession& session) {
    session.Reply("421 too many users");
    session.DrainUntilClose();
  });
  EXPECT_EQ(ftp.socket->FtpConnect("user", "pw"), 1);
  EXPECT_EQ(ftp.Commands(), Lines{});
}

TEST(ScriptedLogin, PasswordNeverReachesTheLog) {
  ScriptedFtp ftp([](FtpSession& session) {
    Login(session);
    session.DrainUntilClose();
  });
  TempDir dir;
  ASSERT_EQ(ftp.socket->OpenLog((dir / "ftp.log").c_str(), 0), 0);
  EXPECT_EQ(ftp.socket->FtpConnect("user", "very secret"), 0);
  // Closes the session while the log is still open, so that QUIT and its reply are logged too.
  ftp.socket->FtpClose();
  ftp.socket->CloseLog();
  // The server gets the real password; masking applies to the log alone, where its length is
  // hidden as well.
  EXPECT_EQ(ftp.Commands(), (Lines{"USER user", "PASS very secret", "QUIT"}));
  EXPECT_EQ(ftptest::TransferLog(dir / "ftp.log"), (Lines{"220 scripted server", "USER user", "331 password please",
                                                          "PASS xxxxx", "230 logged in", "QUIT", "221 Goodbye."}));
}

TEST(ScriptedCommands, LineBreaksAndOverlongCommandsAreNotSent) {
  ScriptedFtp ftp([](FtpSession& session) {
    Login(session);
    session.DrainUntilClose();
  });
  ASSERT_EQ(ftp.socket->FtpConnect("user", "pw"), 0);
  // Sent as it stands, this would reach the server as two commands. The result 0 means that
  // nothing was sent.
  EXPECT_EQ(ftp.socket->FtpCommand("DELE a\r\nDELE b"), 0);
  // 5 + 505 = 510 characters, 512 with CR LF, and that length is already refused.
  EXPECT_EQ(ftp.socket->FtpCommand(("RETR " + std::string(505, 'x')).c_str()), 0);
  // pasv in any case only switches the mode.
  EXPECT_EQ(ftp.socket->FtpCommand("pasv"), 2);
  // None of the three calls above reached the server, not even the PASV that returned 2.
  EXPECT_EQ(ftp.Commands(), (Lines{"USER user", "PASS pw", "QUIT"}));
}

TEST(ScriptedReplies, AfterThePeerClosedEveryReplyIsClass4) {
  ScriptedFtp ftp([](FtpSession& session) {
    Login(session);
    session.Command();
    // Two complete replies to one command: the first answers the NOOP and the second stays in the
    // client's buffer. The script then returns, which ends the connection.
    session.Reply(Lines{"200 first", "200 still buffered"});
  });
  ASSERT_EQ(ftp.socket->FtpConnect("user", "pw"), 0);
  ftp.socket->FtpCommand("NOOP");
  sockettest::PumpAndCount(300ms, 0);  // the close arrives
  // The buffered line says 200, but it came before this command was given, so the result is class
  // 4. The text is still handed over, as the next check shows.
  EXPECT_EQ(ftp.socket->FtpCommand("NOOP"), 4);
  EXPECT_STREQ(ftp.socket->GetResp(), "200 still buffered\r\n");
}

TEST(ScriptedReplies, AfterATimeOutEveryReplyIsClass4) {
  TempDir dir;
  ScriptedFtp ftp(
      [](FtpSession& session) {
        Login(session);
        session.Command();
        // Longer than the client's time-out of one second, so the reply comes after the client has
        // given up on it.
        peers::Pause(1500ms);
        session.Reply("200 late");
        session.DrainUntilClose();
      },
      1);
  ASSERT_EQ(ftp.socket->OpenLog((dir / "ftp.log").c_str(), 0), 0);
  ASSERT_EQ(ftp.socket->FtpConnect("user", "pw"), 0);
  EXPECT_EQ(ftp.socket->FtpCommand("NOOP"), -2);
  // About 1 s of waiting plus these 0.8 s goes past the server's 1.5 s pause, so the late reply
  // has arrived before the next command.
  sockettest::PumpAndCount(800ms, 0);
  // The late 200 belongs to the first NOOP. It is read here, but after a time-out replies can no
  // longer be matched to commands, so the result is 4.
  EXPECT_EQ(ftp.socket->FtpCommand("NOOP"), 4);
  ftp.socket->CloseLog();
  Lines log = ftptest::TransferLog(dir / "ftp.log");
  // Entries 0 to 4 are the login, 5 is the first NOOP, 6 its time-out, 7 the second NOOP and 8 the
  // late reply.
  ASSERT_GE(log.size(), 9u);
  EXPECT_EQ(log[6], "Timeout!");
  EXPECT_EQ(log[8], "200 late");
}

TEST(ScriptedTransfers, RefusedPortSendsNoTransferCommand) {
  ScriptedFtp ftp(RefusePort);
  TempDir dir;
  ASSERT_EQ(ftp.socket->FtpConnect("user", "pw"), 0);
  // Type 'A' is what a session starts with, so no TYPE is sent and PORT is the first command after
  // the login.
  EXPECT_EQ(ftp.socket->RetrieveFile("RETR a.txt", (dir / "a.txt").c_str(), 'A'), 5);
  EXPECT_EQ(ftp.socket->SendFile("STOR a.txt", (dir / "a.txt").c_str(), 'A'), 5);
  const Lines& commands = ftp.Commands();
  // USER, PASS, one PORT for each transfer and QUIT: neither RETR nor STOR went out once PORT was
  // refused.
  ASSERT_EQ(commands.size(), 5u);
  EXPECT_TRUE(StartsWith(commands[2], "PORT 127,0,0,1,")) << commands[2];
  EXPECT_TRUE(StartsWith(commands[3], "PORT 127,0,0,1,")) << commands[3];
  EXPECT_EQ(commands[4], "QUIT");
}

TEST(ScriptedTransfers, TypeGoesOutOnlyWhenItChanges) {
  ScriptedFtp ftp(RefusePort);
  TempDir dir;
  ASSERT_EQ(ftp.socket->FtpConnect("user", "pw"), 0);
  for (char type : {'A', 'L', 'L', 'I', 'I', 'A'}) ftp.socket->RetrieveFile("RETR x", (dir / "x").c_str(), type);
  Lines types;
  for (const std::string& command : ftp.Commands()) {
    if (StartsWith(command, "TYPE")) types.push_back(command);
  }
  EXPECT_EQ(types, (Lines{"TYPE L 8", "TYPE I", "TYPE A"}));
}

TEST(ScriptedTransfers, PasvAddressIsNotTrusted) {
  ScriptedFtp ftp([](FtpSession& session) {
    Login(session);
    session.Command();  // TYPE I
    session.Reply("200 type set");
    session.Command();  // PASV
    peers::Listener& data = session.AnswerPasv("10,9,8,7");
    session.Command();  // RETR
    peers::Socket connection = data.Accept();
    session.Reply("150 sending");
    connection.Send("passive data");
    connection.Close();
    session.Reply("226 done");
    session.DrainUntilClose();
  });
  TempDir dir;
  ASSERT_EQ(ftp.socket->FtpConnect("user", "pw"), 0);
  ASSERT_EQ(ftp.socket->FtpCommand("PASV"), 2);
  EXPECT_EQ(ftp.socket->RetrieveFile("RETR file", (dir / "file").c_str(), 'I'), 2);
  EXPECT_EQ(ftptest::FileBytes(dir / "file"), "passive data");
}

TEST(ScriptedTransfers, ActiveDataOnlyFromTheControlPeer) {
  ScriptedFtp ftp([](FtpSession& session) {
    Login(session);
    // No TYPE comes first, because the transfer below uses type 'A'; the first command after the
    // login is PORT.
    std::string port = session.Command();
    session.Reply("200 PORT ok");
    session.Command();  // RETR
    int numbers[6] = {};
    std::sscanf(port.c_str(), "PORT %d,%d,%d,%d,%d,%d", &numbers[0], &numbers[1], &numbers[2], &numbers[3],
                &numbers[4], &numbers[5]);
    // The last two numbers are the high and low byte of the port: 195,80 stands for 195 * 256 + 80
    // = 50000.
    int dataPort = numbers[4] * 256 + numbers[5];
    session.Reply("150 sending");
    // Connects ahead of the real server and from another loopback address, so the client must look
    // at who connected and not just take the first arrival.
    peers::Socket stranger = peers::ConnectFrom("127.0.0.2", dataPort);
    stranger.Send("planted bytes");
    // Gives the client time to turn the stranger away; it must go on listening after that for the
    // real connection.
    peers::Pause(200ms);
    peers::Socket server = peers::ConnectFrom("127.0.0.1", dataPort);
    server.Send("real data");
    server.Close();
    session.Reply("226 done");
    session.DrainUntilClose();
  });
  TempDir dir;
  ASSERT_EQ(ftp.socket->OpenLog((dir / "ftp.log").c_str(), 0), 0);
  ASSERT_EQ(ftp.socket->FtpConnect("user", "pw"), 0);
  EXPECT_EQ(ftp.socket->RetrieveFile("RETR file", (dir / "file").c_str(), 'A'), 2);
  // An exact comparison, so not one byte of the stranger's data may precede or follow the real
  // data.
  EXPECT_EQ(ftptest::FileBytes(dir / "file"), "real data");
  ftp.socket->CloseLog();
  EXPECT_NE(ftptest::FileBytes(dir / "ftp.log").find("data connection from 127.0.0.2 refused"), std::string::npos);
}

TEST(ScriptedTransfers, ActiveAcceptEndsWithTheTimeOut) {
  ScriptedFtp ftp(
      [](FtpSession& session) {
        Login(session);
        session.Command();
        session.Reply("200 PORT ok");
        session.Command();
        session.Reply("150 never connecting");
        session.DrainUntilClose();
      },
      1);
  TempDir dir;
  ASSERT_EQ(ftp.socket->FtpConnect("user", "pw"), 0);
  auto start = std::chrono::steady_clock::now();
  // A data connection that never came is the time-out, not a refusal by the server.
  EXPECT_EQ(ftp.socket->RetrieveFile("RETR file", (dir / "file").c_str(), 'A'), -2);
  // The time-out is one second; the wider bound allows for a slow machine and still catches a wait
  // that does not end by itself.
  EXPECT_LT(std::chrono::steady_clock::now() - start, 3s);
  EXPECT_EQ(ftptest::FileBytes(dir / "file"), "<missing>");
}

// An upload far larger than the socket buffers to a server that reads only after a pause, or
// never: the client waits for room within its time-out instead of dropping pieces.
struct SlowReaderCase {
  const char* name;
  std::chrono::milliseconds pause;  // before the server starts reading
  // SendFile's result: 2 for a completed upload, 0 for one that failed on the client's side.
  int result;
  // Whether the server must have received exactly the file; it also selects the log line that is
  // expected.
  bool everyByte;
};

class SlowReaders : public testing::TestWithParam<SlowReaderCase> {};

TEST_P(SlowReaders, UploadsLoseNoData) {
  const SlowReaderCase& c = GetParam();
  // 8 << 20 is 8388608 bytes, the number the success line in the log has to name.
  std::string bytes(8 << 20, '\0');
  // Varied content, so that a swapped or repeated piece shows in the comparison and not just a
  // missing one.
  for (size_t i = 0; i < bytes.size(); ++i) bytes[i] = static_cast<char>((i * 2654435761u) >> 11);
  // Filled by the script through a reference, so it is declared before the server and read after
  // Commands() has joined it.
  std::string received;
  ScriptedFtp ftp(
      [&c, &received](FtpSession& session) {
        Login(session);
        session.Command();  // TYPE I
        session.Reply("200 type set");
        session.Command();  // PASV
        peers::Listener& data = session.AnswerPasv();
        session.Command();  // STOR
        peers::Socket connection = data.Accept();
        session.Reply("150 go ahead");
        peers::Pause(c.pause);
        received = connection.ReceiveAll();
        // Sent in both cases: when the client gave up part-way, a positive final reply must not
        // turn the failed upload into a success.
        session.Reply("226 stored");
        session.DrainUntilClose();
      },
      1);
  TempDir dir;
  ftptest::WriteBytes(dir / "up.bin", bytes);
  ASSERT_EQ(ftp.socket->OpenLog((dir / "ftp.log").c_str(), 0), 0);
  ASSERT_EQ(ftp.socket->FtpConnect("user", "pw"), 0);
  ftp.socket->FtpCommand("PASV");
  EXPECT_EQ(ftp.socket->SendFile("STOR up.bin", (dir / "up.bin").c_str(), 'I'), c.result);
  ftp.socket->CloseLog();
  // Called for its join, not for the list: the script may still be reading, and received is
  // complete only when it has ended.
  ftp.Commands();
  // Compares the outcome of == so that a failure prints a byte count instead of two strings of 8
  // MB.
  EXPECT_EQ(received == bytes, c.everyByte) << received.size() << " bytes arrived";
  std::string log = ftptest::FileBytes(dir / "ftp.log");
  EXPECT_NE(log.find(c.everyByte ? "Transmitted 8388608 bytes in " : "transfer failed"), std::string::npos) << log;
}

// With a time-out of one second, a pause of 600 ms is waited out and the upload completes, while
// 2500 ms is too long and ends it.
INSTANTIATE_TEST_SUITE_P(Scripted, SlowReaders,
                         testing::Values(SlowReaderCase{"ReadsAfterAPause", std::chrono::milliseconds(600), 2, true},
                                         SlowReaderCase{"ReadsTooLate", std::chrono::milliseconds(2500), 0, false}),
                         [](const testing::TestParamInfo<SlowReaderCase>& param) { return std::string(param.param.name); });

TEST(ScriptedTransfers, LocalFileThatCannotBeMadeStartsNoTransfer) {
  ScriptedFtp ftp(RefusePort);
  TempDir dir;
  ASSERT_EQ(ftp.socket->OpenLog((dir / "ftp.log").c_str(), 0), 0);
  ASSERT_EQ(ftp.socket->FtpConnect("user", "pw"), 0);
  std::string local = dir / "missing/a.txt";
  // The folder "missing" does not exist. RefusePort would have given 5 had the transfer started,
  // so -104 shows that the local file is tried first.
  EXPECT_EQ(ftp.socket->RetrieveFile("RETR a.txt", local.c_str(), 'I'), -104);
  ftp.socket->CloseLog();
  // Type 'I' would have needed a TYPE command; its absence shows that the failure came before any
  // command of the transfer.
  EXPECT_EQ(ftp.Commands(), (Lines{"USER user", "PASS pw", "QUIT"}));
  Lines log = ftptest::TransferLog(dir / "ftp.log");
  EXPECT_NE(std::find(log.begin(), log.end(), "cannot open " + local), log.end());
}

TEST(ScriptedTransfers, LogOfAnEmptyDownload) {
  ScriptedFtp ftp([](FtpSession& session) {
    Login(session);
    ServeFiles(session, "", {{"empty", ""}});
  });
  TempDir dir;
  ASSERT_EQ(ftp.socket->OpenLog((dir / "ftp.log").c_str(), 0), 0);
  ASSERT_EQ(ftp.socket->FtpConnect("user", "pw"), 0);
  ftp.socket->FtpCommand("PASV");
  EXPECT_EQ(ftp.socket->RetrieveFile("RETR empty", (dir / "empty").c_str(), 'A'), 2);
  ftp.socket->CloseLog();
  EXPECT_EQ(ftptest::FileBytes(dir / "empty"), "");
  Lines log = ftptest::TransferLog(dir / "ftp.log");
  // Five lines of login, then PASV, its reply, RETR, 150, the summary and 226: 5 + 6 = 11.
  ASSERT_EQ(log.size(), 11u);
  // log[6] stands for itself here because its port changes from run to run; its fixed beginning is
  // checked below. The summary gives 1 secs even for a transfer that takes next to no time.
  EXPECT_EQ(Lines(log.begin() + 5, log.end()),
            (Lines{"PASV", log[6], "RETR empty", "150 here it comes",
                   "Received 0 bytes in 1 secs, 0 bps, transfer succeeded", "226 transfer complete"}));
  EXPECT_TRUE(StartsWith(log[6], "227 Entering Passive Mode (127,0,0,1,")) << log[6];
}

// Folders, links and the "total" line are passed over silently, while a file entry whose name
// would lead out of the target folder is logged as skipped. The two plain files, one in each
// listing form, are fetched.
TEST(ScriptedFetch, ListingLinesThatAreNoPlainFilesAreSkipped) {
  const std::string listing =
      "total 9\r\n"
      "drwxr-xr-x 2 u g 4096 Jan  1 00:00 folder.txt\r\n"
      "lrwxrwxrwx 1 u g    5 Jan  1 00:00 link.txt -> a.txt\r\n"
      "01-01-20  10:00AM       <DIR>          dosdir.txt\r\n"
      "01-01-20  10:00AM                  12 dated.txt\r\n"
      "-rw-r--r-- 1 u g    5 Jan  1 00:00 ..\r\n"
      "-rw-r--r-- 1 u g    5 Jan  1 00:00 ../escape.txt\r\n"
      "-rw-r--r-- 1 u g    5 Jan  1 00:00 plain.txt\r\n"
      "\r\n";
  // The server would deliver the two names that must be skipped, so a client that asked for them
  // would get them and fail the checks below.
  std::map<std::string, std::string> files = {{"dir/dated.txt", "dated"}, {"dir/plain.txt", "plain"},
                                              {"dir/../escape.txt", "escaped"}, {"dir/..", "up"}};
  peers::ScriptedServer server([&](peers::Socket& control) {
    FtpSession session(control);
    session.Reply("220 ready");
    ServeFiles(session, listing, files);
  });
  TempDir dir;
  ftptest::Job job("127.0.0.1:" + std::to_string(server.port()) + "/dir/*", dir.path());
  // ServeFiles has no answer for active data connections, so the job has to be passive.
  job.job.ftpPassive = 1;
  job.LogTo(dir / "job.log");
  // The result of a wildcard job is the number of files fetched; skipped entries do not lower it
  // or make it an error.
  EXPECT_EQ(FtpFetch(job.job), 2);
  server.Join();
  EXPECT_EQ(ftptest::FileBytes(dir / "dated.txt"), "dated");
  EXPECT_EQ(ftptest::FileBytes(dir / "plain.txt"), "plain");
  EXPECT_EQ(ftptest::FileBytes(dir.path() + "/../escape.txt"), "<missing>");
  std::string url = " ftp://127.0.0.1:" + std::to_string(server.port()) + "/dir/*";
  EXPECT_EQ(ftptest::JobLog(dir / "job.log"),
            (Lines{" begin" + url + " dir/dated.txt", " end 1 dir/dated.txt", " skipped" + url + " ..",
                   " skipped" + url + " ../escape.txt", " begin" + url + " dir/plain.txt", " end 1 dir/plain.txt"}));
  // Only the listing and the two plain files came down; the listing file is gone again.
  int entries = 0;
  for (const auto& entry : std::filesystem::directory_iterator(dir.path())) entries += entry.is_regular_file();
  // dated.txt, plain.txt and job.log, which this test keeps in the same folder.
  EXPECT_EQ(entries, 3);
}

// The server's side of one fetch job: login, then the commands script answers, one by one, until
// the client leaves. Every command it received is kept.
class ScriptedJob {
public:
  using Answer = std::function<void(FtpSession&, const std::string& command)>;

  // Login and QUIT are handled here, so answer sees just the commands between them and must reply
  // to each itself, or the client waits.
  explicit ScriptedJob(Answer answer)
      : server_([this, answer](peers::Socket& control) {
          FtpSession session(control);
          session.Reply("220 ready");
          for (std::string line = session.Command(); !line.empty(); line = session.Command()) {
            if (StartsWith(line, "USER")) {
              session.Reply("331 password please");
            } else if (StartsWith(line, "PASS")) {
              session.Reply("230 logged in");
            } else if (line == "QUIT") {
              session.Reply("221 goodbye");
              // Leaves the loop instead of returning, so that the received commands are still
              // copied below.
              break;
            } else {
              answer(session, line);
            }
          }
          commands_ = session.commands();
        }) {}

  std::string Url(const std::string& path) const { return "127.0.0.1:" + std::to_string(server_.port()) + "/" + path; }
  int port() const { return server_.port(); }
  const Lines& Commands() {
    // Waits for the client to leave, so it is called after FtpFetch has returned. Some tests call
    // it for this wait alone.
    server_.Join();
    return commands_;
  }

private:
  // Declared before server_ for the same reason as in ScriptedFtp: the handler writes to it.
  Lines commands_;
  peers::ScriptedServer server_;
};

// Answers TYPE with 200 and PASV with a listener of its own; the data of a transfer is sent by
// send, which gets the accepted connection.
ScriptedJob::Answer PassiveData(std::function<void(FtpSession&, peers::Socket&, const std::string&)> send) {
  // The answer is a std::function and gets copied; the shared pointer lets the copies use one slot
  // for the listener of the latest PASV.
  auto data = std::make_shared<peers::Listener*>(nullptr);
  return [data, send](FtpSession& session, const std::string& line) {
    if (line == "PASV") {
      *data = &session.AnswerPasv();
    } else if ((StartsWith(line, "RETR ") || StartsWith(line, "LIST")) && *data != nullptr) {
      peers::Socket connection = (*data)->Accept();
      session.Reply("150 here it comes");
      // send owes the client the final reply; nothing is added after it. That lets a test refuse a
      // transfer, or claim success for one it cut.
      send(session, connection, line);
    } else if (StartsWith(line, "RETR ") || StartsWith(line, "LIST")) {
      // A transfer without a PASV before it has no listener to accept from.
      session.Reply("425 no data connection");
    } else {
      session.Reply("200 fine");
    }
  };
}

// A server that lies: the data connection ends early and the final reply still says 226.
struct CutCase {
  const char* name;
  bool reset;  // reset the data connection after the first bytes, else stall it
  int32_t result;
  const char* resultText;
};

void PrintTo(const CutCase& c, std::ostream* out) { *out << c.name; }

class CutDownloads : public testing::TestWithParam<CutCase> {};

// The data connection decides, not the final reply: a cut transfer gives the socket's own error.
// The older file survives because new data does not go under its name before the download is
// complete.
TEST_P(CutDownloads, AreNeverFetchedAndKeepTheOlderFile) {
  const CutCase& c = GetParam();
  if (c.reset) SKIP_UNDER_WINE("Wine's recv after a reset reports an end of stream, not the reset");
  ScriptedJob server(PassiveData([&c](FtpSession& session, peers::Socket& data, const std::string&) {
    data.Send(std::string(1000, 'n'));
    if (c.reset) {
      // Leaves the client time to take the first bytes, so the reset strikes a download that is
      // under way.
      peers::Pause(100ms);
      data.Reset();
    } else {
      data.Receive();  // until the client gives up on the silent connection
    }
    // Claims success for 1000 bytes of a cut transfer; the client must not believe it.
    session.Reply("226 transfer complete");
  }));
  TempDir dir;
  ftptest::WriteBytes(dir / "big.bin", "older");
  ftptest::Job job(server.Url("pub/big.bin"), dir.path());
  job.job.ftpPassive = 1;
  // Keeps the stalled case short, since it ends by this time-out.
  job.job.timeoutSec = 1;
  EXPECT_EQ(FtpFetch(job.job), c.result);
  EXPECT_STREQ(job.job.resultText, c.resultText);
  server.Commands();
  EXPECT_EQ(ftptest::FileBytes(dir / "big.bin"), "older");
  int entries = 0;
  for (const auto& entry : std::filesystem::directory_iterator(dir.path())) entries += entry.is_regular_file();
  // Just big.bin may remain; a second entry would be a partly written download.
  EXPECT_EQ(entries, 1) << "a temporary file was left";
}

// The reset gives the negated Winsock code 10054 (WSAECONNRESET); silence gives -2, the client's
// own time-out.
INSTANTIATE_TEST_SUITE_P(Scripted, CutDownloads,
                         testing::Values(CutCase{"ResetData", true, -10054, "socket error 10054"},
                                         CutCase{"SilentData", false, -2, "timed out"}),
                         [](const testing::TestParamInfo<CutCase>& param) { return std::string(param.param.name); });

// A reply that never ends: continuation lines without end, or one line without end, as the
// greeting, as the reply to USER or as a download's final reply. Each is cut at its cap (100 KB a
// reply, 8 KB a line) with its own result and text, and nothing counts as fetched.
enum class EndlessAt { kGreeting, kUser, kFinalReply };

// at chooses the reply that never ends and oneLine chooses which of the two caps it runs into.
struct EndlessCase {
  const char* name;
  EndlessAt at;
  bool oneLine;  // one line without end, else lines without a last one
  int32_t result;
  const char* resultText;
};

void PrintTo(const EndlessCase& c, std::ostream* out) { *out << c.name; }

// Opens a reply with code and a hyphen, then sends more of it, bounded, until the client goes.
void SendEndlessReply(peers::Socket& control, const std::string& code, bool oneLine) {
  // The hyphen opens a reply of several lines. No line with the code and a blank ever follows, so
  // the client has nothing to end it by.
  control.Send(code + "-here it starts\r\n");
  // Without line ends, 2 pieces of 4096 make 8192 bytes and reach the cap for a line. Otherwise a
  // piece is a whole line of 16 + 1000 + 2 = 1018 bytes, well under that cap, and about 100 of
  // them reach the cap for a reply.
  std::string piece = oneLine ? std::string(4096, 'x') : " and more of it " + std::string(1000, '.') + "\r\n";
  // Send fails once the client has gone, which normally ends the loop. The limit of 1000 pieces,
  // about 1 MB or 4 MB, keeps the test finite with a client that never stops reading.
  for (int count = 0; count < 1000 && control.Send(piece); ++count) {
  }
  // Waits on the client instead of closing at once, so that a client without a cap would not get
  // off with a plain end of connection.
  control.Receive();
}

class EndlessReplies : public testing::TestWithParam<EndlessCase> {};

TEST_P(EndlessReplies, AreCutAtTheirCap) {
  const EndlessCase& c = GetParam();
  peers::ScriptedServer server([&c](peers::Socket& control) {
    if (c.at == EndlessAt::kGreeting) return SendEndlessReply(control, "220", c.oneLine);
    FtpSession session(control);
    session.Reply("220 ready");
    peers::Listener* pasv = nullptr;
    for (std::string line = session.Command(); !line.empty(); line = session.Command()) {
      if (StartsWith(line, "USER")) {
        if (c.at == EndlessAt::kUser) return SendEndlessReply(control, "230", c.oneLine);
        // Accepts the user at once, so no PASS follows and the job goes straight on to its
        // transfer.
        session.Reply("230 no password needed");
      } else if (line == "PASV") {
        pasv = &session.AnswerPasv();
      } else if (StartsWith(line, "RETR") && pasv != nullptr) {
        peers::Socket data = pasv->Accept();
        session.Reply("150 here it comes");
        // The file arrives complete; the job must fail all the same, because the reply that would
        // confirm it never ends.
        data.Send("alpha");
        data.Close();
        return SendEndlessReply(control, "226", c.oneLine);
      } else {
        session.Reply("200 fine");
      }
    }
  });
  TempDir dir;
  ftptest::Job job("127.0.0.1:" + std::to_string(server.port()) + "/pub/a.txt", dir.path());
  job.job.ftpPassive = 1;
  EXPECT_EQ(FtpFetch(job.job), c.result);
  EXPECT_STREQ(job.job.resultText, c.resultText);
  server.Join();
  // Neither the file nor a temporary one may remain, even where all the data had come.
  EXPECT_TRUE(std::filesystem::is_empty(dir.path())) << "nothing is stored";
}

// In the greeting and the login the result is -1 and the text names the phase. In the final reply
// the result is -10040 and the text stands alone.
INSTANTIATE_TEST_SUITE_P(
    Scripted, EndlessReplies,
    testing::Values(EndlessCase{"GreetingOfEndlessLines", EndlessAt::kGreeting, false, -1, "no greeting: reply too long"},
                    EndlessCase{"GreetingWithAnEndlessLine", EndlessAt::kGreeting, true, -1, "no greeting: reply too long"},
                    EndlessCase{"UserReplyOfEndlessLines", EndlessAt::kUser, false, -1, "login failed: reply too long"},
                    EndlessCase{"UserReplyWithAnEndlessLine", EndlessAt::kUser, true, -1, "login failed: reply too long"},
                    EndlessCase{"FinalReplyOfEndlessLines", EndlessAt::kFinalReply, false, -10040, "reply too long"},
                    EndlessCase{"FinalReplyWithAnEndlessLine", EndlessAt::kFinalReply, true, -10040, "reply too long"}),
    [](const testing::TestParamInfo<EndlessCase>& param) { return std::string(param.param.name); });

// Past its cap a reply gives the connection up: nothing of its rest passes for a later reply.
TEST(ScriptedReplies, AReplyPastItsCapEndsTheConnection) {
  ScriptedFtp ftp([](FtpSession& session) {
    Login(session);
    session.Command();
    std::string lines;
    // 200 lines of 6 + 1000 + 2 = 1008 bytes make 201600, about twice the cap of 100 KB.
    for (int count = 0; count < 200; ++count) lines += " more " + std::string(1000, '.') + "\r\n";
    session.Reply(Lines{"250-a long one"});
    // Both the proper end and a further reply are really sent: a client that merely stopped
    // reading at the cap could take one of them for the answer to its next command.
    session.Reply(Lines{lines + "250 the end, too late", "200 what a later command would read"});
    session.DrainUntilClose();
  });
  TempDir dir;
  ASSERT_EQ(ftp.socket->OpenLog((dir / "ftp.log").c_str(), 0), 0);
  ASSERT_EQ(ftp.socket->FtpConnect("user", "pw"), 0);
  EXPECT_EQ(ftp.socket->FtpCommand("STAT"), YSocket::LineTooLong);
  EXPECT_EQ(ftp.socket->GetReplyError(), YSocket::LineTooLong);
  // The kept text stays within its usual bound, however much of the reply was read.
  EXPECT_LT(std::strlen(ftp.socket->GetResp()), 1024u);
  // The connection has been given up, so the command fails with -1 and does not pick up anything
  // left over.
  EXPECT_EQ(ftp.socket->FtpCommand("NOOP"), -1);
  EXPECT_EQ(ftp.socket->IsConnect(), 0);
  ftp.socket->CloseLog();
  Lines log = ftptest::TransferLog(dir / "ftp.log");
  EXPECT_NE(std::find(log.begin(), log.end(), "reply too long"), log.end());
  EXPECT_EQ(std::find(log.begin(), log.end(), "200 what a later command would read"), log.end());
}

// A server's reply lines reach the transfer log with their control bytes as \xNN, and so do a
// command's: no line of the log can be forged, and nothing acts on a terminal that shows it.
TEST(ScriptedReplies, TransferLogShowsControlBytes) {
  ScriptedFtp ftp([](FtpSession& session) {
    Login(session);
    session.Command();
    // Holds an escape sequence, a CR without its LF and a bell. The lone CR must not end the line,
    // or "forged line" would stand in the log as a line of its own.
    session.Reply("200 \033[2J cleared\rforged line\x07");
    session.DrainUntilClose();
  });
  TempDir dir;
  ASSERT_EQ(ftp.socket->OpenLog((dir / "ftp.log").c_str(), 0), 0);
  ASSERT_EQ(ftp.socket->FtpConnect("user", "pw"), 0);
  EXPECT_EQ(ftp.socket->FtpCommand("NOOP \033x"), 2);
  ftp.socket->CloseLog();
  Lines log = ftptest::TransferLog(dir / "ftp.log");
  ASSERT_GE(log.size(), 7u);
  // Entries 0 to 4 are the login, 5 is the command and 6 its reply. The byte written \033 in octal
  // is 27, hence \x1B.
  EXPECT_EQ(log[5], "NOOP \\x1Bx");
  EXPECT_EQ(log[6], "200 \\x1B[2J cleared\\x0Dforged line\\x07");
}

// Local files that cannot be made: refused before the transfer starts, so no data is drained
// into nothing and nothing counts as fetched.
TEST(ScriptedFetch, LocalFileThatCannotBeMadeIsNoFetch) {
  TempDir dir;
  // A folder with the download's name: the file cannot take its place, and the folder has to
  // survive the attempt.
  std::filesystem::create_directory(dir / "a.txt");
  struct Case {
    std::string output;  // -o, empty for the name from the URL
    std::string text;
  };
  // The first case fails on the folder standing at the target's name, the second on a parent
  // folder that does not exist. Both give -104 and differ in their text.
  const Case cases[] = {{"", "cannot replace " + dir.path() + win::kFolderSeparator + "a.txt"},
                        {dir / "missing/a.txt", "cannot create " + dir.path() + "/missing/a.txt"}};
  for (const Case& c : cases) {
    ScriptedJob server(PassiveData([](FtpSession& session, peers::Socket& data, const std::string&) {
      data.Send("data");
      data.Close();
      session.Reply("226 transfer complete");
    }));
    ftptest::Job job(server.Url("pub/a.txt"), dir.path());
    job.job.ftpPassive = 1;
    if (!c.output.empty()) job.SetOutput(c.output);
    EXPECT_EQ(FtpFetch(job.job), -104) << c.output;
    EXPECT_EQ(job.job.resultText, c.text);
    // No RETR may have gone out: the failure is found before the server is asked for data.
    for (const std::string& command : server.Commands()) EXPECT_FALSE(StartsWith(command, "RETR")) << command;
  }
  EXPECT_TRUE(std::filesystem::is_directory(dir / "a.txt"));
}

// The reason of a job that could not get its file: the socket's error, never a positive reply.
TEST(ScriptedFetch, FailedPassiveConnectionGivesTheSocketError) {
  // A port on which nothing listens, so the data connection fails although the control connection
  // is fine.
  int refused = peers::RefusedPort();
  ScriptedJob server([refused](FtpSession& session, const std::string& line) {
    if (line == "PASV") {
      // Splits the port into its two bytes as PASV requires: 50000 becomes 195 and 80, since 195 *
      // 256 + 80 = 50000.
      session.Reply("227 Entering Passive Mode (127,0,0,1," + std::to_string(refused / 256) + "," +
                    std::to_string(refused % 256) + ")");
    } else {
      session.Reply("200 fine");
    }
  });
  TempDir dir;
  ftptest::Job job(server.Url("pub/a.txt"), dir.path());
  job.job.ftpPassive = 1;
  // The negated Winsock code for a refused connection, WSAECONNREFUSED. The last reply read was a
  // positive 227, which would be no reason for a failure.
  EXPECT_EQ(FtpFetch(job.job), -10061);
  EXPECT_STREQ(job.job.resultText, "socket error 10061");
  for (const std::string& command : server.Commands()) EXPECT_FALSE(StartsWith(command, "RETR")) << command;
}

// Three stages with three forms of text: a failed connect names the error code, a refused login
// passes on the server's reply, and a missing greeting says what ended the wait for it.
TEST(ScriptedFetch, FailedConnectionOrLoginGivesItsReason) {
  TempDir dir;
  ftptest::Job refused("127.0.0.1:" + std::to_string(peers::RefusedPort()) + "/a.txt", dir.path());
  EXPECT_EQ(FtpFetch(refused.job), -10061);
  EXPECT_STREQ(refused.job.resultText, "cannot connect: error 10061");

  peers::ScriptedServer server([](peers::Socket& control) {
    FtpSession session(control);
    session.Reply("220 ready");
    session.Command();
    session.Reply("331 password please");
    session.Command();
    session.Reply("530 Login incorrect.");
    session.DrainUntilClose();
  });
  ftptest::Job login("user:wrong@127.0.0.1:" + std::to_string(server.port()) + "/a.txt", dir.path());
  EXPECT_EQ(FtpFetch(login.job), -1);
  EXPECT_STREQ(login.job.resultText, "530 Login incorrect.");

  // Waits for the client to speak first, which it does not do before a greeting, so both sides
  // stay silent until the client's time-out.
  peers::ScriptedServer silent([](peers::Socket& control) { control.Receive(); });
  ftptest::Job greeting("127.0.0.1:" + std::to_string(silent.port()) + "/a.txt", dir.path());
  greeting.job.timeoutSec = 1;
  EXPECT_EQ(FtpFetch(greeting.job), -1);
  EXPECT_STREQ(greeting.job.resultText, "no greeting: timed out");
}

// The login is what stands before the last "@" ahead of the path: an "@" in the path is no login,
// and a password may hold one. The password never reaches the job log.
TEST(ScriptedFetch, LoginEndsAtTheLastAtBeforeThePath) {
  struct Case {
    std::string login;  // before the host, with its "@"
    std::string path;
    Lines sent;         // USER, PASS and RETR as the server saw them
    std::string logged; // the start line's URL after the scheme, PORT for the port
  };
  const Case cases[] = {
      {"", "pub/a@h2:2121/file.txt", {"USER anonymous", "PASS ", "RETR pub/a@h2:2121/file.txt"},
       "127.0.0.1:PORT/pub/a@h2:2121/file.txt"},
      {"user:p@ss@", "file.txt", {"USER user", "PASS p@ss", "RETR file.txt"}, "user:xxxxx@127.0.0.1:PORT/file.txt"},
  };
  for (const Case& c : cases) {
    ScriptedJob server(PassiveData([](FtpSession& session, peers::Socket& data, const std::string&) {
      data.Send("x");
      data.Close();
      session.Reply("226 done");
    }));
    TempDir dir;
    ftptest::Job job(c.login + server.Url(c.path), dir.path());
    job.job.ftpPassive = 1;
    job.LogTo(dir / "job.log");
    // FtpFetch writes no line for a single file, so the test writes the start line itself to see
    // how the URL is masked. It stays the only line in the log.
    WriteJobLog(job.job, "start", 0, "");
    EXPECT_EQ(FtpFetch(job.job), 1) << job.job.resultText;
    Lines sent;
    for (const std::string& command : server.Commands()) {
      // Leaves out TYPE, PASV and QUIT, which do not depend on how the URL was split.
      if (StartsWith(command, "USER") || StartsWith(command, "PASS") || StartsWith(command, "RETR")) {
        sent.push_back(command);
      }
    }
    EXPECT_EQ(sent, c.sent);
    std::string logged = c.logged;
    // The port is known only once the server runs, so the table holds a placeholder for it.
    logged.replace(logged.find("PORT"), 4, std::to_string(server.port()));
    EXPECT_EQ(ftptest::JobLog(dir / "job.log"), Lines{"start ftp://" + logged});
  }
}

// %XX in an ftp:// path stands for its byte: a name with a blank can be fetched; an escape that
// would end the command line is refused before anything is sent.
TEST(ScriptedFetch, PathEscapesAreDecoded) {
  ScriptedJob server(PassiveData([](FtpSession& session, peers::Socket& data, const std::string& line) {
    // The file's content repeats the command received, so one comparison shows both the path that
    // was sent and the local name.
    data.Send("for " + line);
    data.Close();
    session.Reply("226 done");
  }));
  TempDir dir;
  ftptest::Job job(server.Url("pub/c%20d.txt"), dir.path());
  job.job.ftpPassive = 1;
  EXPECT_EQ(FtpFetch(job.job), 1) << job.job.resultText;
  EXPECT_EQ(ftptest::FileBytes(dir / "c d.txt"), "for RETR pub/c d.txt");
  server.Commands();

  // Nothing listens there: a job that connected would fail with -10061 instead.
  std::string nowhere = "127.0.0.1:" + std::to_string(peers::RefusedPort()) + "/";
  // CR LF followed by a second command, a lone LF with its hex digit in lower case, and a zero
  // byte, which gets the same text as the line breaks.
  for (const char* path : {"pub/a%0D%0ADELE%20x", "pub/a%0a", "pub/a%00.txt"}) {
    ftptest::Job refused(nowhere + path, dir.path());
    EXPECT_EQ(FtpFetch(refused.job), -101) << path;
    EXPECT_STREQ(refused.job.resultText, "line break in path");
  }
}

// A directory part too long for its buffer is refused, never sent half-copied.
TEST(ScriptedFetch, LongDirectoryOfAWildcardIsRefused) {
  // Answers 200 to anything, since no transfer should get this far.
  ScriptedJob server([](FtpSession& session, const std::string&) { session.Reply("200 fine"); });
  TempDir dir;
  ftptest::Job job(server.Url(std::string(520, 'd') + "/*.txt"), dir.path());
  EXPECT_EQ(FtpFetch(job.job), -101);
  // The login has taken place, so this refusal comes later than the one for escapes, but no LIST
  // and no shortened folder name went out.
  EXPECT_EQ(server.Commands(), (Lines{"USER anonymous", "PASS ", "QUIT"}));
}

TEST(ScriptedFetch, ListingThatCannotBeFetchedGivesItsReason) {
  ScriptedJob server(PassiveData([](FtpSession& session, peers::Socket& data, const std::string&) {
    data.Close();
    // Follows a 150 and an empty data connection, so the failure shows only in the final reply.
    session.Reply("550 no such directory");
  }));
  TempDir dir;
  ftptest::Job job(server.Url("gone/*.txt"), dir.path());
  job.job.ftpPassive = 1;
  // The number is also used for a time-out; the text with the server's reply tells the two apart.
  EXPECT_EQ(FtpFetch(job.job), -2);
  EXPECT_STREQ(job.job.resultText, "550 no such directory");
  server.Commands();
  EXPECT_TRUE(std::filesystem::is_empty(dir.path())) << "the listing file is gone";
}

// A wildcard job's exact log: names with blanks in both listing forms, and each file's result.
TEST(ScriptedFetch, WildcardJobLogsEveryFileWithItsResult) {
  // "space.txt" is also the last word of "name with space.txt", and the contents "four" and
  // "wrong" tell whether the two were mixed up. The two blanks in "dos  name.txt" must survive,
  // and gone.txt is listed but cannot be fetched.
  const std::string listing =
      "-rw-r--r--    1 ftp      ftp            4 Jan 02  2020 name with space.txt\r\n"
      "-rw-r--r--    1 ftp      ftp            5 Dec 25 06:04 space.txt\r\n"
      "01-01-20  10:00AM                   3 dos  name.txt\r\n"
      "-rw-r--r--    1 ftp      ftp            5 Dec 25 06:04 gone.txt\r\n";
  const std::map<std::string, std::string> files = {
      {"pub/name with space.txt", "four"}, {"pub/space.txt", "wrong"}, {"pub/dos  name.txt", "dos"}};
  ScriptedJob server(PassiveData([&](FtpSession& session, peers::Socket& data, const std::string& line) {
    if (StartsWith(line, "LIST")) {
      data.Send(listing);
    } else if (files.count(line.substr(5)) != 0) {
      data.Send(files.at(line.substr(5)));
    } else {
      data.Close();
      session.Reply("550 no such file");
      // Returns early so that the 226 below does not follow the 550.
      return;
    }
    data.Close();
    session.Reply("226 done");
  }));
  TempDir dir;
  TempDir logs;
  ftptest::Job job(server.Url("pub/*.txt"), dir.path());
  job.job.ftpPassive = 1;
  job.LogTo(logs / "job.log");
  // Three of the four files: the failed one does not count and does not turn the job's result into
  // an error.
  EXPECT_EQ(FtpFetch(job.job), 3);
  server.Commands();
  EXPECT_EQ(ftptest::FileBytes(dir / "name with space.txt"), "four");
  EXPECT_EQ(ftptest::FileBytes(dir / "space.txt"), "wrong");
  EXPECT_EQ(ftptest::FileBytes(dir / "dos  name.txt"), "dos");
  std::string url = " ftp://" + server.Url("pub/*.txt");
  // The refusal with 550 is logged as -5, the reply's class negated. The listing gets no lines of
  // its own.
  EXPECT_EQ(ftptest::JobLog(logs / "job.log"),
            (Lines{" begin" + url + " pub/name with space.txt", " end 1 pub/name with space.txt",
                   " begin" + url + " pub/space.txt", " end 1 pub/space.txt", " begin" + url + " pub/dos  name.txt",
                   " end 1 pub/dos  name.txt", " begin" + url + " pub/gone.txt", " end -5 pub/gone.txt"}));
}

// The transfer log's stamp does not follow the caller's locale (%X gives another form in many).
TEST(ScriptedTransfers, TransferLogStampIgnoresTheLocale) {
  const char* previous = std::setlocale(LC_ALL, nullptr);
  // Copied at once, because a later setlocale call may overwrite the string behind the pointer.
  std::string restore = previous != nullptr ? previous : "C";
  // Tries the POSIX name, then the Windows one. A failed call leaves the locale as it was, so the
  // skip has nothing to restore.
  if (std::setlocale(LC_ALL, "ja_JP.UTF-8") == nullptr && std::setlocale(LC_ALL, "Japanese_Japan.932") == nullptr) {
    GTEST_SKIP() << "no Japanese locale on this machine";
  }
  ScriptedFtp ftp([](FtpSession& session) {
    Login(session);
    session.DrainUntilClose();
  });
  TempDir dir;
  ASSERT_EQ(ftp.socket->OpenLog((dir / "ftp.log").c_str(), 0), 0);
  EXPECT_EQ(ftp.socket->FtpConnect("user", "pw"), 0);
  ftp.socket->CloseLog();
  // Put back before the log is read, so the reading runs under the usual locale and later tests
  // are not affected.
  std::setlocale(LC_ALL, restore.c_str());
  // The five lines of the login: greeting, USER, 331, PASS and 230.
  EXPECT_EQ(ftptest::TransferLog(dir / "ftp.log").size(), 5u);
}

struct GatewayCase {
  const char* name;
  const char* gateway;  // after its ignored first character, with HOST for the gateway host
  Lines login;          // the commands of the login
};

// Prints the gateway string, the part of a case that explains a failure best.
void PrintTo(const GatewayCase& c, std::ostream* out) { *out << c.gateway; }

class Gateways : public testing::TestWithParam<GatewayCase> {};

TEST_P(Gateways, LogInAsTheirFormSays) {
  const GatewayCase& c = GetParam();
  Lines commands;
  peers::ScriptedServer server([&commands](peers::Socket& control) {
    FtpSession session(control);
    session.Reply("220 gateway");
    ServeFiles(session, "", {{"pub/a.txt", "through the gateway"}});
    commands = session.commands();
  });
  TempDir dir;
  std::string port = std::to_string(server.port());
  // Names under .invalid never resolve, so the job can succeed only by connecting to the gateway.
  // The gateway string has no port, so the URL's port has to lead to the scripted server.
  ftptest::Job job("user:pw@target.invalid:" + port + "/pub/a.txt", dir.path());
  job.job.ftpPassive = 1;
  std::string gateway = c.gateway;
  gateway.replace(gateway.find("HOST"), 4, "127.0.0.1");
  job.SetGateway(gateway);
  EXPECT_EQ(FtpFetch(job.job), 1) << job.job.resultText;
  server.Join();
  EXPECT_EQ(ftptest::FileBytes(dir / "a.txt"), "through the gateway");
  Lines expected = c.login;
  // The job's "PASV" only switches the mode: the first PASV on the wire is the transfer's own.
  expected.insert(expected.end(), {"TYPE I", "PASV", "RETR pub/a.txt", "QUIT"});
  EXPECT_EQ(commands, expected);
}

// A user/password pair logs in to the gateway first. Without a word the target goes into USER as
// user@host; with one, the word and the host form a command of their own and USER carries the
// plain name.
INSTANTIATE_TEST_SUITE_P(
    Scripted, Gateways,
    testing::Values(GatewayCase{"HostAlone", "#HOST", {"USER user@target.invalid", "PASS pw"}},
                    GatewayCase{"SiteWord", "!HOST site", {"site target.invalid", "USER user", "PASS pw"}},
                    GatewayCase{"GatewayLogin", "xHOST gu/gp", {"USER gu", "PASS gp", "USER user@target.invalid", "PASS pw"}},
                    GatewayCase{"GatewayLoginAndWord",
                                "xHOST gu/gp open",
                                {"USER gu", "PASS gp", "open target.invalid", "USER user", "PASS pw"}}),
    [](const testing::TestParamInfo<GatewayCase>& param) { return std::string(param.param.name); });

}  // namespace
