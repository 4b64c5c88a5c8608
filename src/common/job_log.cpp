#include "common/job_log.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <ctime>

#include "common/text_utils.h"
#include "common/url_parts.h"
#include "platform/win.h"

namespace {

constexpr size_t kLineSize = 4096;
constexpr size_t kStampSize = 255;
const char kLineEnd[] = "\r\n";
// What %X gives in the default locale, spelled out so that no caller's locale can change it.
const char kStampFormat[] = "%Y/%m/%d %H:%M:%S";

// One log line in a fixed buffer; what does not fit is cut at a whole character, and the line
// end always fits.
class LogLine {
public:
  void Append(const char* text) { Append(text, std::strlen(text)); }
  // Texts from servers and callers: no control byte of theirs may end the line early.
  void AppendShown(const char* text) {
    char shown[kLineSize];
    Append(ShowControlBytes(text, shown, sizeof shown));
  }
  void AppendShown(const char* text, size_t length) {
    char part[kLineSize];
    length = std::min(length, sizeof part - 1);
    std::memcpy(part, text, length);
    part[length] = '\0';
    AppendShown(part);
  }
  void Append(const char* text, size_t length) {
    size_t room = kLineSize - 1 - (sizeof kLineEnd - 1) - used_;
    if (length > room) length = WholeCharacters(text, room);
    std::memcpy(text_ + used_, text, length);
    used_ += length;
  }
  void Finish() {
    std::memcpy(text_ + used_, kLineEnd, sizeof kLineEnd);
    used_ += sizeof kLineEnd - 1;
  }
  const char* text() const { return text_; }
  size_t size() const { return used_; }

private:
  // The longest start of text within limit bytes that does not end inside a two-byte character.
  static size_t WholeCharacters(const char* text, size_t limit) {
    size_t whole = 0;
    while (whole < limit) {
      size_t step = IsSjisLead(static_cast<unsigned char>(text[whole])) ? 2 : 1;
      if (whole + step > limit) break;
      whole += step;
    }
    return whole;
  }

  char text_[kLineSize];
  size_t used_ = 0;
};

// The local time as the log writes it; from the system's clock, so that no shared buffer is used.
void FormatStamp(char* stamp) {
  SYSTEMTIME now;
  win::GetLocalTime(&now);
  std::tm local{};
  local.tm_year = now.wYear - 1900;
  local.tm_mon = now.wMonth - 1;
  local.tm_mday = now.wDay;
  local.tm_hour = now.wHour;
  local.tm_min = now.wMinute;
  local.tm_sec = now.wSecond;
  local.tm_wday = now.wDayOfWeek;
  if (std::strftime(stamp, kStampSize, kStampFormat, &local) == 0) stamp[0] = '\0';
}

const char* SchemeText(const W3Job& job) {
  if (job.schemeHttps == 1) return "https://";
  return job.schemeFtp == 0 ? "http://" : "ftp://";
}

// A login in front of the host ("user:password@") never carries its password into the log: the
// login ends at the last "@" before the path, as the ftp:// job reads it, so a password holding
// "@" is masked whole.
void AppendMaskedUrl(LogLine& line, const char* url) {
  int login = LoginLength(url);
  const char* colon = login < 0 ? nullptr : static_cast<const char*>(std::memchr(url, ':', static_cast<size_t>(login)));
  if (colon == nullptr) {
    line.AppendShown(url);
    return;
  }
  line.AppendShown(url, static_cast<size_t>(colon + 1 - url));
  line.Append("xxxxx");
  line.AppendShown(url + login);
}

// "end", and the " end" of each file of an ftp:// wildcard job: lines that carry a result, so that
// a reader of the log learns how each file went.
bool IsResultWord(const char* word) {
  while (*word == ' ') ++word;
  return std::strcmp(word, "end") == 0;
}

// Into the job's log, or among its held lines when it runs beside others.
void WriteLine(const W3Job& job, LogLine& line) {
  line.Finish();
  if (job.heldLog != nullptr) {
    job.heldLog->Add(line.text(), line.size());
    return;
  }
  DWORD written = 0;
  win::WriteFile(job.jobLogHandle, line.text(), static_cast<DWORD>(line.size()), &written, nullptr);
}

LogLine& StartLine(LogLine& line) {
  char stamp[kStampSize];
  FormatStamp(stamp);
  line.Append(stamp);
  line.Append(" ");
  return line;
}

}  // namespace

void WriteJobLog(const W3Job& job, const char* word, int32_t result, const char* tail) {
  if (job.jobLogHandle == nullptr) return;
  LogLine line;
  StartLine(line).AppendShown(word);
  line.Append(" ");
  if (IsResultWord(word)) {
    char number[16];
    std::snprintf(number, sizeof number, "%ld ", static_cast<long>(result));
    line.Append(number);
  } else {
    line.Append(SchemeText(job));
    if (job.url != nullptr) AppendMaskedUrl(line, job.url);
  }
  if (tail != nullptr) line.AppendShown(tail);
  WriteLine(job, line);
}

void WriteJobNote(const W3Job& job, const char* text) {
  if (job.jobLogHandle == nullptr) return;
  LogLine line;
  StartLine(line).AppendShown(text);
  WriteLine(job, line);
}

void HeldLogLines::WriteTo(HANDLE log) {
  DWORD written = 0;
  if (!text.empty()) win::WriteFile(log, text.data(), static_cast<DWORD>(text.size()), &written, nullptr);
  text.clear();
}
