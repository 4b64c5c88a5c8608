// One fetch job: the options of one command string and the state of its run. A plain record,
// zero-filled before the options are parsed; its text fields point into the command text (or the
// current list line), which ParseJobOptions cuts up in place, so that text must outlive the job.
#pragma once

#include "platform/win.h"
#include "tarvel/fetch.h"
#include "tarvel_platform.h"
#include <cstdint>

// A job's log lines held back while jobs run side by side (common/job_log.h).
class HeldLogLines;
// A list worker's http:// connection kept for its next job (http/kept_connection.h).
class KeptConnection;

// Calls proc with a name it made itself; installed by W3getv to hand out BSTR names.
typedef int32_t(TARVEL_API* ProgressRelay)(ProgressProc proc, int32_t count, const char* name);

struct W3Job {
  int32_t schemeFtp;
  char* listFileName;
  char* jobLogName;
  char* proxy;
  char* ftpGateway;
  const char* directory;  // the command's text, or the platform's default folder
  char* outputName;
  int32_t charCode;
  char ftpLogin[256];
  int32_t ftpAscii;
  int32_t ftpPassive;
  char* basicAuth;
  char* proxyBasicAuth;
  char* url;
  int32_t timeoutSec;
  int32_t headMode;
  char* userAgent;
  int32_t contentLength;
  HANDLE jobLogHandle;
  const char* ftpDirectory;
  char* ftpPath;
  char* cookie;
  ProgressProc progress;
  ProgressRelay relay;
  int32_t schemeHttps;
  char* clientCertSubject;
  char setCookie[512];
  char resultText[1024];
  char extraHeaders[512];
  int32_t listJobs;          // -n: how many of a list's jobs run at once
  HeldLogLines* heldLog;     // when set, the job's log lines gather here instead of going to the log
  KeptConnection* keptConnection;  // when set, an http:// job may take and leave its connection here
};

// A step's failure as the job's result: a step's positive error codes are the job's negative ones.
inline int32_t Negated(int result) { return result > 0 ? -result : result; }

// Calls the job's progress function (through its relay when it has one); 0 when it has none.
inline int32_t ReportProgress(const W3Job& job, int32_t count, const char* name) {
  if (job.progress == nullptr) return 0;
  if (job.relay != nullptr) return job.relay(job.progress, count, name);
  return job.progress(count, name);
}
