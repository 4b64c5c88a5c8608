#include "ftp/ftp_fetch.h"

#include "common/download_sink.h"
#include "common/failure_text.h"
#include "common/job_log.h"
#include "common/mapped_text_file.h"
#include "common/safe_file_name.h"
#include "common/stamped_file.h"
#include "common/text_utils.h"
#include "common/url_parts.h"
#include "ftp/ftp_listing.h"
#include "platform/win.h"

#include <cstdio>
#include <cstring>

namespace {

constexpr size_t urlSize = 1024;
constexpr size_t loginPartSize = 128;
constexpr size_t gatewayLoginSize = 256;
constexpr size_t nameSize = 512;

constexpr int32_t badCommand = -101;
constexpr int32_t fileNotCreatable = -104;

// a, b and c joined into out (size bytes); false, with out empty, when they do not fit.
bool Join(char* out, size_t size, const char* a, const char* b = "", const char* c = "") {
  size_t la = std::strlen(a), lb = std::strlen(b), lc = std::strlen(c);
  if (la + lb + lc + 1 > size) {
    out[0] = '\0';
    return false;
  }
  std::memcpy(out, a, la);
  std::memcpy(out + la, b, lb);
  std::memcpy(out + la + lb, c, lc + 1);
  return true;
}

// The first count bytes of text into out (size bytes); false when they do not fit.
bool CopyPart(char* out, size_t size, const char* text, size_t count) {
  if (count + 1 > size) return false;
  std::memcpy(out, text, count);
  out[count] = '\0';
  return true;
}

bool HasControlByte(const char* text) {
  for (const unsigned char* p = reinterpret_cast<const unsigned char*>(text); *p != 0; ++p) {
    if (IsControlByte(*p)) return true;
  }
  return false;
}

void SetResult(W3Job& job, const char* format, const char* text) {
  std::snprintf(job.resultText, sizeof job.resultText, format, text);
}

// The server's reply as the job's result text: one line, so that the job log's end line stays one
// (each CR LF between lines becomes a blank, the last one goes).
void CopyReplyText(W3Job& job, const char* resp) {
  size_t out = 0;
  for (const char* p = resp; *p != '\0' && out + 1 < sizeof job.resultText; ++p) {
    if (*p == '\r' && p[1] == '\n') {
      ++p;
      if (p[1] != '\0') job.resultText[out++] = ' ';
    } else {
      job.resultText[out++] = *p;
    }
  }
  job.resultText[out] = '\0';
}

struct Login {
  char user[loginPartSize];
  char password[loginPartSize];
};

// user[:password] from the job's login, anonymous without one; false when a part is too long.
bool TakeLogin(const char* login, Login* out) {
  if (login[0] == '\0') {
    std::strcpy(out->user, "anonymous");
    out->password[0] = '\0';
    return true;
  }
  const char* colon = std::strchr(login, ':');
  if (colon == nullptr) {
    out->password[0] = '\0';
    return CopyPart(out->user, sizeof out->user, login, std::strlen(login));
  }
  return CopyPart(out->user, sizeof out->user, login, static_cast<size_t>(colon - login)) &&
         CopyPart(out->password, sizeof out->password, colon + 1, std::strlen(colon + 1));
}

// Logs in through the gateway of option -f, to which socket is connected: 0, or the login's result,
// or badCommand for texts too long for their buffers.
int GatewayLogin(YSocket& socket, const char* gateway, const char* host, const Login& login) {
  char text[nameSize];
  if (!Join(text, sizeof text, gateway)) return badCommand;
  char* rest = text[0] == '\0' ? text : text + 1;
  char* blank = std::strchr(rest, ' ');
  char loginAtHost[gatewayLoginSize];
  if (blank == nullptr) {
    if (!Join(loginAtHost, sizeof loginAtHost, login.user, "@", host)) return badCommand;
    return socket.FtpConnect2(nullptr, nullptr, nullptr, loginAtHost, login.password);
  }
  char* after = blank + 1;
  char siteCommand[nameSize];
  char* slash = std::strchr(after, '/');
  if (slash == nullptr) {
    if (!Join(siteCommand, sizeof siteCommand, after, " ", host)) return badCommand;
    return socket.FtpConnect2(nullptr, nullptr, siteCommand, login.user, login.password);
  }
  *slash = '\0';
  const char* gatewayUser = after;
  char* gatewayPassword = slash + 1;
  char* wordStart = std::strchr(gatewayPassword, ' ');
  if (wordStart != nullptr) {
    *wordStart = '\0';
    if (!Join(siteCommand, sizeof siteCommand, wordStart + 1, " ", host)) return badCommand;
    return socket.FtpConnect2(gatewayUser, gatewayPassword, siteCommand, login.user, login.password);
  }
  if (!Join(loginAtHost, sizeof loginAtHost, login.user, "@", host)) return badCommand;
  return socket.FtpConnect2(gatewayUser, gatewayPassword, nullptr, loginAtHost, login.password);
}

// A file name of our own in directory, created exclusively so that nobody else's file is used.
bool ReserveStampedFile(const char* directory, char* name) {
  HANDLE file = CreateStampedFile(directory, name);
  if (file == INVALID_HANDLE_VALUE) return false;
  win::CloseHandle(file);
  return true;
}

// A file of our own in the job's directory; false, with the job's result text set, when none can
// be made there.
bool ReserveJobFile(W3Job& job, char* name) {
  if (ReserveStampedFile(job.ftpDirectory, name)) return true;
  SetResult(job, "cannot create a file in %s", job.ftpDirectory);
  return false;
}

// What ended a reply or a connection: a reply past its cap, or the socket's words for the rest.
void DescribeLostReply(int result, char* out, size_t size) {
  if (result == YSocket::LineTooLong) {
    std::snprintf(out, size, "reply too long");
  } else {
    DescribeSocketResult(result, out, size);
  }
}

// Why a download that did not come whole failed, for the job's result text: the sink's own
// failure, the connections', or else the server's reply.
void DescribeFailure(W3Job& job, int result, const DownloadSink& sink, YSocket& socket) {
  if (result == kSinkCannotCreate || result == kSinkCannotWrite) {
    SetResult(job, "%s", sink.text());
  } else if (result == -2 || result == -3 || result >= WSABASEERR) {
    DescribeLostReply(result, job.resultText, sizeof job.resultText);
  } else {
    CopyReplyText(job, socket.GetResp());
  }
}

// A file's transfer as a job of that one file gives it: 1 in place, else the failure negated.
int32_t FileResult(int transfer) { return transfer == 2 ? 1 : Negated(transfer); }

// One file into local through its own sink, converted on the way when the job names a code:
// 2 when it is in place, else the failure (the older local file untouched).
int Download(YSocket& socket, W3Job& job, const char* command, const char* local, char type) {
  DownloadSink sink;
  int result = sink.Open(job.ftpDirectory, local) ? socket.RetrieveInto(command, sink, type) : sink.result();
  if (result == 2) {
    int32_t placed = sink.Complete(job.charCode);
    if (placed != 1) result = placed;
  }
  if (result != 2) DescribeFailure(job, result, sink, socket);
  return result;
}

// Where a single file goes: -o as a full path or in the directory, else the path's last segment.
bool SingleLocalName(const W3Job& job, const char* path, char* local, W3Job& report) {
  const char* output = job.outputName;
  if (output != nullptr && output[0] != '\0') {
    bool fullPath = output[1] == ':' || output[0] == '/';
    bool fits = fullPath ? Join(local, nameSize, output) : Join(local, nameSize, job.ftpDirectory, win::kFolderSeparator, output);
    if (!fits) SetResult(report, "name too long: %s", output);
    return fits;
  }
  const char* slash = FindLastChar(path, '/');
  const char* segment = slash == nullptr ? path : slash + 1;
  // The name comes from the URL: it may never reach outside the job's directory.
  if (!IsSafeFileComponent(segment)) {
    SetResult(report, "not a file name: %s", segment);
    return false;
  }
  if (!Join(local, nameSize, job.ftpDirectory, win::kFolderSeparator, segment)) {
    SetResult(report, "name too long: %s", segment);
    return false;
  }
  return true;
}

int32_t FetchSingle(YSocket& socket, W3Job& job, char type) {
  char command[nameSize];
  char local[nameSize];
  if (!Join(command, sizeof command, "RETR ", job.ftpPath)) {
    SetResult(job, "path too long: %s", job.ftpPath);
    return badCommand;
  }
  if (!SingleLocalName(job, job.ftpPath, local, job)) return fileNotCreatable;
  return FileResult(Download(socket, job, command, local, type));
}

bool IsDirectoryLine(const char* line) {
  return line[0] == 'd' || line[0] == 'l' || std::strstr(line, "<DIR> ") != nullptr;
}

bool IsFileLine(const char* line) { return line[0] == '-' || line[0] == 'f' || (line[0] >= '0' && line[0] <= '9'); }

// The listing of directory (empty: the current one) into a file of its own, named in listing: 0,
// or the job's result when there is none (-2 for a listing that could not be fetched).
int32_t FetchListing(YSocket& socket, W3Job& job, const char* directory, char* listing) {
  char command[nameSize];
  if (!Join(command, sizeof command, "LIST", directory[0] != '\0' ? " " : "", directory)) {
    SetResult(job, "path too long: %s", directory);
    return badCommand;
  }
  if (!ReserveJobFile(job, listing)) return fileNotCreatable;
  DownloadSink sink;
  int result = sink.Open(job.ftpDirectory, listing) ? socket.RetrieveInto(command, sink, 'A') : sink.result();
  if (result == 2 && sink.Complete(0) == 1) return 0;
  if (result == 2) result = sink.result();
  DescribeFailure(job, result, sink, socket);
  win::DeleteFileA(listing);
  return result == kSinkCannotCreate || result == kSinkCannotWrite ? result : -2;
}

int32_t FetchWildcard(YSocket& socket, W3Job& job, char type) {
  char directory[nameSize];
  const char* path = job.ftpPath;
  const char* slash = std::strrchr(path, '/');
  const char* pattern = slash == nullptr ? path : slash + 1;
  char prefix[nameSize];
  if (!CopyPart(directory, sizeof directory, path, slash == nullptr ? 0 : static_cast<size_t>(slash - path)) ||
      !Join(prefix, sizeof prefix, "RETR ", directory, directory[0] != '\0' ? "/" : "")) {
    SetResult(job, "path too long: %s", path);
    return badCommand;
  }
  char listing[kStampedNameSize];
  int32_t listed = FetchListing(socket, job, directory, listing);
  if (listed != 0) return listed;

  MappedTextFile lines;
  lines.Open(listing);
  int32_t count = 0;
  while (char* line = lines.ReadLine()) {
    if (IsDirectoryLine(line) || !IsFileLine(line)) continue;
    const char* name = ListingName(line);
    if (!MatchName(pattern, name)) continue;
    char command[nameSize];
    char local[nameSize];
    bool named = Join(command, sizeof command, prefix, name) && Join(local, sizeof local, job.ftpDirectory, win::kFolderSeparator, name);
    const char* tail = command + 4;
    // A listing is the server's word: a name that is not one plain file name is never written.
    if (!named || !IsSafeFileComponent(name)) {
      char skipped[nameSize + 2];
      std::snprintf(skipped, sizeof skipped, " %s", name);
      WriteJobLog(job, " skipped", 0, skipped);
      continue;
    }
    WriteJobLog(job, " begin", 0, tail);
    int result = Download(socket, job, command, local, type);
    WriteJobLog(job, " end", FileResult(result), tail + 1);
    if (result == 2) ++count;
    if (result == WSAECONNRESET || result == -2 || result == -1) break;
  }
  lines.Close();
  win::DeleteFileA(listing);
  job.resultText[0] = '\0';
  if (count == 0) SetResult(job, "%s", "file not found");
  return count;
}

}  // namespace

