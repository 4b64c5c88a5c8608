#include "common/job_log.h"

#include "platform/win.h"

#include <cstdio>
#include <cstring>
#include <ctime>

namespace {

const char* SchemeText(const W3Job& job) {
  if (job.schemeHttps == 1) return "https://";
  return job.schemeFtp == 0 ? "http://" : "ftp://";
}

// The job's URL with the password of its login written as xxxxx.
void AppendMaskedUrl(char* line, size_t size, const char* url) {
  size_t used = std::strlen(line);
  const char* at = std::strchr(url, '@');
  const char* colon = std::strchr(url, ':');
  if (at != nullptr && colon != nullptr && colon < at) {
    std::snprintf(line + used, size - used, "%.*sxxxxx%s", static_cast<int>(colon + 1 - url), url, at);
  } else {
    std::snprintf(line + used, size - used, "%s", url);
  }
}

}  // namespace

void WriteJobLog(const W3Job& job, const char* word, int32_t result, const char* tail) {
  if (job.jobLogHandle == nullptr) return;
  char stamp[255];
  std::time_t now = std::time(nullptr);
  std::strftime(stamp, sizeof stamp, "%Y/%m/%d %X", std::localtime(&now));
  char line[4096];
  std::snprintf(line, sizeof line, "%s %s ", stamp, word);
  size_t used = std::strlen(line);
  if (std::strcmp(word, "end") == 0) {
    std::snprintf(line + used, sizeof line - used, "%ld %s", static_cast<long>(result), tail);
  } else {
    std::snprintf(line + used, sizeof line - used, "%s", SchemeText(job));
    AppendMaskedUrl(line, sizeof line, job.url != nullptr ? job.url : "");
    used = std::strlen(line);
    std::snprintf(line + used, sizeof line - used, "%s", tail);
  }
  used = std::strlen(line);
  std::snprintf(line + used, sizeof line - used, "\r\n");
  DWORD written = 0;
  win::WriteFile(job.jobLogHandle, line, static_cast<DWORD>(std::strlen(line)), &written, nullptr);
}
