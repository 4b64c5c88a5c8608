// The control side of the FTP client: commands, replies, logins and the transfer log.
#include "tarvel/ysocket.h"

#include "common/text_utils.h"
#include "ftp/ftp_reply.h"
#include "platform/win.h"

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstring>

namespace {

// A command line is built in this many bytes, its CR LF and NUL included.
constexpr size_t commandLineSize = 512;
constexpr int replyLineSize = 4096;
// A whole reply is capped as an HTTP header is: no server can keep a command's reply going.
constexpr int64_t replyLimit = 100 * 1024;
// The transfer log writes a line through a piece of this many bytes at a time.
constexpr size_t logPieceSize = 1024;

bool HasLineBreak(const char* text) { return std::strpbrk(text, "\r\n") != nullptr; }

}  // namespace

int YSocket::Command(const char* command, const char* argument) {
  if (StartsWithNoCase(command, "PASV")) {
    passive = 1;
    return 2;
  }
  size_t commandLength = std::strlen(command);
  size_t argumentLength = std::strlen(argument);
  // A truncated command could name another file, and a line break would add a command of its own.
  if (commandLength + argumentLength + 3 > commandLineSize || HasLineBreak(command) || HasLineBreak(argument)) {
    return 0;
  }
  char line[commandLineSize];
  std::memcpy(line, command, commandLength);
  std::memcpy(line + commandLength, argument, argumentLength);
  std::memcpy(line + commandLength + argumentLength, "\r\n", 3);
  WriteString(line, static_cast<int>(commandLength + argumentLength + 2));
  WriteLog(StartsWithNoCase(line, "PASS ") ? "PASS xxxxx" : line);
  return ReadDisplayLine();
}

int YSocket::ReadDisplayLine() {
  if (replyDepth < 0) replyDepth = 0;
  if (replyDepth == 0) {
    resp[0] = '\0';
    replyError = 0;
  }
  int64_t replyBytes = 0;
  while (true) {
    int lineNumber = ++replyDepth;
    char line[replyLineSize];
    int error = ReadString(line, sizeof line);
    if (error == 0) replyBytes += static_cast<int64_t>(std::strlen(line)) + 2;
    if (error == 0 && replyBytes > replyLimit) {
      WriteLog("reply too long");
      // The rest of it would pass for the replies to later commands: the connection is given up.
      recvQueue.Clear();
      recvPos = 0;
      LoseConnection(LineTooLong);
      error = LineTooLong;
    } else if (error != 0) {
      char text[32];
      std::snprintf(text, sizeof text, "Winsock Error %d", error);
      WriteLog(error == -2 ? "Timeout!" : text);
    }
    if (error != 0) {
      replyError = error;
      replyDepth = 0;
      // A reply cut before its last line is no answer at all, however it began.
      return error;
    }
    AddReplyText(resp, sizeof resp, line);
    WriteLog(line);
    if (!TakeReplyLine(line, lineNumber, abortState != abortNone, &replyCode)) break;
  }
  replyDepth = 0;
  return ReplyClass(replyCode);
}

// Takes the greeting and readies the control connection: 0, 1 when the server turns the session
// away, -1 when the socket will not take urgent data inline (its error kept as the reply error).
int YSocket::StartSession(const char* user, const char* pass) {
  transferType = 'A';
  passive = 0;
  CopyIfShorter(userName, sizeof userName, user);
  CopyIfShorter(password, sizeof password, pass);
  if (ReadDisplayLine() != 2) return 1;
  ftpOpen = 1;
  int on = 1;
  if (win::setsockopt(sock, SOL_SOCKET, SO_OOBINLINE, reinterpret_cast<const char*>(&on), sizeof on) ==
      SOCKET_ERROR) {
    replyError = win::WSAGetLastError();
    return -1;
  }
  replyDepth = 0;
  return 0;
}

// USER, then PASS where the server asks for it: the class of the last reply.
int YSocket::LogIn(const char* user, const char* pass) {
  int reply = Command("USER ", user);
  return reply == 3 ? Command("PASS ", pass) : reply;
}

int YSocket::FtpConnect(const char* user, const char* pass) {
  progressProc = 0;
  progressRelay = 0;
  progressCancelled = false;
  int started = StartSession(user, pass);
  if (started != 0) return started;
  return LogIn(user, pass) == 2 ? 0 : 1;
}

