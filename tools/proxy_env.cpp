#include "proxy_env.h"

#include <initializer_list>

namespace {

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
  if (!authority.empty() && authority[0] == '[') {
    size_t close = authority.find(']');
    return Lower(authority.substr(1, close == std::string::npos ? std::string::npos : close - 1));
  }
  size_t colon = authority.find(':');
  return Lower(authority.substr(0, colon));
}

const char* FirstSet(const char* (*lookup)(const char*), std::initializer_list<const char*> names) {
  for (const char* name : names) {
    const char* value = lookup(name);
    if (value != nullptr && *value != '\0') return value;
  }
  return nullptr;
}

}  // namespace

bool NoProxyMatches(const std::string& noProxy, const std::string& host) {
  size_t position = 0;
  while (position <= noProxy.size()) {
    size_t comma = noProxy.find(',', position);
    std::string entry = Lower(Trimmed(noProxy.substr(position, comma == std::string::npos ? std::string::npos
                                                                                           : comma - position)));
    position = comma == std::string::npos ? noProxy.size() + 1 : comma + 1;
    if (entry == "*") return true;
    if (!entry.empty() && entry[0] == '.') entry.erase(0, 1);
    if (entry.empty()) continue;
    if (host == entry) return true;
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
  if (noProxy != nullptr && NoProxyMatches(noProxy, HostOf(url))) return true;

  std::string text = Trimmed(value);
  size_t scheme = text.find("://");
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
