// ftp:// fetch jobs: single files and wildcard downloads driven by a directory listing.
#pragma once

#include "common/w3job.h"
#include "tarvel/ysocket.h"
#include <cstdint>

// The number of files fetched, 0 when nothing was, or a negative error.
int32_t FtpFetch(W3Job& job);

// The job's path (ftpPath) into its directory (ftpDirectory) over a logged-in socket.
int32_t FtpFetchPath(YSocket& socket, W3Job& job);
