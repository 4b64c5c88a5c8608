// YSocket: a blocking TCP client connection driven by asynchronous socket notifications on a
// hidden window of its own, pumping the caller's messages while it waits.
#pragma once

#include "tarvel_platform.h"
#include "tarvel/ycstr.h"
#include <cstdint>

class DownloadSink;

class TARVEL_CLASS YSocket {
public:
  // Notifications the hidden window receives besides WM_TIMER.
  static constexpr UINT LookupMessage = 0x0400 + 101;
  static constexpr UINT SelectMessage = 0x0400 + 102;

  // The longest line ReadString takes, its terminator not counted. A longer one, ended or not, is
  // refused with LineTooLong (WSAEMSGSIZE) as soon as it shows, and every later ReadString says
  // the same: no peer can hold a reader on an endless line.
  static constexpr int MaxLineLength = 8192;
  static constexpr int LineTooLong = 10040;
  // The result of a member that ran out of memory (WSAENOBUFS). When that lost queued bytes, the
  // object counts as closed afterwards (-1, IsConnect 0): the stream can no longer be trusted.
  static constexpr int OutOfSpace = 10055;

  YSocket();
  ~YSocket();
  YSocket(const YSocket&) = delete;
  YSocket& operator=(const YSocket&) = delete;

  // Results: 0 success, -1 closed or no socket or window, -2 time-out, -3 peer closed (or no
  // look-up started), positive values are Windows Sockets error codes. A time-out or a peer close
  // stays recorded until the next Open: close and connect again. A close the system reports with
  // an error (a reset: 10054) ends the reads with that error instead of -3, once the bytes
  // received before it are read. No member lets a C++ exception out.
  SOCKET Open();
  void Close();
  // Always on a socket of its own: one left by an earlier connection is closed first. Only a
  // dotted quad is taken as an address; any other host text is looked up.
  int Connect(const char* host, int port, int seconds);
  // What the last Connect returned (0 before any), also when a caller above it (YSsl) hands on
  // only that it failed.
  int GetConnectResult() const;
  void Event(UINT message, WPARAM wParam, LPARAM lParam);
  // Writes at most max characters and a NUL into out.
  int GetMyDomainName(char* out, int max);

  int WriteString(const char* data, int length);
  // The next LF- or CR LF-terminated line, without its terminator, cut to size - 1 characters.
  int ReadString(char* line, int size);
  // Everything received so far (peek: without consuming it) as a NUL-terminated block that the
  // caller releases with Free; null with the reason in *outError when there is nothing.
  char* Read(int* outLength, int* outError, int peek);
  void Free(char* block);

  SOCKET GetSocket() const;
  // 1 from a successful Connect until Close (a peer close alone does not end it), else 0.
  int IsConnect() const;
  void Flush();
  char* GetResp();

  // FTP over this connection, after Connect to the control port. Replies are reported by their
  // class (the code / 100), 0 when no valid code came, or ReadString's error code.
  // 0 logged in; 1 greeting not positive or login refused; -1 socket option not set.
  int FtpConnect(const char* user, const char* password);
  // Logs in through an FTP gateway: fwUser (or null) with fwPassword, then fwCommand (or null).
  int FtpConnect2(const char* fwUser, const char* fwPassword, const char* fwCommand, const char* user,
                  const char* password);
  int FtpCommand(const char* command);
  // The read error that cut the last reply short (-2 time-out, -3 peer closed, LineTooLong for a
  // line or a whole reply past its cap, a socket error), 0 when it came whole. FtpConnect's 1
  // says only that a login failed; this says whether the server went away while it ran. After
  // FtpConnect's -1 it is the error of the socket option that could not be set.
  int GetReplyError() const;
  // 1 once a positive greeting came (the destructor then says QUIT), else 0.
  int IsFtpOpen() const;
  void FtpClose();
  int ReConnect();
  // The transfer log: every command and reply line with a local time stamp. 0 open, -1 failure.
  int OpenLog(const char* path, int append);
  void CloseLog();
  // command starts the transfer ("RETR name", "LIST dir", "STOR name"); type is the TYPE letter.
  // Results: the final reply's class (2 done), 0 when the server refused the transfer or gave
  // no usable PASV reply, -1 cancelled, or the PORT reply's class when the server refused the
  // active data connection. A reply that never came (PASV, PORT, the transfer command, the final
  // reply) gives ReadString's error: -2 time-out, -3 peer closed, a socket error; so does a local
  // call that failed while the data connection was set up. A download that failed on the data
  // connection gives -2 for a time-out or the socket's error code (10054, 10061, ...); one that
  // could not be stored gives -104 (the local file cannot be created or replaced) or -105 (it
  // cannot be written). local is replaced only by a whole download that the server confirmed.
  int RetrieveFile(const char* command, const char* local, char type);
  // The same into a sink the caller opened and completes (the library's ftp:// jobs).
  int RetrieveInto(const char* command, DownloadSink& sink, char type);
  int SendFile(const char* command, const char* local, char type);
  // first: a ProgressProc (or 0); second: a ProgressRelay that calls it (or 0).
  void SetCallBack(LONG_PTR first, LONG_PTR second);

