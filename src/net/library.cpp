#include "net/library.h"

#include "tarvel/ysocket.h"

#include <cstdlib>
#include <mutex>
#include <new>
#include <unordered_map>

HINSTANCE moduleInstance = nullptr;
int winsockStatus = -1;
int classRegistered = 0;

const char socketWindowClass[] = "TarvelWindow";

namespace {

// Each live object's hidden window, as many as the system gives windows: no table of a fixed size
// turns an object away. Never destroyed, so an object that outlives the program's statics still finds it.
std::unordered_map<HWND, YSocket*>& SocketWindows() {
  static auto* windows = new std::unordered_map<HWND, YSocket*>;
  return *windows;
}

// Objects may live on several threads at once, so the table is only touched under this lock.
std::mutex tableLock;

void ClearTables() {
  std::lock_guard<std::mutex> guard(tableLock);
  SocketWindows().clear();
}

YSocket* FindSocketObject(HWND window) {
  std::lock_guard<std::mutex> guard(tableLock);
  auto found = SocketWindows().find(window);
  return found == SocketWindows().end() ? nullptr : found->second;
}

std::once_flag libraryStarted;

// An address inside the library names the module that holds it: the DLL, or the program that
// linked the static library.
HINSTANCE LibraryModule() {
  HMODULE module = nullptr;
  win::GetModuleHandleExA(GET_MODULE_HANDLE_EX_FLAG_FROM_ADDRESS | GET_MODULE_HANDLE_EX_FLAG_UNCHANGED_REFCOUNT,
                          reinterpret_cast<LPCSTR>(&moduleInstance), &module);
  return module;
}

void RegisterWindowClass() {
  WNDCLASSA windowClass = {};
  windowClass.style = 0;
  windowClass.lpfnWndProc = SocketWindowProc;
  windowClass.hInstance = moduleInstance;
  windowClass.lpszClassName = socketWindowClass;
  if (win::RegisterClassA(&windowClass) != 0) {
    classRegistered = 1;
  }
}

}  // namespace

void LibraryAttach(HINSTANCE instance) {
  moduleInstance = instance;
  WSADATA data;
  winsockStatus = win::WSAStartup(0x0101, &data);
  ClearTables();
  if (classRegistered == 0) {
    RegisterWindowClass();
  }
}

void LibraryDetach() {
  if (winsockStatus == 0) {
    win::WSACleanup();
  }
  if (classRegistered == 1) {
    win::UnregisterClassA(socketWindowClass, moduleInstance);
    classRegistered = 0;
  }
}

void StartLibrary() {
  std::call_once(libraryStarted, [] {
    LibraryAttach(LibraryModule());
    // Registered from the library's own code, so it runs when the DLL or shared object is unloaded too.
    std::atexit(LibraryDetach);
  });
}

bool RegisterSocketWindow(HWND window, YSocket* object) {
  std::lock_guard<std::mutex> guard(tableLock);
  try {
    SocketWindows()[window] = object;
  } catch (const std::bad_alloc&) {
    return false;
  }
  return true;
}

void ReleaseSocketWindow(HWND window) {
  std::lock_guard<std::mutex> guard(tableLock);
  SocketWindows().erase(window);
}

LRESULT SocketWindowProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
  if (message != WM_TIMER && message != YSocket::LookupMessage && message != YSocket::SelectMessage) {
    return win::DefWindowProcA(window, message, wParam, lParam);
  }
  // The object is used only on this thread, so it cannot go away between the look-up and the call.
  YSocket* object = FindSocketObject(window);
  if (object != nullptr) {
    object->Event(message, wParam, lParam);
  }
  return 0;
}

void PumpMessage() {
  MSG msg;
  if (win::PeekMessageA(&msg, nullptr, 0, 0, PM_REMOVE)) {
    win::TranslateMessage(&msg);
    win::DispatchMessageA(&msg);
    return;
  }
  // Waiting for the next message instead of sleeping makes a wait react at once without spinning.
  win::MsgWaitForMultipleObjects(0, nullptr, FALSE, 50, QS_ALLINPUT);
}
