// The system-call table's clocks, sleeps, paging hint, thread starts, heap blocks and look-up
// answers: each failure gives its clear result, and nothing is left behind. Linux only, as the
// table is the POSIX layer's.
#include "platform/posix/fault_seam.h"

#include "tarvel/kconv.h"
#include "tarvel/ysocket.h"

#include "../windows_test_support.h"
#include "../../peers/loopback_peer.h"

#include <netdb.h>

#include <cerrno>
#include <chrono>
#include <cstring>
#include <functional>
#include <string>

using namespace testwin;
using win::faults::Kind;

namespace {

constexpr UINT kLookupReply = WM_USER + 101;

// A peer that says nothing until the client goes.
peers::ScriptedServer SilentPeer() {
  return peers::ScriptedServer([](peers::Socket& peer) { peer.Receive(); });
}

// A read that waits a minute ends by its time-out at once when the clock jumps past it.
TEST(FaultSeamClockTest, AJumpForwardMakesARunningTimeOutDue) {
  peers::ScriptedServer server = SilentPeer();
  YSocket socket;
  ASSERT_EQ(socket.Connect("127.0.0.1", server.port(), 60), 0);
  win::faults::Scope restore;
  // The read's first reading sets its time-out; the clock jumps from the next one on.
  win::faults::FailCall(Kind::Clock, 2, win::faults::kClockJump);
  auto started = std::chrono::steady_clock::now();
  char line[64];
  EXPECT_EQ(socket.ReadString(line, sizeof line), -2);
  EXPECT_TRUE(win::faults::Struck());
  EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(30));
}

TEST(FaultSeamClockTest, AJumpForwardMovesTheLocalTimeOnAnHour) {
  SYSTEMTIME before{};
  win::GetLocalTime(&before);
  SYSTEMTIME after{};
  {
    win::faults::Scope restore;
    win::faults::FailCall(Kind::Clock, 1, win::faults::kClockJump);
    win::GetLocalTime(&after);
  }
  int minutes = ((after.wDay - before.wDay) * 24 + after.wHour - before.wHour) * 60 + after.wMinute - before.wMinute;
  if (after.wMonth != before.wMonth) GTEST_SKIP() << "the hour crossed a month's end";
  EXPECT_GE(minutes, 59);
  EXPECT_LE(minutes, 61);
}

// A clock that cannot be read is never taken for time passing: a stamp reads as the epoch, and
// a timer set meanwhile still comes.
TEST(FaultSeamClockTest, AClockThatCannotBeReadLosesNoTimer) {
  SYSTEMTIME stamp{};
  HWND window = makeWindow();
  ASSERT_NE(window, nullptr);
  {
    win::faults::Scope restore;
    win::faults::FailCall(Kind::Clock, 1, EINVAL);
    win::GetLocalTime(&stamp);
    win::faults::FailCall(Kind::Clock, 1, EINVAL);
    ASSERT_NE(win::SetTimer(window, 7, 50, nullptr), 0u);
    EXPECT_TRUE(pumpUntil([&] { return countOf(window, WM_TIMER) > 0; }, 5000));
    EXPECT_TRUE(win::faults::Struck());
  }
  EXPECT_LE(stamp.wYear, 1970);
  win::KillTimer(window, 7);
  win::DestroyWindow(window);
}

TEST(FaultSeamSleepTest, AnInterruptedSleepSleepsOnForTheRest) {
  win::faults::Scope restore;
  win::faults::FailCall(Kind::Sleep, 1, EINTR);
  auto started = std::chrono::steady_clock::now();
  win::Sleep(50);
  EXPECT_GE(std::chrono::steady_clock::now() - started, std::chrono::milliseconds(50));
  EXPECT_TRUE(win::faults::Struck());
}

// The huge-page hint is only a hint: refused, the block is still whole and usable.
TEST(FaultSeamAdviseTest, ARefusedPagingHintStillGivesTheBlock) {
  constexpr size_t kSize = 8u << 20;
  win::faults::Scope restore;
  win::faults::FailCall(Kind::Advise, 1, ENOMEM);
  auto* block = static_cast<unsigned char*>(win::VirtualAlloc(nullptr, kSize, MEM_COMMIT | MEM_RESERVE, PAGE_READWRITE));
  ASSERT_NE(block, nullptr);
  EXPECT_EQ(win::faults::Struck(), !win::kGuardedBlocks);  // the sanitizer's blocks take no hint
  block[0] = 1;
  block[kSize - 1] = 2;
  EXPECT_EQ(block[0] + block[kSize - 1], 3);
  EXPECT_TRUE(win::VirtualFree(block, 0, MEM_RELEASE));
}

