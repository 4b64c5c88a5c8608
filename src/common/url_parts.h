// The parts of a URL after its scheme, as HTTP and FTP jobs both read them:
// [login "@"] host [":" port [":" seconds]] ["/" path] ["#" fragment].
#pragma once

#include <cstddef>
#include <cstdint>

constexpr size_t kUrlLoginSize = 256;
constexpr size_t kUrlHostSize = 512;

struct UrlParts {
  // user[:password], empty when the URL names none.
  char login[kUrlLoginSize];
  char host[kUrlHostSize];
  int32_t port;
  int32_t seconds;
  // Into the split text: from the "/" that ends the host part on, or the empty text when there is
  // none (hasPath false).
  char* path;
  bool hasPath;
};

// Splits url (the text after the scheme) in place: a fragment is cut off, since it never leaves
// the client; the login is the text before the last "@" of the part up to the first "/"; port and
// seconds keep the values given unless the URL names them. Null on success, else the reason: a
// login or host that does not fit, or a port that is not a number from 1 to 65535.
const char* SplitUrl(char* url, int32_t defaultPort, int32_t defaultSeconds, UrlParts* parts);

// The length of the login at the start of url (the text after the scheme), or -1 when it names
// none: by the same rule as SplitUrl, so that a log can mask exactly the password SplitUrl takes.
int LoginLength(const char* url);

// Decodes the %XX escapes of text in place (RFC 1738); a "%" that two hex digits do not follow
// stays as it is. False, with the text unchanged, when an escape would give CR, LF or NUL, which
// would end or split a command.
bool DecodePercent(char* text);
