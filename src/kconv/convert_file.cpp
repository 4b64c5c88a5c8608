#include "kconv/convert_file.h"

#include <algorithm>
#include <cstring>

#include "kconv/convert_code.h"
#include "kconv/detect_code.h"
#include "platform/byte_scan.h"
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
  void Close() {
    if (IsOpen()) win::CloseHandle(handle);
    handle = INVALID_HANDLE_VALUE;
  }

private:
  HANDLE handle;
};

class MappedView {
public:
  explicit MappedView(const void* v) : view(v) {}
  ~MappedView() { Release(); }
  void Release() {
    if (view) win::UnmapViewOfFile(view);
    view = nullptr;
  }
  void Reset(const void* v) {
    Release();
    view = v;
  }
  MappedView(const MappedView&) = delete;
  MappedView& operator=(const MappedView&) = delete;
  const BYTE* Bytes() const { return static_cast<const BYTE*>(view); }

private:
  const void* view;
};

// Views start at multiples of the systems' allocation granularity (64 KB on both targets).
constexpr uint64_t kViewGranularity = 64 * 1024;
// The stretch of the input mapped at a time, and the output gathered before one write: together
// with a piece's steps they are the conversion's memory, whatever the file's size.
constexpr uint64_t kDefaultWindow = 4u << 20;
constexpr uint64_t kWriteBlock = 1u << 20;

const void* MapWindow(HANDLE mapping, uint64_t offset, uint64_t length) {
  return win::MapViewOfFile(mapping, FILE_MAP_READ, static_cast<DWORD>(offset >> 32),
                            static_cast<DWORD>(offset), static_cast<SIZE_T>(length));
}

// The converted text on its way into the output file, written a block at a time; it counts
// what it took and remembers a failed or short write.
class FileSink : public CodeSink {
public:
  explicit FileSink(HANDLE out) : output(out) {}
  BYTE* Reserve(uint64_t bytes) override {
    if (failed) return nullptr;
    if (capacity - length < bytes && !Flush()) return nullptr;
    if ((!buffer || capacity < bytes) && !Enlarge(std::max(bytes, kWriteBlock))) return nullptr;
    return buffer.get() + length;
  }
  void Commit(int32_t count) override {
    length += static_cast<uint64_t>(count);
    total += static_cast<uint64_t>(count);
  }
  // Bytes that are result as they are, written straight from where they lie.
  bool Write(const BYTE* bytes, uint64_t count) {
    if (!Flush() || !WriteAll(bytes, count)) return false;
    total += count;
    return true;
  }
  bool Flush() {
    if (failed) return false;
    bool ok = WriteAll(buffer.get(), length);
    length = 0;
    return ok;
  }
  bool Failed() const { return failed; }
  uint64_t Total() const { return total; }

private:
  bool Enlarge(uint64_t bytes) {
    buffer.reset(AllocCodeBuffer(bytes));
    capacity = buffer ? bytes : 0;
    return buffer != nullptr;  // the sink is empty here: nothing is lost
  }
  // A short write is a failure too: the file does not hold the text.
  bool WriteAll(const BYTE* bytes, uint64_t count) {
    for (uint64_t done = 0; done < count && !failed;) {
      DWORD part = static_cast<DWORD>(std::min<uint64_t>(count - done, 1u << 30));
      DWORD written = 0;
      failed = !win::WriteFile(output, bytes + done, part, &written, nullptr) || written != part;
      done += part;
    }
    return !failed;
  }

  HANDLE output;
  CodeBuffer buffer;
  uint64_t capacity = 0;
  uint64_t length = 0;
  uint64_t total = 0;
  bool failed = false;
};