// A reverse look-up needs a worker; when none can be started the look-up is refused at once,
// nothing stays pending, and the socket's own name is simply unknown.
TEST(FaultSeamThreadTest, AWorkerThatCannotStartRefusesTheReverseLookUp) {
  WSADATA data;
  ASSERT_EQ(win::WSAStartup(0x0101, &data), 0);
  peers::ScriptedServer server = SilentPeer();
  YSocket socket;
  ASSERT_EQ(socket.Connect("127.0.0.1", server.port(), 5), 0);
  HWND window = makeWindow();
  ASSERT_NE(window, nullptr);
  size_t lookups = win::faults::CountLiveObjects().lookups;
  in_addr loopback{};
  loopback.s_addr = win::inet_addr("127.0.0.1");
  char record[MAXGETHOSTSTRUCT];
  char name[256] = "unchanged";
  {
    win::faults::Scope restore;
    win::faults::FailCall(Kind::Thread, 1, EAGAIN);
    EXPECT_EQ(win::WSAAsyncGetHostByAddr(window, kLookupReply, reinterpret_cast<const char*>(&loopback),
                                         sizeof loopback, AF_INET, record, sizeof record),
              nullptr);
    EXPECT_EQ(win::WSAGetLastError(), WSAENOBUFS);
    win::faults::FailCall(Kind::Thread, 1, EAGAIN);
    EXPECT_EQ(socket.GetMyDomainName(name, sizeof name - 1), 0);
    EXPECT_TRUE(win::faults::Struck());
  }
  EXPECT_STREQ(name, "");
  EXPECT_EQ(win::faults::CountLiveObjects().lookups, lookups);
  win::DestroyWindow(window);
  win::WSACleanup();
}

struct HeapCase {
  const char* name;
  unsigned long nth;
  std::function<bool()> refused;  // makes the block and answers whether it was refused (freeing it if not)
};

TEST(FaultSeamHeapTest, ARefusedBlockGivesNoneAndLeaksNothing) {
  const HeapCase cases[] = {
      {"SysAllocStringLen", 1, [] {
         BSTR text = win::SysAllocStringLen(nullptr, 10);
         win::SysFreeString(text);
         return text == nullptr;
       }},
      {"SafeArrayCreate's descriptor", 1, [] {
         SAFEARRAYBOUND bound{16, 0};
         SAFEARRAY* array = win::SafeArrayCreate(VT_UI1, 1, &bound);
         win::SafeArrayDestroy(array);
         return array == nullptr;
       }},
      {"SafeArrayCreate's data", 2, [] {
         SAFEARRAYBOUND bound{16, 0};
         SAFEARRAY* array = win::SafeArrayCreate(VT_UI1, 1, &bound);
         win::SafeArrayDestroy(array);
         return array == nullptr;
       }},
      {"LocalAlloc", 1, [] {
         HLOCAL block = win::LocalAlloc(LPTR, 32);
         bool refused = block == nullptr && win::GetLastError() == ERROR_NOT_ENOUGH_MEMORY;
         win::LocalFree(block);
         return refused;
       }},
      {"HeapAlloc", 1, [] {
         void* block = win::HeapAlloc(win::GetProcessHeap(), HEAP_ZERO_MEMORY, 32);
         win::HeapFree(win::GetProcessHeap(), 0, block);
         return block == nullptr;
       }},
  };
  for (const HeapCase& c : cases) {
    win::faults::Scope restore;
    win::faults::FailCall(Kind::Allocate, c.nth, ENOMEM);
    EXPECT_TRUE(c.refused()) << c.name;
    EXPECT_TRUE(win::faults::Struck()) << c.name;
  }
}

