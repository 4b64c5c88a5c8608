// The exported entry points against a real server: names handed to progress functions, the
// BSTR command of W3getv, and a list of jobs logged as it ran.
#include "tarvel/fetch.h"

#include <gtest/gtest.h>

#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "../peers/loopback_peer.h"
#include "../support/peer_state.h"
#include "../support/temp_dir.h"
#include "common/text_utils.h"
#include "platform/win.h"

namespace {

// "日本語.html" in code page 932
const char kAnsiName[] = "\x93\xfa\x96\x7b\x8c\xea.html";
const char16_t kWideName[] = u"\u65e5\u672c\u8a9e.html";

struct Call {
  int32_t count;
  std::string ansi;
  std::u16string wide;
};
std::vector<Call> calls;

int32_t TARVEL_API RecordAnsi(int32_t count, const void* name) {
  calls.push_back({count, static_cast<const char*>(name), {}});
  return 0;
}

int32_t TARVEL_API RecordBstr(int32_t count, const void* name) {
  const char16_t* text = static_cast<const char16_t*>(name);
  calls.push_back({count, {}, std::u16string(text, win::SysStringLen(static_cast<BSTR>(const_cast<void*>(name))))});
  return 0;
}

std::string ReadFile(const std::string& path) {
  std::ifstream file(path, std::ios::binary);
  std::ostringstream bytes;
  bytes << file.rdbuf();
  return bytes.str();
}

class FetchEntryTest : public ::testing::Test {
protected:
  void SetUp() override {
    calls.clear();
    port = PeerValue("nginx", "NGINX_PORT");
    ASSERT_FALSE(port.empty()) << "the nginx fixture is not running";
    root = PeerValue("nginx", "NGINX_ROOT");
  }
  std::string Url(const std::string& path) const { return "http://127.0.0.1:" + port + path; }
  // The command's folder is a plain ASCII path, so the ANSI output path is the folder, "\", the name.
  std::string Command(const std::string& options, const std::string& path) const {
    return "-t 5 -d " + dir.path() + " " + options + Url(path);
  }

