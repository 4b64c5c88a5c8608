#include "http/response_store.h"

#include "common/stamped_file.h"
#include "http/bounded_text.h"
#include "kconv/convert_file.h"
#include "platform/win.h"

#include <cstdint>
#include <cstring>
#include <memory>

namespace {

// A stamped file of the download directory that is deleted on every way out unless it was
// moved onto its place or is kept on purpose. Writes are gathered into large whole pieces, so
// that a body received in small blocks costs few system calls.
class TempFile {
public:
  TempFile() = default;
  ~TempFile() {
    CloseHandle();
    if (created_ && !kept_) win::DeleteFileA(path_);
  }
  TempFile(const TempFile&) = delete;
  TempFile& operator=(const TempFile&) = delete;

  bool Create(const char* directory) {
    handle_ = CreateStampedFile(directory, path_);
    created_ = handle_ != INVALID_HANDLE_VALUE;
    return created_;
  }
  bool Write(const char* data, int length) {
    if (pending_ + length > kPieceSize && !Flush()) return false;
    if (length >= kPieceSize) return WriteAll(data, length);
    if (piece_ == nullptr) piece_.reset(new char[kPieceSize]);
    std::memcpy(piece_.get() + pending_, data, static_cast<size_t>(length));
    pending_ += length;
    return true;
  }
  // false when the last gathered bytes could not be written.
  bool Close() {
    bool flushed = Flush();
    CloseHandle();
    return flushed;
  }
  void Keep() { kept_ = true; }
  // Replaces target in one step, so it is always either the old or the complete new file; a
  // target on another volume is copied.
  bool MoveOnto(const char* target) {
    if (!Close()) return false;
    kept_ = win::MoveFileExA(path_, target, MOVEFILE_REPLACE_EXISTING | MOVEFILE_COPY_ALLOWED) != FALSE;
    return kept_;
  }
  const char* path() const { return path_; }

private:
  static constexpr int kPieceSize = 256 * 1024;

  bool WriteAll(const char* data, int length) {
    DWORD written = 0;
    return win::WriteFile(handle_, data, static_cast<DWORD>(length), &written, nullptr) &&
           written == static_cast<DWORD>(length);
  }
  bool Flush() {
    if (pending_ == 0 || handle_ == INVALID_HANDLE_VALUE) return true;
    bool written = WriteAll(piece_.get(), pending_);
    pending_ = 0;
    return written;
  }
  void CloseHandle() {
    if (handle_ != INVALID_HANDLE_VALUE) win::CloseHandle(handle_);
    handle_ = INVALID_HANDLE_VALUE;
  }

  HANDLE handle_ = INVALID_HANDLE_VALUE;
  char path_[kStampedNameSize] = {};
  std::unique_ptr<char[]> piece_;
  int pending_ = 0;
  bool created_ = false;
  bool kept_ = false;
};

int32_t Fail(W3Job& job, int32_t result, const char* text, const char* path) {
  BoundedText(job.resultText, sizeof job.resultText).Append(text).Append(path);
  return result;
}

int32_t CannotCreate(W3Job& job, const TempFile& file) { return Fail(job, -104, "cannot create tempfile ", file.path()); }

// The partial file stays for the caller to look at.
int32_t CannotWrite(W3Job& job, TempFile& file) {
  file.Keep();
  BoundedText(job.resultText, sizeof job.resultText).Append("cannot write tempfile");
  return -105;
}

int32_t MoveInPlace(W3Job& job, TempFile& file, const char* outputPath) {
  if (!file.MoveOnto(outputPath)) return Fail(job, -104, "cannot replace ", outputPath);
  return 1;
}

int32_t StoreHeaderText(W3Job& job, const char* outputPath, const ResponseHeader& header) {
  TempFile file;
  if (!file.Create(job.directory)) return CannotCreate(job, file);
  if (!file.Write(header.text, header.textLength) || !file.Close()) return CannotWrite(job, file);
  return MoveInPlace(job, file, outputPath);
}

int32_t ProgressCount(int64_t count) { return count > INT32_MAX ? INT32_MAX : static_cast<int32_t>(count); }

// The body as it came: converted into a second temporary file first when the job names a
// code, so that a failed conversion leaves the older output alone. An empty body is empty in
// every code.
int32_t PutInPlace(W3Job& job, TempFile& body, int64_t total, const char* outputPath) {
  if (job.charCode == 0 || total == 0) return MoveInPlace(job, body, outputPath);
  TempFile converted;
  if (!converted.Create(job.directory)) return CannotCreate(job, converted);
  converted.Close();
  if (ConvertFileCode(body.path(), converted.path(), kCodeAuto, static_cast<CharCode>(job.charCode)) < 0) {
    return Fail(job, -104, "cannot convert into ", outputPath);
  }
  return MoveInPlace(job, converted, outputPath);
}

// The end of a body that fell short: the read's result, so that a cut file never counts as
// fetched. Without an announced length only the peer's close ends the body.
int32_t ShortBody(W3Job& job, const ResponseHeader& header, int64_t total, int readError) {
  int32_t result = readError > 0 ? -readError : (readError != 0 ? readError : -3);
  BoundedText text(job.resultText, sizeof job.resultText);
  text.Append("connection closed after ").AppendDecimal(total);
  if (header.lengthAnnounced) text.Append(" of ").AppendDecimal(header.contentLength);
  text.Append(" bytes");
  return result;
}

int32_t StoreBody(W3Job& job, const char* outputPath, const ResponseHeader& header, HttpTransport& transport) {
  int32_t stop = ReportProgress(job, ProgressCount(header.contentLength), outputPath);
  // The announcing call may stop the job as well as any later one: then nothing is received.
  if (stop != 0) {
    transport.Disconnect();
    return -100;
  }
  TempFile body;
  if (!body.Create(job.directory)) return CannotCreate(job, body);
  int64_t total = 0;
  int readError = 0;
  while (!header.lengthAnnounced || total < header.contentLength) {
    int length = 0;
    char* block = transport.Read(&length, &readError);
    if (block == nullptr || readError != 0) {
      if (block != nullptr) transport.Release(block);
      if (readError == 0) readError = -3;
      break;
    }
    bool written = body.Write(block, length);
    transport.Release(block);
    if (!written) return CannotWrite(job, body);
    total += length;
    if (job.progress != nullptr) {
      stop = ReportProgress(job, ProgressCount(total), outputPath);
      if (stop != 0) break;
    }
  }
  bool closed = body.Close();
  transport.Disconnect();
  if (stop != 0) return -100;
  if (!closed) return CannotWrite(job, body);
  bool complete = header.lengthAnnounced ? total >= header.contentLength : readError == -3;
  if (!complete) return ShortBody(job, header, total, readError);
  return PutInPlace(job, body, total, outputPath);
}

}  // namespace

int32_t StoreResponse(W3Job& job, const char* outputPath, const ResponseHeader& header, HttpTransport& transport) {
  if (header.status / 100 != 2) return -header.status;
  if (job.headMode & 1) {
    if (job.jobLogHandle == nullptr) return 1;
    DWORD written = 0;
    win::WriteFile(job.jobLogHandle, header.text, static_cast<DWORD>(header.textLength), &written, nullptr);
  }
  if (job.headMode & 2) return StoreHeaderText(job, outputPath, header);
  if (job.headMode != 0) return 1;
  return StoreBody(job, outputPath, header, transport);
}
