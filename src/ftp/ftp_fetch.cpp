#include "ftp/ftp_fetch.h"

#include <cstring>

// Placeholder until ftp:// jobs land: every job fails cleanly.
int32_t FtpFetch(W3Job& job) {
  std::strcpy(job.resultText, "ftp:// is not supported yet");
  return -1;
}
