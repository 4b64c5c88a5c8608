#include "common/stamped_file.h"

#include "common/text_utils.h"

#include <atomic>

namespace {

// Room left in a name after the directory and its backslash: the stamp (at most 16 bytes
// with a five-digit year), a counter of at most 4 digits, ".txt" and the NUL.
constexpr int kStampRoom = 16 + 4 + 4 + 1;
constexpr int kLastCounter = 9999;
constexpr unsigned kCounters = kLastCounter + 1;

// Where the next search of this process starts: the files made here are always renamed or
// deleted, so the counters before it are the ones most likely still held by other threads.
std::atomic<unsigned> nextCounter{0};

bool EndsInSeparator(const char* directory) {
  int length = win::lstrlenA(directory);
  if (length == 0) return false;
  // A trail byte of 0x5C is part of a character, not a backslash.
  const char* backslash = FindLastChar(directory, '\\');
  const char* slash = FindLastChar(directory, '/');
  const char* last = directory + length - 1;
  return backslash == last || slash == last;
}

// The directory, a separator and the stamp, into base (kStampedNameSize bytes); false when
// the whole name would not fit.
bool FormatStampedBase(const SYSTEMTIME& time, const char* directory, char* base) {
  bool separated = EndsInSeparator(directory);
  if (win::lstrlenA(directory) + (separated ? 0 : 1) + kStampRoom > kStampedNameSize) return false;
  win::wsprintfA(base, "%s%s%d%02d%02d-%02d%02d%02d", directory, separated ? "" : win::kFolderSeparator,
                 time.wYear, time.wMonth, time.wDay, time.wHour, time.wMinute, time.wSecond);
  return true;
}

void FormatCandidate(const char* base, int counter, char* out) {
  win::wsprintfA(out, counter < 100 ? "%s%02d.txt" : "%s%03d.txt", base, counter);
}

}  // namespace

char* MakeStampedFileNameAt(const SYSTEMTIME& time, const char* directory, char* out) {
  char base[kStampedNameSize];
  out[0] = '\0';
  if (!FormatStampedBase(time, directory, base)) return out;
  for (int counter = 0; counter <= kLastCounter; ++counter) {
    FormatCandidate(base, counter, out);
    if (GetFileKind(out) != 1) return out;
  }
  out[0] = '\0';
  return out;
}

char* MakeStampedFileName(const char* directory, char* out) {
  SYSTEMTIME now{};
  win::GetLocalTime(&now);
  return MakeStampedFileNameAt(now, directory, out);
}

HANDLE CreateStampedFileFrom(const SYSTEMTIME& time, const char* directory, int first, char* out) {
  char base[kStampedNameSize];
  out[0] = '\0';
  if (!FormatStampedBase(time, directory, base)) {
    win::SetLastError(ERROR_FILENAME_EXCED_RANGE);
    return INVALID_HANDLE_VALUE;
  }
  for (unsigned tried = 0; tried < kCounters; ++tried) {
    unsigned counter = (static_cast<unsigned>(first) + tried) % kCounters;
    FormatCandidate(base, static_cast<int>(counter), out);
    HANDLE file = win::CreateFileA(out, GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, CREATE_NEW,
                                   FILE_ATTRIBUTE_NORMAL, nullptr);
    if (file != INVALID_HANDLE_VALUE) {
      // A search that had to move on takes the next one past what it found.
      if (tried != 0) nextCounter.store((counter + 1) % kCounters);
      return file;
    }
    DWORD error = win::GetLastError();
    if (error != ERROR_FILE_EXISTS && error != ERROR_ALREADY_EXISTS) return INVALID_HANDLE_VALUE;
  }
  return INVALID_HANDLE_VALUE;
}

HANDLE CreateStampedFileAt(const SYSTEMTIME& time, const char* directory, char* out) {
  // Each search claims its own first counter, so threads making names at once do not meet.
  unsigned first = nextCounter.fetch_add(1) % kCounters;
  return CreateStampedFileFrom(time, directory, static_cast<int>(first), out);
}

HANDLE CreateStampedFile(const char* directory, char* out) {
  SYSTEMTIME now{};
  win::GetLocalTime(&now);
  return CreateStampedFileAt(now, directory, out);
}