  TempDir dir;
  std::string port, root;
};

TEST_F(FetchEntryTest, D3evoHandsTheAnsiNameToItsProgressFunction) {
  std::string command = Command(std::string("-o ") + kAnsiName + " ", "/page.html");
  ASSERT_EQ(1, D3evo(command.c_str(), RecordAnsi));
  std::string page = ReadFile(root + "/page.html");
  ASSERT_FALSE(calls.empty());
  std::string expectedName = dir.path() + win::kFolderSeparator + kAnsiName;
  for (const Call& call : calls) EXPECT_EQ(expectedName, call.ansi);
  EXPECT_EQ(static_cast<int32_t>(page.size()), calls.front().count) << "the announced length comes first";
  EXPECT_EQ(static_cast<int32_t>(page.size()), calls.back().count) << "then the running total";
  EXPECT_EQ(1, GetFileKind(expectedName.c_str())) << "the file is where the name says";
  EXPECT_EQ(1, D3evo(command.c_str(), nullptr)) << "no progress function, no calls";
}

TEST_F(FetchEntryTest, W3getvReadsAnAnsiBstrAndHandsOutBstrNames) {
  std::string command = Command(std::string("-o ") + kAnsiName + " ", "/page.html");
  BSTR text = win::SysAllocStringByteLen(command.data(), static_cast<UINT>(command.size()));
  struct Freed {
    BSTR text;
    ~Freed() { win::SysFreeString(text); }  // on every way out, a failed assertion's too
  } freed{text};
  ProgressProc progress = RecordBstr;
  EXPECT_EQ(1, W3getv(&text, &progress));
  ASSERT_FALSE(calls.empty());
  std::u16string expectedName;
  for (char c : dir.path() + win::kFolderSeparator) expectedName.push_back(static_cast<char16_t>(c));
  expectedName += kWideName;
  for (const Call& call : calls) EXPECT_EQ(expectedName, call.wide);

  // A variable holding no function: the relay is installed but nothing is called.
  calls.clear();
  progress = nullptr;
  EXPECT_EQ(1, W3getv(&text, &progress));
  EXPECT_EQ(1, W3getv(&text, nullptr));
  EXPECT_TRUE(calls.empty());
  EXPECT_EQ(nullptr, progress) << "the variable is not changed";
}

TEST_F(FetchEntryTest, W3getvWithANullBstrHasNoUrl) {
  // The empty command names no folder: the default one is checked before the missing URL is seen.
  int32_t empty = GetFileKind(win::kDefaultDownloadDirectory) == 0 ? -101 : -102;
  BSTR none = nullptr;
  EXPECT_EQ(empty, W3getv(&none, nullptr));
  EXPECT_EQ(empty, W3getv(nullptr, nullptr));
  // The BSTR's byte length bounds the command, not a terminator somewhere behind it.
  std::string command = "-d " + dir.path() + "/missing " + Url("/page.html");
  BSTR longer = win::SysAllocStringByteLen(command.data(), static_cast<UINT>(command.size()));
  EXPECT_EQ(-102, W3getv(&longer, nullptr));
  win::SysFreeString(longer);
  std::string big(4096, 'a');
  BSTR tooLong = win::SysAllocStringByteLen(big.data(), static_cast<UINT>(big.size()));
  EXPECT_EQ(-101, W3getv(&tooLong, nullptr));
  win::SysFreeString(tooLong);
}

// A header value with a control byte could add header lines of its own: such a command is refused
// before anything is sent, through either entry point. Nothing listens at the port, so a job that
// ran would fail with "connection refused" instead.
TEST(FetchEntry, ControlBytesInHeaderValuesAreRefused) {
  const std::string values[] = {"-c \"a=1\r\nX-Injected: 1\"", "-c a=1\n",        "-c \"a\rb\"",
                                "-u \"Agent\r\nX-Injected: 1\"", "-u Agent\x01",    "-u \"Agent\x7F\"",
                                "-x \"X-A: 1\r\nX-Injected: 1\"", "-x \"X-A: \x1B[1m\"", "-x \"X-A:\tb\""};
  TempDir dir;
  const std::string url = "http://127.0.0.1:" + std::to_string(peers::RefusedPort()) + "/page.html";
  for (const std::string& value : values) {
    SCOPED_TRACE(value);
    std::string command = "-t 5 -d " + dir.path() + " -l " + (dir / "job.log") + " " + value + " " + url;
    EXPECT_EQ(-101, D3evo(command.c_str(), nullptr));
    BSTR text = win::SysAllocStringByteLen(command.data(), static_cast<UINT>(command.size()));
    EXPECT_EQ(-101, W3getv(&text, nullptr));
    win::SysFreeString(text);
    EXPECT_EQ(-1, GetFileKind((dir / "job.log").c_str())) << "refused before the log is made";
  }
  // The same values without their control bytes run, and fail at the closed port.
  std::string command = "-t 5 -d " + dir.path() + " -c a=1 -u \"My Agent\" -x \"X-A: 1\" " + url;
  EXPECT_EQ(-WSAECONNREFUSED, D3evo(command.c_str(), nullptr));
}

TEST_F(FetchEntryTest, AListAgainstTheServer) {
  std::string list = dir / "list.txt";
  std::ofstream(list, std::ios::binary) << "# comment\r\n"
                                        << Url("/page.html") << "\r\n\r\n-t 5 " << Url("/missing.html") << "\r\n"
                                        << "-q 1 " << Url("/index.html") << "\r\n"
                                        << Url("/index.html") << "\r\n";
  std::string log = dir / "job.log";
  std::string command = "-t 60 -d " + dir.path() + " -l " + log + " -i " + list;
  EXPECT_EQ(2, D3evo(command.c_str(), nullptr));
  std::string text = ReadFile(log);
  constexpr size_t kStampSize = sizeof "2026/12/25 06:00:00 " - 1;
  std::vector<std::string> lines;
  for (size_t start = 0, end; (end = text.find("\r\n", start)) != std::string::npos; start = end + 2) {
    lines.push_back(text.substr(start + kStampSize, end - start - kStampSize));
  }
  EXPECT_EQ((std::vector<std::string>{"start " + Url("/page.html"), "end 1 ", "start " + Url("/missing.html"),
                                      "end -404 HTTP/1.1 404 Not Found", "start " + Url("/index.html"), "end 1 "}),
            lines);
  EXPECT_EQ(ReadFile(root + "/page.html"), ReadFile(dir / "page.html"));
}

}  // namespace
