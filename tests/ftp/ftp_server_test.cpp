// The FTP client and the ftp:// jobs against real FTP servers started by the test fixtures.
#include "tarvel/ysocket.h"

#include "../net/socket_test_support.h"
#include "../support/peer_state.h"
#include "../support/temp_dir.h"
#include "ftp/ftp_fetch.h"
#include "ftp_test_support.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstring>
#include <filesystem>
#include <iostream>
#include <string>
#include <thread>
#include <vector>

namespace {

using namespace std::chrono_literals;
using ftptest::FileBytes;
using Lines = std::vector<std::string>;

// One server login that the tests run against. The peer string is the key under which PeerValue
// finds the running server's PORT, ROOT, USER and PASSWORD, so it must match the key used by the
// fixture that started the server.
struct Server {
  const char* peer;
  const char* user;      // empty: the peer's own user
  bool canUpload;
};

// An empty user means the account comes from the running peer, so pyftpdlibUser holds no
// credentials of its own. A named user such as anonymous is taken as it stands and gets an empty
// password below.
std::string ServerUser(const Server& server) { return server.user[0] != '\0' ? server.user : PeerValue(server.peer, "USER"); }
std::string ServerPassword(const Server& server) {
  return server.user[0] != '\0' ? "" : PeerValue(server.peer, "PASSWORD");
}
// A server that was not started marks the test as failed but lets it go on with port 0. The check
// before std::stoi matters, since stoi throws on an empty string.
int ServerPort(const Server& server) {
  std::string port = PeerValue(server.peer, "PORT");
  EXPECT_FALSE(port.empty()) << "the " << server.peer << " server was not started";
  return port.empty() ? 0 : std::stoi(port);
}
// The path of a served file on the local disk. Tests compare a download with the server's own
// copy, or look at an upload directly, without a second transfer.
std::string ServerFile(const Server& server, const std::string& name) {
  return PeerValue(server.peer, "ROOT") + "/" + name;
}

const Server vsftpdAnonymous{"vsftpd", "anonymous", true};
const Server pyftpdlibUser{"pyftpdlib", "", true};
const Server pyftpdlibAnonymous{"pyftpdlib", "anonymous", false};

// Goes into test names, where gtest wants only letters, digits and underscores, and into the names
// of uploaded files. Examples are vsftpdAnonymous and pyftpdlibUser.
std::string ServerName(const Server& server) {
  return std::string(server.peer) + (std::string(server.user) == "anonymous" ? "Anonymous" : "User");
}

// A logged-in session with the transfer log in dir.
class Session {
public:
  // The log is opened before connecting so that the login is in it too. FtpConnect runs only if
  // Connect gave 0. A constructor cannot use ASSERT, so the outcome goes into connected and each
  // test must assert that before its first transfer.
  Session(const Server& server, const TempDir& dir, bool passive) : log(dir / "ftp.log") {
    EXPECT_EQ(socket.OpenLog(log.c_str(), 0), 0);
    connected = socket.Connect("127.0.0.1", ServerPort(server), 5) == 0 &&
                socket.FtpConnect(ServerUser(server).c_str(), ServerPassword(server).c_str()) == 0;
    if (passive) socket.FtpCommand("PASV");
  }
  Lines Log() {
    // The log is closed before it is read, so call this after the last transfer that the test
    // wants to count.
    socket.CloseLog();
    return ftptest::TransferLog(log);
  }
  // A failed test shows the whole exchange.
  ~Session() {
    // HasFailure covers the whole running test, not just this session. Tests declare the Session
    // after its TempDir, so this destructor runs first and the log can still be read.
    if (testing::Test::HasFailure()) {
      socket.CloseLog();
      std::cerr << "transfer log:\n" << FileBytes(log);
    }
  }

