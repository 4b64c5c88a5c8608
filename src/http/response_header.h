// The response header of an HTTP exchange, read line by line from its connection.
#pragma once

#include "common/w3job.h"
#include "http/http_transport.h"

#include <cstdint>

constexpr int kHeaderLineSize = 8192;
constexpr int kHeaderTextSize = 2048;
// The most header bytes, line ends included, that a job reads before it gives up on the server.
constexpr int kHeaderLimit = 100 * 1024;

struct ResponseHeader {
  // The status of the last status line; 0 until one is read.
  int32_t status = 0;
  // Whether a "CONTENT-LENGTH:" line gave a length, and that length.
  bool lengthAnnounced = false;
  int64_t contentLength = 0;
  // What "CONNECTION:" lines said: the keep-alive token, and the close token, which wins.
  bool keepAliveOffered = false;
  bool closeAsked = false;
  // Whether any line of the reply came: a request is sent again only when none did.
  bool replyBegun = false;
  // The header's lines, each followed by CR LF, when the job's header mode asks for them, their
  // control bytes written as \xNN so that no line of the server's can make two; a header beyond
  // the buffer is cut.
  char text[kHeaderTextSize] = {};
  int textLength = 0;
};

// Reads the header up to its empty line: true when it ended so (the job goes on with the
// status in header), false when the job ends here with *result (a read failure, a status
// outside 2xx and 3xx, a malformed status line, a line or a header beyond its limit). Sets the
// job's contentLength, setCookie and, as the result calls for it, resultText.
bool ReadResponseHeader(HttpTransport& transport, W3Job& job, ResponseHeader& header, int32_t* result);
