#include "tarvel/ysocket.h"

#include "../peers/loopback_peer.h"
#include "../support/wine.h"
#include "socket_test_support.h"

#include <gtest/gtest.h>

#include "../support/wine.h"

#include <atomic>
#include <chrono>
#include <memory>
#include <string>
#include <vector>

namespace {

using namespace std::chrono_literals;
using peers::Pause;
using peers::Socket;

// A connection to a scripted loopback server, made with the given time-out.
class Connected {
public:
  explicit Connected(peers::ScriptedServer::Script script, int seconds = 5) : server(std::move(script)) {
    result = socket.Connect("127.0.0.1", server.port(), seconds);
  }
  peers::ScriptedServer server;
  YSocket socket;
  int result = -1;
};

// Reads lines until the first non-zero result; returns the lines and that result.
std::vector<std::string> ReadLines(YSocket& socket, int size, int* end) {
  std::vector<std::string> lines;
  std::vector<char> line(static_cast<size_t>(size));
  while ((*end = socket.ReadString(line.data(), size)) == 0) {
    lines.emplace_back(line.data());
  }
  return lines;
}

// Reads blocks until null; returns their bytes and the last out error.
std::string ReadBlocks(YSocket& socket, int* end) {
  std::string all;
  int length = 0;
  while (char* block = socket.Read(&length, end, 0)) {
    all.append(block, static_cast<size_t>(length));
    socket.Free(block);
  }
  return all;
}

// Bytes no reader could take yet, distinct at every offset, so that a skipped or repeated piece shows.
std::string Pattern(size_t size, unsigned seed) {
  std::string data(size, '\0');
  for (size_t i = 0; i < size; ++i) {
    data[i] = static_cast<char>(((i + seed) * 2654435761u) >> 13);
  }
  return data;
}

// A peer that starts reading only once a writer's time-out of a second has passed.
peers::ScriptedServer::Script LateReader(std::string& received) {
  return [&received](Socket& peer) {
    Pause(1500ms);
    received = peer.ReceiveAll();
  };
}

struct LinesCase {
  const char* name;
  std::vector<std::string> packets;  // sent with a pause after each, then the server closes
  int size;
  std::vector<std::string> lines;
  std::string rest;  // what YSocket::Read still finds after the lines
};

class ReadStringCases : public testing::TestWithParam<LinesCase> {};

TEST_P(ReadStringCases, ReturnsTheLinesThenThePeerClose) {
  const LinesCase& c = GetParam();
  Connected connection([packets = c.packets](Socket& peer) {
    for (const std::string& packet : packets) {
      peer.Send(packet);
      Pause(100ms);
    }
  });
  ASSERT_EQ(connection.result, 0);
  int end = 0;
  EXPECT_EQ(ReadLines(connection.socket, c.size, &end), c.lines);
  EXPECT_EQ(end, -3);
  EXPECT_EQ(ReadBlocks(connection.socket, &end), c.rest);
  EXPECT_EQ(end, -3);
}

INSTANTIATE_TEST_SUITE_P(
    Packets, ReadStringCases,
    testing::Values(
        LinesCase{"LineSplitAcrossPackets", {"first\r\nsec", "ond\r\n"}, 64, {"first", "second"}, ""},
        LinesCase{"CrAloneAtThePacketEnd", {"abc\r", "\ndef\n"}, 64, {"abc", "def"}, ""},
        LinesCase{"LoneCrInsideALine", {"a\rb\r\n"}, 64, {"a\rb"}, ""},
        LinesCase{"LineCutBySmallSize", {"0123456789\r\nnext\r\n"}, 4, {"012", "nex"}, ""},
        LinesCase{"UnterminatedLastLineStaysForRead", {"one\r\ntwo\r\nthr", "ee"}, 64, {"one", "two"}, "three"},
        LinesCase{"ManyShortLines", {std::string(3000, '\n'), std::string(3000, '\n') + "x"}, 8,
                  std::vector<std::string>(6000, ""), "x"}),
    [](const testing::TestParamInfo<LinesCase>& p) { return p.param.name; });

struct LimitCase {
  const char* name;
  std::vector<std::string> packets;  // sent with a pause after each, then the server closes
  std::vector<std::string> lines;
  int end;  // the result after the lines, and again on the next call
};

class LineLimitCases : public testing::TestWithParam<LimitCase> {};

TEST_P(LineLimitCases, ALineBeyondTheLimitIsRefusedWhetherOrNotItEnds) {
  const LimitCase& c = GetParam();
  Connected connection([packets = c.packets](Socket& peer) {
    for (const std::string& packet : packets) {
      peer.Send(packet);
      Pause(50ms);
    }
  });
  ASSERT_EQ(connection.result, 0);
  int end = 0;
  EXPECT_EQ(ReadLines(connection.socket, YSocket::MaxLineLength + 2, &end), c.lines);
  EXPECT_EQ(end, c.end);
  char line[16];
  EXPECT_EQ(connection.socket.ReadString(line, sizeof line), c.end) << "the refusal stays";
  connection.socket.Close();
}

const std::string kLongest(YSocket::MaxLineLength, 'a');

INSTANTIATE_TEST_SUITE_P(
    Limits, LineLimitCases,
    testing::Values(
        LimitCase{"TheLongestLineIsTaken", {"ok\r\n" + kLongest + "\r\n", "next\n"}, {"ok", kLongest, "next"}, -3},
        LimitCase{"TheLongestLineEndingInAPacketOfItsOwn", {kLongest + "\r", "\n"}, {kLongest}, -3},
        LimitCase{"OneByteMoreWithItsEnd", {"ok\r\n" + kLongest + "b\r\nafter\r\n"}, {"ok"}, YSocket::LineTooLong},
        LimitCase{"OneByteMoreInPieces", {"ok\r\n" + kLongest, "b", "\r\nafter\r\n"}, {"ok"}, YSocket::LineTooLong},
        LimitCase{"NoEndYet", {kLongest + "\r" + "b"}, {}, YSocket::LineTooLong}),
    [](const testing::TestParamInfo<LimitCase>& p) { return p.param.name; });

// A server that never ends its line: the reader gives up once the limit is passed, long before
// its time-out, instead of gathering the stream for ever.
TEST(YSocketReadString, AnEndlessLineEndsTheReadAtTheLimit) {
  auto sent = std::make_shared<std::atomic<size_t>>(0);
  Connected connection(
      [sent](Socket& peer) {
        const std::string piece(4096, 'x');
        auto start = std::chrono::steady_clock::now();
        while (peer.Send(piece) && std::chrono::steady_clock::now() - start < 20s) *sent += piece.size();
      },
      30);
  ASSERT_EQ(connection.result, 0);
  auto start = std::chrono::steady_clock::now();
  char line[64];
  EXPECT_EQ(connection.socket.ReadString(line, sizeof line), YSocket::LineTooLong);
  EXPECT_LT(std::chrono::steady_clock::now() - start, 5s);
  EXPECT_STREQ(line, "");
  connection.socket.Close();
  connection.server.Join();
  EXPECT_LT(sent->load(), 64u << 20) << "the server was stopped by the client's close";
}

TEST(YSocketRead, ReturnsTheBufferedBytesOnceAfterThePeerClosed) {
  std::string body(100000, '\0');
  for (size_t i = 0; i < body.size(); ++i) {
    body[i] = static_cast<char>(i * 7 + 3);
  }
  Connected connection([&body](Socket& peer) { peer.Send(body); });
  ASSERT_EQ(connection.result, 0);
  connection.server.Join();
  int end = 0;
  EXPECT_EQ(ReadBlocks(connection.socket, &end), body);
  EXPECT_EQ(end, -3);
  int length = -1;
  EXPECT_EQ(connection.socket.Read(&length, &end, 0), nullptr);
  EXPECT_EQ(end, -3);
  EXPECT_EQ(length, 0);
}

// How the peer ends after the client has acknowledged the bytes it sent.
enum class PeerEnd { kClose, kReset };

struct CloseCase {
  const char* name;
  PeerEnd end;
  // The close notice is dispatched before the buffered bytes are read, or only during a read's wait.
  bool noticeFirst;
  int result;  // what every read gives once the received bytes are consumed
};

class PeerCloseCases : public testing::TestWithParam<CloseCase> {};

TEST_P(PeerCloseCases, BufferedBytesComeFirstThenTheCloseResult) {
  const CloseCase& c = GetParam();
  if (c.end == PeerEnd::kReset) {
    SKIP_UNDER_WINE("Wine's FD_CLOSE after a reset carries no error, and its recv then reports an end of stream");
  }
  Connected connection([end = c.end](Socket& peer) {
    peer.Send("one\r\ntwo\r\nthr");
    peer.Receive();  // the client's acknowledgement: everything sent is in its queue
    if (end == PeerEnd::kReset) peer.Reset();
  });
  ASSERT_EQ(connection.result, 0);
  YSocket& socket = connection.socket;
  char line[64];
  ASSERT_EQ(socket.ReadString(line, sizeof line), 0);
  EXPECT_STREQ(line, "one");
  ASSERT_EQ(socket.WriteString("ack", 3), 0);
  if (c.noticeFirst) {
    connection.server.Join();
    sockettest::PumpAndCount(300ms, WM_NULL);
  }
  ASSERT_EQ(socket.ReadString(line, sizeof line), 0);
  EXPECT_STREQ(line, "two");
  EXPECT_EQ(socket.ReadString(line, sizeof line), c.result);
  EXPECT_EQ(socket.ReadString(line, sizeof line), c.result) << "the close stays recorded";
  int end = 0;
  EXPECT_EQ(ReadBlocks(socket, &end), "thr");
  EXPECT_EQ(end, c.result);
  int length = -1;
  EXPECT_EQ(socket.Read(&length, &end, 1), nullptr);
  EXPECT_EQ(end, c.result) << "peek";
}

INSTANTIATE_TEST_SUITE_P(Ends, PeerCloseCases,
                         testing::Values(CloseCase{"OrderlyClose", PeerEnd::kClose, true, -3},
                                         CloseCase{"OrderlyCloseDuringTheWait", PeerEnd::kClose, false, -3},
                                         CloseCase{"Reset", PeerEnd::kReset, true, WSAECONNRESET},
                                         CloseCase{"ResetDuringTheWait", PeerEnd::kReset, false, WSAECONNRESET}),
                         [](const testing::TestParamInfo<CloseCase>& p) { return p.param.name; });

TEST(YSocketRead, BlocksAreNulTerminatedAndKeepNulBytes) {
  Connected connection([](Socket& peer) { peer.Send(std::string("a\0b", 3)); });
  ASSERT_EQ(connection.result, 0);
  connection.server.Join();
  int length = 0;
  int error = 0;
  char* block = connection.socket.Read(&length, &error, 0);
  ASSERT_NE(block, nullptr);
  EXPECT_EQ(std::string(block, static_cast<size_t>(length)), std::string("a\0b", 3));
  EXPECT_EQ(block[length], '\0');
  connection.socket.Free(block);
}

TEST(YSocketRead, PeekTwiceSeesTheSameBytesAndLeavesThem) {
  Connected connection([](Socket& peer) {
    peer.Send("line\r\npeek");
    Pause(100ms);
    peer.Send("more");
    peer.ReceiveAll();
  });
  ASSERT_EQ(connection.result, 0);
  YSocket& socket = connection.socket;
  char line[16];
  ASSERT_EQ(socket.ReadString(line, sizeof line), 0);
  // Nothing pumps meanwhile, so "more" waits in the system's buffer, where only a peek sees it.
  Pause(300ms);
  for (int round = 0; round < 2; ++round) {
    int length = 0;
    int error = -99;
    char* block = socket.Read(&length, &error, 1);
    ASSERT_NE(block, nullptr);
    EXPECT_EQ(std::string(block, static_cast<size_t>(length)), "peekmore") << "peek " << round;
    EXPECT_EQ(error, 0);
    socket.Free(block);
  }
  int length = 0;
  int error = 0;
  char* block = socket.Read(&length, &error, 0);
  ASSERT_NE(block, nullptr);
  EXPECT_EQ(std::string(block, static_cast<size_t>(length)), "peek");
  socket.Free(block);
  block = socket.Read(&length, &error, 0);
  ASSERT_NE(block, nullptr);
  EXPECT_EQ(std::string(block, static_cast<size_t>(length)), "more");
  socket.Free(block);
}

TEST(YSocketRead, PeekWithNothingThereGivesMinusThree) {
  Connected connection([](Socket& peer) { peer.ReceiveAll(); });
  ASSERT_EQ(connection.result, 0);
  int length = -1;
  int error = 0;
  EXPECT_EQ(connection.socket.Read(&length, &error, 1), nullptr);
  EXPECT_EQ(length, 0);
  EXPECT_EQ(error, -3);
}

struct TimeoutCase {
  const char* name;
  bool lineRead;  // ReadString, or else Read
};

class ReadTimeout : public testing::TestWithParam<TimeoutCase> {};

TEST_P(ReadTimeout, TimesOutAndStopsItsTimer) {
  Connected connection([](Socket& peer) { peer.ReceiveAll(); }, 1);
  ASSERT_EQ(connection.result, 0);
  YSocket& socket = connection.socket;
  int result = 0;
  if (GetParam().lineRead) {
    char line[16];
    result = socket.ReadString(line, sizeof line);
  } else {
    int length = 0;
    EXPECT_EQ(socket.Read(&length, &result, 0), nullptr);
  }
  EXPECT_EQ(result, -2);
  // The time-out is 1 s: a timer still running would fire once in this time.
  EXPECT_EQ(sockettest::PumpAndCount(1500ms, WM_TIMER), 0);
  // The time-out stays recorded: the next wait ends at once.
  char line[16];
  auto start = std::chrono::steady_clock::now();
  EXPECT_EQ(socket.ReadString(line, sizeof line), -2);
  EXPECT_LT(std::chrono::steady_clock::now() - start, 500ms);
}

INSTANTIATE_TEST_SUITE_P(Reads, ReadTimeout,
                         testing::Values(TimeoutCase{"ReadString", true}, TimeoutCase{"Read", false}),
                         [](const testing::TestParamInfo<TimeoutCase>& p) { return p.param.name; });

class LongTimeOut : public testing::TestWithParam<int> {};

// Seconds whose milliseconds overflow 32 bits wait as long as the timer can, never a wrapped
// remainder (4294968 s would wrap to 704 ms, 8589935 s to 408 ms); so do negative seconds, which
// the timer would read as more than its longest.
TEST_P(LongTimeOut, WaitsAsLongAsTheTimerCan) {
  Connected connection([](Socket& peer) {
    Pause(900ms);
    peer.Send("late\r\n");
    peer.ReceiveAll();
  }, GetParam());
  ASSERT_EQ(connection.result, 0);
  char line[16];
  EXPECT_EQ(connection.socket.ReadString(line, sizeof line), 0);
  EXPECT_STREQ(line, "late");
}

INSTANTIATE_TEST_SUITE_P(Seconds, LongTimeOut, testing::Values(2147484, 4294968, 8589935, 2147483647, -1, -2147483647 - 1));

TEST(YSocketReadString, LinesReceivedBeforeATimeOutAreStillReturned) {
  Connected connection([](Socket& peer) {
    peer.Send("a\r\nb\r\n");
    peer.ReceiveAll();
  }, 1);
  ASSERT_EQ(connection.result, 0);
  int end = 0;
  EXPECT_EQ(ReadLines(connection.socket, 16, &end), (std::vector<std::string>{"a", "b"}));
  EXPECT_EQ(end, -2);
}

enum class Operation { WriteString, ReadString, Read, Peek };

struct ClosedCase {
  const char* name;
  Operation operation;
};

class ClosedObject : public testing::TestWithParam<ClosedCase> {};

TEST_P(ClosedObject, GivesMinusOneAtOnce) {
  Connected connection([](Socket& peer) {
    peer.Send("unread\r\n");
    peer.ReceiveAll();
  });
  ASSERT_EQ(connection.result, 0);
  YSocket& socket = connection.socket;
  socket.Close();
  int result = 0;
  char line[16] = "stale";
  int length = 0;
  switch (GetParam().operation) {
    case Operation::WriteString:
      result = socket.WriteString("x", 1);
      break;
    case Operation::ReadString:
      result = socket.ReadString(line, sizeof line);
      EXPECT_STREQ(line, "");
      break;
    case Operation::Read:
    case Operation::Peek:
      EXPECT_EQ(socket.Read(&length, &result, GetParam().operation == Operation::Peek), nullptr);
      break;
  }
  EXPECT_EQ(result, -1);
}

INSTANTIATE_TEST_SUITE_P(Operations, ClosedObject,
                         testing::Values(ClosedCase{"WriteString", Operation::WriteString},
                                         ClosedCase{"ReadString", Operation::ReadString},
                                         ClosedCase{"Read", Operation::Read}, ClosedCase{"Peek", Operation::Peek}),
                         [](const testing::TestParamInfo<ClosedCase>& p) { return p.param.name; });

TEST(YSocketWriteString, SendsExactlyTheBytesIncludingNulsAndNothingForZero) {
  std::string received;
  Connected connection([&received](Socket& peer) { received = peer.ReceiveAll(); });
  ASSERT_EQ(connection.result, 0);
  EXPECT_EQ(connection.socket.WriteString("", 0), 0);
  EXPECT_EQ(connection.socket.WriteString("a\0b\r\n", 5), 0);
  connection.socket.Close();
  connection.server.Join();
  EXPECT_EQ(received, std::string("a\0b\r\n", 5));
}

TEST(YSocketWriteString, LargeSendGoesOutWholeThroughTheQueueToASlowReader) {
  std::string data = Pattern(16 * 1024 * 1024, 0);
  std::string received;
  Connected connection(
      [&received](Socket& peer) {
        Pause(300ms);  // long enough for the system's buffers to fill and the rest to queue
        for (std::string piece = peer.Receive(256 * 1024); !piece.empty(); piece = peer.Receive(256 * 1024)) {
          received += piece;
          Pause(1ms);
        }
      },
      30);
  ASSERT_EQ(connection.result, 0);
  EXPECT_EQ(connection.socket.WriteString(data.data(), static_cast<int>(data.size())), 0);
  connection.socket.Close();
  connection.server.Join();
  EXPECT_EQ(received.size(), data.size());
  EXPECT_TRUE(received == data);
}

// After a write that timed out: a second write ends at once, since the time-out stays recorded
// (sent already, 0, or still queued, -2), and the reader gets both writes whole and in order.
template <typename Connection>
void WriteSecondAndCheckOrder(Connection& connection, const std::string& first, const std::string& second,
                              const std::string& received) {
  YSocket& socket = connection.socket;
  int result = socket.WriteString(second.data(), static_cast<int>(second.size()));
  EXPECT_TRUE(result == 0 || result == -2) << result;
  sockettest::PumpAndCount(1000ms, WM_NULL);
  socket.Close();
  connection.server.Join();
  EXPECT_EQ(received.size(), first.size() + second.size());
  EXPECT_TRUE(received == first + second);
}

TEST(YSocketWriteString, QueuedBytesLeftByATimeOutStillGoOutInOrder) {
  std::string first = Pattern(16 * 1024 * 1024, 1);
  std::string second = Pattern(16 * 1024 * 1024, 2);
  std::string received;
  Connected connection(LateReader(received), 1);
  ASSERT_EQ(connection.result, 0);
  YSocket& socket = connection.socket;
  EXPECT_EQ(socket.WriteString(first.data(), static_cast<int>(first.size())), -2);
  // Later notifications send the rest; a second write queues behind nothing stale.
  sockettest::PumpAndCount(2000ms, WM_NULL);
  WriteSecondAndCheckOrder(connection, first, second, received);
}

TEST(YSocketWriteString, AWriteWhileBytesAreStillQueuedGoesBehindThem) {
  std::string first = Pattern(16 * 1024 * 1024, 3);
  std::string second = Pattern(4 * 1024 * 1024, 4);
  std::string received;
  Connected connection(LateReader(received), 1);
  ASSERT_EQ(connection.result, 0);
  YSocket& socket = connection.socket;
  ASSERT_EQ(socket.WriteString(first.data(), static_cast<int>(first.size())), -2);
  // Nothing pumps meanwhile: the reader empties the system's buffers while the rest of the first
  // write still waits in the queue, so the system would take the second write's bytes at once.
  Pause(1000ms);
  WriteSecondAndCheckOrder(connection, first, second, received);
}

TEST(YSocketWriteString, HardSendErrorThatDropsTheQueueIsReported) {
  Connected connection(
      [](Socket& peer) {
        Pause(300ms);
        peer.ReceiveAll();
      },
      10);
  ASSERT_EQ(connection.result, 0);
  YSocket& socket = connection.socket;
  // Runs inside the write's wait: from then on every send on the socket fails hard.
  sockettest::CallerWindow caller(
      [&socket](UINT, WPARAM, LPARAM) { win::shutdown(socket.GetSocket(), SD_SEND); });
  win::PostMessageA(caller.handle(), WM_USER + 7, 0, 0);
  std::string data(16 * 1024 * 1024, 'x');
  int result = socket.WriteString(data.data(), static_cast<int>(data.size()));
  EXPECT_GT(result, 0);
  EXPECT_NE(result, WSAEWOULDBLOCK);
}

TEST(YSocketWait, TheCallersWindowReceivesItsMessagesDuringAWait) {
  Connected connection([](Socket& peer) {
    Pause(500ms);
    peer.Send("late\r\n");
    peer.ReceiveAll();
  });
  ASSERT_EQ(connection.result, 0);
  bool waiting = false;
  int deliveredWhileWaiting = 0;
  sockettest::CallerWindow caller([&](UINT message, WPARAM wParam, LPARAM) {
    if (message == WM_USER + 9 && wParam == 42 && waiting) {
      ++deliveredWhileWaiting;
    }
  });
  ASSERT_TRUE(win::PostMessageA(caller.handle(), WM_USER + 9, 42, 0));
  waiting = true;
  char line[16];
  EXPECT_EQ(connection.socket.ReadString(line, sizeof line), 0);
  waiting = false;
  EXPECT_STREQ(line, "late");
  EXPECT_EQ(deliveredWhileWaiting, 1);
}

}  // namespace