// Kconv with each block of its trace refused in turn, for a string in and a string out: the
// whole conversion or the empty string, never a part.
TEST(FaultSeamHeapTest, KconvGivesTheWholeTextOrTheEmptyString) {
  struct Shape {
    const char* name;
    int32_t to;
    int32_t from;
  };
  const std::u16string text = u"\u65e5\u672c\u8a9e\u306e\u6587\u7ae0 text";
  BSTR source = win::SysAllocStringLen(reinterpret_cast<const OLECHAR*>(text.data()), static_cast<UINT>(text.size()));
  ASSERT_NE(source, nullptr);
  auto convert = [&](const Shape& shape) {
    VARIANT in;
    win::VariantInit(&in);
    in.vt = VT_BSTR;
    in.bstrVal = source;
    int32_t to = shape.to;
    int32_t from = shape.from;
    VARIANT out = Kconv(&in, &to, &from);
    std::string got;
    if (out.vt == VT_BSTR && out.bstrVal) {
      got.assign(reinterpret_cast<const char*>(out.bstrVal), win::SysStringByteLen(out.bstrVal));
    } else if (out.vt == (VT_ARRAY | VT_UI1)) {
      void* data = nullptr;
      win::SafeArrayAccessData(out.parray, &data);
      got.assign(static_cast<const char*>(data), out.parray->rgsabound[0].cElements);
      win::SafeArrayUnaccessData(out.parray);
    }
    win::VariantClear(&out);
    return got;
  };
  for (const Shape& shape : {Shape{"to UTF-8 bytes", 5, 4}, Shape{"to an ISO-2022-JP string", 3, 4}}) {
    std::string whole;
    unsigned long calls = 0;
    {
      win::faults::Scope restore;
      win::faults::StartCounting();
      whole = convert(shape);
      calls = win::faults::Calls(Kind::Allocate);
    }
    ASSERT_FALSE(whole.empty()) << shape.name;
    EXPECT_GT(calls, 0u) << shape.name;
    for (unsigned long nth = 1; nth <= calls; ++nth) {
      win::faults::Scope restore;
      win::faults::FailCall(Kind::Allocate, nth, ENOMEM);
      std::string got = convert(shape);
      EXPECT_TRUE(got.empty() || got == whole) << shape.name << ": block " << nth << " of " << calls << " refused gave "
                                               << got.size() << " bytes";
    }
  }
  win::SysFreeString(source);
}

class FaultSeamLookupAnswerTest : public ::testing::Test {
protected:
  void SetUp() override {
    WSADATA data;
    ASSERT_EQ(win::WSAStartup(0x0101, &data), 0);
    window = makeWindow();
    ASSERT_NE(window, nullptr);
    lookups = win::faults::CountLiveObjects().lookups;
  }
  void TearDown() override {
    EXPECT_EQ(win::faults::CountLiveObjects().lookups, lookups) << "a look-up was left pending";
    win::DestroyWindow(window);
    win::WSACleanup();
  }
  HWND window = nullptr;
  size_t lookups = 0;
  char record[MAXGETHOSTSTRUCT] = {};
};

// Each answer the resolver can give after taking a look-up reaches the window as its error.
TEST_F(FaultSeamLookupAnswerTest, EachFailedAnswerArrivesWithItsError) {
  struct Case {
    const char* name;
    int answer;
    int systemError;
    int expected;
  };
  const Case cases[] = {
      {"EAI_AGAIN", EAI_AGAIN, 0, WSATRY_AGAIN},
      {"EAI_FAIL", EAI_FAIL, 0, WSANO_RECOVERY},
      {"EAI_MEMORY", EAI_MEMORY, 0, WSAENOBUFS},
      {"EAI_SYSTEM", EAI_SYSTEM, EIO, WSANO_RECOVERY},
  };
  for (const Case& c : cases) {
    win::faults::Scope restore;
    win::faults::FailLookup(1, c.answer, c.systemError);
    size_t before = countOf(window, kLookupReply);
    HANDLE request = win::WSAAsyncGetHostByName(window, kLookupReply, "localhost", record, sizeof record);
    ASSERT_NE(request, nullptr) << c.name;
    ASSERT_TRUE(pumpUntil([&] { return countOf(window, kLookupReply) > before; }, 5000)) << c.name;
    MSG reply = received(window, kLookupReply).back();
    EXPECT_EQ(reply.wParam, reinterpret_cast<WPARAM>(request)) << c.name;
    EXPECT_EQ(WSAGETASYNCERROR(reply.lParam), c.expected) << c.name;
  }
}

// A look-up that never answers leaves the wait to its owner's time-out, and is cancelled cleanly.
TEST_F(FaultSeamLookupAnswerTest, ASilentLookUpNeverAnswersAndCancels) {
  win::faults::Scope restore;
  win::faults::FailCall(Kind::Resolve, 1, win::faults::kSilentLookup);
  HANDLE request = win::WSAAsyncGetHostByName(window, kLookupReply, "localhost", record, sizeof record);
  ASSERT_NE(request, nullptr);
  pumpFor(300);
  EXPECT_EQ(countOf(window, kLookupReply), 0u);
  EXPECT_EQ(win::WSACancelAsyncRequest(request), 0);
  pumpFor(50);
  EXPECT_EQ(countOf(window, kLookupReply), 0u);
}

// Refused before it is taken: no request, and the reason in the last error.
TEST_F(FaultSeamLookupAnswerTest, ALookUpRefusedAtTheStartGivesNoRequest) {
  for (int error : {EAGAIN, EMFILE, ENOMEM}) {
    win::faults::Scope restore;
    win::faults::FailCall(Kind::Resolve, 1, error);
    EXPECT_EQ(win::WSAAsyncGetHostByName(window, kLookupReply, "localhost", record, sizeof record), nullptr) << error;
    EXPECT_EQ(win::WSAGetLastError(), WSAENOBUFS) << error;
  }
}

}  // namespace
