// Test windows that record what is dispatched to them, and a bounded message pump.
#pragma once

#include "platform/win.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <functional>
#include <map>
#include <mutex>
#include <thread>
#include <vector>

namespace testwin {

using Clock = std::chrono::steady_clock;

inline std::mutex& recordLock() {
  static std::mutex lock;
  return lock;
}

inline std::map<HWND, std::vector<MSG>>& records() {
  static std::map<HWND, std::vector<MSG>> all;
  return all;
}

// The thread each message of a window was dispatched on, in the order of records().
inline std::map<HWND, std::vector<std::thread::id>>& dispatchThreads() {
  static std::map<HWND, std::vector<std::thread::id>> all;
  return all;
}

inline LRESULT CALLBACK recordingProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
  {
    MSG msg{};
    msg.hwnd = window;
    msg.message = message;
    msg.wParam = wParam;
    msg.lParam = lParam;
    std::lock_guard<std::mutex> lock(recordLock());
    records()[window].push_back(msg);
    dispatchThreads()[window].push_back(std::this_thread::get_id());
  }
  if (message == WM_USER + 50) return static_cast<LRESULT>(wParam * 2);  // answers SendMessageA
  return win::DefWindowProcA(window, message, wParam, lParam);
}

inline std::vector<MSG> received(HWND window, UINT message) {
  std::lock_guard<std::mutex> lock(recordLock());
  std::vector<MSG> matching;
  for (const MSG& msg : records()[window]) {
    if (msg.message == message) matching.push_back(msg);
  }
  return matching;
}

inline size_t countOf(HWND window, UINT message) { return received(window, message).size(); }

// The threads that ran the window's procedure for message, one entry a dispatch.
inline std::vector<std::thread::id> threadsThatRan(HWND window, UINT message) {
  std::lock_guard<std::mutex> lock(recordLock());
  std::vector<std::thread::id> threads;
  const std::vector<MSG>& all = records()[window];
  const std::vector<std::thread::id>& ran = dispatchThreads()[window];
  for (size_t i = 0; i < all.size() && i < ran.size(); ++i) {
    if (all[i].message == message) threads.push_back(ran[i]);
  }
  return threads;
}

constexpr const char* kClassName = "TarvelTestWindow";

// Registers the recording class once per process.
inline void registerClass() {
  static bool done = [] {
    WNDCLASSA wc{};
    wc.lpfnWndProc = recordingProc;
    wc.hInstance = win::GetModuleHandleA(nullptr);
    wc.lpszClassName = kClassName;
    return win::RegisterClassA(&wc) != 0;
  }();
  ASSERT_TRUE(done);
}

inline HWND makeWindow() {
  registerClass();
  HWND window = win::CreateWindowExA(0, kClassName, "", 0, CW_USEDEFAULT, CW_USEDEFAULT, CW_USEDEFAULT,
                                     CW_USEDEFAULT, nullptr, nullptr, win::GetModuleHandleA(nullptr), nullptr);
  EXPECT_NE(window, nullptr);
  return window;
}

// Dispatches every message of the thread, waiting for the next one at most 50 ms per turn, until
// done() holds or boundMs have passed. Returns done().
inline bool pumpUntil(const std::function<bool()>& done, int boundMs) {
  auto deadline = Clock::now() + std::chrono::milliseconds(boundMs);
  while (!done() && Clock::now() < deadline) {
    MSG msg;
    if (win::PeekMessageA(&msg, nullptr, 0, 0, PM_REMOVE)) {
      win::TranslateMessage(&msg);
      win::DispatchMessageA(&msg);
    } else {
      win::MsgWaitForMultipleObjects(0, nullptr, FALSE, 50, QS_ALLINPUT);
    }
  }
  return done();
}

// Pumps for the whole period; for checking that nothing more arrives.
inline void pumpFor(int ms) {
  pumpUntil([] { return false; }, ms);
}

inline long elapsedMs(Clock::time_point since) {
  return static_cast<long>(std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - since).count());
}

}  // namespace testwin