  // What abortState holds: whether, and why, every wait on the connection now ends at once
  // (until the next Open).
  enum AbortState : int32_t { abortNone = 0, abortTimedOut = 1, abortPeerClosed = -3 };
  // What connectState holds: how far Connect has come.
  enum ConnectState : int32_t { connectLookingUp = 0, connectConnecting = 1, connectDone = 2 };

private:
  int Command(const char* command, const char* argument);
  int ReadDisplayLine();
  int StartSession(const char* user, const char* pass);
  int LogIn(const char* user, const char* pass);
  void WriteLog(const char* text);
  void ChangeType(char type);
  SOCKET GetFTPListenSocket(int* failure);
  SOCKET GetFTPPasvSocket(int* failure);
  SOCKET StartTransfer(const char* command, int* failure);
  SOCKET AcceptData(SOCKET listener, int* failure);
  int WaitConnected(SOCKET data, int* failure);
  int ReadMass(SOCKET data, DownloadSink& sink, const char* command);
  int SendMass(SOCKET data, const char* local, int image);
  SOCKET DoClose(SOCKET data);
  int ReportReceived(const char* name, int32_t total);

  int Create();
  int ConnectSocket(const char* host, int port, int seconds);
  int LookUpPeer(const char* host);
  bool Receive(const char* data, int count);
  void LoseConnection(int32_t error);
  bool DrainReceived(int32_t& discarded);
  int SendString(const char* data, int length);
  char* ReadBlock(int* outLength, int* outError, int peek);
  int Wait(UINT message);
  int WaitForData(int32_t knownCount);
  char* TakeReceived(int* outLength);
  void CompactReceived();
  void SendQueued();

  sockaddr_in peerAddr;
  SOCKET sock;
  HWND window;
  HANDLE lookupHandle;
  int32_t abortState;
  uint32_t lastMsgId;
  LPARAM lastParam;
  int32_t connectState;
  int32_t lastError;
  int32_t timeoutMs;
  YCStr sendQueue;
  int32_t sendPos;
  YCStr recvQueue;
  int32_t recvPos;
  int32_t closed;
  int32_t replyDepth;
  char transferType;
  int32_t ftpOpen;
  int32_t replyCode;
  char resp[1024];
  char hostName[64];
  int32_t hostPort;
  char userName[64];
  char password[64];
  LONG_PTR progressProc;
  LONG_PTR progressRelay;
  // Set when the progress function stopped a download: no callback is made and every download
  // reports -1 until SetCallBack or FtpConnect installs the callback again.
  bool progressCancelled = false;
  HANDLE logFile;
  int32_t passive;
  // The hard send error that made the send queue drop bytes during a queued write.
  int32_t sendError;
  // The error the peer's close notice carried (10054 for a reset), 0 for an orderly close.
  int32_t closeError;
  // What the last Connect returned.
  int32_t connectResult = 0;
  // The read error that cut the last reply short, 0 when it came whole.
  int32_t replyError = 0;
};
