/*
 * Turns the numeric result of a job, together with its result text, into an exit status and a
 * message ending in that number. DescribeJobEnd tries the readings from the most specific to the
 * most general: interruption, success, HTTP status, FTP, then the library's own words with the
 * status from ClassOf. The order carries meaning, because one number can mean different things
 * depending on the text and the protocol. DescribeFrontEnd does the same for a result that comes
 * without a job.
 */
#include "job_messages.h"

#include "commands.h"
#include "tarvel/result.h"
#include "terminal_text.h"

namespace {

bool StartsWith(const std::string& text, const char* prefix) { return text.rfind(prefix, 0) == 0; }

bool IsStatusLine(const std::string& text) { return StartsWith(text, "HTTP/") || StartsWith(text, "http/"); }

bool IsHttpStatus(int32_t result, const std::string& text) {
  if (result < TARVEL_HTTP_STATUS_FIRST || result > TARVEL_HTTP_STATUS_LAST) return false;
  // Below -107 only a status gives these values; -101 to -107 are the front end's but for a status line.
  return result < TARVEL_URL_WITHOUT_SLASH || IsStatusLine(text);
}

// Matches 0x80000000 to 0x800FFFFF: 0x80090326 masks to 0x80000000 and counts, 0x80100000 does
// not. The cast avoids masking a negative number.
bool IsTlsStatus(int32_t result) { return (static_cast<uint32_t>(result) & 0xFFF00000u) == 0x80000000u; }

bool IsSocketCode(int32_t result) { return result >= TARVEL_SOCKET_FIRST && result <= TARVEL_SOCKET_LAST; }

bool IsResolveFailure(int32_t result) {
  return result == TARVEL_HOST_NOT_FOUND || result == TARVEL_HOST_TRY_AGAIN || result == -11003 ||
         result == TARVEL_HOST_NO_ADDRESS;
}

std::string WithNumber(const std::string& words, int32_t result) {
  return words + " (" + std::to_string(result) + ")";
}

// The text after the result, when it says more than the words do.
std::string Detail(const std::string& resultText) {
  // These two texts add nothing to the words already chosen. Others pass through TerminalText
  // before they are shown.
  if (resultText.empty() || resultText == "cannot connect") return "";
  return ": " + TerminalText(resultText);
}

JobOutcome HttpStatus(int32_t result, const std::string& text) {
  int status = -result;
  // For a 3xx result, a text that is no status line is taken as the redirect's target: -302 with a
  // URL gives "redirected to URL (HTTP 302; -L follows redirects) (-302)".
  if (status / 100 == 3 && !IsStatusLine(text)) {
    std::string target = text.empty() ? "" : " to " + TerminalText(text);
    return {kExitHttpStatus, WithNumber("redirected" + target + " (HTTP " + std::to_string(status) +
                                            "; -L follows redirects)", result)};
  }
  // Drops the protocol version: "HTTP/1.1 404 Not Found" leaves "404 Not Found". Without a blank,
  // the number from the result stands in.
  size_t blank = text.find(' ');
  std::string reply = blank == std::string::npos ? std::to_string(status) : TerminalText(text.substr(blank + 1));
  return {kExitHttpStatus, WithNumber("the server answered HTTP " + reply, result)};
}

JobOutcome StoppedOrMalformed(const EndedJob& job) {
  if (job.stopped) return {kExitInterrupted, WithNumber("interrupted", job.result)};
  // The result is no usable status here, but the line still holds the server's reply. HttpStatus
  // takes its words from the text in this case, and the result appears only in the closing
  // brackets.
  if (IsStatusLine(job.resultText) && job.resultText.find(' ') != std::string::npos) {
    return HttpStatus(job.result, job.resultText);
  }
  if (StartsWith(job.resultText, "cannot connect")) {
    return {kExitConnect, WithNumber("the proxy answered without a status", job.result)};
  }
  return {kExitFailed, WithNumber("malformed HTTP status line" + Detail(job.resultText), job.result)};
}

JobOutcome FtpOutcome(const EndedJob& job) {
  std::string words;
  switch (job.result) {
    case TARVEL_NOTHING_FETCHED:
      words = job.resultText == "file not found" ? "FTP: no file matched" : "FTP: the server refused the file";
      break;
    case TARVEL_CLOSED: words = "FTP: the server refused the greeting or the login"; break;
    case TARVEL_FTP_TRANSIENT:
    case TARVEL_FTP_REFUSED: words = std::string(TarvelResultText(job.result)); break;
    // An empty message tells DescribeJobEnd that the code has no FTP meaning, so the general
    // readings follow.
    default: return {kExitFailed, ""};
  }
  std::string detail = job.result == TARVEL_NOTHING_FETCHED && job.resultText == "file not found"
                           ? ""
                           : Detail(job.resultText);
  return {kExitFtp, WithNumber(words + detail, job.result)};
}

int ClassOf(int32_t result) {
  // Resolver failures are tested first, so a code that also lay in the socket range would still
  // count as one.
  if (IsResolveFailure(result)) return kExitResolve;
  if (IsSocketCode(result)) return kExitConnect;
  if (IsTlsStatus(result)) return kExitTls;
  switch (result) {
    case TARVEL_CLOSED:
    case TARVEL_TIMED_OUT:
    case TARVEL_PEER_CLOSED: return kExitConnect;
    case TARVEL_TLS_RENEGOTIATION:
    case TARVEL_TLS_TRUNCATED: return kExitTls;
    case TARVEL_NO_DIRECTORY:
    case TARVEL_OUTPUT_NOT_CREATED:
    case TARVEL_OUTPUT_NOT_WRITTEN:
    case TARVEL_JOB_LOG_NOT_CREATED: return kExitLocalFile;
    default: return kExitFailed;
  }
}

}  // namespace

JobOutcome DescribeJobEnd(const EndedJob& job) {
  if (job.stopped && job.result <= 0) return {kExitInterrupted, WithNumber("interrupted", job.result)};
  // A positive result is success even if the job was stopped; the test above claims only zero and
  // negative results.
  if (job.result > 0) return {kExitOk, ""};
  if (job.result == TARVEL_BAD_STATUS_LINE) return StoppedOrMalformed(job);
  if (IsHttpStatus(job.result, job.resultText)) return HttpStatus(job.result, job.resultText);
  // Must come before the general readings: TARVEL_CLOSED is a refused greeting or login for FTP,
  // but a connection failure in ClassOf.
  if (job.ftp) {
    JobOutcome ftp = FtpOutcome(job);
    if (!ftp.message.empty()) return ftp;
  }
  if (job.result == TARVEL_NOTHING_FETCHED) {
    return {kExitFailed, WithNumber("the server sent no status line" + Detail(job.resultText), job.result)};
  }
  return {ClassOf(job.result), WithNumber(TarvelResultText(job.result) + Detail(job.resultText), job.result)};
}

JobOutcome DescribeFrontEnd(int32_t result) {
  // These two results point to the command itself, so they become usage errors here, where ClassOf
  // would give kExitFailed.
  bool usage = result == TARVEL_BAD_COMMAND || result == TARVEL_URL_WITHOUT_SLASH;
  return {usage ? kExitUsage : ClassOf(result), WithNumber(TarvelResultText(result), result)};
}
