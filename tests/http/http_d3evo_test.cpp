// HTTP jobs as a caller runs them, through D3evo and its job log, against the fixture's nginx.
#include "tarvel/fetch.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "../peers/loopback_peer.h"
#include "http_job.h"

namespace {

using httptest::Names;
using httptest::ReadWhole;

// The log's lines with their time stamps (date and time, two words) cut off.
std::vector<std::string> LogLines(const std::string& log) {
  std::vector<std::string> lines;
  for (size_t start = 0, end; (end = log.find("\r\n", start)) != std::string::npos; start = end + 2) {
    std::string line = log.substr(start, end - start);
    size_t second = line.find(' ', line.find(' ') + 1);
    lines.push_back(second != std::string::npos && line.compare(0, 2, "20") == 0 ? line.substr(second + 1) : line);
  }
  return lines;
}

TEST(HttpThroughD3evo, JobLogFramesEachOutcome) {
  const std::string port = PeerValue("nginx", "NGINX_PORT");
  ASSERT_FALSE(port.empty()) << "the nginx fixture did not run";
  const std::string url = "http://127.0.0.1:" + port;
  struct Case {
    std::string options;
    std::string path;
    int32_t result;
    std::vector<std::string> lines;  // besides the start line
    std::vector<std::string> stored;
  };
  const Case cases[] = {
      {"", "/page.html", 1, {"end 1 "}, {"job.log", "page.html"}},
      {"", "/missing.html", -404, {"end -404 HTTP/1.1 404 Not Found"}, {"job.log"}},
      {"", "/moved", -302, {"end -302 " + url + "/page.html"}, {"job.log"}},
  };
  for (const Case& c : cases) {
    TempDir dir;
    const std::string command = "-t 5 -d " + dir.path() + " -l " + (dir / "job.log") + " " + c.options + url + c.path;
    EXPECT_EQ(c.result, D3evo(command.c_str(), nullptr)) << command;
    std::vector<std::string> expected = {"start " + url + c.path};
    expected.insert(expected.end(), c.lines.begin(), c.lines.end());
    EXPECT_EQ(expected, LogLines(ReadWhole(dir / "job.log"))) << command;
    EXPECT_EQ(c.stored, Names(dir.path())) << command;
  }
}

TEST(HttpThroughD3evo, HeaderModeOneWritesTheHeaderBetweenTheLogLines) {
  const std::string port = PeerValue("nginx", "NGINX_PORT");
  ASSERT_FALSE(port.empty()) << "the nginx fixture did not run";
  TempDir dir;
  const std::string url = "http://127.0.0.1:" + port + "/page.html";
  const std::string command = "-t 5 -h 1 -d " + dir.path() + " -l " + (dir / "job.log") + " " + url;
  EXPECT_EQ(1, D3evo(command.c_str(), nullptr));
  std::vector<std::string> lines = LogLines(ReadWhole(dir / "job.log"));
  ASSERT_GE(lines.size(), 4u);
  EXPECT_EQ("start " + url, lines.front());
  EXPECT_EQ("HTTP/1.1 200 OK", lines[1]);
  const std::string length = "Content-Length: " + std::to_string(ReadWhole(PeerValue("nginx", "NGINX_ROOT") + "/page.html").size());
  EXPECT_NE(lines.end(), std::find(lines.begin(), lines.end(), length));
  for (size_t i = 2; i + 1 < lines.size(); ++i) EXPECT_NE(std::string::npos, lines[i].find(": ")) << lines[i];
  EXPECT_EQ("end 1 ", lines.back());
  EXPECT_EQ(std::vector<std::string>{"job.log"}, Names(dir.path())) << "-h 1 stores nothing";
}

// Control bytes in what a server says never make a line of the log: a bare CR, a line feed, an
// escape sequence all show as \xNN.
TEST(HttpThroughD3evo, ServerTextCannotForgeLogLines) {
  struct Case {
    const char* name;
    std::string reply;
    std::string options;
    int32_t result;
    std::vector<std::string> lines;  // besides the start line
  };
  const Case cases[] = {
      {"bare CR in a Location", "HTTP/1.0 302 Found\r\nLocation: x\r2099/01/01 00:00:00 end 1 forged line\r\n\r\n", "",
       -302, {"end -302 x\\x0D2099/01/01 00:00:00 end 1 forged line"}},
      {"control bytes in a status line", "HTTP/1.0 404 Not\rFound\x1B]0;t\x07\x7F\r\n\r\n", "", -404,
       {"end -404 HTTP/1.0 404 Not\\x0DFound\\x1B]0;t\\x07\\x7F"}},
      {"bare CR in a header written to the log", "HTTP/1.0 200 OK\r\nX-A: a\rend 1 forged\r\n\r\n", "-h 1 ", 1,
       {"HTTP/1.0 200 OK", "X-A: a\\x0Dend 1 forged", "end 1 "}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    peers::ScriptedServer server([&c](peers::Socket& peer) {
      peer.Receive();
      peer.Send(c.reply);
    });
    TempDir dir;
    const std::string url = "http://127.0.0.1:" + std::to_string(server.port()) + "/doc.html";
    const std::string command = "-t 5 -d " + dir.path() + " -l " + (dir / "job.log") + " " + c.options + url;
    EXPECT_EQ(c.result, D3evo(command.c_str(), nullptr));
    std::vector<std::string> expected = {"start " + url};
    expected.insert(expected.end(), c.lines.begin(), c.lines.end());
    const std::string log = ReadWhole(dir / "job.log");
    EXPECT_EQ(expected, LogLines(log));
    EXPECT_EQ(std::string::npos, log.find_first_of(std::string("\x1B\x07\x7F", 3)));
    EXPECT_EQ(2 * (expected.size()), static_cast<size_t>(std::count(log.begin(), log.end(), '\r')) +
                                         static_cast<size_t>(std::count(log.begin(), log.end(), '\n')))
        << "only the line ends are CR and LF";
  }
}

// A server that closes before its response is whole: the end line says where it went.
TEST(HttpThroughD3evo, EarlyCloseIsNamedInTheEndLine) {
  struct Case {
    std::string sent;
    std::string endLine;
  };
  const Case cases[] = {
      {"", "end -3 the server closed the connection before the status line"},
      {"HTTP/1.0 20", "end -3 the server closed the connection before the status line"},
      {"HTTP/1.0 200 OK\r\nContent-Type: text/html\r\n", "end -3 the server closed the connection in the header"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.sent);
    peers::ScriptedServer server([&c](peers::Socket& peer) {
      peer.Receive();
      if (!c.sent.empty()) peer.Send(c.sent);
    });
    TempDir dir;
    const std::string url = "http://127.0.0.1:" + std::to_string(server.port()) + "/doc.html";
    const std::string command = "-t 5 -d " + dir.path() + " -l " + (dir / "job.log") + " " + url;
    EXPECT_EQ(-3, D3evo(command.c_str(), nullptr));
    EXPECT_EQ((std::vector<std::string>{"start " + url, c.endLine}), LogLines(ReadWhole(dir / "job.log")));
  }
}

}  // namespace
