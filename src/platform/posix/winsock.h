// POSIX: Windows Sockets 1.1 over BSD sockets, with the asynchronous notifications delivered as
// window messages (see windows.h). Socket options, families and flags keep their POSIX values.
#pragma once

#include "tarvel_platform.h"
#include "platform/posix/windows.h"

#include <arpa/inet.h>
#include <netdb.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/ioctl.h>
#include <sys/select.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <sys/types.h>

// glibc turns these into macros when optimising, which would break win::htons(...).
#undef htons
#undef ntohs
#undef htonl
#undef ntohl

typedef unsigned int u_int;
typedef struct hostent HOSTENT, *PHOSTENT, *LPHOSTENT;
typedef struct sockaddr SOCKADDR, *PSOCKADDR, *LPSOCKADDR;
typedef struct sockaddr_in SOCKADDR_IN, *PSOCKADDR_IN, *LPSOCKADDR_IN;
typedef struct in_addr IN_ADDR, *PIN_ADDR;
typedef struct timeval TIMEVAL;

// One socket of a WSAPoll call; the events are poll()'s (POLLIN, POLLOUT, POLLERR, POLLHUP).
typedef struct WSAPOLLFD {
  SOCKET fd;
  SHORT events;
  SHORT revents;
} WSAPOLLFD, *LPWSAPOLLFD;

#define WSADESCRIPTION_LEN 256
#define WSASYS_STATUS_LEN 128

// The 32-bit Windows layout.
typedef struct WSAData {
  WORD wVersion;
  WORD wHighVersion;
  char szDescription[WSADESCRIPTION_LEN + 1];
  char szSystemStatus[WSASYS_STATUS_LEN + 1];
  unsigned short iMaxSockets;
  unsigned short iMaxUdpDg;
  char* lpVendorInfo;
} WSADATA, *LPWSADATA;

#define MAXGETHOSTSTRUCT 1024

#define FD_READ 0x01
#define FD_WRITE 0x02
#define FD_OOB 0x04
#define FD_ACCEPT 0x08
#define FD_CONNECT 0x10
#define FD_CLOSE 0x20

#define WSAMAKEASYNCREPLY(buflen, error) ((LONG)(((WORD)(buflen)) | (((DWORD)(WORD)(error)) << 16)))
#define WSAMAKESELECTREPLY(event, error) ((LONG)(((WORD)(event)) | (((DWORD)(WORD)(error)) << 16)))
#define WSAGETASYNCBUFLEN(lParam) ((WORD)((DWORD)(lParam) & 0xFFFF))
#define WSAGETASYNCERROR(lParam) ((WORD)(((DWORD)(lParam) >> 16) & 0xFFFF))
#define WSAGETSELECTEVENT(lParam) ((WORD)((DWORD)(lParam) & 0xFFFF))
#define WSAGETSELECTERROR(lParam) ((WORD)(((DWORD)(lParam) >> 16) & 0xFFFF))

#define SD_RECEIVE 0x00
#define SD_SEND 0x01
#define SD_BOTH 0x02

