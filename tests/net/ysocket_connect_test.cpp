#include "tarvel/ysocket.h"

#include "../peers/loopback_peer.h"
#include "socket_test_support.h"

#include <gtest/gtest.h>

#include <array>
#include <filesystem>
#include <chrono>
#include <memory>
#include <string>
#include <thread>
#include <vector>

namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

// Greets every connection with one line, then waits for the client to close.
peers::ScriptedServer::Script Greeter(const std::string& greeting) {
  return [greeting](peers::Socket& peer) {
    peer.Send(greeting + "\r\n");
    peer.ReceiveAll();
  };
}

struct HostCase {
  const char* name;
  std::string host;
};

class ConnectHost : public testing::TestWithParam<HostCase> {};

TEST_P(ConnectHost, ConnectsAndReadsTheGreeting) {
  peers::ScriptedServer server(Greeter("hello"));
  YSocket socket;
  ASSERT_EQ(socket.Connect(GetParam().host.c_str(), server.port(), 5), 0);
  char line[64];
  EXPECT_EQ(socket.ReadString(line, sizeof line), 0);
  EXPECT_STREQ(line, "hello");
}

// Only a dotted quad is taken as an address; other names, even all digits and dots, go to the
// resolver, which reads these in its own way (0177 is 127 in octal). The leading zeros make a text
// of exactly 64 characters, which must not overflow the saved host name.
std::string PaddedOctalLoopback(size_t length) {
  std::string tail = "177.0.0.1";
  return std::string(length - tail.size(), '0') + tail;
}

INSTANTIATE_TEST_SUITE_P(Hosts, ConnectHost,
                         testing::Values(HostCase{"Dotted", "127.0.0.1"}, HostCase{"Name", "localhost"},
                                         HostCase{"ShortForm", "127.1"},
                                         HostCase{"SixtyFourCharacters", PaddedOctalLoopback(64)},
                                         HostCase{"FiveHundredCharacters", PaddedOctalLoopback(500)}),
                         [](const testing::TestParamInfo<HostCase>& p) { return p.param.name; });

TEST(YSocketConnect, UnknownNameGivesTheLookupError) {
  // A label longer than DNS allows: no host has this name, and no query for it leaves the machine.
  std::string unknown = std::string(64, 'a') + ".invalid";
  YSocket socket;
  EXPECT_EQ(socket.Connect(unknown.c_str(), 80, 20), WSAHOST_NOT_FOUND);
}

// A name that begins with a digit is a name: it is looked up, not read as a broken address.
TEST(YSocketConnect, ANameBeginningWithADigitIsLookedUp) {
  // Too long a label for DNS, so that the look-up fails without a query leaving the machine.
  for (std::string name : {"3" + std::string(63, 'c') + ".invalid", "1.2.3.4." + std::string(64, 'x')}) {
    SCOPED_TRACE(name);
    YSocket socket;
    EXPECT_EQ(socket.Connect(name.c_str(), 80, 20), WSAHOST_NOT_FOUND);
  }
}

TEST(YSocketConnect, RefusedPortGivesTheConnectError) {
  YSocket socket;
  EXPECT_EQ(socket.Connect("127.0.0.1", peers::RefusedPort(), 5), WSAECONNREFUSED);
}

struct TimeoutCase {
  const char* name;
  int seconds;
};

class ConnectTimeout : public testing::TestWithParam<TimeoutCase> {};

TEST_P(ConnectTimeout, ConnectionThatCannotCompleteTimesOut) {
  peers::FullBacklogListener listener;
  YSocket socket;
  auto start = Clock::now();
  EXPECT_EQ(socket.Connect("127.0.0.1", listener.port(), GetParam().seconds), -2);
  auto waited = Clock::now() - start;
  EXPECT_GE(waited, std::chrono::seconds(GetParam().seconds));
  // A time-out of 0 ends the wait at the first timer message, not never.
  EXPECT_LT(waited, std::chrono::seconds(GetParam().seconds) + 3s);
}

INSTANTIATE_TEST_SUITE_P(Seconds, ConnectTimeout,
                         testing::Values(TimeoutCase{"Zero", 0}, TimeoutCase{"One", 1}),
                         [](const testing::TestParamInfo<TimeoutCase>& p) { return p.param.name; });

TEST(YSocketConnect, IsConnectFollowsCloseNotThePeer) {
  peers::ScriptedServer server([](peers::Socket& peer) { peer.Send("bye\r\n"); });
  YSocket socket;
  EXPECT_EQ(socket.IsConnect(), 0) << "never connected";
  ASSERT_EQ(socket.Connect("127.0.0.1", server.port(), 5), 0);
  server.Join();
  char line[16];
  EXPECT_EQ(socket.ReadString(line, sizeof line), 0);
  EXPECT_EQ(socket.ReadString(line, sizeof line), -3);
  EXPECT_EQ(socket.IsConnect(), 1);
  socket.Close();
  EXPECT_EQ(socket.IsConnect(), 0);
  EXPECT_EQ(socket.GetSocket(), INVALID_SOCKET);
}