int YSocket::FtpConnect2(const char* fwUser, const char* fwPassword, const char* fwCommand, const char* user,
                         const char* pass) {
  int started = StartSession(user, pass);
  if (started != 0) return started;
  int reply = 0;
  if (fwUser != nullptr) {
    reply = LogIn(fwUser, fwPassword != nullptr ? fwPassword : "");
    if (reply != 2 && reply != 3) return 1;
  }
  if (fwCommand != nullptr) {
    reply = Command(fwCommand, "");
    if (reply != 2 && reply != 3) return 1;
  }
  return LogIn(user, pass) == 2 ? 0 : 1;
}

int YSocket::FtpCommand(const char* command) { return Command(command, ""); }

int YSocket::GetReplyError() const { return replyError; }

int YSocket::IsFtpOpen() const { return ftpOpen; }

void YSocket::FtpClose() {
  Command("QUIT", "");
  ftpOpen = 0;
  Close();
}

int YSocket::ReConnect() {
  // Open, on the way through Connect, empties the saved names.
  char host[sizeof hostName];
  char user[sizeof userName];
  char pass[sizeof password];
  std::memcpy(host, hostName, sizeof host);
  std::memcpy(user, userName, sizeof user);
  std::memcpy(pass, password, sizeof pass);
  int port = hostPort;
  int seconds = timeoutMs / 1000;
  Close();
  // Notifications the old socket left queued (its close among them) must not reach the new one.
  MSG stale;
  while (window != nullptr && win::PeekMessageA(&stale, window, SelectMessage, SelectMessage, PM_REMOVE)) {
  }
  WriteLog("reconnect");
  int connected = Connect(host, port, seconds);
  if (connected != 0) return connected;
  return FtpConnect(user, pass);
}

int YSocket::OpenLog(const char* path, int append) {
  CloseLog();
  logFile = win::CreateFileA(path, GENERIC_WRITE, FILE_SHARE_READ, nullptr, append != 0 ? OPEN_ALWAYS : CREATE_ALWAYS,
                             FILE_ATTRIBUTE_NORMAL, nullptr);
  if (logFile == INVALID_HANDLE_VALUE) return -1;
  if (append == 0) return 0;
  DWORD size = win::GetFileSize(logFile, nullptr);
  if (size == INVALID_FILE_SIZE ||
      win::SetFilePointer(logFile, static_cast<LONG>(size), nullptr, FILE_BEGIN) == INVALID_SET_FILE_POINTER) {
    return -1;
  }
  return 0;
}

void YSocket::WriteLog(const char* text) {
  if (logFile == INVALID_HANDLE_VALUE) return;
  // From the system's clock and spelled out, as the job log's stamp: localtime's buffer is shared
  // by every thread, and %X follows the caller's locale.
  SYSTEMTIME now;
  win::GetLocalTime(&now);
  char stamp[40];
  int stampLength = std::snprintf(stamp, sizeof stamp, "%04d/%02d/%02d %02d:%02d:%02d  ", now.wYear, now.wMonth,
                                  now.wDay, now.wHour, now.wMinute, now.wSecond);
  DWORD written = 0;
  win::WriteFile(logFile, stamp, static_cast<DWORD>(stampLength), &written, nullptr);
  // A command's own line end stays the line's end; every other control byte, a server's above
  // all, is written as \xNN, so that no reply can forge a log line or act on a terminal.
  size_t length = std::strlen(text);
  if (length > 0 && text[length - 1] == '\n') {
    --length;
    if (length > 0 && text[length - 1] == '\r') --length;
  }
  for (size_t at = 0; at < length;) {
    char piece[logPieceSize];
    size_t count = std::min(length - at, sizeof piece - 1);
    std::memcpy(piece, text + at, count);
    piece[count] = '\0';
    char shown[4 * logPieceSize];
    ShowControlBytes(piece, shown, sizeof shown);
    win::WriteFile(logFile, shown, static_cast<DWORD>(std::strlen(shown)), &written, nullptr);
    at += count;
  }
  win::WriteFile(logFile, "\r\n", 2, &written, nullptr);
}

void YSocket::CloseLog() {
  if (logFile != INVALID_HANDLE_VALUE) {
    win::CloseHandle(logFile);
    logFile = INVALID_HANDLE_VALUE;
  }
}
