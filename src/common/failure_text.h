// Plain words for what ended a connection's read or connect, for a job's result text: the HTTP
// and FTP jobs say the same thing of the same failure.
#pragma once

#include <cstddef>

// -1 no connection, -2 timed out, -3 the server closed the connection, a positive Windows
// Sockets code as "socket error N"; into out (size bytes, NUL included), cut to fit.
void DescribeSocketResult(int result, char* out, size_t size);
