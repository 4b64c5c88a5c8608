// Reverse look-ups that do not answer in time. The system's resolver is replaced by one that
// waits at a gate the test opens, so that no query leaves the machine and the timing is the
// test's; everything else (the worker, the wake-up, the record, the reply, the cancel) is real.
#include "net/library.h"
#include "tarvel/ysocket.h"

#include "../../peers/loopback_peer.h"
#include "../socket_test_support.h"

#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <cstring>
#include <mutex>

namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

constexpr UINT kReplyMessage = WM_USER + 101;

// The gate: closed, the resolver waits (at most 3 s, then it gives up with EAI_AGAIN).
std::mutex gateLock;
std::condition_variable gateOpened;
bool gateOpen = false;

void SetGate(bool open) {
  std::lock_guard<std::mutex> lock(gateLock);
  gateOpen = open;
  gateOpened.notify_all();
}

int GatedResolver(const sockaddr_in&, char* host, size_t hostSize) {
  std::unique_lock<std::mutex> lock(gateLock);
  if (!gateOpened.wait_for(lock, 3s, [] { return gateOpen; })) return EAI_AGAIN;
  std::strncpy(host, "slow.test", hostSize);
  return 0;
}

class SlowReverseLookup : public testing::Test {
protected:
  void SetUp() override {
    StartLibrary();  // no YSocket starts the socket layer here: the look-ups are called directly
    SetGate(false);
    posix::SetReverseResolver(GatedResolver);
    loopback.s_addr = win::inet_addr("127.0.0.1");
  }
  void TearDown() override {
    SetGate(true);
    posix::SetReverseResolver(nullptr);
  }

  HANDLE Start(HWND window) {
    return win::WSAAsyncGetHostByAddr(window, kReplyMessage, reinterpret_cast<const char*>(&loopback), 4,
                                      AF_INET, record, MAXGETHOSTSTRUCT);
  }

  bool RecordUntouched() const {
    for (char c : record) {
      if (c != 0) return false;
    }
    return true;
  }

  in_addr loopback{};
  alignas(HOSTENT) char record[MAXGETHOSTSTRUCT] = {};
  int replies = 0;
  LPARAM lastReply = 0;
  sockettest::CallerWindow caller{[this](UINT message, WPARAM, LPARAM lParam) {
    if (message == kReplyMessage) {
      ++replies;
      lastReply = lParam;
    }
  }};
};

TEST_F(SlowReverseLookup, TheCallersTimersRunMeanwhileAndACancelEndsIt) {
  auto started = Clock::now();
  HANDLE handle = Start(caller.handle());
  ASSERT_NE(handle, nullptr);
  EXPECT_LT(Clock::now() - started, 500ms);
  ASSERT_NE(win::SetTimer(caller.handle(), 1, 50, nullptr), 0u);
  EXPECT_GE(sockettest::PumpAndCount(600ms, WM_TIMER), 4);
  win::KillTimer(caller.handle(), 1);
  EXPECT_EQ(replies, 0);

  EXPECT_EQ(win::WSACancelAsyncRequest(handle), 0);
  SetGate(true);
  sockettest::PumpAndCount(300ms, WM_NULL);
  EXPECT_EQ(replies, 0);
  EXPECT_TRUE(RecordUntouched());
}

TEST_F(SlowReverseLookup, ALateAnswerStillArrives) {
  HANDLE handle = Start(caller.handle());
  ASSERT_NE(handle, nullptr);
  sockettest::PumpAndCount(200ms, WM_NULL);
  EXPECT_EQ(replies, 0);
  SetGate(true);
  for (auto end = Clock::now() + 2s; replies == 0 && Clock::now() < end;) {
    sockettest::PumpAndCount(20ms, WM_NULL);
  }
  ASSERT_EQ(replies, 1);
  EXPECT_EQ(WSAGETASYNCERROR(lastReply), 0);
  EXPECT_STREQ(reinterpret_cast<const HOSTENT*>(record)->h_name, "slow.test");
}

TEST_F(SlowReverseLookup, GetMyDomainNameEndsWithTheObjectsTimeOut) {
  peers::ScriptedServer server([](peers::Socket& peer) { peer.ReceiveAll(); });
  YSocket socket;
  ASSERT_EQ(socket.Connect("127.0.0.1", server.port(), 1), 0);
  char name[64] = "stale";
  auto started = Clock::now();
  EXPECT_EQ(socket.GetMyDomainName(name, 63), 0);
  auto took = Clock::now() - started;
  EXPECT_STREQ(name, "");
  EXPECT_GE(took, 900ms);
  EXPECT_LT(took, 2s);
  socket.Close();
}

}  // namespace
