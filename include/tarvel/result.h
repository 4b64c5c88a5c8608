/* The results of the exported functions, each by name, and their texts.
 *
 * D3evo and W3getv return a positive count on success (1 per HTTP job, the number of files of an
 * ftp:// job, the sum of a list's positive results) and otherwise one of the values below. The
 * families never overlap in their meaning for a fetch, but a few values are shared by two causes;
 * the job log's "end" line, which carries the job's result text, tells those apart (see -100).
 *
 * YSocket's members return 0, TARVEL_CLOSED, TARVEL_TIMED_OUT, TARVEL_PEER_CLOSED or a positive
 * Windows Sockets code; the fetch functions hand such a code on negated, and TarvelResultText
 * takes it negated (TarvelResultText(-10061)). YSocket's FTP members return the reply's class
 * (the reply code divided by 100); a fetch ends with the class negated (-4, -5).
 *
 * KconvFile returns the bytes written (or the detected code) or TARVEL_FILE_*; their texts come
 * from TarvelFileResultText, because KconvFile's -1 to -8 are not the fetch's -1 to -8.
 */
#pragma once

#include "tarvel_platform.h"
#include <cstdint>

enum TarvelResult {
  TARVEL_OK = 0,                /* YSocket: success. A fetch: nothing was fetched */
  TARVEL_NOTHING_FETCHED = 0,   /* an ftp:// job that found no file, or whose transfer never started */

  /* Connections: YSocket's own codes, and what a fetch makes of them. */
  TARVEL_CLOSED = -1,           /* no connection: the socket is closed or could not be made; for an
                                   ftp:// job also a refused greeting or login, or a cancelled download */
  TARVEL_TIMED_OUT = -2,        /* a wait ran out of time (ftp://: also a listing that could not be fetched) */
  TARVEL_PEER_CLOSED = -3,      /* the server closed the connection, or the look-up could not start */
  TARVEL_FTP_TRANSIENT = -4,    /* an FTP final reply of class 4 (try again later) */
  TARVEL_FTP_REFUSED = -5,      /* an FTP final reply of class 5 (refused) */
  TARVEL_TLS_RENEGOTIATION = -9, /* a renegotiation the server started failed */
  TARVEL_TLS_TRUNCATED = -12,   /* https://: the server closed the connection without close notify,
                                   so the body may be cut; the older output is kept */

  /* The fetch front end and the HTTP client. */
  TARVEL_BAD_STATUS_LINE = -100, /* an HTTP status line without a blank. The same value also means:
                                   the progress function asked to stop (the end line's text is empty),
                                   a proxy's CONNECT reply without a blank (the text is "cannot
                                   connect"), and the HTTP status 100 (the text is the status line) */
  TARVEL_STOPPED = -100,        /* the same value, by the name a progress function's caller looks for */
  TARVEL_BAD_COMMAND = -101,    /* the command string is malformed or too long */
  TARVEL_NO_DIRECTORY = -102,   /* the download folder does not exist or is not a folder */
  TARVEL_OUTPUT_NOT_CREATED = -104, /* the output or temporary file cannot be created or replaced */
  TARVEL_OUTPUT_NOT_WRITTEN = -105, /* the temporary file cannot be written (a full disk, a file-size limit) */
  TARVEL_JOB_LOG_NOT_CREATED = -106, /* the job log cannot be created */
  TARVEL_URL_WITHOUT_SLASH = -107, /* the URL holds no "/" after its host */
  /* -101 to -599 other than the above: minus the HTTP status of a reply outside 200 to 299
     (-404 for "404 Not Found", -302 for a redirect, which is reported, not followed); the end
     line's text is the status line (or, for a redirect, its target). The statuses 101 to 107
     share their values with the codes above; their end line begins with "HTTP/". */
  TARVEL_HTTP_STATUS_FIRST = -599,
  TARVEL_HTTP_STATUS_LAST = -101,

  /* Negated Windows Sockets codes, passed on from the connection (the commonest named). */
  TARVEL_SOCKET_FIRST = -11999,
  TARVEL_SOCKET_LAST = -10000,
  TARVEL_LINE_TOO_LONG = -10040,     /* WSAEMSGSIZE: a line from the server longer than 8,192 bytes
                                        (YSocket::MaxLineLength), or an HTTP header beyond 100 KB */
  TARVEL_SOCKET_RESET = -10054,      /* WSAECONNRESET: the connection was reset */
  TARVEL_OUT_OF_SPACE = -10055,      /* WSAENOBUFS: memory ran out while the connection's data was
                                        queued; the connection is given up */
  TARVEL_SOCKET_TIMED_OUT = -10060,  /* WSAETIMEDOUT */
  TARVEL_SOCKET_REFUSED = -10061,    /* WSAECONNREFUSED: nothing listens at that port */
  TARVEL_SOCKET_HOST_UNREACHABLE = -10065, /* WSAEHOSTUNREACH */
  TARVEL_HOST_NOT_FOUND = -11001,    /* WSAHOST_NOT_FOUND: the name could not be resolved */
  TARVEL_HOST_TRY_AGAIN = -11002,    /* WSATRY_AGAIN: the name server did not answer */
  TARVEL_HOST_NO_ADDRESS = -11004,   /* WSANO_DATA: the name has no address */

