#include "http/http_request.h"

#include "common/safe_file_name.h"
#include "common/text_utils.h"
#include "common/url_parts.h"
#include "http/bounded_text.h"
#include "http/encoders.h"
#include "platform/win.h"

#include <cstring>

namespace {

constexpr int kHostLimit = 502;

int32_t Refuse(W3Job& job, const char* reason) {
  BoundedText(job.resultText, sizeof job.resultText).Append(reason);
  return -101;
}

// Control bytes as %XX, every other byte as it is: no URL can end a request line early. A
// control byte is never the second byte of a Shift_JIS character, so bytes go one by one.
bool EscapeControlBytes(const char* input, char* output, int size) {
  static const char kHex[] = "0123456789ABCDEF";
  BoundedText text(output, size);
  for (const unsigned char* c = reinterpret_cast<const unsigned char*>(input); *c != 0; ++c) {
    if (IsControlByte(*c)) {
      const char escape[3] = {'%', kHex[*c >> 4], kHex[*c & 15]};
      text.Append(escape, 3);
    } else {
      text.Append(reinterpret_cast<const char*>(c), 1);
    }
  }
  return !text.cut();
}

// The whole URL for a proxy: escaped as a path is, and every byte outside printable ASCII as
// %XX too, since a proxy reads the request target as ASCII up to the next blank.
bool EscapeForProxy(const char* url, char* output, int size) {
  static const char kHex[] = "0123456789ABCDEF";
  char escaped[kEscapedUrlSize];
  if (!EscapeUrl(url, escaped, sizeof escaped)) return false;
  BoundedText text(output, size);
  for (const unsigned char* c = reinterpret_cast<const unsigned char*>(escaped); *c != 0; ++c) {
    if (IsControlByte(*c) || *c >= 0x80) {
      const char escape[3] = {'%', kHex[*c >> 4], kHex[*c & 15]};
      text.Append(escape, 3);
    } else {
      text.Append(reinterpret_cast<const char*>(c), 1);
    }
  }
  return !text.cut();
}

// A fragment never leaves the client (RFC 3986): it goes neither to the server nor to a proxy,
// nor into the local name.
bool CopyWithoutFragment(const char* url, char* output, int size) {
  return !BoundedText(output, size).Append(url, static_cast<int>(std::strcspn(url, "#"))).cut();
}

bool HostHasControlBytes(const char* url) {
  for (const unsigned char* c = reinterpret_cast<const unsigned char*>(url); *c != 0 && *c != '/'; ++c) {
    if (IsControlByte(*c)) return true;
  }
  return false;
}

bool IsPort(int32_t port) { return port >= 1 && port <= 65535; }

// The request target and the host part: the escaped path goes to the server itself, the
// whole URL to a proxy.
int32_t TakeRequestLine(W3Job& job, HttpTarget& target) {
  if (HostHasControlBytes(job.url)) return Refuse(job, "control bytes in host name");
  char url[kEscapedUrlSize];
  if (!CopyWithoutFragment(job.url, url, sizeof url)) return Refuse(job, "URL too long");
  char plain[kEscapedUrlSize];
  if (!EscapeUrl(url, plain, sizeof plain) || !EscapeControlBytes(plain, target.escaped, sizeof target.escaped)) {
    return Refuse(job, "URL too long");
  }
  char* path = std::strchr(target.escaped, '/');
  if (path == nullptr) return -107;
  BoundedText line(target.requestLine, sizeof target.requestLine);
  const char* method = job.headMode != 0 ? "HEAD " : "GET ";
  if (job.proxy != nullptr) {
    char whole[kEscapedUrlSize];
    if (!EscapeForProxy(url, whole, sizeof whole)) return Refuse(job, "URL too long");
    line.Append(method).Append("http://").Append(whole);
  } else {
    line.Append(method).Append(path);
  }
  if (line.cut()) return Refuse(job, "URL too long");
  *path = '\0';
  target.host = target.escaped;
  return 0;
}

int32_t TakeHostAndPort(W3Job& job, HttpTarget& target) {
  UrlParts parts;
  if (const char* refusal = SplitUrl(target.host, job.schemeHttps != 0 ? 443 : 80, job.timeoutSec, &parts)) {
    return Refuse(job, refusal);
  }
  // The host is a part of the text it was split from, so it fits there.
  std::memmove(target.host, parts.host, std::strlen(parts.host) + 1);
  target.port = parts.port;
  target.seconds = parts.seconds;
  if (std::strlen(target.host) >= kHostLimit) return Refuse(job, "host name too long");
  BoundedText line(target.hostLine, sizeof target.hostLine);
  line.Append("Host: ").Append(target.host);
  if (target.port != 80) line.Append(":").AppendDecimal(target.port);
  line.Append("\r\n");
  return 0;
}

// A proxy given as host:port is connected at its own port; without a port it keeps the URL's.
int32_t TakeProxy(W3Job& job, HttpTarget& target) {
  target.proxyHost = nullptr;
  if (job.proxy == nullptr) return 0;
  BoundedText copy(target.proxyCopy, sizeof target.proxyCopy);
  if (copy.Append(job.proxy).cut()) return Refuse(job, "proxy name too long");
  target.proxyPort = target.port;
  target.proxySeconds = target.seconds;
  SplitHostPort(target.proxyCopy, &target.proxyPort, &target.proxySeconds);
  if (!IsPort(target.proxyPort)) return Refuse(job, "bad proxy port");
  target.proxyHost = target.proxyCopy;
  return 0;
}

bool Encode(const char* credential, char* buffer) {
  buffer[0] = '\0';
  if (credential == nullptr) return true;
  return Base64Encode(win::lstrlenA(credential), credential, buffer, kCredentialSize) == 0;
}

// Proxy credentials are encoded only for a proxy: they are never sent anywhere else.
int32_t TakeCredentials(W3Job& job, HttpTarget& target) {
  if (!Encode(job.basicAuth, target.basicAuth)) return Refuse(job, "credentials too long");
  if (!Encode(job.proxy != nullptr ? job.proxyBasicAuth : nullptr, target.proxyAuth)) {
    return Refuse(job, "proxy credentials too long");
  }
  if (job.schemeHttps != 0 && job.clientCertSubject != nullptr &&
      std::strlen(job.clientCertSubject) > static_cast<size_t>(kCertSubjectLimit)) {
    return Refuse(job, "certificate subject too long");
  }
  return 0;
}

bool IsFullPath(const char* name) { return name[0] == '/' || (name[0] != '\0' && name[1] == ':'); }

// The last segment of the request target before its query, or "index.html" when it is empty.
void NameFromRequestLine(const char* requestLine, char* name, int size) {
  const char* end = std::strchr(requestLine, '?');
  if (end == nullptr) end = requestLine + std::strlen(requestLine);
  const char* start = end;
  while (start > requestLine && start[-1] != '/') --start;
  BoundedText text(name, size);
  if (start == end) {
    text.Append("index.html");
  } else {
    text.Append(start, static_cast<int>(end - start));
  }
}

int32_t TakeOutputPath(W3Job& job, HttpTarget& target) {
  BoundedText path(target.outputPath, sizeof target.outputPath);
  if (job.outputName != nullptr && IsFullPath(job.outputName)) {
    path.Append(job.outputName);
  } else if (job.outputName != nullptr) {
    path.Append(job.directory).Append(win::kFolderSeparator).Append(job.outputName);
  } else {
    char name[kRequestLineSize];
    // Through a proxy the name keeps its blanks and other bytes, as the URL gave them.
    char url[kEscapedUrlSize];
    char proxied[kEscapedUrlSize];
    bool viaProxy = job.proxy != nullptr && CopyWithoutFragment(job.url, url, sizeof url) &&
                    EscapeControlBytes(url, proxied, sizeof proxied);
    NameFromRequestLine(viaProxy ? proxied : target.requestLine, name, sizeof name);
    // The name comes from the URL: it must never reach outside the download directory.
    if (!IsSafeFileComponent(name)) {
      char shown[kRequestLineSize];
      EscapeControlBytes(name, shown, sizeof shown);
      BoundedText(job.resultText, sizeof job.resultText).Append("unsafe file name ").Append(shown);
      return -101;
    }
    path.Append(job.directory).Append(win::kFolderSeparator).Append(name);
  }
  if (path.cut()) return Refuse(job, "output path too long");
  return 0;
}

// A header line of the caller's whose name is Connection, in either letter case.
bool NamesConnectionHeader(const char* lines) {
  for (const char* line = lines; *line != '\0';) {
    if (StartsWithNoCase(line, "Connection") && (line[10] == ':' || line[10] == ' ' || line[10] == '\t')) return true;
    const char* next = std::strchr(line, '\n');
    if (next == nullptr) break;
    line = next + 1;
  }
  return false;
}

}  // namespace