// The output is written into a file of its own beside it, which replaces the output only when it
// is complete: a failed conversion leaves an older output as it was.
class PendingOutput {
public:
  ~PendingOutput() {
    file.Close();
    if (name[0]) win::DeleteFileA(name);
  }
  // False when the output cannot be written: its folder is missing, or the output is a folder,
  // read-only, or held open without write sharing (the input itself, for one).
  bool Create(const char* outputName) {
    if (!MayReplace(outputName)) return false;
    int length = win::lstrlenA(outputName);
    if (length + 4 >= static_cast<int>(sizeof name)) return false;
    for (int counter = 0; counter < 100; ++counter) {
      std::memcpy(name, outputName, static_cast<size_t>(length));
      win::wsprintfA(name + length, ".~%02d", counter);
      file.Reset(win::CreateFileA(name, GENERIC_WRITE, FILE_SHARE_READ, nullptr, CREATE_NEW,
                                  FILE_ATTRIBUTE_NORMAL, nullptr));
      if (file.IsOpen()) return true;
      if (win::GetLastError() != ERROR_FILE_EXISTS && win::GetLastError() != ERROR_ALREADY_EXISTS) break;
    }
    name[0] = '\0';
    return false;
  }
  HANDLE Handle() const { return file.Get(); }
  bool Complete(const char* outputName) {
    file.Close();
    if (!win::MoveFileExA(name, outputName, MOVEFILE_REPLACE_EXISTING)) return false;
    name[0] = '\0';
    return true;
  }

private:
  static bool MayReplace(const char* outputName) {
    FileHandle existing(win::CreateFileA(outputName, GENERIC_WRITE, FILE_SHARE_READ, nullptr, OPEN_EXISTING,
                                         FILE_ATTRIBUTE_NORMAL, nullptr));
    return existing.IsOpen() || win::GetLastError() == ERROR_FILE_NOT_FOUND;
  }

  FileHandle file;
  char name[520] = "";
};

// No result is longer than its 32-bit count carries, as in memory.
int32_t Complete(PendingOutput& pending, FileSink& sink, const char* outputName) {
  if (sink.Total() > INT32_MAX) return kFileNoConversion;
  if (!sink.Flush() || !pending.Complete(outputName)) return kFileWriteFailed;
  return static_cast<int32_t>(sink.Total());
}

int32_t ConvertEmpty(const char* outputName, CharCode from, CharCode to) {
  PendingOutput pending;
  if (!pending.Create(outputName)) return kFileOutputNotCreated;
  FileSink sink(pending.Handle());
  int32_t length = 0;
  CodeBuffer converted(ConvertCode(nullptr, 0, from, to, &length));
  if (!converted) return kFileNoConversion;
  if (!sink.Write(converted.get(), static_cast<uint64_t>(length))) return kFileWriteFailed;
  return Complete(pending, sink, outputName);
}

// EUC-JP that holds a JIS X 0212 lead byte anywhere takes another way into Unicode, over the
// whole text: such a file converts whole. The views of the search go as it passes them.
bool HoldsJisX0212(HANDLE mapping, uint64_t size, CharCode from, CharCode to, uint64_t window, int32_t* failure) {
  if (from != kCodeEuc || (to != kCodeUcs2 && to != kCodeUtf8)) return false;
  for (uint64_t offset = 0; offset < size; offset += window) {
    uint64_t length = std::min(window, size - offset);
    MappedView view(MapWindow(mapping, offset, length));
    if (!view.Bytes()) {
      *failure = kFileNoView;
      return false;
    }
    if (scan::FindByte(view.Bytes(), 0x8F, static_cast<size_t>(length))) return true;
  }
  return false;
}

// The text that cannot go in pieces, through one view of the whole file as before.
int32_t ConvertWhole(HANDLE mapping, uint64_t size, CharCode from, CharCode to, FileSink& sink) {
  MappedView view(MapWindow(mapping, 0, size));
  if (!view.Bytes()) return kFileNoView;
  int32_t length = 0;
  CodeBuffer converted(ConvertCode(view.Bytes(), static_cast<int32_t>(size), from, to, &length));
  if (!converted) return kFileNoConversion;
  return sink.Write(converted.get(), static_cast<uint64_t>(length)) ? 0 : kFileWriteFailed;
}

