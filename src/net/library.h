// The library's process-wide state: start-up results, the hidden window class and the tables
// that route each hidden window's messages to its YSocket.
#pragma once

#include "platform/win.h"

#include <type_traits>

class YSocket;

extern HINSTANCE moduleInstance;
extern int winsockStatus;
extern int classRegistered;

// Name of the hidden window class every YSocket creates its window from.
extern const char socketWindowClass[];

// Most objects that can have a registered window at the same time.
constexpr int socketTableSize = 256;

// Library load and unload, called by the platform's load hook.
void LibraryAttach(HINSTANCE instance);
void LibraryDetach();

// Takes the lowest free table slot for the window; false when all slots are in use.
bool RegisterSocketWindow(HWND window, YSocket* object);
void ReleaseSocketWindow(HWND window);

// Declared through WNDPROC so that the definition takes the platform's window-procedure calling
// convention without naming it.
using WindowProcedure = std::remove_pointer_t<WNDPROC>;
WindowProcedure SocketWindowProc;

// One step of the private message loop: dispatches the next message of the thread, or waits a
// short while for one to arrive.
void PumpMessage();

// Defined next to the platform's load hook; library.cpp refers to it so that linking the static
// library always brings the hook along.
extern const int libraryLoadHook;
