#pragma once

#include "platform/win32/common.h"
#include "platform/win32/poll.h"

// The Windows Sockets 1.1 header leaves out the shutdown directions, which the system knows all the same.
#ifndef SD_SEND
#define SD_RECEIVE 0x00
#define SD_SEND 0x01
#define SD_BOTH 0x02
#endif

namespace win {

using ::fd_set;

using ::WSACleanup;
using ::WSAGetLastError;
using ::WSASetLastError;
using ::WSAStartup;

using ::accept;
using ::bind;
using ::closesocket;
using ::connect;
using ::gethostname;
using ::getpeername;
using ::getsockname;
using ::getsockopt;
using ::ioctlsocket;
using ::listen;
using ::recv;
using ::select;
using ::send;
using ::setsockopt;
using ::shutdown;
using ::socket;

using ::htonl;
using ::htons;
using ::inet_addr;
using ::inet_ntoa;
using ::ntohl;
using ::ntohs;

using ::WSAAsyncGetHostByAddr;
using ::WSAAsyncGetHostByName;
using ::WSAAsyncSelect;
using ::WSACancelAsyncRequest;

using ::WSACancelBlockingCall;
using ::WSAIsBlocking;

}  // namespace win