// The file through views of window bytes that slide along it; each view starts at the
// granularity step before the first byte not yet converted. A view that holds no end of a piece
// is made twice as long.
int32_t ConvertInWindows(HANDLE mapping, uint64_t size, CodeStream& stream, uint64_t window,
                         MappedView& current, FileSink& sink) {
  uint64_t start = static_cast<uint64_t>(stream.MarkBytes());
  const BYTE* view = current.Bytes();
  uint64_t viewOffset = 0;
  uint64_t viewLength = std::min(window, size);
  for (;;) {
    bool atEnd = viewOffset + viewLength == size;
    uint64_t skip = start - viewOffset;
    int32_t available = static_cast<int32_t>(viewLength - skip);
    int32_t taken = stream.Copies()
                        ? (sink.Write(view + skip, static_cast<uint64_t>(available)) ? available : -1)
                        : stream.Convert(view + skip, available, atEnd, sink);
    if (taken < 0) return sink.Failed() ? kFileWriteFailed : kFileNoConversion;
    start += static_cast<uint64_t>(taken);
    if (start == size) return 0;
    if (taken == 0 && !atEnd) window *= 2;
    viewOffset = start - start % kViewGranularity;
    viewLength = std::min(window, size - viewOffset);
    current.Release();  // the view before goes before the next is made
    current.Reset(MapWindow(mapping, viewOffset, viewLength));
    view = current.Bytes();
    if (!view) return kFileNoView;
  }
}

// The detection reads the file a view at a time, each released before the next is made, so
// that its memory stays that of one view whatever the file's size.
CharCode DetectFileCode(HANDLE mapping, uint64_t size, uint64_t window, int32_t* failure) {
  CodeDetector detector;
  for (uint64_t offset = 0; offset < size && !detector.Decided(); offset += window) {
    uint64_t length = std::min(window, size - offset);
    MappedView view(MapWindow(mapping, offset, length));
    if (!view.Bytes()) {
      *failure = kFileNoView;
      return kCodeAuto;
    }
    detector.Take(view.Bytes(), static_cast<int32_t>(length));
  }
  return detector.Answer();
}

}  // namespace

int32_t ConvertFileCodeInWindows(const char* inputName, const char* outputName, CharCode from, CharCode to,
                                 uint64_t window) {
  if (!IsKnownCode(from) || !IsKnownCode(to) || !inputName || !outputName) return kFileBadArgument;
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
  if (size == 0) return ConvertEmpty(outputName, from, to);  // no view of nothing
  FileHandle mapping(
      win::CreateFileMappingA(input.Get(), nullptr, PAGE_READONLY, 0, 0, nullptr));
  if (!mapping.IsOpen()) return kFileNoMapping;
  window = std::max(window - window % kViewGranularity, kViewGranularity);
  if (to == kCodeAuto || from == kCodeAuto) {
    int32_t failure = 0;
    CharCode found = DetectFileCode(mapping.Get(), size, window, &failure);
    if (failure) return failure;
    if (to == kCodeAuto) return found;
    from = found == kCodeAuto ? kCodeSjis : found;  // undecided counts as Shift_JIS
  }
  MappedView first(MapWindow(mapping.Get(), 0, std::min<uint64_t>(window, size)));
  if (!first.Bytes()) return kFileNoView;
  // Buffers from the heap: a huge page at the end of one would add up to 2 MB to the memory.
  SmallPageBuffers smallPages;
  CodeStream stream(from, to, size, first.Bytes(), static_cast<int32_t>(std::min<uint64_t>(size, 3)));
  int32_t failure = 0;
  bool whole = stream.NeedsWholeText() || HoldsJisX0212(mapping.Get(), size, from, to, window, &failure);
  if (failure) return failure;
  PendingOutput pending;
  if (!pending.Create(outputName)) return kFileOutputNotCreated;
  FileSink sink(pending.Handle());
  failure = whole ? ConvertWhole(mapping.Get(), size, from, to, sink)
                  : ConvertInWindows(mapping.Get(), size, stream, window, first, sink);
  if (failure) return failure;
  return Complete(pending, sink, outputName);
}

int32_t ConvertFileCode(const char* inputName, const char* outputName, CharCode from, CharCode to) {
  return ConvertFileCodeInWindows(inputName, outputName, from, to, kDefaultWindow);
}