TEST(YSocketConnect, AfterAPeerCloseEveryWaitEndsUntilCloseAndReconnect) {
  peers::ScriptedServer server(
      [](peers::Socket& peer) {
        if (peer.Receive() != "second\r\n") {
          return;  // closes the connection
        }
        peer.Send("again\r\n");
        peer.ReceiveAll();
      },
      2);
  YSocket socket;
  ASSERT_EQ(socket.Connect("127.0.0.1", server.port(), 5), 0);
  char line[16];
  // The first connection's script waits for "second", so this one closes it with nothing said.
  socket.WriteString("first\r\n", 7);
  EXPECT_EQ(socket.ReadString(line, sizeof line), -3);
  auto start = Clock::now();
  EXPECT_EQ(socket.ReadString(line, sizeof line), -3);
  EXPECT_LT(Clock::now() - start, 1s);

  socket.Close();
  ASSERT_EQ(socket.Connect("127.0.0.1", server.port(), 5), 0);
  EXPECT_EQ(socket.WriteString("second\r\n", 8), 0);
  EXPECT_EQ(socket.ReadString(line, sizeof line), 0);
  EXPECT_STREQ(line, "again");
}

// A second Connect starts on a new socket: nothing received on the old connection comes back.
TEST(YSocketConnect, ConnectOnAConnectedObjectStartsAfresh) {
  peers::ScriptedServer old(Greeter("old one\r\nold two"));
  peers::ScriptedServer fresh(Greeter("fresh"));
  YSocket socket;
  ASSERT_EQ(socket.Connect("127.0.0.1", old.port(), 5), 0);
  char line[64];
  ASSERT_EQ(socket.ReadString(line, sizeof line), 0);
  EXPECT_STREQ(line, "old one");
  ASSERT_EQ(socket.Connect("127.0.0.1", fresh.port(), 5), 0);
  EXPECT_EQ(socket.IsConnect(), 1);
  EXPECT_EQ(socket.ReadString(line, sizeof line), 0);
  EXPECT_STREQ(line, "fresh");
  socket.Close();
  EXPECT_EQ(socket.IsConnect(), 0);
}

TEST(YSocketConnect, AFailedConnectIsNoConnection) {
  YSocket socket;
  EXPECT_EQ(socket.Connect("127.0.0.1", peers::RefusedPort(), 5), WSAECONNREFUSED);
  EXPECT_EQ(socket.IsConnect(), 0);
  peers::ScriptedServer server(Greeter("second try"));
  ASSERT_EQ(socket.Connect("127.0.0.1", server.port(), 5), 0);
  char line[64];
  EXPECT_EQ(socket.ReadString(line, sizeof line), 0);
  EXPECT_STREQ(line, "second try");
  socket.Close();
}

TEST(YSocketConnect, GetMyDomainNameNamesTheLocalAddressCutToMax) {
  std::string expected = peers::net::LoopbackName();  // as the tests' own resolver sees it
  if (expected.size() < 6) {
    GTEST_SKIP() << "127.0.0.1 has no name of 6 characters or more here: '" << expected << "'";
  }
  peers::ScriptedServer server(Greeter("hi"));
  YSocket socket;
  ASSERT_EQ(socket.Connect("127.0.0.1", server.port(), 5), 0);
  char name[256];
  EXPECT_EQ(socket.GetMyDomainName(name, 200), static_cast<int>(expected.size()));
  EXPECT_EQ(name, expected);
  EXPECT_EQ(socket.GetMyDomainName(name, 5), 5);
  EXPECT_EQ(name, expected.substr(0, 5));
}

TEST(YSocketConnect, GetMyDomainNameWithoutAConnectionGivesNothing) {
  YSocket socket;
  char name[16] = "stale";
  EXPECT_EQ(socket.GetMyDomainName(name, 15), 0);
  EXPECT_STREQ(name, "");
}

TEST(YSocketConnect, LookupReplyLengthIsNotTakenForASocketEvent) {
  peers::ScriptedServer server([](peers::Socket& peer) {
    peers::Pause(200ms);
    peer.Send("still here\r\n");
    peer.ReceiveAll();
  });
  YSocket socket;
  ASSERT_EQ(socket.Connect("127.0.0.1", server.port(), 5), 0);
  // A look-up reply whose buffer length happens to equal FD_CLOSE.
  socket.Event(YSocket::LookupMessage, 0, WSAMAKEASYNCREPLY(FD_CLOSE, 0));
  char line[32];
  EXPECT_EQ(socket.ReadString(line, sizeof line), 0);
  EXPECT_STREQ(line, "still here");
}

TEST(YSocketConnect, ObjectsOnSeveralThreadsAtOnce) {
  constexpr int kThreads = 6;
  constexpr int kRounds = 20;
  peers::ScriptedServer server(
      [](peers::Socket& peer) {
        // Echo each line back until the client closes.
        for (std::string piece = peer.Receive(); !piece.empty(); piece = peer.Receive()) {
          peer.Send(piece);
        }
      },
      kThreads * kRounds);
  std::array<int, kThreads> failures = {};
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([&failures, &server, t] {
      for (int round = 0; round < kRounds; ++round) {
        YSocket socket;
        std::string text = "thread " + std::to_string(t) + " round " + std::to_string(round);
        std::string sent = text + "\r\n";
        char line[64];
        bool ok = socket.Connect("127.0.0.1", server.port(), 10) == 0 &&
                  socket.WriteString(sent.data(), static_cast<int>(sent.size())) == 0 &&
                  socket.ReadString(line, sizeof line) == 0 && text == line;
        failures[t] += ok ? 0 : 1;
      }
    });
  }
  for (std::thread& thread : threads) {
    thread.join();
  }
  for (int t = 0; t < kThreads; ++t) {
    EXPECT_EQ(failures[t], 0) << "thread " << t;
  }
}

}  // namespace
