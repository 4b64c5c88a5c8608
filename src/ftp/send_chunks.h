// Sending a block over a data connection in pieces the system takes.
#pragma once

#include "platform/win.h"

// Sends count bytes in pieces of at most 64 KiB (one file block), waiting up to timeoutMs for the socket to take
// each one: count, or the first send result that was 0 or SOCKET_ERROR (also after the wait).
int SendChunks(SOCKET data, const char* bytes, int count, int timeoutMs);
