// The library's process-wide state: start-up results, the hidden window class and the tables
// that routes each hidden window's messages to its YSocket.
#pragma once

#include "platform/win.h"

#include <type_traits>

class YSocket;

extern HINSTANCE moduleInstance;
extern int winsockStatus;
extern int classRegistered;

// Name of the hidden window class every YSocket creates its window from.
extern const char socketWindowClass[];

// Library load and unload: started Windows Sockets and the registered window class.
void LibraryAttach(HINSTANCE instance);
void LibraryDetach();

// Runs the load step once per process, on first use, and the unload step at exit (or when the
// shared library is unloaded). Every YSocket calls it first, so a program that links the static
// library, which no DLL entry point serves, starts the socket layer as a DLL caller does.
void StartLibrary();

// Enters the window into the table; false only when memory runs out.
bool RegisterSocketWindow(HWND window, YSocket* object);
void ReleaseSocketWindow(HWND window);

// Declared through WNDPROC so that the definition takes the platform's window-procedure calling
// convention without naming it.
using WindowProcedure = std::remove_pointer_t<WNDPROC>;
WindowProcedure SocketWindowProc;

// One step of the private message loop: dispatches the next message of the thread, or waits a
// short while for one to arrive.
void PumpMessage();