  YSocket socket;
  std::string log;
  bool connected = false;
};

int CountStartingWith(const Lines& lines, const std::string& prefix) {
  int count = 0;
  // A line shorter than the prefix simply compares unequal, and an empty line is fine because the
  // position is 0. The blank in prefixes such as "PORT " keeps longer words from matching.
  for (const std::string& line : lines) count += line.compare(0, prefix.size(), prefix) == 0;
  return count;
}

struct TransferCase {
  Server server;
  bool passive;
  char type;
};

class Transfers : public testing::TestWithParam<TransferCase> {};

TEST_P(Transfers, RetrieveBytesAsTheyTravel) {
  const TransferCase& c = GetParam();
  TempDir dir;
  Session session(c.server, dir, c.passive);
  ASSERT_TRUE(session.connected);
  // Files without line ends: no server converts them in type A either.
  std::vector<std::string> names = {"pub/word.txt", "pub/with blank.txt"};
  // The binary file is fetched only in type I, because a type A transfer may rewrite bytes in it
  // that look like line ends.
  if (c.type == 'I') names.push_back("pub/c.bin");
  for (const std::string& name : names) {
    std::string local = dir / std::filesystem::path(name).filename().string();
    // The remote name follows RETR unquoted, so "pub/with blank.txt" shows that the blank does not
    // cut it short. A finished transfer gives 2, while the failures tested further down give 0 or
    // -1.
    EXPECT_EQ(session.socket.RetrieveFile(("RETR " + name).c_str(), local.c_str(), c.type), 2) << name;
    EXPECT_EQ(FileBytes(local), FileBytes(ServerFile(c.server, name))) << name;
  }
  Lines log = session.Log();
  // The type goes out once, and only when it differs from the A of the login.
  EXPECT_EQ(CountStartingWith(log, "TYPE "), c.type == 'A' ? 0 : 1);
  // One data connection per file: 2 in type A and 3 in type I. The count leaves no room for an
  // extra line from the FtpCommand("PASV") in Session, which is expected to switch the mode
  // without adding a PASV line of its own.
  EXPECT_EQ(CountStartingWith(log, "PASV"), c.passive ? static_cast<int>(names.size()) : 0);
  EXPECT_EQ(CountStartingWith(log, "PORT "), c.passive ? 0 : static_cast<int>(names.size()));
  EXPECT_EQ(CountStartingWith(log, "Received "), static_cast<int>(names.size()));
}

class Uploads : public testing::TestWithParam<TransferCase> {};

TEST_P(Uploads, SendFileUploadsEveryByte) {
  const TransferCase& c = GetParam();
  TempDir dir;
  Session session(c.server, dir, c.passive);
  ASSERT_TRUE(session.connected);
  std::string bytes;
  // The product stays unsigned because 299999 * 7919 is beyond a signed 32-bit int. The first
  // bytes are 0, then 7919 >> 5 = 247, then 494, cut to 238. Within 8192 steps all 256 byte values
  // occur, CR, LF and zero among them, so a transfer that alters any of them is noticed, in type A
  // as well.
  for (unsigned i = 0; i < 300000; ++i) bytes += static_cast<char>((i * 7919u) >> 5);
  ftptest::WriteBytes(dir / "up.bin", bytes);
  // Server, mode and type are all in the name, as in incoming/vsftpdAnonymous-pasv-A.bin, so no
  // case can pass on a file that another case uploaded.
  std::string remote = "incoming/" + ServerName(c.server) + (c.passive ? "-pasv-" : "-port-") + c.type + ".bin";
  EXPECT_EQ(session.socket.SendFile(("STOR " + remote).c_str(), (dir / "up.bin").c_str(), c.type), 2);
  // Comparing to a bool keeps gtest from printing two strings of 300000 bytes on a failure.
  EXPECT_EQ(FileBytes(ServerFile(c.server, remote)) == bytes, true);
  Lines log = session.Log();
  EXPECT_EQ(CountStartingWith(log, "Transmitted 300000 bytes in "), 1);
}

// Each server in both modes and both types: 3 * 2 * 2 = 12 cases for downloads. For uploads
// pyftpdlibAnonymous drops out, which leaves 8.
std::vector<TransferCase> AllTransfers(bool uploading) {
  std::vector<TransferCase> cases;
  for (const Server& server : {vsftpdAnonymous, pyftpdlibUser, pyftpdlibAnonymous}) {
    if (uploading && !server.canUpload) continue;
    for (bool passive : {false, true}) {
      for (char type : {'A', 'I'}) cases.push_back({server, passive, type});
    }
  }
  return cases;
}

std::string TransferName(const TransferCase& c) {
  return ServerName(c.server) + (c.passive ? "Passive" : "Active") + c.type;
}
// gtest finds this by argument lookup, so it must stay in the namespace of TransferCase. Without
// it, a failure would print the raw bytes of the struct, pointers included.
void PrintTo(const TransferCase& c, std::ostream* out) { *out << TransferName(c); }

// The last argument names the cases, giving for example
// Servers/Transfers.RetrieveBytesAsTheyTravel/vsftpdAnonymousActiveA. Names must be unique within
// a suite, so a new field in TransferCase that tells cases apart belongs in TransferName too.
INSTANTIATE_TEST_SUITE_P(Servers, Transfers, testing::ValuesIn(AllTransfers(false)),
                         [](const testing::TestParamInfo<TransferCase>& param) { return TransferName(param.param); });
INSTANTIATE_TEST_SUITE_P(Servers, Uploads, testing::ValuesIn(AllTransfers(true)),
                         [](const testing::TestParamInfo<TransferCase>& param) { return TransferName(param.param); });

// The callbacks of the cancel and progress tests.
struct Progress {
  // The callbacks are plain function pointers without a context argument, so their results go into
  // statics. These outlive a test, so each test sets calls to 0 before it counts.
  static int calls;
  static std::string lastName;
  static int32_t lastCount;
  static int32_t TARVEL_API Cancel(int32_t, const void*) {
    ++calls;
    // A result other than 0 asks the transfer to stop; Count returns 0 to let it go on.
    return 1;
  }
  static int32_t TARVEL_API Count(int32_t count, const void* name) {
    ++calls;
    lastCount = count;
    // The name is copied into a string because the pointer need not outlive the call. With Relay
    // it points into a temporary that is gone right afterwards.
    lastName = static_cast<const char*>(name);
    return 0;
  }
  static int32_t TARVEL_API Relay(ProgressProc proc, int32_t count, const char* name) {
    // The temporary string lives until proc returns, which is long enough for Count. The changed
    // name lets a test tell a relayed call from a direct one, and the result of proc is passed
    // back so that it could still cancel.
    return proc(count, (std::string("relayed ") + name).c_str());
  }
};
int Progress::calls = 0;
std::string Progress::lastName;
int32_t Progress::lastCount = 0;

// The parameter is the passive flag handed to Session.
class ServerSessions : public testing::TestWithParam<bool> {};

TEST_P(ServerSessions, CancelledDownloadKeepsTheOlderFileAndMarksTheObject) {
  TempDir dir;
  Session session(vsftpdAnonymous, dir, GetParam());
  ASSERT_TRUE(session.connected);
  std::string local = dir / "c.bin";
  // An existing local file shows that a cancelled download neither truncates nor replaces it.
  ftptest::WriteBytes(local, "older");
  Progress::calls = 0;
  session.socket.SetCallBack(reinterpret_cast<LONG_PTR>(&Progress::Cancel), 0);
  EXPECT_EQ(session.socket.RetrieveFile("RETR pub/c.bin", local.c_str(), 'I'), -1);
  // Exactly one call: the first answer of 1 ends the transfer, and no further progress is
  // reported.
  EXPECT_EQ(Progress::calls, 1);
  EXPECT_EQ(FileBytes(local), "older");
  // The mark stays until the next SetCallBack: no callback, and -1 again.
  EXPECT_EQ(session.socket.RetrieveFile("RETR pub/a.txt", (dir / "a.txt").c_str(), 'I'), -1);
  EXPECT_EQ(Progress::calls, 1);
  EXPECT_EQ(FileBytes(dir / "a.txt"), "<missing>");
  // Setting the callbacks, even to none, clears the mark, so the same download now succeeds on the
  // same connection.
  session.socket.SetCallBack(0, 0);
  EXPECT_EQ(session.socket.RetrieveFile("RETR pub/a.txt", (dir / "a.txt").c_str(), 'I'), 2);
  Lines log = session.Log();
  // RetrieveFile was called three times. With no line for the cancelled download, the second call
  // is expected to log one although it returned -1 and left no file.
  EXPECT_EQ(CountStartingWith(log, "Received "), 2);  // none for the cancelled download
}

TEST_P(ServerSessions, ProgressReachesTheCallerDirectlyOrThroughTheRelay) {
  TempDir dir;
  Session session(pyftpdlibUser, dir, GetParam());
  ASSERT_TRUE(session.connected);
  session.socket.SetCallBack(reinterpret_cast<LONG_PTR>(&Progress::Count), 0);
  Progress::calls = 0;
  EXPECT_EQ(session.socket.RetrieveFile("RETR pub/c.bin", (dir / "c.bin").c_str(), 'I'), 2);
  EXPECT_GE(Progress::calls, 1);
  EXPECT_EQ(Progress::lastCount, 16384);
  // The callback gets the remote name as given after RETR, without the command word.
  EXPECT_EQ(Progress::lastName, "pub/c.bin");
  // With both set, the socket calls Relay and hands it Count as proc. For a.txt, Relay receives
  // "pub/a.txt" and Count stores "relayed pub/a.txt".
  session.socket.SetCallBack(reinterpret_cast<LONG_PTR>(&Progress::Count), reinterpret_cast<LONG_PTR>(&Progress::Relay));
  EXPECT_EQ(session.socket.RetrieveFile("RETR pub/a.txt", (dir / "a.txt").c_str(), 'I'), 2);
  EXPECT_EQ(Progress::lastName, "relayed pub/a.txt");
  // A relay without a function is never called.
  Progress::calls = 0;
  // Relay calls proc without checking it, so it must not be reached when no function is set.
  session.socket.SetCallBack(0, reinterpret_cast<LONG_PTR>(&Progress::Relay));
  EXPECT_EQ(session.socket.RetrieveFile("RETR pub/b.txt", (dir / "b.txt").c_str(), 'I'), 2);
  EXPECT_EQ(Progress::calls, 0);
}

TEST_P(ServerSessions, ReConnectAfterTheServerDroppedTheConnection) {
  TempDir dir;
  Session session(pyftpdlibUser, dir, GetParam());
  ASSERT_TRUE(session.connected);
  EXPECT_EQ(session.socket.FtpCommand("QUIT"), 2);
  // Gives the server's close time to arrive, so that NOOP meets a dropped connection and not one
  // still closing.
  sockettest::PumpAndCount(300ms, 0);
  EXPECT_NE(session.socket.FtpCommand("NOOP"), 2);
  // ReConnect takes no arguments: host, port and login come from the earlier calls, which is why
  // the log shows USER and PASS twice below.
  EXPECT_EQ(session.socket.ReConnect(), 0);
  // The login starts afresh in active mode.
  EXPECT_EQ(session.socket.RetrieveFile("RETR pub/a.txt", (dir / "a.txt").c_str(), 'I'), 2);
  EXPECT_EQ(FileBytes(dir / "a.txt"), FileBytes(ServerFile(pyftpdlibUser, "pub/a.txt")));
  Lines log = session.Log();
  EXPECT_EQ(CountStartingWith(log, "reconnect"), 1);
  EXPECT_EQ(CountStartingWith(log, "USER " + PeerValue("pyftpdlib", "USER")), 2);
  EXPECT_EQ(CountStartingWith(log, "PASS xxxxx"), 2);
}

// testing::Bool gives false and true, so each TEST_P of this suite runs once in active and once in
// passive mode.
INSTANTIATE_TEST_SUITE_P(Modes, ServerSessions, testing::Bool(),
                         [](const testing::TestParamInfo<bool>& param) { return param.param ? "Passive" : "Active"; });

TEST(ServerSessions, SendFileOfAMissingFileIsNoSuccess) {
  TempDir dir;
  Session session(vsftpdAnonymous, dir, false);
  ASSERT_TRUE(session.connected);
  // A local file that cannot be read gives 0, the same result as sending without a connection in
  // the next test.
  EXPECT_EQ(session.socket.SendFile("STOR incoming/missing.bin", (dir / "missing.bin").c_str(), 'I'), 0);
}

TEST(ServerSessions, SendFileWithoutAConnectionSendsNothing) {
  TempDir dir;
  YSocket socket;
  ftptest::WriteBytes(dir / "up.bin", "x");
  EXPECT_EQ(socket.SendFile("STOR x", (dir / "up.bin").c_str(), 'I'), 0);
}

TEST(ServerSessions, LogAppendsOrStartsAfresh) {
  TempDir dir;
  std::string path = dir / "ftp.log";
  ftptest::WriteBytes(path, "2020/01/01 00:00:00  old line\r\n");
  // The order matters. Appending runs first, while the old line is still there. The run with 0
  // must then drop both that line and the first run's output; the other way round, the old line
  // would be gone before appending was tested.
  for (int append : {1, 0}) {
    YSocket socket;
    ASSERT_EQ(socket.OpenLog(path.c_str(), append), 0);
    ASSERT_EQ(socket.Connect("127.0.0.1", ServerPort(vsftpdAnonymous), 5), 0);
    EXPECT_EQ(socket.FtpConnect("anonymous", ""), 0);
    // Closing the session before the log lets the server's answer to the goodbye still be written,
    // which the check of the last line relies on.
    socket.FtpClose();
    socket.CloseLog();
    Lines log = ftptest::TransferLog(path);
    ASSERT_FALSE(log.empty());
    // TransferLog gives lines without their time stamp, so the line written above comes back as
    // "old line".
    EXPECT_EQ(log.front() == "old line", append == 1);
    EXPECT_EQ(log.back(), "221 Goodbye.");
  }
}

// ftp:// jobs.

std::string Url(const Server& server, const std::string& path) {
  return "127.0.0.1:" + std::to_string(ServerPort(server)) + "/" + path;
}

// The regular files a job left in dir, by name.
std::vector<std::string> FilesIn(const TempDir& dir) {
  std::vector<std::string> names;
  for (const auto& entry : std::filesystem::directory_iterator(dir.path())) {
    if (entry.is_regular_file()) names.push_back(entry.path().filename().string());
  }
  // The directory iterator gives no fixed order, so the names are sorted and expected lists must
  // be written in the same byte order.
  std::sort(names.begin(), names.end());
  return names;
}

struct WildcardCase {
  const char* name;
  Server server;
  const char* path;
  int32_t count;
  // Must be sorted, since the list is compared with what FilesIn returns.
  std::vector<std::string> files;  // the names fetched, in the remote folder
  const char* resultText;
};

void PrintTo(const WildcardCase& c, std::ostream* out) { *out << c.name; }

class Wildcards : public testing::TestWithParam<WildcardCase> {};

TEST_P(Wildcards, FetchEveryListedFileThatMatches) {
  const WildcardCase& c = GetParam();
  for (int passive : {0, 1}) {
    TempDir dir;
    // The job log gets a directory of its own; in dir it would show up in FilesIn as an unexpected
    // file.
    TempDir logs;
    // A named user goes to the job by the address alone. A peer's own account needs its login
    // written in front of the host.
    ftptest::Job job(c.server.user[0] != '\0' ? Url(c.server, c.path)
                                               : ServerUser(c.server) + ":" + ServerPassword(c.server) + "@" +
                                                     Url(c.server, c.path),
                     dir.path());
    job.job.ftpPassive = passive;
    job.LogTo(logs / "job.log");
    EXPECT_EQ(FtpFetch(job.job), c.count);
    EXPECT_STREQ(job.job.resultText, c.resultText);
    std::vector<std::string> expected;
    std::string folder = std::filesystem::path(c.path).parent_path().string();
    for (const std::string& name : c.files) {
      expected.push_back(name);
      std::string remote = folder.empty() ? name : folder + "/" + name;
      EXPECT_EQ(FileBytes(dir / name), FileBytes(ServerFile(c.server, remote))) << name;
    }
    EXPECT_EQ(FilesIn(dir), expected) << "passive " << passive;
    Lines log = ftptest::JobLog(logs / "job.log");
    // Every file tried has its end line, with the result a job of that file gives: 1 when fetched.
    EXPECT_EQ(CountStartingWith(log, " begin ftp://"), CountStartingWith(log, " end "));
    EXPECT_EQ(CountStartingWith(log, " end 1 "), c.count);
  }
}

// EverythingAtTheRoot expects only readme.txt although pub is there too: folders that match are
// not fetched or counted. NothingMatches gives 0 with a text, so it can be told from a job that
// succeeded.
INSTANTIATE_TEST_SUITE_P(
    Servers, Wildcards,
    testing::Values(
        // "with blank.txt" is fetched by its whole name, blank and all.
        WildcardCase{"TxtInPub", vsftpdAnonymous, "pub/*.txt", 6,
                     {"a.txt", "b.txt", "empty.txt", "sjis.txt", "with blank.txt", "word.txt"}, ""},
        WildcardCase{"TxtInPubWithUser", pyftpdlibUser, "pub/*.txt", 6,
                     {"a.txt", "b.txt", "empty.txt", "sjis.txt", "with blank.txt", "word.txt"}, ""},
        WildcardCase{"EverythingAtTheRoot", vsftpdAnonymous, "*", 1, {"readme.txt"}, ""},
        WildcardCase{"PrefixPattern", pyftpdlibAnonymous, "pub/c*", 1, {"c.bin"}, ""},
        WildcardCase{"NothingMatches", vsftpdAnonymous, "pub/*.none", 0, {}, "file not found"}),
    [](const testing::TestParamInfo<WildcardCase>& param) { return std::string(param.param.name); });

TEST(FtpJobs, SingleFileAsAnonymous) {
  TempDir dir;
  ftptest::Job job(Url(vsftpdAnonymous, "pub/a.txt"), dir.path());
  EXPECT_EQ(FtpFetch(job.job), 1);
  EXPECT_EQ(FileBytes(dir / "a.txt"), FileBytes(ServerFile(vsftpdAnonymous, "pub/a.txt")));
  EXPECT_STREQ(job.job.resultText, "");
}

TEST(FtpJobs, LoginFromTheUrlReplacesTheOption) {
  TempDir dir;
  std::string login = ServerUser(pyftpdlibUser) + ":" + ServerPassword(pyftpdlibUser);
  // Dots within the folder part are accepted, since only the last part, b.txt, names the local
  // file. Compare the refused names further down.
  ftptest::Job job(login + "@" + Url(pyftpdlibUser, "incoming/../pub/b.txt"), dir.path());
  std::strcpy(job.job.ftpLogin, "nobody:wrong");
  EXPECT_EQ(FtpFetch(job.job), 1) << job.job.resultText;
  // The job's own field is overwritten with the login from the address, not merely passed over.
  EXPECT_STREQ(job.job.ftpLogin, login.c_str());
  EXPECT_EQ(FileBytes(dir / "b.txt"), FileBytes(ServerFile(pyftpdlibUser, "pub/b.txt")));
}

TEST(FtpJobs, RefusedLoginIsMinusOne) {
  TempDir dir;
  ftptest::Job job(Url(pyftpdlibUser, "pub/a.txt"), dir.path());
  std::strcpy(job.job.ftpLogin, (ServerUser(pyftpdlibUser) + ":wrong").c_str());
  // A refused login gives -1, unlike a refused file, which gives 0.
  EXPECT_EQ(FtpFetch(job.job), -1);
  EXPECT_EQ(FilesIn(dir), std::vector<std::string>{});
}

TEST(FtpJobs, PortAndSecondsFromTheHostPart) {
  TempDir dir;
  // -t 0 would end every wait at once: the seconds after the port must win.
  ftptest::Job job("127.0.0.1:" + std::to_string(ServerPort(vsftpdAnonymous)) + ":3/pub/b.txt", dir.path());
  job.job.timeoutSec = 0;
  EXPECT_EQ(FtpFetch(job.job), 1) << job.job.resultText;
  EXPECT_EQ(FileBytes(dir / "b.txt"), FileBytes(ServerFile(vsftpdAnonymous, "pub/b.txt")));
}

TEST(FtpJobs, OutputNameInTheDirectory) {
  TempDir dir;
  ftptest::Job job(Url(vsftpdAnonymous, "pub/a.txt"), dir.path());
  job.SetOutput("renamed.txt");
  EXPECT_EQ(FtpFetch(job.job), 1);
  EXPECT_EQ(FilesIn(dir), std::vector<std::string>{"renamed.txt"});
}

TEST(FtpJobs, ConversionGivesTheFinalNameAndLeavesNoTemporaryFile) {
  for (const char* path : {"pub/sjis.txt", "pub/sj*"}) {
    // Index 6 is the star in "pub/sj*" and the letter i in "pub/sjis.txt". The single file thus
    // runs in active mode and the wildcard in passive mode.
    int passive = path[6] == '*' ? 1 : 0;
    TempDir dir;
    ftptest::Job job(Url(vsftpdAnonymous, path), dir.path());
    job.job.charCode = 5;  // UTF-8
    job.job.ftpPassive = passive;
    EXPECT_EQ(FtpFetch(job.job), 1) << job.job.resultText;
    // The expected text is spelled as bytes so that it does not depend on the source file's
    // encoding. It starts with the text itself, so no byte order mark may be written, and it keeps
    // the CR LF.
    EXPECT_EQ(FileBytes(dir / "sjis.txt"), "\xE6\x97\xA5\xE6\x9C\xAC\xE8\xAA\x9E\xE3\x81\xAE\xE6\x96\x87\xE7\xAB\xA0\r\n");
    EXPECT_EQ(FilesIn(dir), std::vector<std::string>{"sjis.txt"});
  }
}

struct RefusalCase {
  const char* name;
  const char* path;
  // The name the job would write to, which the test fills with older content first.
  const char* local;
  int charCode;
};

void PrintTo(const RefusalCase& c, std::ostream* out) { *out << c.name; }

class Refusals : public testing::TestWithParam<RefusalCase> {};

TEST_P(Refusals, LeaveTheOlderFileAndReportTheReply) {
  const RefusalCase& c = GetParam();
  TempDir dir;
  ftptest::WriteBytes(dir / c.local, "older");
  ftptest::Job job(Url(vsftpdAnonymous, c.path), dir.path());
  job.job.charCode = c.charCode;
  EXPECT_EQ(FtpFetch(job.job), 0);
  // The server's reply is passed on as the reason, code first, and the next check wants it as a
  // single line without its line end.
  EXPECT_EQ(std::string(job.job.resultText).substr(0, 4), "550 ") << job.job.resultText;
  EXPECT_EQ(std::string(job.job.resultText).find_first_of("\r\n"), std::string::npos) << job.job.resultText;
  EXPECT_EQ(FileBytes(dir / c.local), "older");
  // The older file must be the only one left. For the converted case this also rules out a
  // leftover temporary file.
  EXPECT_EQ(FilesIn(dir), std::vector<std::string>{c.local});
}

INSTANTIATE_TEST_SUITE_P(Servers, Refusals,
                         testing::Values(RefusalCase{"MissingFile", "pub/missing.txt", "missing.txt", 0},
                                         RefusalCase{"Directory", "pub/sub", "sub", 0},
                                         RefusalCase{"MissingFileConverted", "pub/missing.txt", "missing.txt", 5}),
                         [](const testing::TestParamInfo<RefusalCase>& param) { return std::string(param.param.name); });

TEST(FtpJobs, UrlNamesThatLeaveTheDirectoryAreRefused) {
  TempDir dir;
  // The last parts are a parent folder, an empty name, and a name without slashes that climbs out
  // once backslashes count as separators, as they do on Windows.
  for (const char* path : {"pub/..", "pub/", "pub/a\\..\\..\\x"}) {
    ftptest::Job job(Url(vsftpdAnonymous, path), dir.path());
    EXPECT_EQ(FtpFetch(job.job), -104) << path;
  }
  EXPECT_EQ(FilesIn(dir), std::vector<std::string>{});
}

// Passive jobs on several threads at once, each with its own socket and window: every one gets its
// file. (The fixture's vsftpd has a passive range of 21 ports; far more sessions at once than that
// make vsftpd itself fail now and then with "500 OOPS: vsf_sysutil_bind", which the job then
// reports as its reason.)
TEST(FtpJobs, PassiveJobsOnEightThreads) {
  constexpr int kThreads = 8;
  constexpr int kJobsEach = 12;
  // Read once before the threads start and only read by them, so it needs no lock.
  std::string expected = FileBytes(ServerFile(vsftpdAnonymous, "pub/c.bin"));
  std::vector<int> fetched(kThreads, 0);
  std::vector<std::string> reasons(kThreads);
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    // t is captured by value because the loop goes on changing it. The rest is captured by
    // reference, which holds because all threads are joined before these locals go away. Each
    // thread writes only its own element of fetched and reasons, so no lock is needed there
    // either.
    threads.emplace_back([&, t] {
      for (int i = 0; i < kJobsEach; ++i) {
        // A new directory for each job, so a file from an earlier round cannot pass for this
        // one's.
        TempDir dir;
        ftptest::Job job(Url(vsftpdAnonymous, "pub/c.bin"), dir.path());
        job.job.ftpPassive = 1;
        if (FtpFetch(job.job) == 1 && FileBytes(dir / "c.bin") == expected) {
          ++fetched[t];
        } else {
          // Keeps the reason of the thread's last failure only. It can be empty if the job
          // reported success but the bytes differed.
          reasons[t] = job.job.resultText;
        }
      }
    });
  }
  for (std::thread& thread : threads) thread.join();
  // The checks run here after the join, so worker threads make no gtest assertions. All 8 * 12 =
  // 96 jobs must have succeeded.
  for (int t = 0; t < kThreads; ++t) EXPECT_EQ(fetched[t], kJobsEach) << "thread " << t << ": " << reasons[t];
}

}  // namespace
