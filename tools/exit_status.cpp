/*
 * Defines the exit status table as one string, which the compiler joins from the adjacent
 * literals.
 */
#include "commands.h"

// The numbers repeat the kExit constants by hand, so a status changed there must be changed here
// too.
const char kExitStatusHelp[] =
    "exit status:\n"
    "  0    success\n"
    "  1    any other failure (nothing fetched, a damaged reply, damaged input with --strict)\n"
    "  2    usage error\n"
    "  3    a local file or folder cannot be read, created or written\n"
    "  4    the host name could not be resolved\n"
    "  5    no connection (refused, unreachable, timed out, broken off, the proxy failed)\n"
    "  6    TLS (the handshake or the server's certificate failed)\n"
    "  7    the server answered with an HTTP status outside 2xx (a redirect without -L)\n"
    "  8    FTP (the server refused the login or the file)\n"
    "  130  stopped by Ctrl-C\n";
