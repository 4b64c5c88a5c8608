#include "common/download_sink.h"

#include "common/stamped_file.h"
#include "kconv/convert_file.h"

#include <cstdio>
#include <cstring>

namespace {

bool CopyText(char* out, size_t size, const char* text) {
  size_t length = std::strlen(text);
  if (length + 1 > size) return false;
  std::memcpy(out, text, length + 1);
  return true;
}

void Delete(char* path) {
  if (path[0] != '\0') win::DeleteFileA(path);
  path[0] = '\0';
}

}  // namespace

DownloadSink::~DownloadSink() {
  CloseFile();
  Delete(temp_);
  Delete(converted_);
}

bool DownloadSink::Fail(int32_t result, const char* text, const char* path) {
  if (result_ == 0) {
    result_ = result;
    std::snprintf(text_, sizeof text_, "%s%s", text, path);
  }
  CloseFile();
  Delete(temp_);
  Delete(converted_);
  return false;
}

bool DownloadSink::Open(const char* directory, const char* output) {
  if (!CopyText(output_, sizeof output_, output) || !CopyText(directory_, sizeof directory_, directory)) {
    return Fail(kSinkCannotCreate, "cannot create ", output);
  }
  file_ = CreateStampedFile(directory, temp_);
  if (file_ == INVALID_HANDLE_VALUE) {
    temp_[0] = '\0';
    char tried[kPathSize];
    MakeStampedFileName(directory, tried);
    return Fail(kSinkCannotCreate, "cannot create tempfile ", tried[0] != '\0' ? tried : directory);
  }
  // Nothing is received for an output that could never be put in place: a folder of its name, or
  // a folder of its own that is missing (which the look at the output itself tells).
  DWORD attributes = win::GetFileAttributesA(output);
  if (attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY) != 0) {
    return Fail(kSinkCannotCreate, "cannot replace ", output);
  }
  if (attributes == INVALID_FILE_ATTRIBUTES && win::GetLastError() == ERROR_PATH_NOT_FOUND) {
    return Fail(kSinkCannotCreate, "cannot create ", output);
  }
  return true;
}

bool DownloadSink::WriteAll(const char* data, int length) {
  DWORD written = 0;
  return win::WriteFile(file_, data, static_cast<DWORD>(length), &written, nullptr) &&
         written == static_cast<DWORD>(length);
}

// Writes are gathered into large whole pieces, so that a body received in small blocks costs few
// system calls.
bool DownloadSink::Write(const char* data, int length) {
  if (file_ == INVALID_HANDLE_VALUE) return false;
  size_ += length;
  if (pending_ + length > kPieceSize && !Flush()) return false;
  if (length >= kPieceSize) {
    return WriteAll(data, length) || Fail(kSinkCannotWrite, "cannot write tempfile", "");
  }
  if (piece_ == nullptr) piece_.reset(new char[kPieceSize]);
  std::memcpy(piece_.get() + pending_, data, static_cast<size_t>(length));
  pending_ += length;
  return true;
}

bool DownloadSink::Flush() {
  if (pending_ == 0) return true;
  bool written = WriteAll(piece_.get(), pending_);
  pending_ = 0;
  return written || Fail(kSinkCannotWrite, "cannot write tempfile", "");
}

void DownloadSink::CloseFile() {
  if (file_ != INVALID_HANDLE_VALUE) win::CloseHandle(file_);
  file_ = INVALID_HANDLE_VALUE;
}

int32_t DownloadSink::Complete(int32_t charCode) {
  if (file_ == INVALID_HANDLE_VALUE) return result_ != 0 ? result_ : kSinkCannotWrite;
  if (!Flush()) return result_;
  CloseFile();
  // An empty body is empty in every code.
  bool converts = charCode != 0 && size_ > 0;
  if (converts && !Convert(charCode)) return result_;
  if (!PutInPlace(converts ? converted_ : temp_)) return result_;
  return 1;
}

// Into a second temporary file, so that a failed conversion leaves the older output alone.
bool DownloadSink::Convert(int32_t charCode) {
  HANDLE converted = CreateStampedFile(directory_, converted_);
  if (converted == INVALID_HANDLE_VALUE) {
    converted_[0] = '\0';
    return Fail(kSinkCannotCreate, "cannot convert into ", output_);
  }
  win::CloseHandle(converted);
  if (ConvertFileCode(temp_, converted_, kCodeAuto, static_cast<CharCode>(charCode)) < 0) {
    return Fail(kSinkCannotCreate, "cannot convert into ", output_);
  }
  Delete(temp_);
  return true;
}

// Renames path over the output in one step, so the output is always either the old or the whole
// new file. An output that is a link or a device is never replaced by the rename: a link would
// lose its target and a device its node, so the bytes are written through to what they name.
bool DownloadSink::PutInPlace(char* path) {
  // A new output takes the name at once; only a name that is taken needs the look below.
  if (win::MoveFileExA(path, output_, MOVEFILE_COPY_ALLOWED)) {
    path[0] = '\0';
    return true;
  }
  DWORD attributes = win::GetFileAttributesA(output_);
  bool exists = attributes != INVALID_FILE_ATTRIBUTES;
  // A link that names nothing is refused: nothing is created through it.
  if (exists && (attributes & (FILE_ATTRIBUTE_DEVICE | FILE_ATTRIBUTE_REPARSE_POINT)) != 0) {
    bool device = (attributes & FILE_ATTRIBUTE_DEVICE) != 0;
    if (!WriteThrough(path, device ? OPEN_EXISTING : TRUNCATE_EXISTING)) return false;
    Delete(path);
    return true;
  }
  if (!win::MoveFileExA(path, output_, MOVEFILE_REPLACE_EXISTING | MOVEFILE_COPY_ALLOWED)) {
    return Fail(kSinkCannotCreate, "cannot replace ", output_);
  }
  path[0] = '\0';
  return true;
}

// Copies the whole file at path into what the output names, opened with creation.
bool DownloadSink::WriteThrough(const char* path, DWORD creation) {
  HANDLE from = win::CreateFileA(path, GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING,
                                 FILE_FLAG_SEQUENTIAL_SCAN, nullptr);
  HANDLE to = win::CreateFileA(output_, GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, creation,
                               FILE_ATTRIBUTE_NORMAL, nullptr);
  if (piece_ == nullptr) piece_.reset(new char[kPieceSize]);
  bool copied = from != INVALID_HANDLE_VALUE && to != INVALID_HANDLE_VALUE;
  while (copied) {
    DWORD count = 0;
    copied = win::ReadFile(from, piece_.get(), kPieceSize, &count, nullptr) != FALSE;
    if (!copied || count == 0) break;
    DWORD written = 0;
    copied = win::WriteFile(to, piece_.get(), count, &written, nullptr) && written == count;
  }
  if (from != INVALID_HANDLE_VALUE) win::CloseHandle(from);
  if (to != INVALID_HANDLE_VALUE) win::CloseHandle(to);
  return copied || Fail(kSinkCannotCreate, "cannot replace ", output_);
}