int32_t FtpFetchPath(YSocket& socket, W3Job& job) {
  char type = job.ftpAscii != 0 ? 'A' : 'I';
  job.resultText[0] = '\0';
  if (job.progress != nullptr) {
    socket.SetCallBack(reinterpret_cast<LONG_PTR>(job.progress), reinterpret_cast<LONG_PTR>(job.relay));
  }
  if (std::strchr(job.ftpPath, '*') == nullptr) return FetchSingle(socket, job, type);
  return FetchWildcard(socket, job, type);
}

// Why the connection or the login failed: the socket's error, or the server's reply.
int32_t ConnectFailed(W3Job& job, int result) {
  if (result == -2) {
    SetResult(job, "%s", "cannot connect: timed out");
  } else {
    std::snprintf(job.resultText, sizeof job.resultText, "cannot connect: error %d", result);
  }
  return Negated(result);
}

// Why the login failed: the server's refusal, what ended the greeting or the login's replies, or
// the socket option the session needs.
int32_t LoginFailed(W3Job& job, YSocket& socket, int result) {
  if (result == -1) {
    char why[64];
    DescribeSocketResult(socket.GetReplyError(), why, sizeof why);
    SetResult(job, "cannot set SO_OOBINLINE on the control connection: %s", why);
    return result;
  }
  const char* phase = socket.IsFtpOpen() != 0 ? "login failed" : "no greeting";
  if (int lost = socket.GetReplyError()) {
    char why[64];
    DescribeLostReply(lost, why, sizeof why);
    std::snprintf(job.resultText, sizeof job.resultText, "%s: %s", phase, why);
  } else {
    CopyReplyText(job, socket.GetResp());
    if (job.resultText[0] == '\0') SetResult(job, "%s", phase);
  }
  return Negated(result);
}

