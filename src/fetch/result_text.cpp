// One plain-words text per result value, for callers' messages as curl_easy_strerror gives them.
#include "tarvel/result.h"

#include <cstddef>
#include <cstdint>

namespace {

// One row of a lookup table. The sign of code depends on the table: the fetch and file tables hold
// results as they are returned, while the HTTP and socket tables hold the positive number, so a
// result must be negated before it is looked up there.
struct CodeText {
  int32_t code;
  const char* text;
};

// Every named value of the fetch family but the HTTP statuses and socket codes, which follow.
const CodeText kFetchTexts[] = {
    {TARVEL_CLOSED, "no connection (could not connect, or the FTP server refused the greeting or login)"},
    {TARVEL_TIMED_OUT, "timed out"},
    {TARVEL_PEER_CLOSED, "the server closed the connection"},
    {TARVEL_FTP_TRANSIENT, "the FTP server refused for now (reply class 4)"},
    {TARVEL_FTP_REFUSED, "the FTP server refused (reply class 5)"},
    {TARVEL_TLS_RENEGOTIATION, "TLS: the renegotiation the server started failed"},
    {TARVEL_TLS_TRUNCATED, "TLS: the server closed the connection without close notify (the body may be cut)"},
    {TARVEL_BAD_STATUS_LINE, "malformed HTTP status line, or stopped by the progress function"},
    {TARVEL_BAD_COMMAND, "bad command"},
    {TARVEL_NO_DIRECTORY, "the download folder does not exist or is not a folder"},
    {TARVEL_OUTPUT_NOT_CREATED, "the output file cannot be created"},
    {TARVEL_OUTPUT_NOT_WRITTEN, "the output file cannot be written"},
    {TARVEL_JOB_LOG_NOT_CREATED, "the job log cannot be created"},
    {TARVEL_URL_WITHOUT_SLASH, "the URL holds no \"/\" after its host"},
    {TARVEL_TLS_UNSUPPORTED, "TLS: the server speaks only protocol versions older than TLS 1.2"},
    {TARVEL_TLS_INTERNAL_ERROR, "TLS: the handshake failed (the connection broke or the server spoke no TLS)"},
    {TARVEL_TLS_NO_PROVIDER, "TLS: the security provider cannot be loaded"},
    {TARVEL_TLS_NO_CREDENTIALS, "TLS: the client certificate cannot be found"},
    {TARVEL_TLS_WRONG_PRINCIPAL, "TLS: certificate for another host"},
    {TARVEL_TLS_UNTRUSTED, "TLS: certificate not trusted"},
    {TARVEL_TLS_ILLEGAL_MESSAGE, "TLS: the server spoke no TLS"},
    {TARVEL_TLS_CERT_EXPIRED, "TLS: certificate expired"},
    {TARVEL_TLS_ALGORITHM_MISMATCH, "TLS: no protocol version or cipher in common with the server"},
    {TARVEL_CERT_EXPIRED, "TLS: certificate expired or not yet valid"},
    {TARVEL_CERT_UNTRUSTED_ROOT, "TLS: certificate not trusted"},
    {TARVEL_CERT_CHAINING, "TLS: the certificate chain is broken"},
    {TARVEL_CERT_REVOKED, "TLS: certificate revoked"},
    {TARVEL_CERT_NAME_MISMATCH, "TLS: certificate for another host"},
    {TARVEL_CERT_WRONG_USAGE, "TLS: certificate not made for a server"},
    {TARVEL_CERT_SIGNATURE, "TLS: certificate with a bad or weak signature"},
};

// Windows Sockets codes, positive as Winsock numbers them.
const CodeText kSocketTexts[] = {
    {10004, "interrupted"},
    {10013, "permission denied"},
    {10024, "too many open files"},
    {10048, "address already in use"},
    {10049, "address not available"},
    {10050, "network is down"},
    {10051, "network unreachable"},
    {10040, "a line from the server too long, or a header too long"},
    {10052, "connection dropped by the network"},
    {10053, "connection aborted"},
    {10054, "connection reset by the server"},
    {10055, "out of buffer space"},
    {10057, "not connected"},
    {10058, "connection shut down"},
    {10060, "connection timed out"},
    {10061, "connection refused"},
    {10064, "host is down"},
    {10065, "no route to host"},
    {10093, "the network layer was not started"},
    {11001, "could not resolve the host"},
    {11002, "could not resolve the host (the name server did not answer; try again)"},
    {11003, "could not resolve the host (the name server failed)"},
    {11004, "could not resolve the host (the name has no address)"},
};

// Statuses as the server sends them, positive. A status missing here still gets a text from
// HttpClassText, so a row is needed only where the exact name helps the reader.
const CodeText kHttpTexts[] = {
    {100, "HTTP 100 Continue"},
    {101, "HTTP 101 Switching Protocols"},
    {300, "HTTP 300 Multiple Choices (not followed)"},
    {301, "HTTP 301 Moved Permanently (not followed)"},
    {302, "HTTP 302 Found (not followed)"},
    {303, "HTTP 303 See Other (not followed)"},
    {304, "HTTP 304 Not Modified"},
    {305, "HTTP 305 Use Proxy"},
    {307, "HTTP 307 Temporary Redirect (not followed)"},
    {308, "HTTP 308 Permanent Redirect (not followed)"},
    {400, "HTTP 400 Bad Request"},
    {401, "HTTP 401 Unauthorized"},
    {402, "HTTP 402 Payment Required"},
    {403, "HTTP 403 Forbidden"},
    {404, "HTTP 404 Not Found"},
    {405, "HTTP 405 Method Not Allowed"},
    {406, "HTTP 406 Not Acceptable"},
    {407, "HTTP 407 Proxy Authentication Required"},
    {408, "HTTP 408 Request Timeout"},
    {409, "HTTP 409 Conflict"},
    {410, "HTTP 410 Gone"},
    {411, "HTTP 411 Length Required"},
    {412, "HTTP 412 Precondition Failed"},
    {413, "HTTP 413 Content Too Large"},
    {414, "HTTP 414 URI Too Long"},
    {415, "HTTP 415 Unsupported Media Type"},
    {416, "HTTP 416 Range Not Satisfiable"},
    {417, "HTTP 417 Expectation Failed"},
    {421, "HTTP 421 Misdirected Request"},
    {422, "HTTP 422 Unprocessable Content"},
    {426, "HTTP 426 Upgrade Required"},
    {429, "HTTP 429 Too Many Requests"},
    {451, "HTTP 451 Unavailable For Legal Reasons"},
    {500, "HTTP 500 Internal Server Error"},
    {501, "HTTP 501 Not Implemented"},
    {502, "HTTP 502 Bad Gateway"},
    {503, "HTTP 503 Service Unavailable"},
    {504, "HTTP 504 Gateway Timeout"},
    {505, "HTTP 505 HTTP Version Not Supported"},
};

// Kept apart from the fetch tables and read only by TarvelFileResultText, so a code here needs to
// be unique only among the file results.
const CodeText kFileTexts[] = {
    {TARVEL_FILE_BAD_ARGUMENT, "a character code is out of range or a file name is missing"},
    {TARVEL_FILE_INPUT_NOT_OPENED, "the input file cannot be opened"},
    {TARVEL_FILE_INPUT_TOO_SHORT, "the input file holds fewer than 2 bytes"},
    {TARVEL_FILE_NO_MAPPING, "the input file cannot be mapped (or is 2 GB or more)"},
    {TARVEL_FILE_NO_VIEW, "a view of the input file cannot be mapped"},
    {TARVEL_FILE_OUTPUT_NOT_CREATED, "the output file cannot be created"},
    {TARVEL_FILE_NO_CONVERSION, "the conversion gave no result (out of memory)"},
    {TARVEL_FILE_WRITE_FAILED, "writing the output file failed"},
};

// Scans from the top and returns the first row with exactly this code, or null, which callers must
// replace with a general text. N is deduced from the array, so a new row needs no count changed.
// The rows need no sorting either: 10040 stands after 10051 in the socket table.
template <size_t N>
const char* Find(const CodeText (&table)[N], int32_t code) {
  for (const CodeText& entry : table) {
    if (entry.code == code) return entry.text;
  }
  return nullptr;
}

// A status without a text of its own still says which kind of reply it was.
const char* HttpClassText(int32_t status) {
  // Integer division leaves the class digit: 418 has no row of its own and gives 4, the refused
  // request, while 599 gives 5 and 600 falls to the default.
  switch (status / 100) {
    case 1: return "HTTP: an informational status where a final one was due";
    case 3: return "HTTP: a redirect (not followed)";
    case 4: return "HTTP: the request was refused (a 4xx status)";
    case 5: return "HTTP: the server failed (a 5xx status)";
    default: return "HTTP: a status outside 200 to 299";
  }
}

}  // namespace

