// Where every download, HTTP or FTP, goes on its way to its output file: an exclusively created
// temporary file in the download directory, every write checked, and on completion a conversion
// (-j) or a rename over the output. On any failure, and whatever way the owner leaves, the older
// output stays as it was and no temporary file is left behind.
#pragma once

#include "platform/win.h"

#include <cstdint>
#include <memory>

constexpr int32_t kSinkCannotCreate = -104;
constexpr int32_t kSinkCannotWrite = -105;

class DownloadSink {
public:
  DownloadSink() = default;
  ~DownloadSink();
  DownloadSink(const DownloadSink&) = delete;
  DownloadSink& operator=(const DownloadSink&) = delete;

  // Creates the temporary file in directory for the download of output. False, with
  // kSinkCannotCreate, when no file can be made there or output is a folder.
  bool Open(const char* directory, const char* output);
  // False, with kSinkCannotWrite, when the bytes could not be written; later writes then fail too.
  bool Write(const char* data, int length);
  // The body is whole: converts it into charCode (0: none) or renames it over the output. 1, or
  // the failure's result with its text.
  int32_t Complete(int32_t charCode);

  // The result of the first failure (0 while none), and its text for the job's result.
  int32_t result() const { return result_; }
  const char* text() const { return text_; }
  const char* output() const { return output_; }
  int64_t size() const { return size_; }

private:
  static constexpr int kPathSize = 512;
  static constexpr int kPieceSize = 256 * 1024;

  bool Fail(int32_t result, const char* text, const char* path);
  bool Flush();
  bool WriteAll(const char* data, int length);
  void CloseFile();
  bool Convert(int32_t charCode);
  bool PutInPlace(char* path);
  bool WriteThrough(const char* path, DWORD creation);

  HANDLE file_ = INVALID_HANDLE_VALUE;
  char temp_[kPathSize] = {};
  // The conversion's own temporary file, when one was made.
  char converted_[kPathSize] = {};
  char output_[kPathSize] = {};
  char directory_[kPathSize] = {};
  std::unique_ptr<char[]> piece_;
  int pending_ = 0;
  int64_t size_ = 0;
  int32_t result_ = 0;
  char text_[kPathSize + 32] = {};
};
