#include "http/response_store.h"

#include "common/download_sink.h"
#include "http/bounded_text.h"
#include "platform/win.h"
#include "tls/yssl.h"

#include <cstdint>
#include <cstdio>

namespace {

// The sink's failure as the job's result and text; nothing of the download is left.
int32_t Failed(W3Job& job, const DownloadSink& sink) {
  BoundedText(job.resultText, sizeof job.resultText).Append(sink.text());
  return sink.result();
}

int32_t Completed(W3Job& job, DownloadSink& sink, int32_t charCode) {
  return sink.Complete(charCode) == 1 ? 1 : Failed(job, sink);
}

int32_t StoreHeaderText(W3Job& job, const char* outputPath, const ResponseHeader& header) {
  DownloadSink file;
  if (!file.Open(job.directory, outputPath) || !file.Write(header.text, header.textLength)) return Failed(job, file);
  return Completed(job, file, 0);
}

int32_t ProgressCount(int64_t count) { return count > INT32_MAX ? INT32_MAX : static_cast<int32_t>(count); }

// The end of a body that fell short: the read's result, so that a cut file never counts as
// fetched. Without an announced length only the peer's close ends the body.
// What ended the body, in the words that stand before "after N bytes".
void AppendBodyEnd(BoundedText& text, int readError) {
  if (readError == kTlsTruncated) {
    text.Append("connection closed without close notify");
  } else if (readError == -2) {
    text.Append("timed out");
  } else if (readError > 0) {
    text.Append("socket error ").AppendDecimal(readError);
  } else if (readError < -2000000000) {
    // The provider's status for a record it could not open: the connection may still be open.
    char status[16];
    std::snprintf(status, sizeof status, "0x%08X", static_cast<unsigned>(readError));
    text.Append("TLS error ").Append(status);
  } else {
    text.Append("connection closed");
  }
}

int32_t ShortBody(W3Job& job, const ResponseHeader& header, int64_t total, int readError) {
  int32_t result = readError > 0 ? -readError : (readError != 0 ? readError : -3);
  BoundedText text(job.resultText, sizeof job.resultText);
  AppendBodyEnd(text, readError);
  text.Append(" after ").AppendDecimal(total);
  if (header.lengthAnnounced) text.Append(" of ").AppendDecimal(header.contentLength);
  text.Append(" bytes");
  return result;
}

// The bytes of a block that belong to the body: never more than the announced length, as curl
// keeps them, whatever else the server sends behind it.
int BodyPart(const ResponseHeader& header, int64_t total, int length) {
  if (!header.lengthAnnounced || total + length <= header.contentLength) return length;
  return static_cast<int>(header.contentLength - total);
}

int32_t StoreBody(W3Job& job, const char* outputPath, const ResponseHeader& header, HttpTransport& transport,
                  bool* endsAtLength) {
  int32_t stop = ReportProgress(job, ProgressCount(header.contentLength), outputPath);
  // The announcing call may stop the job as well as any later one: then nothing is received.
  if (stop != 0) {
    transport.Disconnect();
    return -100;
  }
  DownloadSink body;
  if (!body.Open(job.directory, outputPath)) return Failed(job, body);
  int64_t total = 0;
  int readError = 0;
  bool bytesBehind = false;
  while (!header.lengthAnnounced || total < header.contentLength) {
    int length = 0;
    char* block = transport.Read(&length, &readError);
    if (block == nullptr || readError != 0) {
      if (block != nullptr) transport.Release(block);
      if (readError == 0) readError = -3;
      break;
    }
    int part = BodyPart(header, total, length);
    bytesBehind = part < length;
    length = part;
    bool written = body.Write(block, length);
    transport.Release(block);
    if (!written) return Failed(job, body);
    total += length;
    if (job.progress != nullptr) {
      stop = ReportProgress(job, ProgressCount(total), outputPath);
      if (stop != 0) break;
    }
  }
  transport.Disconnect();
  if (stop != 0) return -100;
  *endsAtLength = header.lengthAnnounced && total == header.contentLength && !bytesBehind;
  bool complete = header.lengthAnnounced ? total >= header.contentLength : readError == -3;
  if (!complete) return ShortBody(job, header, total, readError);
  return Completed(job, body, job.charCode);
}

}  // namespace

int32_t StoreResponse(W3Job& job, const char* outputPath, const ResponseHeader& header, HttpTransport& transport,
                      bool* endsAtLength) {
  *endsAtLength = false;
  if (header.status / 100 != 2) return -header.status;
  if (job.headMode & 1) {
    if (job.jobLogHandle == nullptr) return 1;
    DWORD written = 0;
    win::WriteFile(job.jobLogHandle, header.text, static_cast<DWORD>(header.textLength), &written, nullptr);
  }
  if (job.headMode & 2) return StoreHeaderText(job, outputPath, header);
  if (job.headMode != 0) return 1;
  return StoreBody(job, outputPath, header, transport, endsAtLength);
}
