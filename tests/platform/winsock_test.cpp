/*
 * Checks the win layer's sockets over loopback connections: the events WSAAsyncSelect posts to a
 * window, the error numbers, select, and asynchronous host look-ups. Events arrive as window
 * messages, so a test acts on a socket, pumps its thread's queue and then counts what the window
 * procedure recorded. The rule behind most event tests is that an event is posted once and comes
 * again only after the call that re-enables it, such as recv for FD_READ. Further pumping after an
 * expected event shows that no extra one follows. Windows Sockets has to be started before the
 * first socket call, and the fixture pairs that start with a cleanup.
 */
#include "windows_test_support.h"
#include "../support/wine.h"

#include <atomic>
#include <cstring>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>

using namespace testwin;

namespace {

// The two message numbers differ so that socket events and look-up replies to the same window are
// counted apart.
constexpr UINT kSelectMessage = WM_USER + 102;
constexpr UINT kLookupMessage = WM_USER + 101;

// Takes the port in host byte order. Port 0, when bound, lets the system choose a free one, which
// portOf then reads back.
sockaddr_in loopback(u_short port) {
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_port = win::htons(port);
  addr.sin_addr.s_addr = win::inet_addr("127.0.0.1");
  return addr;
}

u_short portOf(SOCKET s) {
  sockaddr_in addr{};
  int len = sizeof addr;
  EXPECT_EQ(win::getsockname(s, reinterpret_cast<sockaddr*>(&addr), &len), 0);
  return win::ntohs(addr.sin_port);
}

// A blocking listening socket on 127.0.0.1 at a free port.
SOCKET listenOnLoopback() {
  SOCKET s = win::socket(AF_INET, SOCK_STREAM, 0);
  EXPECT_NE(s, INVALID_SOCKET);
  sockaddr_in addr = loopback(0);
  EXPECT_EQ(win::bind(s, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);
  EXPECT_EQ(win::listen(s, 5), 0);
  return s;
}

// One recorded select message taken apart: wParam carries the socket, the low word of lParam the
// event and the high word the error.
struct SelectEvent {
  SOCKET socket;
  WORD event;
  WORD error;
};

// An event of 0 selects all events of the socket. The result keeps the order of dispatch, which
// tests on the sequence of events rely on.
std::vector<SelectEvent> selectEvents(HWND window, SOCKET s, WORD event) {
  std::vector<SelectEvent> events;
  for (const MSG& msg : received(window, kSelectMessage)) {
    SelectEvent e{static_cast<SOCKET>(msg.wParam), WSAGETSELECTEVENT(msg.lParam), WSAGETSELECTERROR(msg.lParam)};
    if (e.socket == s && (event == 0 || e.event == event)) events.push_back(e);
  }
  return events;
}

// Holds one window, one blocking listener and, after connectClient, both ends of a connection. A
// test that closes one of these sockets itself must set the member to INVALID_SOCKET, or TearDown
// would close that number a second time.
class WinsockTest : public ::testing::Test {
 protected:
  void SetUp() override {
    WSADATA data;
    // Asks for version 1.1, with the major version in the low byte and the minor in the high byte.
    // It comes first because the listener below already needs a started library.
    ASSERT_EQ(win::WSAStartup(0x0101, &data), 0);
    EXPECT_EQ(data.wVersion, 0x0101);
    window = makeWindow();
    listener = listenOnLoopback();
  }
  void TearDown() override {
    for (SOCKET s : {client, server, listener}) {
      if (s != INVALID_SOCKET) win::closesocket(s);
    }
    win::DestroyWindow(window);
    win::WSACleanup();
  }

  size_t count(SOCKET s, WORD event) { return selectEvents(window, s, event).size(); }

  // An asynchronous client connected to the listener, with the server side accepted (blocking).
  void connectClient(long events) {
    client = win::socket(AF_INET, SOCK_STREAM, 0);
    // Selecting events also makes the socket non-blocking, which is why the connect below reports
    // WSAEWOULDBLOCK instead of waiting. The mask has to include FD_CONNECT, because the helper
    // ends by waiting for it.
    ASSERT_EQ(win::WSAAsyncSelect(client, window, kSelectMessage, events), 0);
    sockaddr_in addr = loopback(portOf(listener));
    ASSERT_EQ(win::connect(client, reinterpret_cast<sockaddr*>(&addr), sizeof addr), SOCKET_ERROR);
    ASSERT_EQ(win::WSAGetLastError(), WSAEWOULDBLOCK);
    // Blocks until the connection arrives, which works because the listener is still blocking
    // here.
    server = win::accept(listener, nullptr, nullptr);
    ASSERT_NE(server, INVALID_SOCKET);
    ASSERT_TRUE(pumpUntil([&] { return count(client, FD_CONNECT) == 1; }, 3000));
  }

  // Closes the server side with a reset rather than an orderly end.
  void resetServer() {
    // Lingering switched on with a time of 0 makes closesocket drop the connection with a reset.
    struct linger abortive {1, 0};
    ASSERT_EQ(win::setsockopt(server, SOL_SOCKET, SO_LINGER, reinterpret_cast<const char*>(&abortive),
                              sizeof abortive),
              0);
    ASSERT_EQ(win::closesocket(server), 0);
    server = INVALID_SOCKET;
  }

  HWND window = nullptr;
  SOCKET listener = INVALID_SOCKET;
  SOCKET client = INVALID_SOCKET;
  SOCKET server = INVALID_SOCKET;
};

TEST_F(WinsockTest, ConnectPostsOneFdConnectThenOneFdWrite) {
  connectClient(FD_READ | FD_WRITE | FD_CONNECT | FD_CLOSE);
  ASSERT_TRUE(pumpUntil([&] { return count(client, FD_WRITE) == 1; }, 3000));
  // Pumps on after the expected events, so that a repeated one would be in the list checked below.
  pumpFor(150);
  std::vector<SelectEvent> events = selectEvents(window, client, 0);
  ASSERT_EQ(events.size(), 2u);
  EXPECT_EQ(events[0].event, FD_CONNECT);
  EXPECT_EQ(events[0].error, 0);
  EXPECT_EQ(events[1].event, FD_WRITE);
}

TEST_F(WinsockTest, FdWriteComesAgainOnlyAfterAWouldBlock) {
  connectClient(FD_WRITE | FD_CONNECT);
  ASSERT_TRUE(pumpUntil([&] { return count(client, FD_WRITE) == 1; }, 3000));
  char block[4096];
  std::memset(block, 'x', sizeof block);
  // A send that succeeds does not re-enable FD_WRITE; only one that fails with WSAEWOULDBLOCK
  // does.
  ASSERT_EQ(win::send(client, block, sizeof block, 0), static_cast<int>(sizeof block));
  pumpFor(150);
  EXPECT_EQ(count(client, FD_WRITE), 1u);  // writable all along, but nothing re-enabled it

  long sent = 0;
  // The server reads nothing meanwhile, so the buffers of both ends fill up until a send is
  // refused. The limit of 64 MiB keeps the loop finite if that never happens.
  while (win::send(client, block, sizeof block, 0) > 0) {
    sent += sizeof block;
    ASSERT_LT(sent, 64L * 1024 * 1024);
  }
  ASSERT_EQ(win::WSAGetLastError(), WSAEWOULDBLOCK);
  EXPECT_EQ(count(client, FD_WRITE), 1u);

  u_long nonBlocking = 1;
  // Makes the server non-blocking so that drain returns once nothing is left, instead of blocking
  // the thread that also has to pump.
  ASSERT_EQ(win::ioctlsocket(server, FIONBIO, &nonBlocking), 0);
  auto drain = [&] {
    char sink[65536];
    while (win::recv(server, sink, sizeof sink, 0) > 0) {
    }
  };
  // Drains on every turn, because the client becomes writable again only as the server takes data
  // off the connection.
  ASSERT_TRUE(pumpUntil([&] {
    drain();
    return count(client, FD_WRITE) == 2;
  }, 5000));
  drain();
  pumpFor(150);
  // No send has failed since the second event, so a third would be one too many.
  EXPECT_EQ(count(client, FD_WRITE), 2u);
}

TEST_F(WinsockTest, FdReadIsReEnabledByRecvAndNotRepeatedWithout) {
  connectClient(FD_READ | FD_CONNECT | FD_CLOSE);
  ASSERT_EQ(win::send(server, "0123456789", 10, 0), 10);
  ASSERT_TRUE(pumpUntil([&] { return count(client, FD_READ) == 1; }, 3000));
  pumpFor(150);
  EXPECT_EQ(count(client, FD_READ), 1u);  // data still waiting, but no recv yet

  char buf[16];
  // Takes 4 of the 10 bytes. The recv re-enables FD_READ, and as 6 bytes are still waiting the
  // event is posted again at once.
  ASSERT_EQ(win::recv(client, buf, 4, 0), 4);
  ASSERT_TRUE(pumpUntil([&] { return count(client, FD_READ) == 2; }, 3000));  // 6 bytes left
  // Reads the rest, which re-enables the event but leaves nothing to report; the next one has to
  // wait for new data.
  ASSERT_EQ(win::recv(client, buf, sizeof buf, 0), 6);
  EXPECT_EQ(std::string(buf, 6), "456789");
  pumpFor(150);
  EXPECT_EQ(count(client, FD_READ), 2u);  // nothing left to read

  ASSERT_EQ(win::send(server, "more", 4, 0), 4);
  ASSERT_TRUE(pumpUntil([&] { return count(client, FD_READ) == 3; }, 3000));
  EXPECT_EQ(count(client, FD_CLOSE), 0u);
}

TEST_F(WinsockTest, GracefulCloseGivesOneFdCloseAfterTheDataIsRead) {
  connectClient(FD_READ | FD_CONNECT | FD_CLOSE);
  ASSERT_EQ(win::send(server, "bye", 3, 0), 3);
  // An orderly close: the three bytes sent before it still reach the client, followed by the end
  // of the stream.
  ASSERT_EQ(win::closesocket(server), 0);
  server = INVALID_SOCKET;
  ASSERT_TRUE(pumpUntil([&] { return count(client, FD_READ) == 1; }, 3000));
  pumpFor(150);
  EXPECT_EQ(count(client, FD_CLOSE), 0u);  // "bye" is still unread

  char buf[16];
  ASSERT_EQ(win::recv(client, buf, sizeof buf, 0), 3);
  // Reading the last data is what lets the close event through.
  ASSERT_TRUE(pumpUntil([&] { return count(client, FD_CLOSE) == 1; }, 3000));
  EXPECT_EQ(selectEvents(window, client, FD_CLOSE)[0].error, 0);
  // A result of 0 marks the orderly end. This recv must bring neither a second FD_CLOSE nor
  // another FD_READ, as the counts below check.
  EXPECT_EQ(win::recv(client, buf, sizeof buf, 0), 0);
  pumpFor(150);
  EXPECT_EQ(count(client, FD_CLOSE), 1u);
  EXPECT_EQ(count(client, FD_READ), 1u);
}

// Microsoft's documentation of WSAAsyncSelect: FD_CLOSE carries WSAECONNRESET after a reset.
TEST_F(WinsockTest, ResetGivesFdCloseWithConnReset) {
  SKIP_UNDER_WINE("Wine's FD_CLOSE after a reset carries no error");
  connectClient(FD_READ | FD_CONNECT | FD_CLOSE);
  // A fatal failure inside the helper only leaves the helper, so this macro is needed to end the
  // test as well.
  ASSERT_NO_FATAL_FAILURE(resetServer());
  ASSERT_TRUE(pumpUntil([&] { return count(client, FD_CLOSE) == 1; }, 3000));
  EXPECT_EQ(selectEvents(window, client, FD_CLOSE)[0].error, WSAECONNRESET);
  pumpFor(150);
  EXPECT_EQ(count(client, FD_CLOSE), 1u);
  char byte;
  // Tries twice because the second recv must still report the reset and not turn into a result of
  // 0, which would look like an orderly end.
  for (int attempt = 0; attempt < 2; ++attempt) {
    EXPECT_EQ(win::recv(client, &byte, 1, 0), SOCKET_ERROR);
    EXPECT_EQ(win::WSAGetLastError(), WSAECONNRESET) << "a reset is no end of stream, at every recv";
  }
}

// Here recv meets the reset before the window hears of it. A socket error is commonly cleared once
// it has been reported, so the layer has to remember it for the FD_CLOSE that follows.
TEST_F(WinsockTest, ResetSeenByRecvFirstStillGivesFdCloseWithConnReset) {
  SKIP_UNDER_WINE("Wine's recv after a reset reports an end of stream, and its FD_CLOSE no error");
  connectClient(FD_READ | FD_CONNECT | FD_CLOSE);
  ASSERT_NO_FATAL_FAILURE(resetServer());
  char byte;
  int received = 0;
  // The reset may take a moment to arrive, so WSAEWOULDBLOCK is retried up to 100 times at 20 ms,
  // about 2 seconds. Nothing is pumped in this loop, so no event is dispatched before recv has
  // seen the reset.
  for (int attempt = 0; attempt < 100 && (received = win::recv(client, &byte, 1, 0)) == SOCKET_ERROR &&
                        win::WSAGetLastError() == WSAEWOULDBLOCK;
       ++attempt) {
    win::Sleep(20);
  }
  EXPECT_EQ(received, SOCKET_ERROR);
  EXPECT_EQ(win::WSAGetLastError(), WSAECONNRESET);
  ASSERT_TRUE(pumpUntil([&] { return count(client, FD_CLOSE) == 1; }, 3000));
  EXPECT_EQ(selectEvents(window, client, FD_CLOSE)[0].error, WSAECONNRESET);
}

TEST_F(WinsockTest, RefusedConnectionArrivesAsFdConnectWithConnRefused) {
  // A bound port without a listener refuses, and stays ours while the test runs.
  SOCKET idle = win::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in addr = loopback(0);
  ASSERT_EQ(win::bind(idle, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);
  // The first address asked for port 0; this one carries the port the system actually assigned.
  addr = loopback(portOf(idle));

  client = win::socket(AF_INET, SOCK_STREAM, 0);
  ASSERT_EQ(win::WSAAsyncSelect(client, window, kSelectMessage, FD_READ | FD_WRITE | FD_CONNECT | FD_CLOSE), 0);
  ASSERT_EQ(win::connect(client, reinterpret_cast<sockaddr*>(&addr), sizeof addr), SOCKET_ERROR);
  EXPECT_EQ(win::WSAGetLastError(), WSAEWOULDBLOCK);
  ASSERT_TRUE(pumpUntil([&] { return count(client, FD_CONNECT) == 1; }, 3000));
  pumpFor(150);
  std::vector<SelectEvent> events = selectEvents(window, client, 0);
  // A failed connect reports itself once, with no FD_WRITE or FD_CLOSE after it, though both were
  // selected.
  ASSERT_EQ(events.size(), 1u);
  EXPECT_EQ(events[0].error, WSAECONNREFUSED);
  win::closesocket(idle);
}

TEST_F(WinsockTest, FdAcceptIsReEnabledByAcceptAndAcceptedSocketReportsLikeItsListener) {
  // The listener itself reports only FD_ACCEPT. The other events are in the mask for the sockets
  // it accepts, which take over its window, message and mask.
  ASSERT_EQ(win::WSAAsyncSelect(listener, window, kSelectMessage, FD_ACCEPT | FD_READ | FD_WRITE | FD_CLOSE), 0);
  sockaddr_in addr = loopback(portOf(listener));
  SOCKET first = win::socket(AF_INET, SOCK_STREAM, 0);
  SOCKET second = win::socket(AF_INET, SOCK_STREAM, 0);
  // These blocking connects finish before any accept, because the listener's backlog holds the
  // finished connections.
  ASSERT_EQ(win::connect(first, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);
  ASSERT_EQ(win::connect(second, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);
  ASSERT_TRUE(pumpUntil([&] { return count(listener, FD_ACCEPT) == 1; }, 3000));
  pumpFor(150);
  EXPECT_EQ(count(listener, FD_ACCEPT), 1u);  // the second one waits for accept

  server = win::accept(listener, nullptr, nullptr);
  ASSERT_NE(server, INVALID_SOCKET);
  // The accept re-enables FD_ACCEPT, and the second connection still in the backlog brings the
  // event again.
  ASSERT_TRUE(pumpUntil([&] { return count(listener, FD_ACCEPT) == 2; }, 3000));
  ASSERT_TRUE(pumpUntil([&] { return count(server, FD_WRITE) == 1; }, 3000));
  ASSERT_EQ(win::send(first, "hi", 2, 0), 2);
  ASSERT_TRUE(pumpUntil([&] { return count(server, FD_READ) == 1; }, 3000));
  char buf[4];
  EXPECT_EQ(win::recv(server, buf, sizeof buf, 0), 2);  // non-blocking, like its listener
  EXPECT_EQ(win::recv(server, buf, sizeof buf, 0), SOCKET_ERROR);
  EXPECT_EQ(win::WSAGetLastError(), WSAEWOULDBLOCK);
  win::closesocket(first);
  win::closesocket(second);
}

TEST_F(WinsockTest, CancelledSelectionPostsNothingMore) {
  connectClient(FD_READ | FD_CONNECT | FD_CLOSE);
  // An event mask of 0 cancels the selection, and with it no window is needed.
  ASSERT_EQ(win::WSAAsyncSelect(client, nullptr, 0, 0), 0);
  // The data and the close that follow would have given one FD_READ and one FD_CLOSE under the old
  // selection.
  ASSERT_EQ(win::send(server, "data", 4, 0), 4);
  win::closesocket(server);
  server = INVALID_SOCKET;
  pumpFor(200);
  EXPECT_EQ(count(client, FD_READ), 0u);
  EXPECT_EQ(count(client, FD_CLOSE), 0u);
  u_long blocking = 0;
  EXPECT_EQ(win::ioctlsocket(client, FIONBIO, &blocking), 0);  // allowed again once cancelled
}

TEST_F(WinsockTest, SocketEventEndsTheWait) {
  connectClient(FD_READ | FD_CONNECT | FD_CLOSE);
  // Clears what is already queued, so that the wait below is ended by the new data and not by an
  // old message.
  pumpFor(50);
  std::thread peer([&] {
    // The delay gives the main thread time to be inside its wait when the data arrives.
    std::this_thread::sleep_for(std::chrono::milliseconds(80));
    win::send(server, "x", 1, 0);
  });
  auto start = Clock::now();
  DWORD result = win::MsgWaitForMultipleObjects(0, nullptr, FALSE, 5000, QS_ALLINPUT);
  long waited = elapsedMs(start);
  peer.join();
  EXPECT_EQ(result, static_cast<DWORD>(WAIT_OBJECT_0));
  EXPECT_LT(waited, 4000);
  EXPECT_TRUE(pumpUntil([&] { return count(client, FD_READ) == 1; }, 1000));
}

// Errors come back as Windows Sockets numbers, whatever errno said.
// Microsoft's documentation of WSAAsyncSelect: WSAEINVAL when the window handle names no window.
TEST_F(WinsockTest, SelectWithoutAWindowIsRefused) {
  SKIP_UNDER_WINE("Wine's WSAAsyncSelect accepts a null window");
  SOCKET fresh = win::socket(AF_INET, SOCK_STREAM, 0);
  ASSERT_NE(fresh, INVALID_SOCKET);
  // The null window is refused here because the mask asks for an event, unlike a cancelling call
  // with a mask of 0.
  EXPECT_EQ(win::WSAAsyncSelect(fresh, nullptr, kSelectMessage, FD_READ), SOCKET_ERROR);
  EXPECT_EQ(win::WSAGetLastError(), WSAEINVAL);
  win::closesocket(fresh);
}

TEST_F(WinsockTest, ErrorsAreWindowsSocketsNumbers) {
  SOCKET s = win::socket(AF_INET, SOCK_STREAM, 0);
  SOCKET idle = win::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in addr = loopback(0);
  // Bound but never listening, this socket holds a port at which connections are refused.
  ASSERT_EQ(win::bind(idle, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);
  sockaddr_in refused = loopback(portOf(idle));
  sockaddr_in taken = loopback(portOf(listener));
  char buf[4];

  // This socket has no events selected, so connect blocks and gives the refusal directly instead
  // of through FD_CONNECT.
  EXPECT_EQ(win::connect(s, reinterpret_cast<sockaddr*>(&refused), sizeof refused), SOCKET_ERROR);
  EXPECT_EQ(win::WSAGetLastError(), WSAECONNREFUSED);

  SOCKET fresh = win::socket(AF_INET, SOCK_STREAM, 0);
  EXPECT_EQ(win::recv(fresh, buf, sizeof buf, 0), SOCKET_ERROR);
  EXPECT_EQ(win::WSAGetLastError(), WSAENOTCONN);
  // The listener already holds this port, so a second bind to it must fail.
  EXPECT_EQ(win::bind(fresh, reinterpret_cast<sockaddr*>(&taken), sizeof taken), SOCKET_ERROR);
  EXPECT_EQ(win::WSAGetLastError(), WSAEADDRINUSE);

  connectClient(FD_READ | FD_CONNECT);
  // The connection stands but the server has sent nothing, so a non-blocking recv has no data to
  // give.
  EXPECT_EQ(win::recv(client, buf, sizeof buf, 0), SOCKET_ERROR);
  EXPECT_EQ(win::WSAGetLastError(), WSAEWOULDBLOCK);
  u_long blocking = 0;
  EXPECT_EQ(win::ioctlsocket(client, FIONBIO, &blocking), SOCKET_ERROR);  // selected sockets stay non-blocking
  EXPECT_EQ(win::WSAGetLastError(), WSAEINVAL);

  EXPECT_EQ(win::closesocket(static_cast<SOCKET>(0)), SOCKET_ERROR);  // standard input is no socket
  EXPECT_EQ(win::WSAGetLastError(), WSAENOTSOCK);
  char name[256] = {};
  ASSERT_EQ(win::gethostname(name, sizeof name), 0);
  EXPECT_GT(std::strlen(name), 0u);
  EXPECT_EQ(win::gethostname(name, 1), SOCKET_ERROR);  // no room for the name and its NUL
  EXPECT_EQ(win::WSAGetLastError(), WSAEFAULT);

  // A code set by the caller is returned unchanged, even when it is not an error number of the
  // library.
  win::WSASetLastError(1234);
  EXPECT_EQ(win::WSAGetLastError(), 1234);

  // The fixture does not know these three sockets, so the test closes them itself.
  for (SOCKET open : {s, idle, fresh}) win::closesocket(open);
}

// Does not use the fixture, whose SetUp would start the library. It takes back every start still
// in force, checks the calls in that state, and then repeats the same number of starts so that
// later tests find what was there before.
TEST(WinsockStartup, CallsFailWithNotInitialisedUntilStarted) {
  int started = 0;
  while (win::WSACleanup() == 0) ++started;  // undo whatever started it before
  // The code comes from the last WSACleanup, whose failure ended the loop.
  EXPECT_EQ(win::WSAGetLastError(), WSANOTINITIALISED);
  EXPECT_EQ(win::socket(AF_INET, SOCK_STREAM, 0), INVALID_SOCKET);
  EXPECT_EQ(win::WSAGetLastError(), WSANOTINITIALISED);
  WSADATA data;
  // Version 0.0 is one the library does not support, so this start is refused with its error as
  // the return value.
  EXPECT_EQ(win::WSAStartup(0x0000, &data), WSAVERNOTSUPPORTED);
  for (int i = 0; i < started; ++i) EXPECT_EQ(win::WSAStartup(0x0101, &data), 0);
}

TEST_F(WinsockTest, SelectReportsAPendingConnectionAndTimesOutWithoutOne) {
  fd_set readable;
  FD_ZERO(&readable);
  FD_SET(listener, &readable);
  timeval wait{0, 50 * 1000};
  auto start = Clock::now();
  EXPECT_EQ(win::select(0, &readable, nullptr, nullptr, &wait), 0);
  // The wait is 50 ms; the bound leaves 10 ms of slack for timer granularity.
  EXPECT_GE(elapsedMs(start), 40);

  SOCKET caller = win::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in addr = loopback(portOf(listener));
  ASSERT_EQ(win::connect(caller, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);
  // select rewrites the set to hold only the sockets that are ready, and after the timeout it is
  // empty, so the listener has to be added again.
  FD_ZERO(&readable);
  FD_SET(listener, &readable);
  timeval bound{5, 0};
  // The result counts the ready sockets, here just the listener with its pending connection.
  EXPECT_EQ(win::select(0, &readable, nullptr, nullptr, &bound), 1);
  EXPECT_TRUE(FD_ISSET(listener, &readable));
  win::closesocket(caller);
}

// Several threads, each with its own window, socket and timer, at the same time.
TEST_F(WinsockTest, ThreadsRunTheirOwnWindowsAndSocketsConcurrently) {
  constexpr int kThreads = 4;
  u_short port = portOf(listener);
  std::atomic<int> succeeded{0};
  std::vector<std::thread> threads;
  for (int i = 0; i < kThreads; ++i) {
    threads.emplace_back([&] {
      // Made inside the thread, because the messages of a window go to the queue of the thread
      // that created it.
      HWND own = makeWindow();
      SOCKET s = win::socket(AF_INET, SOCK_STREAM, 0);
      win::WSAAsyncSelect(s, own, kSelectMessage, FD_READ | FD_CONNECT | FD_CLOSE);
      sockaddr_in addr = loopback(port);
      // The result is not checked: the selected socket does not block, so the connection is
      // normally still under way when this returns.
      win::connect(s, reinterpret_cast<sockaddr*>(&addr), sizeof addr);
      win::SetTimer(own, 10, 30, nullptr);
      std::string got;
      // The condition runs on every turn of the pump and also does the reading. A recv before the
      // connection stands or without data gives no positive count and is simply tried again on the
      // next turn.
      bool done = pumpUntil([&] {
        char buf[64];
        int n = win::recv(s, buf, sizeof buf, 0);
        if (n > 0) got.append(buf, static_cast<size_t>(n));
        // The greeting may arrive in pieces, so the collected text is compared. The thread is done
        // only when its text, exactly one close and a tick of its own timer have all arrived.
        return got == "hello" && selectEvents(own, s, FD_CLOSE).size() == 1 && countOf(own, WM_TIMER) >= 1;
      }, 5000);
      win::KillTimer(own, 10);
      win::closesocket(s);
      win::DestroyWindow(own);
      if (done) ++succeeded;
    });
  }
  // It does not matter which client each accept returns, since all of them expect the same five
  // bytes and then an orderly close.
  for (int i = 0; i < kThreads; ++i) {
    SOCKET peer = win::accept(listener, nullptr, nullptr);
    ASSERT_NE(peer, INVALID_SOCKET);
    EXPECT_EQ(win::send(peer, "hello", 5, 0), 5);
    win::closesocket(peer);
  }
  // The threads use locals of this test by reference, so all of them must have ended before it
  // returns.
  for (std::thread& t : threads) t.join();
  EXPECT_EQ(succeeded.load(), kThreads);
}

// Host look-ups.

class LookupTest : public WinsockTest {
 protected:
  // Aligned for hostent because the tests read the start of the buffer as one. It begins filled
  // with zeros, so a byte that was not written can be recognised.
  alignas(hostent) char buf[MAXGETHOSTSTRUCT + 1] = {};

  // Accepts only addresses within the MAXGETHOSTSTRUCT bytes offered to the look-up, not the extra
  // byte at the end.
  bool inBuffer(const void* p) const {
    return p >= static_cast<const void*>(buf) && p < static_cast<const void*>(buf + MAXGETHOSTSTRUCT);
  }

  // Waits for the reply to handle; returns its lParam.
  LPARAM replyTo(HANDLE handle) {
    auto reply = [&]() -> const MSG* {
      // Static because received returns a copy that is gone after the loop, while the returned
      // pointer is still used after the lambda ends.
      static MSG found;
      for (const MSG& msg : received(window, kLookupMessage)) {
        // The reply carries the request's handle in wParam, which tells apart several look-ups
        // that use the same message number.
        if (msg.wParam == reinterpret_cast<WPARAM>(handle)) return &(found = msg);
      }
      return nullptr;
    };
    EXPECT_TRUE(pumpUntil([&] { return reply() != nullptr; }, 10000));
    const MSG* msg = reply();
    // Without a reply the result is -1, whose high word 0xFFFF reads as an error, so a check for
    // error 0 fails as it should.
    return msg ? msg->lParam : -1;
  }

  std::vector<std::string> addresses(const hostent* host) {
    std::vector<std::string> all;
    // The list ends with a null pointer. Both the pointer entry and the address bytes it leads to
    // have to lie in the caller's buffer.
    for (char** a = host->h_addr_list; *a; ++a) {
      EXPECT_TRUE(inBuffer(a));
      EXPECT_TRUE(inBuffer(*a));
      in_addr address;
      // Copied byte by byte because nothing in the list promises that the bytes are aligned for an
      // in_addr.
      std::memcpy(&address, *a, sizeof address);
      // inet_ntoa returns text in storage that a later call may overwrite, so it is copied into a
      // string at once.
      all.push_back(win::inet_ntoa(address));
    }
    return all;
  }
};

TEST_F(LookupTest, LocalhostFillsTheHostRecordInsideTheBuffer) {
  HANDLE handle = win::WSAAsyncGetHostByName(window, kLookupMessage, "localhost", buf, MAXGETHOSTSTRUCT);
  ASSERT_NE(handle, nullptr);
  LPARAM reply = replyTo(handle);
  ASSERT_EQ(WSAGETASYNCERROR(reply), 0);
  const hostent* host = reinterpret_cast<const hostent*>(buf);
  // The name has to be a copy inside the caller's buffer, as the record must not point into memory
  // of the look-up.
  ASSERT_TRUE(inBuffer(host->h_name));
  EXPECT_STREQ(host->h_name, "localhost");
  EXPECT_EQ(host->h_addrtype, AF_INET);
  EXPECT_EQ(host->h_length, 4);
  EXPECT_TRUE(inBuffer(host->h_aliases));
  EXPECT_EQ(addresses(host), std::vector<std::string>{"127.0.0.1"});
}

// The first name of /etc/hosts other than localhost with an IPv4 address, and that address.
bool hostsFileEntry(std::string& name, std::string& address) {
  // If the file cannot be opened, the first getline fails and the function returns false.
  std::ifstream hosts("/etc/hosts");
  std::string line;
  while (std::getline(hosts, line)) {
    // Drops a comment at the end of the line; without a '#', find gives npos and substr keeps the
    // whole line.
    std::istringstream fields(line.substr(0, line.find('#')));
    std::string addr, first;
    // Skips blank lines, lines without a name and IPv6 entries: inet_addr cannot read an address
    // such as ::1 and answers INADDR_NONE.
    if (!(fields >> addr >> first) || win::inet_addr(addr.c_str()) == INADDR_NONE) continue;
    // Also passes over longer names that contain the word, such as localhost.localdomain.
    if (first != "localhost" && first.find("localhost") == std::string::npos) {
      name = first;
      address = addr;
      return true;
    }
  }
  return false;
}

TEST_F(LookupTest, NameFromTheHostsFileIsFound) {
  std::string name, address;
  if (!hostsFileEntry(name, address)) GTEST_SKIP() << "/etc/hosts names no host besides localhost";
  HANDLE handle = win::WSAAsyncGetHostByName(window, kLookupMessage, name.c_str(), buf, MAXGETHOSTSTRUCT);
  ASSERT_NE(handle, nullptr);
  ASSERT_EQ(WSAGETASYNCERROR(replyTo(handle)), 0);
  std::vector<std::string> found = addresses(reinterpret_cast<const hostent*>(buf));
  // A name may have several addresses, so the one from the file only has to be among them.
  EXPECT_NE(std::find(found.begin(), found.end(), address), found.end()) << name;
}

TEST_F(LookupTest, UnknownNameGivesHostNotFound) {
  // A label longer than DNS allows: no host has this name, and no query for it leaves the machine.
  std::string unknown = std::string(64, 'a') + ".invalid";
  HANDLE handle = win::WSAAsyncGetHostByName(window, kLookupMessage, unknown.c_str(), buf, MAXGETHOSTSTRUCT);
  ASSERT_NE(handle, nullptr);
  EXPECT_EQ(WSAGETASYNCERROR(replyTo(handle)), WSAHOST_NOT_FOUND);
}

TEST_F(LookupTest, TooSmallBufferGivesNoBufsWithTheSizeNeeded) {
  // Offers 24 bytes, too few for the record with its name and lists. The request is still accepted
  // with a handle, and the shortage is reported in the reply.
  HANDLE handle = win::WSAAsyncGetHostByName(window, kLookupMessage, "localhost", buf, 24);
  ASSERT_NE(handle, nullptr);
  LPARAM reply = replyTo(handle);
  EXPECT_EQ(WSAGETASYNCERROR(reply), WSAENOBUFS);
  // On this error the low word of lParam gives the size required.
  WORD needed = WSAGETASYNCBUFLEN(reply);
  EXPECT_GT(needed, 24);
  EXPECT_EQ(buf[24], 0);  // nothing written past what was offered

  // Repeats the look-up with exactly the reported size, which must then be enough.
  handle = win::WSAAsyncGetHostByName(window, kLookupMessage, "localhost", buf, needed);
  EXPECT_EQ(WSAGETASYNCERROR(replyTo(handle)), 0);
}

// Microsoft's documentation of WSACancelAsyncRequest: a cancelled operation posts no message, and
// one that already ended cannot be cancelled.
TEST_F(LookupTest, CancelledLookupsPostNothing) {
  SKIP_UNDER_WINE("Wine's WSACancelAsyncRequest reports success and the lookup's message still arrives");
  HANDLE forward = win::WSAAsyncGetHostByName(window, kLookupMessage, "localhost", buf, MAXGETHOSTSTRUCT);
  in_addr local{};
  local.s_addr = win::inet_addr("127.0.0.1");
  // Both look-ups are pending at the same time, so each needs a buffer of its own.
  char reverseBuf[MAXGETHOSTSTRUCT];
  HANDLE reverse = win::WSAAsyncGetHostByAddr(window, kLookupMessage, reinterpret_cast<const char*>(&local), 4,
                                              AF_INET, reverseBuf, MAXGETHOSTSTRUCT);
  ASSERT_NE(forward, nullptr);
  ASSERT_NE(reverse, nullptr);
  EXPECT_NE(forward, reverse);
  // Cancels before anything has been pumped, so no reply can have been dispatched yet.
  EXPECT_EQ(win::WSACancelAsyncRequest(forward), 0);
  EXPECT_EQ(win::WSACancelAsyncRequest(reverse), 0);
  pumpFor(300);
  EXPECT_EQ(countOf(window, kLookupMessage), 0u);
  // The handle was used up by the first cancellation, so a second one must fail.
  EXPECT_EQ(win::WSACancelAsyncRequest(forward), SOCKET_ERROR);
}

TEST_F(LookupTest, ReverseLookupOfLoopbackNamesLocalhost) {
  in_addr local{};
  local.s_addr = win::inet_addr("127.0.0.1");
  // The address is passed as its 4 raw bytes in network order, which is how inet_addr returns it.
  HANDLE handle = win::WSAAsyncGetHostByAddr(window, kLookupMessage, reinterpret_cast<const char*>(&local), 4,
                                             AF_INET, buf, MAXGETHOSTSTRUCT);
  ASSERT_NE(handle, nullptr);
  ASSERT_EQ(WSAGETASYNCERROR(replyTo(handle)), 0);
  const hostent* host = reinterpret_cast<const hostent*>(buf);
  EXPECT_STREQ(host->h_name, "localhost");
  EXPECT_EQ(addresses(host), std::vector<std::string>{"127.0.0.1"});
}

}  // namespace