  /* TLS: the security provider's statuses (SSPI) and the certificate checks' (negative HRESULTs). */
  TARVEL_TLS_UNSUPPORTED = -2146893054,     /* 0x80090302 SEC_E_UNSUPPORTED_FUNCTION: the server
                                                speaks only protocol versions older than TLS 1.2 */
  TARVEL_TLS_INTERNAL_ERROR = -2146893052,   /* 0x80090304 SEC_E_INTERNAL_ERROR: also a connection
                                                closed or failed during the handshake */
  TARVEL_TLS_NO_PROVIDER = -2146893051,      /* 0x80090305 SEC_E_SECPKG_NOT_FOUND */
  TARVEL_TLS_NO_CREDENTIALS = -2146893042,   /* 0x8009030E SEC_E_NO_CREDENTIALS: no client certificate */
  TARVEL_TLS_WRONG_PRINCIPAL = -2146893022,  /* 0x80090322 SEC_E_WRONG_PRINCIPAL */
  TARVEL_TLS_UNTRUSTED = -2146893019,        /* 0x80090325 SEC_E_UNTRUSTED_ROOT */
  TARVEL_TLS_ILLEGAL_MESSAGE = -2146893018,  /* 0x80090326 SEC_E_ILLEGAL_MESSAGE: the server spoke no TLS */
  TARVEL_TLS_CERT_EXPIRED = -2146893016,     /* 0x80090328 SEC_E_CERT_EXPIRED */
  TARVEL_TLS_ALGORITHM_MISMATCH = -2146893007, /* 0x80090331 SEC_E_ALGORITHM_MISMATCH: no common protocol */
  TARVEL_CERT_EXPIRED = -2146762495,         /* 0x800B0101 CERT_E_EXPIRED: outside its validity period */
  TARVEL_CERT_UNTRUSTED_ROOT = -2146762487,  /* 0x800B0109 CERT_E_UNTRUSTEDROOT: no trusted root */
  TARVEL_CERT_CHAINING = -2146762486,        /* 0x800B010A CERT_E_CHAINING: a broken chain */
  TARVEL_CERT_REVOKED = -2146762484,         /* 0x800B010C CERT_E_REVOKED */
  TARVEL_CERT_NAME_MISMATCH = -2146762481,   /* 0x800B010F CERT_E_CN_NO_MATCH: made out for another host */
  TARVEL_CERT_WRONG_USAGE = -2146762480,     /* 0x800B0110 CERT_E_WRONG_USAGE */
  TARVEL_CERT_SIGNATURE = -2146869244,       /* 0x80096004 TRUST_E_CERT_SIGNATURE: a bad or weak signature */

  /* KconvFile. */
  TARVEL_FILE_BAD_ARGUMENT = -1,       /* a code outside 0 to 5, or a file name missing */
  TARVEL_FILE_INPUT_NOT_OPENED = -2,   /* the input file cannot be opened */
  TARVEL_FILE_INPUT_TOO_SHORT = -3,    /* the input file holds fewer than 2 bytes */
  TARVEL_FILE_NO_MAPPING = -4,         /* the input file cannot be mapped (or is 2 GB or more) */
  TARVEL_FILE_NO_VIEW = -5,            /* a view of the input file cannot be mapped */
  TARVEL_FILE_OUTPUT_NOT_CREATED = -6, /* the output file cannot be created */
  TARVEL_FILE_NO_CONVERSION = -7,      /* the conversion gave no result (out of memory) */
  TARVEL_FILE_WRITE_FAILED = -8        /* writing the output file failed */
};

/* A plain-words text for a result of D3evo, W3getv or (negated) YSocket, as curl_easy_strerror
   gives one: never null, valid for the life of the process, for any value. */
TARVEL_C_EXPORT const char* TARVEL_API TarvelResultText(int32_t code);

/* The same for a result of KconvFile. */
TARVEL_C_EXPORT const char* TARVEL_API TarvelFileResultText(int32_t code);