#define WSABASEERR 10000
#define WSAEINTR 10004
#define WSAEBADF 10009
#define WSAEACCES 10013
#define WSAEFAULT 10014
#define WSAEINVAL 10022
#define WSAEMFILE 10024
#define WSAEWOULDBLOCK 10035
#define WSAEINPROGRESS 10036
#define WSAEALREADY 10037
#define WSAENOTSOCK 10038
#define WSAEDESTADDRREQ 10039
#define WSAEMSGSIZE 10040
#define WSAEPROTOTYPE 10041
#define WSAENOPROTOOPT 10042
#define WSAEPROTONOSUPPORT 10043
#define WSAESOCKTNOSUPPORT 10044
#define WSAEOPNOTSUPP 10045
#define WSAEPFNOSUPPORT 10046
#define WSAEAFNOSUPPORT 10047
#define WSAEADDRINUSE 10048
#define WSAEADDRNOTAVAIL 10049
#define WSAENETDOWN 10050
#define WSAENETUNREACH 10051
#define WSAENETRESET 10052
#define WSAECONNABORTED 10053
#define WSAECONNRESET 10054
#define WSAENOBUFS 10055
#define WSAEISCONN 10056
#define WSAENOTCONN 10057
#define WSAESHUTDOWN 10058
#define WSAETOOMANYREFS 10059
#define WSAETIMEDOUT 10060
#define WSAECONNREFUSED 10061
#define WSAELOOP 10062
#define WSAENAMETOOLONG 10063
#define WSAEHOSTDOWN 10064
#define WSAEHOSTUNREACH 10065
#define WSAENOTEMPTY 10066
#define WSAEPROCLIM 10067
#define WSAEUSERS 10068
#define WSAEDQUOT 10069
#define WSAESTALE 10070
#define WSAEREMOTE 10071
#define WSASYSNOTREADY 10091
#define WSAVERNOTSUPPORTED 10092
#define WSANOTINITIALISED 10093
#define WSAEDISCON 10101
#define WSAHOST_NOT_FOUND 11001
#define WSATRY_AGAIN 11002
#define WSANO_RECOVERY 11003
#define WSANO_DATA 11004
#define WSANO_ADDRESS WSANO_DATA

namespace win {

using ::fd_set;

// Start-up.
int WSAStartup(WORD versionRequested, LPWSADATA data);
int WSACleanup();
int WSAGetLastError();
void WSASetLastError(int error);

// Sockets. Every failure leaves its WSAE* code for WSAGetLastError.
SOCKET socket(int af, int type, int protocol);
int closesocket(SOCKET s);
int connect(SOCKET s, const struct sockaddr* name, int nameLen);
int send(SOCKET s, const char* buf, int len, int flags);
int recv(SOCKET s, char* buf, int len, int flags);
int shutdown(SOCKET s, int how);
int bind(SOCKET s, const struct sockaddr* name, int nameLen);
int listen(SOCKET s, int backlog);
SOCKET accept(SOCKET s, struct sockaddr* addr, int* addrLen);
int getsockname(SOCKET s, struct sockaddr* name, int* nameLen);
int getpeername(SOCKET s, struct sockaddr* name, int* nameLen);
int setsockopt(SOCKET s, int level, int optName, const char* optVal, int optLen);
int getsockopt(SOCKET s, int level, int optName, char* optVal, int* optLen);
int ioctlsocket(SOCKET s, long cmd, u_long* argp);
// The first argument is ignored, as on Windows.
int select(int nfds, fd_set* readFds, fd_set* writeFds, fd_set* exceptFds, const struct timeval* timeout);
int gethostname(char* name, int nameLen);
// Waits up to timeoutMs (-1: without bound) for the sockets' events, whatever their numbers: the
// waits of the library never use fd_set, which cannot hold a descriptor of 1024 or more.
// At most kMaxPollSockets sockets a call.
constexpr ULONG kMaxPollSockets = 64;
int WSAPoll(WSAPOLLFD* fds, ULONG count, int timeoutMs);

using ::htonl;
using ::htons;
using ::inet_addr;
using ::inet_ntoa;
using ::ntohl;
using ::ntohs;

// Asynchronous notifications as window messages.
int WSAAsyncSelect(SOCKET s, HWND window, u_int message, long events);
HANDLE WSAAsyncGetHostByName(HWND window, u_int message, const char* name, char* buf, int bufLen);
HANDLE WSAAsyncGetHostByAddr(HWND window, u_int message, const char* addr, int len, int type, char* buf,
                             int bufLen);
int WSACancelAsyncRequest(HANDLE asyncTask);

// Nothing blocks in the Winsock 1.1 sense on POSIX.
BOOL WSAIsBlocking();
int WSACancelBlockingCall();

}  // namespace win

namespace posix {

// Resolves an address to a host name as getnameinfo(NI_NAMEREQD) does, with its result codes.
typedef int (*ReverseResolver)(const sockaddr_in& address, char* host, size_t hostSize);
// For tests: the resolver behind WSAAsyncGetHostByAddr, so that one can be made that does not
// answer in time without a query leaving the machine; null restores the system's.
void SetReverseResolver(ReverseResolver resolver);

}  // namespace posix
