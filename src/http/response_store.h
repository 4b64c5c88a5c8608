// What becomes of a response once its header is read: the header goes to the job log or the
// output file (header modes), or the body is received into a temporary file that replaces the
// output file only when it is complete.
#pragma once

#include "common/w3job.h"
#include "http/http_transport.h"
#include "http/response_header.h"

#include <cstdint>

// The job's result; the output path is the one the progress calls name. *endsAtLength says
// whether a body was read exactly to its announced length, with no byte of the server's behind
// it: the connection then stands at the start of its next response.
int32_t StoreResponse(W3Job& job, const char* outputPath, const ResponseHeader& header, HttpTransport& transport,
                      bool* endsAtLength);
