// The proxy a single URL goes through, from the environment as curl reads it.
#pragma once

#include <string>

struct EnvironmentProxy {
  std::string hostPort;     // for -p; empty: go direct
  std::string credentials;  // USER:PW from the proxy URL, for -P; may be empty
};

// From http_proxy (http:// URLs), https_proxy or HTTPS_PROXY (https://), then all_proxy or
// ALL_PROXY, unless no_proxy or NO_PROXY names the URL's host. lookup reads the environment.
// False with a problem when the proxy names a kind the library cannot speak (https://, socks).
bool ProxyFromEnvironment(const std::string& url, const char* (*lookup)(const char*), EnvironmentProxy* proxy,
                          std::string* problem);

// True when a no_proxy list (commas, blanks allowed, "*" for all) names host, a domain of it, or
// an IPv4 range holding it ("127.0.0.0/8").
bool NoProxyMatches(const std::string& noProxy, const std::string& host);
