/*
 * Exercises windows, timers, the message queue and waits of the win layer with real windows on one
 * or more threads. The window procedure writes down each message it is given, and the tests pump
 * the queue for a bounded time and then count those records. Posted messages and timers are
 * recorded only once they are dispatched, so a test has to pump on the thread that made the window
 * before it looks. Messages sent directly, such as those of creation and destruction, need no pump
 * on that same thread. Time checks leave some slack below the nominal period and stay well under
 * the timeout, so that a slow machine does not fail them.
 */
#include "windows_test_support.h"
#include "../support/wine.h"

#include <atomic>
#include <thread>

using namespace testwin;

namespace {

// Gives each test its own window, made on the thread that runs the test, which therefore has to
// pump it.
class WindowsTest : public ::testing::Test {
 protected:
  void SetUp() override { window = makeWindow(); }
  void TearDown() override {
    // A test may have destroyed the window itself, so it is destroyed here only while it still
    // exists.
    if (win::IsWindow(window)) win::DestroyWindow(window);
  }
  HWND window = nullptr;
};

TEST_F(WindowsTest, TimerFiresAfterItsPeriodAndRepeats) {
  auto start = Clock::now();
  ASSERT_NE(win::SetTimer(window, 10, 40, nullptr), 0u);
  ASSERT_TRUE(pumpUntil([&] { return countOf(window, WM_TIMER) >= 2; }, 3000));
  // Two periods of 40 ms make 80; the lower bound leaves 10 ms for timer granularity.
  EXPECT_GE(elapsedMs(start), 70);  // two periods, loosely
  std::vector<MSG> timers = received(window, WM_TIMER);
  EXPECT_EQ(timers[0].wParam, 10u);
  EXPECT_EQ(timers[0].hwnd, window);
  EXPECT_TRUE(win::KillTimer(window, 10));
}

TEST_F(WindowsTest, SettingATimerAgainRestartsIt) {
  ASSERT_NE(win::SetTimer(window, 10, 400, nullptr), 0u);
  pumpFor(250);
  ASSERT_NE(win::SetTimer(window, 10, 400, nullptr), 0u);
  auto restarted = Clock::now();
  // By the end of this pump 500 ms have passed since the first setting but only 250 since the
  // second. A timer that kept its first due time of 400 ms would have been counted.
  pumpFor(250);  // the first setting would have fired by now
  EXPECT_EQ(countOf(window, WM_TIMER), 0u);
  ASSERT_TRUE(pumpUntil([&] { return countOf(window, WM_TIMER) == 1; }, 3000));
  EXPECT_GE(elapsedMs(restarted), 350);
  win::KillTimer(window, 10);
}

TEST_F(WindowsTest, KilledTimerNeverFiresAgain) {
  ASSERT_NE(win::SetTimer(window, 10, 20, nullptr), 0u);
  ASSERT_NE(win::SetTimer(window, 11, 20, nullptr), 0u);
  EXPECT_TRUE(win::KillTimer(window, 11));  // killed before it was ever due
  ASSERT_TRUE(pumpUntil([&] { return countOf(window, WM_TIMER) >= 1; }, 3000));
  EXPECT_TRUE(win::KillTimer(window, 10));
  EXPECT_FALSE(win::KillTimer(window, 10));
  // The count is taken after the kill, and the next 150 ms span several 20 ms periods, so a timer
  // still alive would raise it.
  size_t fired = countOf(window, WM_TIMER);
  pumpFor(150);
  EXPECT_EQ(countOf(window, WM_TIMER), fired);
  for (const MSG& msg : received(window, WM_TIMER)) EXPECT_EQ(msg.wParam, 10u);
}

// A timer procedure is a plain function and cannot capture a test's locals, so its count lives
// here. The test has to zero it before use.
std::atomic<int> timerProcCalls{0};
void CALLBACK countingTimerProc(HWND, UINT message, UINT_PTR, DWORD) {
  if (message == WM_TIMER) ++timerProcCalls;
}

TEST_F(WindowsTest, TimerProcedureAndThreadTimers) {
  timerProcCalls = 0;
  ASSERT_NE(win::SetTimer(window, 4, 20, countingTimerProc), 0u);
  // Without a window the id passed in is ignored and a new one is returned, which is the one
  // KillTimer needs later.
  UINT_PTR threadTimer = win::SetTimer(nullptr, 0, 20, countingTimerProc);
  ASSERT_NE(threadTimer, 0u);
  EXPECT_TRUE(pumpUntil([&] { return timerProcCalls >= 2; }, 3000));
  // DispatchMessageA calls the timer's procedure in place of the window's, so the recording
  // procedure sees no WM_TIMER.
  EXPECT_EQ(countOf(window, WM_TIMER), 0u);  // the procedure took them, not the window
  EXPECT_TRUE(win::KillTimer(window, 4));
  EXPECT_TRUE(win::KillTimer(nullptr, threadTimer));
  int calls = timerProcCalls;
  pumpFor(100);
  EXPECT_EQ(timerProcCalls.load(), calls);
}

// Microsoft's documentation of PostMessage: a queue holds at most 10,000 posted messages.
TEST_F(WindowsTest, PostFailsOnceTheQueueIsFull) {
  SKIP_UNDER_WINE("Wine's message queue has no limit of 10,000 posted messages");
  // Nothing is pumped while posting, so the queue only grows. The bound of 20000 ends the loop
  // even if no post is ever refused.
  int posted = 0;
  while (posted < 20000 && win::PostMessageA(window, WM_USER + 1, 0, 0)) ++posted;
  EXPECT_EQ(posted, 10000);
  MSG msg;
  // Takes the messages off without dispatching them, which frees the queue and leaves the window's
  // records untouched.
  while (win::PeekMessageA(&msg, nullptr, 0, 0, PM_REMOVE)) {
  }
  EXPECT_TRUE(win::PostMessageA(window, WM_USER + 1, 0, 0));
  pumpFor(0);
}

TEST_F(WindowsTest, PumpDispatchesEveryWindowOfTheThreadAndThreadMessages) {
  HWND other = makeWindow();
  ASSERT_TRUE(win::PostMessageA(other, WM_USER + 1, 7, 8));
  ASSERT_TRUE(win::PostMessageA(window, WM_USER + 2, 9, 10));
  ASSERT_TRUE(win::PostMessageA(nullptr, WM_USER + 3, 0, 0));  // a thread message, no window

  MSG msg;
  // Messages posted to different windows of one thread share one queue, so they must come out in
  // the order they were posted. The thread message has no window procedure to record it and can be
  // seen only in this list.
  std::vector<UINT> order;
  while (win::PeekMessageA(&msg, nullptr, 0, 0, PM_REMOVE)) {
    order.push_back(msg.message);
    win::DispatchMessageA(&msg);
  }
  EXPECT_EQ(order, (std::vector<UINT>{WM_USER + 1, WM_USER + 2, WM_USER + 3}));
  ASSERT_EQ(countOf(other, WM_USER + 1), 1u);
  EXPECT_EQ(received(other, WM_USER + 1)[0].wParam, 7u);
  EXPECT_EQ(received(other, WM_USER + 1)[0].lParam, 8);
  EXPECT_EQ(countOf(window, WM_USER + 2), 1u);
  win::DestroyWindow(other);
}

TEST_F(WindowsTest, PeekHonoursFiltersAndNoRemove) {
  HWND other = makeWindow();
  win::PostMessageA(other, WM_USER + 1, 0, 0);
  win::PostMessageA(window, WM_USER + 5, 0, 0);
  MSG msg;
  // The window filter passes over the older message of the other window, and PM_NOREMOVE leaves
  // the match in the queue for the next call to find again.
  ASSERT_TRUE(win::PeekMessageA(&msg, window, 0, 0, PM_NOREMOVE));
  EXPECT_EQ(msg.message, static_cast<UINT>(WM_USER + 5));
  // The range includes both ends: WM_USER + 5 lies within it, while the older WM_USER + 1 does not
  // and stays queued.
  ASSERT_TRUE(win::PeekMessageA(&msg, nullptr, WM_USER + 4, WM_USER + 6, PM_REMOVE));
  EXPECT_EQ(msg.hwnd, window);
  EXPECT_FALSE(win::PeekMessageA(&msg, window, 0, 0, PM_REMOVE));
  ASSERT_TRUE(win::PeekMessageA(&msg, nullptr, 0, 0, PM_REMOVE));
  EXPECT_EQ(msg.hwnd, other);
  win::DestroyWindow(other);
}

TEST_F(WindowsTest, PostFromAnotherThreadEndsTheWait) {
  std::thread poster([&] {
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    win::PostMessageA(window, WM_USER + 7, 1, 2);
  });
  auto start = Clock::now();
  DWORD result = win::MsgWaitForMultipleObjects(0, nullptr, FALSE, 5000, QS_ALLINPUT);
  // Measured before the join, so that the time to end the thread does not count as waiting.
  long waited = elapsedMs(start);
  poster.join();
  // With no handles to wait for, the answer for queue input is WAIT_OBJECT_0 plus a count of 0. An
  // elapsed time under 4000 ms tells a real wake-up from the 5000 ms timeout.
  EXPECT_EQ(result, static_cast<DWORD>(WAIT_OBJECT_0));
  EXPECT_LT(waited, 4000);
  EXPECT_TRUE(pumpUntil([&] { return countOf(window, WM_USER + 7) == 1; }, 1000));
}

TEST_F(WindowsTest, WaitReturnsAtOnceForAQueuedMessageAndAtTheBoundWithout) {
  SKIP_UNDER_WINE("Wine's MsgWaitForMultipleObjects returns at once with an empty queue, woken by its display "
                  "driver's own events");
  pumpFor(0);  // whatever making the window queued
  auto start = Clock::now();
  EXPECT_EQ(win::MsgWaitForMultipleObjects(0, nullptr, FALSE, 120, QS_ALLINPUT), static_cast<DWORD>(WAIT_TIMEOUT));
  long idle = elapsedMs(start);
  EXPECT_GE(idle, 110);
  EXPECT_LT(idle, 3000);

  win::PostMessageA(window, WM_USER + 1, 0, 0);
  // The message was posted after the last look at the queue, so it counts as new input and the
  // wait has no reason to block.
  start = Clock::now();
  EXPECT_EQ(win::MsgWaitForMultipleObjects(0, nullptr, FALSE, 5000, QS_ALLINPUT), static_cast<DWORD>(WAIT_OBJECT_0));
  EXPECT_LT(elapsedMs(start), 1000);
  pumpFor(0);
}

TEST_F(WindowsTest, WaitEndsWhenTheNearestTimerIsDue) {
  SKIP_UNDER_WINE("Wine's MsgWaitForMultipleObjects returns at once with an empty queue, woken by its display "
                  "driver's own events");
  pumpFor(0);  // whatever making the window queued
  win::SetTimer(window, 3, 60, nullptr);
  auto start = Clock::now();
  // Nobody posts anything here: the 60 ms timer alone has to end a wait that would otherwise last
  // 5000 ms.
  EXPECT_EQ(win::MsgWaitForMultipleObjects(0, nullptr, FALSE, 5000, QS_ALLINPUT), static_cast<DWORD>(WAIT_OBJECT_0));
  long waited = elapsedMs(start);
  EXPECT_GE(waited, 50);
  EXPECT_LT(waited, 4000);
  MSG msg;
  // The wait only reports that something is due; the WM_TIMER itself is taken from the queue here.
  ASSERT_TRUE(win::PeekMessageA(&msg, nullptr, 0, 0, PM_REMOVE));
  EXPECT_EQ(msg.message, static_cast<UINT>(WM_TIMER));
  win::KillTimer(window, 3);
}

TEST_F(WindowsTest, GetMessageWaitsForAPostAndEndsWithQuit) {
  std::atomic<bool> taken{false};
  std::thread poster([&] {
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    win::PostMessageA(window, WM_USER + 4, 0, 0);
    // Waits up to 200 turns of 10 ms, about 2 seconds, for the main thread to confirm that it got
    // the first message.
    for (int i = 0; i < 200 && !taken; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(10));
    if (!taken) win::PostMessageA(window, WM_USER + 5, 0, 0);  // keeps a lost wake-up from hanging the test
  });
  MSG msg;
  EXPECT_EQ(win::GetMessageA(&msg, nullptr, 0, 0), TRUE);
  // Must be set before the join, since the poster keeps waiting on this flag.
  taken = true;
  poster.join();
  EXPECT_EQ(msg.message, static_cast<UINT>(WM_USER + 4));
  win::PostQuitMessage(3);
  // FALSE is GetMessageA's answer to WM_QUIT, and the exit code given to PostQuitMessage arrives
  // in wParam.
  EXPECT_EQ(win::GetMessageA(&msg, nullptr, 0, 0), FALSE);
  EXPECT_EQ(msg.message, static_cast<UINT>(WM_QUIT));
  EXPECT_EQ(msg.wParam, 3u);
}

TEST_F(WindowsTest, SendMessageCallsTheProcedureOnTheOwningThread) {
  // On the owning thread the procedure is called directly, without a pump. It answers this message
  // with twice its wParam, so 21 gives 42.
  EXPECT_EQ(win::SendMessageA(window, WM_USER + 50, 21, 0), 42);
  std::atomic<LRESULT> answer{0};
  std::thread sender([&] { answer = win::SendMessageA(window, WM_USER + 50, 50, 0); });
  // The sender is blocked until this thread handles its message, so this thread has to pump first;
  // joining right away would leave both waiting for each other.
  EXPECT_TRUE(pumpUntil([&] { return answer.load() != 0; }, 3000));
  sender.join();
  EXPECT_EQ(answer.load(), 100);
}

TEST_F(WindowsTest, DestroyedWindowTakesItsTimersAndMessagesAlong) {
  HWND doomed = makeWindow();
  win::SetTimer(doomed, 1, 10, nullptr);
  win::PostMessageA(doomed, WM_USER + 1, 0, 0);
  EXPECT_FALSE(win::UnregisterClassA(kClassName, win::GetModuleHandleA(nullptr)));  // it still has windows
  ASSERT_TRUE(win::DestroyWindow(doomed));
  EXPECT_FALSE(win::IsWindow(doomed));
  EXPECT_FALSE(win::PostMessageA(doomed, WM_USER + 1, 0, 0));
  EXPECT_EQ(win::SetTimer(doomed, 1, 10, nullptr), 0u);
  // Both the 10 ms timer and the posted message were pending at destruction, and this pump would
  // deliver them if either had outlived the window.
  pumpFor(100);
  EXPECT_EQ(countOf(doomed, WM_TIMER), 0u);
  EXPECT_EQ(countOf(doomed, WM_USER + 1), 0u);
  // The records are kept by handle outside the window, so they can still be read after it is gone.
  EXPECT_EQ(countOf(doomed, WM_CREATE), 1u);
  EXPECT_EQ(countOf(doomed, WM_DESTROY), 1u);
  EXPECT_EQ(countOf(doomed, WM_NCDESTROY), 1u);
  EXPECT_FALSE(win::DestroyWindow(doomed));
}

TEST_F(WindowsTest, EachThreadPumpsOnlyItsOwnWindows) {
  std::atomic<HWND> foreign{nullptr};
  std::atomic<bool> stop{false};
  std::thread::id ownerId;
  std::thread owner([&] {
    ownerId = std::this_thread::get_id();
    // The thread that makes a window receives its messages and is the one that may destroy it, so
    // this thread creates, pumps and destroys. The atomic handle tells the main thread that the
    // window is ready.
    foreign = makeWindow();
    pumpUntil([&] { return stop.load(); }, 5000);
    win::DestroyWindow(foreign);
  });
  ASSERT_TRUE(pumpUntil([&] { return foreign.load() != nullptr; }, 3000));
  win::PostMessageA(foreign, WM_USER + 9, 0, 0);
  win::PostMessageA(window, WM_USER + 9, 0, 0);
  pumpFor(100);  // this thread's pump must not take the other thread's message
  // The result is kept and checked only after the owner has been stopped and joined, so a failed
  // delivery still ends that thread properly.
  bool delivered = pumpUntil([&] { return countOf(foreign, WM_USER + 9) == 1; }, 3000);
  stop = true;
  owner.join();
  EXPECT_TRUE(delivered);
  // Each procedure ran on the thread that made its window, never on the other one.
  EXPECT_EQ(threadsThatRan(foreign, WM_USER + 9), std::vector<std::thread::id>{ownerId});
  EXPECT_EQ(threadsThatRan(window, WM_USER + 9), std::vector<std::thread::id>{std::this_thread::get_id()});
  EXPECT_EQ(win::DestroyWindow(window), TRUE);
}

}  // namespace
