/*
 * Decides from environment variables whether a URL is fetched directly or through an HTTP proxy.
 * ProxyFromEnvironment picks the variable by the URL's scheme, lets NoProxyMatches exempt the
 * host, and splits what remains into host with port and login. The environment is read only
 * through the caller's lookup function, and no state is kept between calls. A true result with an
 * empty hostPort means a direct connection; false comes with a problem text.
 */
#include "proxy_env.h"

#include <cstdint>
#include <initializer_list>

namespace {

// Changes ASCII letters only, so the locale has no influence on how hosts compare.
std::string Lower(std::string text) {
  for (char& c : text) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return text;
}

std::string Trimmed(const std::string& text) {
  size_t start = text.find_first_not_of(" \t");
  if (start == std::string::npos) return "";
  size_t end = text.find_last_not_of(" \t");
  return text.substr(start, end - start + 1);
}

// The URL's host: after the scheme and any login, before the port and the path.
std::string HostOf(const std::string& url) {
  size_t start = url.find("://");
  start = start == std::string::npos ? 0 : start + 3;
  size_t end = url.find('/', start);
  std::string authority = url.substr(start, end == std::string::npos ? std::string::npos : end - start);
  size_t at = authority.rfind('@');
  if (at != std::string::npos) authority.erase(0, at + 1);
  // An IPv6 address has colons of its own, so the brackets mark its end: "[::1]:80" gives "::1".
  if (!authority.empty() && authority[0] == '[') {
    size_t close = authority.find(']');
    return Lower(authority.substr(1, close == std::string::npos ? std::string::npos : close - 1));
  }
  size_t colon = authority.find(':');
  return Lower(authority.substr(0, colon));
}

// An empty variable counts as not set, and the next name is tried.
const char* FirstSet(const char* (*lookup)(const char*), std::initializer_list<const char*> names) {
  for (const char* name : names) {
    const char* value = lookup(name);
    if (value != nullptr && *value != '\0') return value;
  }
  return nullptr;
}

bool ParseIpv4(const std::string& text, uint32_t* address) {
  uint32_t value = 0;
  int parts = 0;
  size_t i = 0;
  while (parts < 4) {
    size_t start = i;
    uint32_t part = 0;
    while (i < text.size() && text[i] >= '0' && text[i] <= '9' && i - start < 3) part = part * 10 + (text[i++] - '0');
    if (i == start || part > 255) return false;
    value = value << 8 | part;
    if (++parts < 4 && (i >= text.size() || text[i++] != '.')) return false;
  }
  *address = value;
  return i == text.size();
}

// An IPv4 entry with a prefix length ("10.0.0.0/8"), as curl takes one.
bool InIpv4Range(const std::string& entry, const std::string& host) {
  size_t slash = entry.find('/');
  uint32_t network = 0, address = 0;
  if (slash == std::string::npos || !ParseIpv4(entry.substr(0, slash), &network) || !ParseIpv4(host, &address)) {
    return false;
  }
  std::string bits = entry.substr(slash + 1);
  // At most two digits, all decimal, so std::stoi cannot throw.
  if (bits.empty() || bits.size() > 2 || bits.find_first_not_of("0123456789") != std::string::npos) return false;
  int length = std::stoi(bits);
  if (length > 32) return false;
  uint32_t mask = length == 0 ? 0 : 0xFFFFFFFFu << (32 - length);
  return (network & mask) == (address & mask);
}

}  // namespace

// The entries are lowered here but the host is not, so it must arrive in lower case, as HostOf
// returns it.
bool NoProxyMatches(const std::string& noProxy, const std::string& host) {
  size_t position = 0;
  while (position <= noProxy.size()) {
    size_t comma = noProxy.find(',', position);
    std::string entry = Lower(Trimmed(noProxy.substr(position, comma == std::string::npos ? std::string::npos
                                                                                           : comma - position)));
    // One past the end stops the loop after the last entry.
    position = comma == std::string::npos ? noProxy.size() + 1 : comma + 1;
    if (entry == "*") return true;
    // ".example.com" is treated like "example.com" and so also matches the bare domain.
    if (!entry.empty() && entry[0] == '.') entry.erase(0, 1);
    if (entry.empty()) continue;
    if (host == entry || InIpv4Range(entry, host)) return true;
    if (host.size() > entry.size() && host.compare(host.size() - entry.size(), entry.size(), entry) == 0 &&
        host[host.size() - entry.size() - 1] == '.') {
      return true;
    }
  }
  return false;
}

bool ProxyFromEnvironment(const std::string& url, const char* (*lookup)(const char*), EnvironmentProxy* proxy,
                          std::string* problem) {
  *proxy = EnvironmentProxy();
  bool https = url.compare(0, 8, "https://") == 0;
  if (!https && url.compare(0, 7, "http://") != 0) return true;
  // Only the lower-case http_proxy: a web server's CGI sets HTTP_PROXY from a request's header.
  const char* value = https ? FirstSet(lookup, {"https_proxy", "HTTPS_PROXY", "all_proxy", "ALL_PROXY"})
                            : FirstSet(lookup, {"http_proxy", "all_proxy", "ALL_PROXY"});
  if (value == nullptr) return true;
  const char* noProxy = FirstSet(lookup, {"no_proxy", "NO_PROXY"});
  // Tested before the proxy's text is parsed, so an unusable proxy is no error for an exempt host.
  if (noProxy != nullptr && NoProxyMatches(noProxy, HostOf(url))) return true;

  std::string text = Trimmed(value);
  size_t scheme = text.find("://");
  // A value without a scheme is taken as an HTTP proxy.
  if (scheme != std::string::npos) {
    if (Lower(text.substr(0, scheme)) != "http") {
      *problem = "the proxy \"" + text + "\" from the environment is not an http:// proxy, the only kind tarvel speaks";
      return false;
    }
    text.erase(0, scheme + 3);
  }
  size_t slash = text.find('/');
  if (slash != std::string::npos) text.resize(slash);
  size_t at = text.rfind('@');
  if (at != std::string::npos) {
    proxy->credentials = text.substr(0, at);
    text.erase(0, at + 1);
  }
  if (text.empty() || text.find(' ') != std::string::npos) {
    *problem = "the proxy from the environment names no host";
    return false;
  }
  proxy->hostPort = text;
  return true;
}
