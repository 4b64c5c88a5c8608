#include "kconv/convert_file.h"

#include "kconv/convert_code.h"
#include "kconv/detect_code.h"
#include "platform/win.h"

namespace {

class FileHandle {
public:
  explicit FileHandle(HANDLE h = INVALID_HANDLE_VALUE) : handle(h) {}
  ~FileHandle() { Close(); }
  void Reset(HANDLE h) {
    Close();
    handle = h;
  }
  FileHandle(const FileHandle&) = delete;
  FileHandle& operator=(const FileHandle&) = delete;
  bool IsOpen() const { return handle != INVALID_HANDLE_VALUE && handle != nullptr; }
  HANDLE Get() const { return handle; }

private:
  void Close() {
    if (IsOpen()) win::CloseHandle(handle);
    handle = INVALID_HANDLE_VALUE;
  }

  HANDLE handle;
};

class MappedView {
public:
  explicit MappedView(const void* v) : view(v) {}
  ~MappedView() {
    if (view) win::UnmapViewOfFile(view);
  }
  MappedView(const MappedView&) = delete;
  MappedView& operator=(const MappedView&) = delete;
  const BYTE* Bytes() const { return static_cast<const BYTE*>(view); }

private:
  const void* view;
};

int32_t WriteConverted(HANDLE output, const BYTE* view, int32_t size, CharCode from,
                       CharCode to) {
  int32_t length = 0;
  SmallPageBuffers smallPages;
  CodeBuffer converted(ConvertCode(view, size, from, to, &length));
  if (!converted) return kFileNoConversion;
  DWORD written = 0;
  BOOL ok = win::WriteFile(output, converted.get(), static_cast<DWORD>(length), &written, nullptr);
  // A short write is a failure too: the file does not hold the text.
  if (!ok || written != static_cast<DWORD>(length)) return kFileWriteFailed;
  return static_cast<int32_t>(written);
}

int32_t CreateAndConvert(const char* outputName, FileHandle& output, const BYTE* text, int32_t size,
                         CharCode from, CharCode to) {
  output.Reset(win::CreateFileA(outputName, GENERIC_WRITE, FILE_SHARE_READ, nullptr,
                                CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr));
  if (!output.IsOpen()) return kFileOutputNotCreated;
  return WriteConverted(output.Get(), text, size, from, to);
}

}  // namespace

int32_t ConvertFileCode(const char* inputName, const char* outputName, CharCode from,
                        CharCode to) {
  if (!IsKnownCode(from) || !IsKnownCode(to) || !inputName || !outputName) return kFileBadArgument;
  FileHandle output;  // declared first so that it is released last: view, mapping, input, output
  FileHandle input(win::CreateFileA(inputName, GENERIC_READ, FILE_SHARE_READ, nullptr,
                                    OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr));
  if (!input.IsOpen()) return kFileInputNotOpened;
  DWORD sizeHigh = 0;
  DWORD size = win::GetFileSize(input.Get(), &sizeHigh);
  // A failed size query and files beyond a 32-bit length are refused like unmappable ones,
  // rather than converting only the low part's worth of the file.
  if (sizeHigh != 0 || size > INT32_MAX) return kFileNoMapping;
  // A short text converts like any other; only detection wants two bytes to go by.
  if (size < 2 && to == kCodeAuto) return kFileInputTooShort;
  if (size == 0) return CreateAndConvert(outputName, output, nullptr, 0, from, to);  // no view of nothing
  FileHandle mapping(
      win::CreateFileMappingA(input.Get(), nullptr, PAGE_READONLY, 0, 0, nullptr));
  if (!mapping.IsOpen()) return kFileNoMapping;
  MappedView view(win::MapViewOfFile(mapping.Get(), FILE_MAP_READ, 0, 0, 0));
  if (!view.Bytes()) return kFileNoView;
  if (to == kCodeAuto) return DetectCode(view.Bytes(), static_cast<int32_t>(size));
  return CreateAndConvert(outputName, output, view.Bytes(), static_cast<int32_t>(size), from, to);
}
