#include "fetch/job_options.h"

#include <climits>
#include <cstdlib>
#include <cstring>

#include "common/text_utils.h"
#include "platform/win.h"

namespace {

constexpr int32_t kDefaultTimeoutSec = 120;

enum class ValueForm { kNone, kPlain, kQuotable, kQuotedOnly };

struct OptionRule {
  char letter;
  ValueForm form;
  // Values that may hold Shift_JIS text are searched by character, not by byte.
  bool byCharacter;
};

const OptionRule kOptionRules[] = {
    {'A', ValueForm::kQuotable, false},   {'F', ValueForm::kPlain, false},
    {'P', ValueForm::kQuotable, false},   {'S', ValueForm::kQuotable, true},
    {'a', ValueForm::kNone, false},       {'c', ValueForm::kQuotable, true},
    {'d', ValueForm::kPlain, false},      {'f', ValueForm::kQuotable, false},
    {'h', ValueForm::kPlain, false},      {'i', ValueForm::kPlain, false},
    {'j', ValueForm::kPlain, false},      {'l', ValueForm::kPlain, false},
    {'n', ValueForm::kPlain, false},
    {'o', ValueForm::kPlain, false},      {'p', ValueForm::kPlain, false},
    {'s', ValueForm::kNone, false},       {'t', ValueForm::kPlain, false},
    {'u', ValueForm::kQuotable, false},   {'x', ValueForm::kQuotedOnly, true},
};

const OptionRule* FindRule(char letter) {
  for (const OptionRule& rule : kOptionRules) {
    if (rule.letter == letter) return &rule;
  }
  return nullptr;
}

char* FindIn(char* text, char c, bool byCharacter) {
  return byCharacter ? FindChar(text, c) : std::strchr(text, c);
}

// atol's reading, without its undefined result for numbers out of range.
int32_t DecimalValue(const char* value) {
  long number = std::strtol(value, nullptr, 10);
  if (number > INT32_MAX) return INT32_MAX;
  if (number < INT32_MIN) return INT32_MIN;
  return static_cast<int32_t>(number);
}

void ApplyCodeWord(const char* value, W3Job& job) {
  if (std::strncmp(value, "sjis", 4) == 0) {
    job.charCode = 1;
  } else if (std::strncmp(value, "euc", 3) == 0) {
    job.charCode = 2;
  } else if (std::strncmp(value, "jis", 3) == 0) {
    job.charCode = 3;
  } else if (std::strncmp(value, "ucs", 3) == 0) {
    job.charCode = 4;
  } else if (std::strncmp(value, "utf", 3) == 0) {
    job.charCode = 5;
  }
}

int32_t ApplyFtpLogin(const char* value, W3Job& job) {
  // A login cut short would log in as somebody else: refused whole instead.
  if (std::strlen(value) >= sizeof job.ftpLogin) return kBadCommand;
  if (std::strchr(value, ':') == nullptr) return kBadCommand;
  std::strcpy(job.ftpLogin, value);
  return 0;
}

bool HasControlBytes(const char* text) {
  for (const unsigned char* c = reinterpret_cast<const unsigned char*>(text); *c != 0; ++c) {
    if (IsControlByte(*c)) return true;
  }
  return false;
}

// Header values go into the request as they are: a line break in one would add lines of its own.
int32_t TakeHeaderValue(char* value, char** field) {
  if (HasControlBytes(value)) return kBadCommand;
  *field = value;
  return 0;
}

int32_t AppendExtraHeader(const char* value, W3Job& job) {
  if (HasControlBytes(value)) return kBadCommand;
  return AppendCrLfLine(job.extraHeaders, sizeof job.extraHeaders, value) ? 0 : kBadCommand;
}

int32_t ApplyOption(char letter, char* value, W3Job& job) {
  switch (letter) {
    case 'A': job.basicAuth = value; break;
    case 'F': return ApplyFtpLogin(value, job);
    case 'P': job.proxyBasicAuth = value; break;
    case 'S': job.clientCertSubject = value; break;
    case 'a': job.ftpAscii = 1; break;
    case 'c': return TakeHeaderValue(value, &job.cookie);
    case 'd': job.directory = value; break;
    case 'f': job.ftpGateway = value; break;
    case 'h': job.headMode = DecimalValue(value); break;
    case 'i': job.listFileName = value; break;
    case 'j': ApplyCodeWord(value, job); break;
    case 'l': job.jobLogName = value; break;
    case 'n': job.listJobs = DecimalValue(value); break;
    case 'o': job.outputName = value; break;
    case 'p': job.proxy = value; break;
    case 's': job.ftpPassive = 1; break;
    case 't': job.timeoutSec = DecimalValue(value); break;
    case 'u': return TakeHeaderValue(value, &job.userAgent);
    case 'x': return AppendExtraHeader(value, job);
  }
  return 0;
}

// Where the scan stands: p is where the next option is looked for, done ends the scan.
struct Scan {
  char* p;
  bool done;
};

// Takes the value of the option whose letter is at letter[0]; the value starts at letter + 2.
int32_t TakeValue(const OptionRule& rule, char* letter, Scan& scan, W3Job& job) {
  char* value = letter + 2;
  if (rule.form == ValueForm::kNone) {
    scan.p = value;
    return ApplyOption(rule.letter, nullptr, job);
  }
  bool quoted = *value == '"' && rule.form != ValueForm::kPlain;
  if (rule.form == ValueForm::kQuotedOnly && !quoted) return kBadCommand;
  if (quoted) {
    char* close = FindIn(value + 1, '"', rule.byCharacter);
    if (close == nullptr) return kBadCommand;
    *close = '\0';
    // Past the quote and one separator, unless the quote ended the text.
    scan.done = close[1] == '\0';
    scan.p = scan.done ? close + 1 : close + 2;
    return ApplyOption(rule.letter, value + 1, job);
  }
  char* end = FindIn(value, ' ', rule.byCharacter);
  if (end == nullptr) {
    scan.done = true;
    return ApplyOption(rule.letter, value, job);
  }
  *end = '\0';
  scan.p = end + 1;
  return ApplyOption(rule.letter, value, job);
}

// Scans the options and leaves the URL's start in job.url.
int32_t ScanOptions(char* text, W3Job& job) {
  Scan scan{text, false};
  while (!scan.done) {
    char* hyphen = std::strchr(scan.p, '-');
    if (hyphen == nullptr || hyphen[1] == '\0' || hyphen[2] != ' ') return 0;
    const OptionRule* rule = FindRule(hyphen[1]);
    if (rule == nullptr) return kBadCommand;
    char* before = scan.p;
    int32_t result = TakeValue(*rule, hyphen + 1, scan, job);
    if (result != 0) return result;
    // A value that ended the text leaves the URL where it was.
    if (scan.p != before) job.url = scan.p;
  }
  return 0;
}

int32_t TakeScheme(W3Job& job) {
  struct Scheme {
    const char* text;
    int32_t ftp, https;
  };
  static const Scheme kSchemes[] = {{"http://", 0, 0}, {"https://", 0, 1}, {"ftp://", 1, 0}};
  for (const Scheme& scheme : kSchemes) {
    size_t length = std::strlen(scheme.text);
    if (std::strncmp(job.url, scheme.text, length) == 0) {
      job.schemeFtp = scheme.ftp;
      job.schemeHttps = scheme.https;
      job.url += length;
      return 0;
    }
  }
  return kBadCommand;
}

}  // namespace

int32_t ParseJobOptions(char* text, W3Job& job) {
  job.url = text;
  if (job.directory == nullptr) job.directory = win::kDefaultDownloadDirectory;
  if (job.timeoutSec == 0) job.timeoutSec = kDefaultTimeoutSec;
  int32_t result = ScanOptions(text, job);
  if (result != 0) return result;
  if (GetFileKind(job.directory) != 0) return kNoDirectory;
  if (job.listFileName != nullptr) return 0;
  while (*job.url == ' ') ++job.url;
  result = TakeScheme(job);
  if (result != 0) return result;
  return std::strchr(job.url, '/') == nullptr ? kUrlWithoutSlash : 0;
}