int32_t FtpFetch(W3Job& job) {
  YSocket socket;
  char work[urlSize];
  if (!Join(work, sizeof work, job.url)) {
    SetResult(job, "%s", "URL too long");
    return badCommand;
  }
  UrlParts url;
  if (const char* refusal = SplitUrl(work, 21, job.timeoutSec, &url)) {
    SetResult(job, "%s", refusal);
    return badCommand;
  }
  // The login in the URL replaces an -F login.
  if (url.login[0] != '\0' && !Join(job.ftpLogin, sizeof job.ftpLogin, url.login)) {
    SetResult(job, "%s", "login too long");
    return badCommand;
  }
  char* path = url.hasPath ? url.path + 1 : url.path;
  // %XX stands for the byte itself (RFC 1738): "c%20d.txt" names "c d.txt".
  if (!DecodePercent(path)) {
    SetResult(job, "%s", "line break in path");
    return badCommand;
  }
  Login login;
  if (!TakeLogin(job.ftpLogin, &login)) {
    SetResult(job, "%s", "login too long");
    return badCommand;
  }
  const char* host = url.host;
  if (HasControlByte(host)) {
    SetResult(job, "%s", "bad host name");
    return badCommand;
  }

  const char* gateway = job.ftpGateway;
  char gatewayHost[nameSize];
  const char* connectTo = host;
  if (gateway != nullptr) {
    const char* start = gateway[0] == '\0' ? gateway : gateway + 1;
    const char* blank = std::strchr(start, ' ');
    size_t length = blank == nullptr ? std::strlen(start) : static_cast<size_t>(blank - start);
    if (!CopyPart(gatewayHost, sizeof gatewayHost, start, length)) return badCommand;
    connectTo = gatewayHost;
  }
  int connected = socket.Connect(connectTo, url.port, url.seconds);
  if (connected != 0) return ConnectFailed(job, connected);
  int loggedIn = gateway == nullptr ? socket.FtpConnect(login.user, login.password)
                                    : GatewayLogin(socket, gateway, host, login);
  if (loggedIn != 0) return LoginFailed(job, socket, loggedIn);

  job.ftpDirectory = job.directory;
  job.ftpPath = path;
  if (job.ftpPassive != 0) socket.FtpCommand("PASV");
  return FtpFetchPath(socket, job);
}
