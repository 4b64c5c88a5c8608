// What the socket tests share: a window of the test's own on the calling thread, and a pump that
// runs the thread's messages for a while as any caller's message loop would.
#pragma once

#include "platform/win.h"

#include <chrono>
#include <functional>

namespace sockettest {

// A hidden window of the caller's own, with a handler for the messages posted to it.
class CallerWindow {
public:
  using Handler = std::function<void(UINT message, WPARAM wParam, LPARAM lParam)>;

  explicit CallerWindow(Handler handler) : handler_(std::move(handler)) {
    static const ATOM registered = RegisterOnce();
    (void)registered;
    window_ = win::CreateWindowExA(0, "TarvelTestCallerWindow", "", 0, CW_USEDEFAULT, CW_USEDEFAULT, CW_USEDEFAULT,
                                   CW_USEDEFAULT, nullptr, nullptr, nullptr, nullptr);
    current() = this;
  }
  ~CallerWindow() {
    win::DestroyWindow(window_);
    current() = nullptr;
  }
  CallerWindow(const CallerWindow&) = delete;
  CallerWindow& operator=(const CallerWindow&) = delete;

  HWND handle() const { return window_; }

private:
  static ATOM RegisterOnce() {
    WNDCLASSA windowClass = {};
    windowClass.lpfnWndProc = Procedure;
    windowClass.lpszClassName = "TarvelTestCallerWindow";
    return win::RegisterClassA(&windowClass);
  }

  static CallerWindow*& current() {
    static thread_local CallerWindow* window = nullptr;
    return window;
  }

  static LRESULT CALLBACK Procedure(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
    CallerWindow* self = current();
    if (self != nullptr && self->window_ == window && message >= WM_USER) {
      self->handler_(message, wParam, lParam);
      return 0;
    }
    return win::DefWindowProcA(window, message, wParam, lParam);
  }

  Handler handler_;
  HWND window_ = nullptr;
};

// Dispatches the thread's messages for the given time and counts those with the given number.
inline int PumpAndCount(std::chrono::milliseconds duration, UINT counted) {
  int count = 0;
  auto end = std::chrono::steady_clock::now() + duration;
  while (std::chrono::steady_clock::now() < end) {
    MSG msg;
    if (win::PeekMessageA(&msg, nullptr, 0, 0, PM_REMOVE)) {
      count += msg.message == counted ? 1 : 0;
      win::TranslateMessage(&msg);
      win::DispatchMessageA(&msg);
    } else {
      win::MsgWaitForMultipleObjects(0, nullptr, FALSE, 20, QS_ALLINPUT);
    }
  }
  return count;
}

}  // namespace sockettest