bool MayKeepConnection(const W3Job& job) {
  return job.schemeHttps == 0 && job.proxy == nullptr && job.headMode == 0 && !NamesConnectionHeader(job.extraHeaders);
}

int32_t PrepareTarget(W3Job& job, HttpTarget& target) {
  target.keepAlive = false;
  int32_t result = TakeRequestLine(job, target);
  if (result == 0) result = TakeHostAndPort(job, target);
  if (result == 0) result = TakeProxy(job, target);
  if (result == 0) result = TakeCredentials(job, target);
  if (result == 0) result = TakeOutputPath(job, target);
  return result;
}

int BuildRequest(const W3Job& job, const HttpTarget& target, char* buffer) {
  BoundedText request(buffer, kRequestSize);
  request.Append(target.requestLine).Append(" HTTP/1.0\r\n");
  if (job.cookie != nullptr) request.Append("Cookie: ").Append(job.cookie).Append("\r\n");
  if (job.setCookie[0] != '\0') request.Append("Cookie: ").Append(job.setCookie).Append("\r\n");
  request.Append(job.extraHeaders);
  if (target.basicAuth[0] != '\0') request.Append("Authorization: Basic ").Append(target.basicAuth).Append("\r\n");
  // Through a tunnel the proxy credentials go into the CONNECT request instead.
  if (target.proxyAuth[0] != '\0' && job.schemeHttps == 0) {
    request.Append("Proxy-Authorization: Basic ").Append(target.proxyAuth).Append("\r\n");
  }
  request.Append(target.hostLine);
  request.Append("User-Agent: ").Append(job.userAgent != nullptr ? job.userAgent : "Tarvel/1.0").Append("\r\n");
  if (target.keepAlive) request.Append("Connection: keep-alive\r\n");
  request.Append("\r\n");
  return request.cut() ? -1 : request.length();
}
