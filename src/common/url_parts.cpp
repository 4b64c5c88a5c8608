#include "common/url_parts.h"

#include "common/text_utils.h"

#include <climits>
#include <cstdlib>
#include <cstring>

namespace {

// The bytes of the authority: up to the first "/" (or the end, or a cut-off fragment).
size_t AuthorityLength(const char* url) { return std::strcspn(url, "/#"); }

// The offset of the last "@" within the first length bytes that is not the second byte of a
// two-byte character (0x40 is a Shift_JIS trail byte), or -1.
int LastAt(const char* url, size_t length) {
  int found = -1;
  for (size_t i = 0; i < length;) {
    if (IsSjisLead(static_cast<unsigned char>(url[i])) && i + 1 < length) {
      i += 2;
      continue;
    }
    if (url[i] == '@') found = static_cast<int>(i);
    ++i;
  }
  return found;
}

bool CopyPart(char* out, size_t size, const char* text, size_t count) {
  if (count + 1 > size) return false;
  std::memcpy(out, text, count);
  out[count] = '\0';
  return true;
}

bool IsDigits(const char* text) {
  if (*text == '\0') return false;
  for (; *text != '\0'; ++text) {
    if (*text < '0' || *text > '9') return false;
  }
  return true;
}

// A port of digits from 1 to 65535; an empty port text keeps the default (RFC 3986).
bool TakePort(const char* text, int32_t* port) {
  if (*text == '\0') return true;
  if (!IsDigits(text) || std::strlen(text) > 5) return false;
  long value = std::atol(text);
  if (value < 1 || value > 65535) return false;
  *port = static_cast<int32_t>(value);
  return true;
}

int32_t ToInt32(long value) {
  if (value > INT32_MAX) return INT32_MAX;
  if (value < INT32_MIN) return INT32_MIN;
  return static_cast<int32_t>(value);
}

int HexValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// The byte a "%" and two hex digits at p stand for, or -1 when p holds no such escape.
int EscapedByte(const char* p) {
  if (p[0] != '%') return -1;
  int high = HexValue(p[1]);
  int low = high < 0 ? -1 : HexValue(p[2]);
  return low < 0 ? -1 : high * 16 + low;
}

}  // namespace

const char* SplitUrl(char* url, int32_t defaultPort, int32_t defaultSeconds, UrlParts* parts) {
  parts->login[0] = '\0';
  parts->host[0] = '\0';
  parts->port = defaultPort;
  parts->seconds = defaultSeconds;
  if (char* fragment = std::strchr(url, '#')) *fragment = '\0';
  size_t authority = AuthorityLength(url);
  parts->hasPath = url[authority] == '/';
  parts->path = url + authority;
  int at = LastAt(url, authority);
  const char* hostPart = url;
  if (at >= 0) {
    if (!CopyPart(parts->login, sizeof parts->login, url, static_cast<size_t>(at))) return "login too long";
    hostPart = url + at + 1;
  }
  if (!CopyPart(parts->host, sizeof parts->host, hostPart, static_cast<size_t>(url + authority - hostPart))) {
    return "host name too long";
  }
  char* colon = FindChar(parts->host, ':');
  if (colon == nullptr) return nullptr;
  *colon = '\0';
  char* portText = colon + 1;
  char* secondColon = FindChar(portText, ':');
  if (secondColon != nullptr) {
    *secondColon = '\0';
    parts->seconds = ToInt32(std::atol(secondColon + 1));
  }
  return TakePort(portText, &parts->port) ? nullptr : "bad port";
}

int LoginLength(const char* url) { return LastAt(url, AuthorityLength(url)); }

bool DecodePercent(char* text) {
  for (const char* p = text; *p != '\0'; ++p) {
    int byte = EscapedByte(p);
    if (byte == '\r' || byte == '\n' || byte == 0) return false;
  }
  char* out = text;
  for (const char* p = text; *p != '\0'; ++p) {
    int byte = EscapedByte(p);
    *out++ = byte < 0 ? *p : static_cast<char>(byte);
    if (byte >= 0) p += 2;
  }
  *out = '\0';
  return true;
}
