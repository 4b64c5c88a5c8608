// What an HTTP job asks for and where it goes: the request target, the server or proxy to
// connect to, the credentials, the output path, and the request itself.
#pragma once

#include "common/w3job.h"

#include <cstdint>

constexpr int kEscapedUrlSize = 4096;
constexpr int kRequestLineSize = 4096;
constexpr int kHostLineSize = 512;
constexpr int kRequestSize = 8192;
constexpr int kPathSize = 512;
constexpr int kCredentialSize = 512;
constexpr int kProxyCopySize = 512;
constexpr int kCertSubjectLimit = 127;

struct HttpTarget {
  // The escaped URL, cut after its host part; host points into it.
  char escaped[kEscapedUrlSize];
  char* host;
  int32_t port;
  int32_t seconds;
  char requestLine[kRequestLineSize];
  char hostLine[kHostLineSize];
  // The proxy split into host, port and seconds; proxyHost is null without a proxy.
  char proxyCopy[kProxyCopySize];
  char* proxyHost;
  int32_t proxyPort;
  int32_t proxySeconds;
  // Base64 of the job's credentials; empty when the job has none.
  char basicAuth[kCredentialSize];
  char proxyAuth[kCredentialSize];
  char outputPath[kPathSize];
  // The request asks the server to keep the connection (HTTP/1.0's "Connection: keep-alive").
  bool keepAlive;
};

// Fills target from the job: 0, or -101 with the reason in resultText when the URL, the proxy,
// a credential or the output path does not fit its buffer or could act as syntax (control
// bytes in the host, a local name that is not one safe file-name component).
int32_t PrepareTarget(W3Job& job, HttpTarget& target);

// Whether the job's exchange may leave its connection open for a later job: a direct http://
// GET whose caller's header lines say nothing of the connection.
bool MayKeepConnection(const W3Job& job);

// The request into buffer (kRequestSize bytes): its length, or -1 when it would not fit.
int BuildRequest(const W3Job& job, const HttpTarget& target, char* buffer);
