#include "ftp/ftp_fetch.h"

#include "common/job_log.h"
#include "common/mapped_text_file.h"
#include "common/safe_file_name.h"
#include "common/stamped_file.h"
#include "common/text_utils.h"
#include "ftp/ftp_listing.h"
#include "http/encoders.h"
#include "kconv/convert_file.h"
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

// Converts the downloaded file into local through a second file of its own, renamed onto local,
// so that a failed conversion leaves an older local file as it was.
bool ConvertOnto(const char* directory, const char* downloaded, const char* local, int32_t charCode) {
  char converted[kStampedNameSize];
  if (!ReserveStampedFile(directory, converted)) return false;
  bool done = ConvertFileCode(downloaded, converted, kCodeAuto, static_cast<CharCode>(charCode)) >= 0 &&
              win::MoveFileExA(converted, local, MOVEFILE_REPLACE_EXISTING);
  if (!done) win::DeleteFileA(converted);
  return done;
}

// One download into local: RetrieveFile's result, or fileNotCreatable for a conversion that failed.
int Download(YSocket& socket, const W3Job& job, const char* command, const char* local, char type,
             const char* temp) {
  if (job.charCode == 0) return socket.RetrieveFile(command, local, type);
  int result = socket.RetrieveFile(command, temp, type);
  if (result == 2 && !ConvertOnto(job.ftpDirectory, temp, local, job.charCode)) return fileNotCreatable;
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
  char temp[kStampedNameSize] = "";
  if (job.charCode != 0 && !ReserveJobFile(job, temp)) return fileNotCreatable;
  int result = Download(socket, job, command, local, type, temp);
  if (temp[0] != '\0') win::DeleteFileA(temp);
  if (result == 2) return 1;
  if (result == fileNotCreatable) {
    SetResult(job, "%s", local);
    return fileNotCreatable;
  }
  CopyReplyText(job, socket.GetResp());
  return Negated(result);
}

bool IsDirectoryLine(const char* line) {
  return line[0] == 'd' || line[0] == 'l' || std::strstr(line, "<DIR> ") != nullptr;
}

bool IsFileLine(const char* line) { return line[0] == '-' || line[0] == 'f' || (line[0] >= '0' && line[0] <= '9'); }

int32_t FetchWildcard(YSocket& socket, W3Job& job, char type) {
  char directory[nameSize];
  const char* path = job.ftpPath;
  const char* slash = std::strrchr(path, '/');
  const char* pattern = slash == nullptr ? path : slash + 1;
  CopyPart(directory, sizeof directory, path, slash == nullptr ? 0 : static_cast<size_t>(slash - path));

  char listing[kStampedNameSize];
  if (!ReserveJobFile(job, listing)) return fileNotCreatable;
  char command[nameSize];
  char prefix[nameSize];
  bool hasDirectory = directory[0] != '\0';
  if (!Join(command, sizeof command, "LIST", hasDirectory ? " " : "", directory) ||
      !Join(prefix, sizeof prefix, "RETR ", directory, hasDirectory ? "/" : "")) {
    win::DeleteFileA(listing);
    SetResult(job, "path too long: %s", path);
    return badCommand;
  }
  if (socket.RetrieveFile(command, listing, 'A') != 2) {
    win::DeleteFileA(listing);
    return -2;
  }
  char temp[kStampedNameSize] = "";
  if (job.charCode != 0 && !ReserveJobFile(job, temp)) {
    win::DeleteFileA(listing);
    return fileNotCreatable;
  }

  MappedTextFile lines;
  lines.Open(listing);
  int32_t count = 0;
  while (char* line = lines.ReadLine()) {
    if (IsDirectoryLine(line) || !IsFileLine(line)) continue;
    const char* name = ListingName(line);
    if (!MatchName(pattern, name)) continue;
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
    int result = Download(socket, job, command, local, type, temp);
    WriteJobLog(job, " end", result, tail);
    if (result == 2) ++count;
    if (result == WSAECONNRESET || result == -2 || result == -1) break;
  }
  lines.Close();
  win::DeleteFileA(listing);
  if (temp[0] != '\0') win::DeleteFileA(temp);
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

int32_t FtpFetch(W3Job& job) {
  YSocket socket;
  char work[urlSize];
  if (!Join(work, sizeof work, job.url)) {
    SetResult(job, "%s", "URL too long");
    return badCommand;
  }
  char* text = work;
  if (char* at = std::strchr(text, '@')) {
    if (!CopyPart(job.ftpLogin, sizeof job.ftpLogin, text, static_cast<size_t>(at - text))) {
      SetResult(job, "%s", "login too long");
      return badCommand;
    }
    text = at + 1;
  }
  char* path = std::strchr(text, '/');
  if (path != nullptr) {
    *path++ = '\0';
  } else {
    path = text + std::strlen(text);
  }
  Login login;
  if (!TakeLogin(job.ftpLogin, &login)) {
    SetResult(job, "%s", "login too long");
    return badCommand;
  }
  int32_t port = 21;
  int32_t seconds = job.timeoutSec;
  SplitHostPort(text, &port, &seconds);
  const char* host = text;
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
  int connected = socket.Connect(connectTo, port, seconds);
  if (connected != 0) return Negated(connected);
  int loggedIn = gateway == nullptr ? socket.FtpConnect(login.user, login.password)
                                    : GatewayLogin(socket, gateway, host, login);
  if (loggedIn != 0) return Negated(loggedIn);

  job.ftpDirectory = job.directory;
  job.ftpPath = path;
  if (job.ftpPassive != 0) socket.FtpCommand("PASV");
  return FtpFetchPath(socket, job);
}