// Turns a fetch result into a text by going from the particular to the general: exact named
// values, then HTTP statuses, then socket codes, then whole families of security codes. Each path
// returns a string literal, so the result is never null, stays valid for the life of the library
// and must not be freed.
TARVEL_C_EXPORT const char* TARVEL_API TarvelResultText(int32_t code) {
  // The size of a positive result plays no part in the text.
  if (code > 0) return "fetched";
  if (code == 0) return "nothing was fetched";
  // Named values must come before the status range, because small negative numbers can be read
  // both ways: -101 is the front end's code for a bad command and also what status 101 becomes
  // when negated. A value with a row in this table keeps that meaning.
  if (const char* text = Find(kFetchTexts, code)) return text;
  if (code >= TARVEL_HTTP_STATUS_FIRST && code <= TARVEL_HTTP_STATUS_LAST) {
    // The table holds positive statuses, so -404 is looked up as 404 and gives "HTTP 404 Not
    // Found".
    const char* text = Find(kHttpTexts, -code);
    return text != nullptr ? text : HttpClassText(-code);
  }
  if (code >= TARVEL_SOCKET_FIRST && code <= TARVEL_SOCKET_LAST) {
    // Negated like the statuses: -10054 finds the row 10054, a connection reset by the server. A
    // code in the range without a row gets the general network text.
    const char* text = Find(kSocketTexts, -code);
    return text != nullptr ? text : "network error (a Windows Sockets code)";
  }
  // 0x8009xxxx is the security provider's facility, 0x800Bxxxx and 0x8009_6xxx the certificate checks'.
  uint32_t status = static_cast<uint32_t>(code);
  // This test must stay ahead of the wider one below. 0x80096010 masked with 0xFFFFF000 is
  // 0x80096000, a certificate check, but masked with 0xFFFF0000 it is 0x80090000 and would be
  // reported as a failed handshake. The unsigned copy lets these codes, negative as int32_t, be
  // compared with the hexadecimal constants.
  if ((status & 0xFFFF0000u) == 0x800B0000u || (status & 0xFFFFF000u) == 0x80096000u) {
    return "TLS: the server's certificate was not accepted";
  }
  // What remains of 0x8009xxxx once the named codes and the certificate block are taken out;
  // 0x80090399, for example, would end here if no row names it.
  if ((status & 0xFFFF0000u) == 0x80090000u) return "TLS: the handshake failed";
  return "unknown result";
}

// The counterpart for file conversions, with the same kind of result: a string literal, never null
// and not to be freed. It has no ranges to fall back on, so a negative code without a row is
// simply unknown.
TARVEL_C_EXPORT const char* TARVEL_API TarvelFileResultText(int32_t code) {
  // Zero counts as success here, whereas TarvelResultText reads it as nothing fetched, so the two
  // functions cannot stand in for each other.
  if (code >= 0) return "converted";
  const char* text = Find(kFileTexts, code);
  return text != nullptr ? text : "unknown result";
}
