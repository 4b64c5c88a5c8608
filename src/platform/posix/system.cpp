/*
 * Carries out a set of Win32 kernel and user calls with POSIX ones. Failures that have a Win32
 * number are left in a per-thread last error, which MapErrno can supply from errno. VirtualAlloc
 * records each block's length in a map shared by all threads under blocksLock, and VirtualFree
 * takes it out again to unmap the block. wsprintfA parses each field with ReadFieldFormat, turns
 * the argument into text in PutNumber or PutString, and lets PutPadded write it to a
 * BoundedOutput, which enforces the length limit.
 */
#include "platform/posix/system.h"
#include "platform/posix/files.h"
#include "platform/posix/address_guard.h"
#include "platform/posix/syscalls.h"

#include <pthread.h>
#include <sys/mman.h>
#include <unistd.h>

#include <cerrno>
#include <cstdarg>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <map>
#include <mutex>

namespace win {

namespace {

// One per thread, so a failure elsewhere cannot replace the code between a failed call and
// GetLastError. Successful calls here leave the old value standing.
thread_local DWORD lastError = NO_ERROR;

// The length of every block VirtualAlloc made, since MEM_RELEASE names only its address.
std::mutex blocksLock;
// Read and changed only under blocksLock. Keys are the exact addresses VirtualAlloc returned, so a
// pointer into the middle of a block is not found.
std::map<void*, size_t> blocks;

// Blocks of this size and more ask for huge pages: touching them first costs far fewer faults.
constexpr size_t kHugePageBlock = 4u << 20;

// Independent of the locale: bytes above 0x7F pass unchanged, which tolower does not promise.
unsigned char FoldAscii(unsigned char c) {
  return (c >= 'A' && c <= 'Z') ? static_cast<unsigned char>(c - 'A' + 'a') : c;
}

int Sign(int difference) {
  return (difference > 0) - (difference < 0);
}

// wsprintfA writes into at most this many bytes, the NUL included.
constexpr int kFormatLimit = 1024;

// Keeps length_ at 1023 or less, so Finish has room for the NUL; characters past that are dropped
// without an error. It cannot know the size of the caller's buffer, which must hold the text or
// the full 1024 bytes.
class BoundedOutput {
public:
  explicit BoundedOutput(char* out) : out_(out) {}
  void Put(char c) {
    if (length_ < kFormatLimit - 1) out_[length_++] = c;
  }
  void Repeat(char c, int count) {
    for (int i = 0; i < count; ++i) Put(c);
  }
  int Finish() {
    out_[length_] = '\0';
    return length_;
  }

private:
  char* out_;
  int length_ = 0;
};

// A precision of -1 means none was given, which is not the same as 0: "%s" prints the whole text,
// "%.0s" nothing.
struct FieldFormat {
  bool leftAlign = false;
  bool zeroPad = false;
  bool alternate = false;
  bool shortSize = false;
  int width = 0;
  int precision = -1;
};

// Spaces go before the prefix but zeros after it, so that a sign stays in front: "%5d" of -42
// gives "  -42" and "%05d" gives "-0042". A text wider than the field is not cut.
void PutPadded(BoundedOutput& output, const FieldFormat& field, const char* prefix, const char* body,
               int bodyLength) {
  int prefixLength = static_cast<int>(std::strlen(prefix));
  int padding = field.width - prefixLength - bodyLength;
  if (padding < 0) padding = 0;
  if (!field.leftAlign && !field.zeroPad) output.Repeat(' ', padding);
  for (int i = 0; i < prefixLength; ++i) output.Put(prefix[i]);
  if (!field.leftAlign && field.zeroPad) output.Repeat('0', padding);
  for (int i = 0; i < bodyLength; ++i) output.Put(body[i]);
  if (field.leftAlign) output.Repeat(' ', padding);
}

void PutNumber(BoundedOutput& output, const FieldFormat& field, uint32_t magnitude, bool negative,
               unsigned base, bool upper) {
  const char* digits = upper ? "0123456789ABCDEF" : "0123456789abcdef";
  // Digits come out lowest first and are turned round below. A 32-bit value has at most 10 of
  // them, in base 10.
  char reversed[16];
  int count = 0;
  // Tests at the end, so that 0 still gives one digit.
  do {
    reversed[count++] = digits[magnitude % base];
    magnitude /= base;
  } while (magnitude != 0);
  // Large enough for the 32 leading zeros allowed below and 10 digits, 42 characters; raising that
  // limit means enlarging this array.
  char body[48];
  int length = 0;
  // Precision is the least number of digits: "%.5d" of 42 has count 2 and gets 3 zeros, "00042".
  int leadingZeros = field.precision > count ? field.precision - count : 0;
  if (leadingZeros > 32) leadingZeros = 32;
  while (leadingZeros-- > 0) body[length++] = '0';
  while (count > 0) body[length++] = reversed[--count];
  const char* prefix = negative ? "-" : "";
  // Replaces the sign, which loses nothing: base 16 is used only for unsigned arguments. Zero gets
  // the prefix too, "0x0".
  if (field.alternate && base == 16) prefix = upper ? "0X" : "0x";
  PutPadded(output, field, prefix, body, length);
}

void PutString(BoundedOutput& output, const FieldFormat& field, const char* text) {
  if (text == nullptr) text = "(null)";
  int length = 0;
  while (text[length] != '\0' && (field.precision < 0 || length < field.precision)) ++length;
  // Strings are filled up with spaces even when the format has a 0 flag.
  FieldFormat noZeros = field;
  noZeros.zeroPad = false;
  PutPadded(output, noZeros, "", text, length);
}

// Moves p past all the digits but stops adding them once the value reaches 10000, so the result is
// at most 99999 and cannot overflow. Without digits it gives 0.
int ReadDecimal(const char*& p) {
  int value = 0;
  while (*p >= '0' && *p <= '9') {
    if (value < 10000) value = value * 10 + (*p - '0');
    ++p;
  }
  return value;
}

// Expects p just after the '%' and leaves it on the type character, which wsprintfA then switches
// on.
FieldFormat ReadFieldFormat(const char*& p) {
  FieldFormat field;
  // Flags may come in any order. A leading 0 is taken here, so "08" is the zero flag and then
  // width 8.
  for (;; ++p) {
    if (*p == '-') field.leftAlign = true;
    else if (*p == '0') field.zeroPad = true;
    else if (*p == '#') field.alternate = true;
    else break;
  }
  field.width = ReadDecimal(p);
  if (*p == '.') {
    ++p;
    // A dot without digits means precision 0.
    field.precision = ReadDecimal(p);
  }
  // Left alignment wins over zeros in either order; zeros on the right would change the number.
  if (field.leftAlign) field.zeroPad = false;
  // Sizes h and l name 16- and 32-bit arguments; both arrive as int through the ellipsis.
  for (; *p == 'h' || *p == 'l'; ++p) field.shortSize = *p == 'h';
  return field;
}

// Takes args by reference, so that the next field goes on from the following argument. With h only
// the low 16 bits count: 0x12345 becomes 0x2345.
uint32_t UnsignedArgument(va_list& args, const FieldFormat& field) {
  unsigned int value = va_arg(args, unsigned int);
  return field.shortSize ? static_cast<unsigned short>(value) : value;
}

}  // namespace

bool IsAnsiLeadByte(unsigned char c) {
  return (c >= 0x81 && c <= 0x9F) || (c >= 0xE0 && c <= 0xFC);
}

DWORD GetLastError() {
  return lastError;
}

void SetLastError(DWORD error) {
  lastError = error;
}

DWORD MapErrno(int error) {
  switch (error) {
    case 0: return NO_ERROR;
    case ENOENT: return ERROR_FILE_NOT_FOUND;
    case ENOTDIR: return ERROR_PATH_NOT_FOUND;
    case EACCES:
    case EPERM:
    case EISDIR: return ERROR_ACCESS_DENIED;
    case EBADF: return ERROR_INVALID_HANDLE;
    case EMFILE:
    case ENFILE: return ERROR_TOO_MANY_OPEN_FILES;
    case ENOMEM: return ERROR_NOT_ENOUGH_MEMORY;
    case EEXIST: return ERROR_FILE_EXISTS;
    case EXDEV: return ERROR_NOT_SAME_DEVICE;
    case EROFS: return ERROR_WRITE_PROTECT;
    case ENOSPC:
    case EDQUOT: return ERROR_DISK_FULL;
    case EINVAL: return ERROR_INVALID_PARAMETER;
    case ENAMETOOLONG: return ERROR_FILENAME_EXCED_RANGE;
    case ENOTEMPTY: return ERROR_DIR_NOT_EMPTY;
    case EBUSY:
    case ETXTBSY: return ERROR_BUSY;
    case EFBIG:
    case EOVERFLOW: return ERROR_FILE_TOO_LARGE;
    case ELOOP: return ERROR_CANT_RESOLVE_FILENAME;
    case EPIPE: return ERROR_BROKEN_PIPE;
    case ENOSYS:
    // On Linux EOPNOTSUPP has the same value, so a case of its own would be a duplicate and not
    // compile.
    case ENOTSUP: return ERROR_NOT_SUPPORTED;
    default: return ERROR_GEN_FAILURE;
  }
}

void GetLocalTime(LPSYSTEMTIME time) {
  timespec now{};
  // A clock that cannot be read gives the epoch: a stamp plainly wrong, never a stale one.
  if (sys::clock_gettime(CLOCK_REALTIME, &now) != 0) now = timespec{};
  tm local{};
  localtime_r(&now.tv_sec, &local);
  // tm counts years from 1900 and months from 0, so 124 and 0 become 2024 and 1. Weekdays start
  // with Sunday as 0 on both sides.
  time->wYear = static_cast<WORD>(local.tm_year + 1900);
  time->wMonth = static_cast<WORD>(local.tm_mon + 1);
  time->wDayOfWeek = static_cast<WORD>(local.tm_wday);
  time->wDay = static_cast<WORD>(local.tm_mday);
  time->wHour = static_cast<WORD>(local.tm_hour);
  time->wMinute = static_cast<WORD>(local.tm_min);
  // tm_sec can be 60 in a leap second, which SYSTEMTIME has no value for.
  time->wSecond = static_cast<WORD>(local.tm_sec > 59 ? 59 : local.tm_sec);
  time->wMilliseconds = static_cast<WORD>(now.tv_nsec / 1000000);
}

void Sleep(DWORD milliseconds) {
  // Split because nanosleep refuses 1000000000 nanoseconds or more: 1500 becomes 1 second and
  // 500000000 nanoseconds.
  timespec remaining{static_cast<time_t>(milliseconds / 1000),
                     static_cast<long>(milliseconds % 1000) * 1000000L};
  // A signal ends the sleep early and leaves the rest in remaining, which the next round sleeps.
  // Any other error ends the loop.
  while (sys::nanosleep(&remaining, &remaining) != 0 && errno == EINTR) {
  }
}

const bool kGuardedBlocks = guard::kHeapBlocks;

LPVOID VirtualAlloc(LPVOID address, SIZE_T size, DWORD allocationType, DWORD protect) {
  if (address != nullptr || size == 0 || allocationType != (MEM_COMMIT | MEM_RESERVE) || protect != PAGE_READWRITE) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return nullptr;
  }
  void* block = sys::mapBlock(size);
  if (block == nullptr) {
    SetLastError(ERROR_NOT_ENOUGH_MEMORY);
    return nullptr;
  }
#ifdef MADV_HUGEPAGE
  if (!guard::kHeapBlocks && size >= kHugePageBlock) sys::madvise(block, size, MADV_HUGEPAGE);  // a hint: failing it costs only speed
#endif
  // Adding to the map can throw. The block is then unmapped at once, because VirtualFree could not
  // find it without an entry.
  try {
    std::lock_guard<std::mutex> hold(blocksLock);
    blocks[block] = size;
  } catch (...) {
    guard::UnmapBlock(block, size);
    SetLastError(ERROR_NOT_ENOUGH_MEMORY);
    return nullptr;
  }
  return block;
}

DWORD FlsAlloc(PFLS_CALLBACK_FUNCTION callback) {
  pthread_key_t key;
  // The callback serves as the key's destructor: it runs at thread exit only for a value that is
  // not null, and a null callback means none.
  if (pthread_key_create(&key, callback) != 0) return FLS_OUT_OF_INDEXES;
  return static_cast<DWORD>(key);
}

LPVOID FlsGetValue(DWORD index) { return pthread_getspecific(static_cast<pthread_key_t>(index)); }

BOOL FlsSetValue(DWORD index, LPVOID data) {
  return pthread_setspecific(static_cast<pthread_key_t>(index), data) == 0 ? TRUE : FALSE;
}

BOOL VirtualFree(LPVOID address, SIZE_T size, DWORD freeType) {
  if (freeType != MEM_RELEASE || size != 0) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  size_t length = 0;
  {
    std::lock_guard<std::mutex> hold(blocksLock);
    auto found = blocks.find(address);
    if (found == blocks.end()) {
      SetLastError(ERROR_INVALID_ADDRESS);
      return FALSE;
    }
    length = found->second;
    // Must come before the unmapping: once the address is free, another thread's VirtualAlloc may
    // get it and record it, and a later erase would remove that new entry.
    blocks.erase(found);
  }
  guard::UnmapBlock(address, length);
  return TRUE;
}

// Only the address matters, as a value that no other object shares; nothing is stored in the char.
HANDLE GetProcessHeap() {
  static char processHeap;
  return &processHeap;
}

LPVOID HeapAlloc(HANDLE heap, DWORD flags, SIZE_T bytes) {
  // Refusals give null without touching the last error.
  if (heap != GetProcessHeap() || (flags & ~HEAP_ZERO_MEMORY) != 0) return nullptr;
  // malloc(0) may return null, which a caller would take for a lack of memory.
  size_t size = bytes ? bytes : 1;
  return (flags & HEAP_ZERO_MEMORY) ? sys::allocateZeroed(size, 1) : sys::allocate(size);
}

BOOL HeapFree(HANDLE heap, DWORD, LPVOID block) {
  if (heap != GetProcessHeap()) {
    SetLastError(ERROR_INVALID_HANDLE);
    return FALSE;
  }
  // Goes straight to free(), so whatever stands in the table's allocate entries must hand out
  // malloc's blocks. A null block is accepted and counts as success.
  std::free(block);
  return TRUE;
}

BOOL IsProcessorFeaturePresent(DWORD feature) {
#if defined(__x86_64__) || defined(__i386__)
  if (feature == PF_SSSE3_INSTRUCTIONS_AVAILABLE) return __builtin_cpu_supports("ssse3") ? TRUE : FALSE;
  // The compiler's check also asks whether the system saves the 256-bit registers.
  if (feature == PF_AVX2_INSTRUCTIONS_AVAILABLE) return __builtin_cpu_supports("avx2") ? TRUE : FALSE;
#endif
  (void)feature;
  return FALSE;
}

int lstrlenA(LPCSTR text) {
  return text == nullptr ? 0 : static_cast<int>(std::strlen(text));
}

// As Windows' word sort for ASCII: letters compare without case first, and between texts that differ
// only in case, the lower-case letter sorts first ("abc" before "ABC").
int lstrcmpA(LPCSTR a, LPCSTR b) {
  int folded = lstrcmpiA(a, b);
  if (folded != 0) return folded;
  // Reached only when the texts match without case, so they have the same length and testing the
  // end of a is enough.
  for (const unsigned char *p = reinterpret_cast<const unsigned char*>(a),
                           *q = reinterpret_cast<const unsigned char*>(b);
       *p != '\0'; ++p, ++q) {
    // The first differing bytes are one letter in its two cases, so a lower-case letter in a means
    // a sorts first.
    if (*p != *q) return (*p >= 'a' && *p <= 'z') ? -1 : 1;
  }
  return 0;
}

int lstrcmpiA(LPCSTR a, LPCSTR b) {
  const unsigned char* p = reinterpret_cast<const unsigned char*>(a);
  const unsigned char* q = reinterpret_cast<const unsigned char*>(b);
  // One flag serves both texts, since the loop goes on only while their bytes agree. After the
  // lead byte 0x83, the bytes 0x41 and 0x61 are compared as they are and differ, though alone they
  // would fold to the same letter.
  bool trailByte = false;
  for (;; ++p, ++q) {
    unsigned char x = trailByte ? *p : FoldAscii(*p);
    unsigned char y = trailByte ? *q : FoldAscii(*q);
    if (x != y) return Sign(x - y);
    if (x == '\0') return 0;
    // A second byte may itself lie in the lead range; it ends the character and does not start
    // another.
    trailByte = !trailByte && IsAnsiLeadByte(x);
  }
}

int wsprintfA(LPSTR out, LPCSTR format, ...) {
  va_list args;
  va_start(args, format);
  BoundedOutput output(out);
  for (const char* p = format; *p != '\0'; ++p) {
    if (*p != '%') {
      output.Put(*p);
      continue;
    }
    ++p;
    FieldFormat field = ReadFieldFormat(p);
    switch (*p) {
      case '\0':
        // The format ended inside a field. Stepping back lets the loop's ++p land on the NUL again
        // instead of running past it.
        --p;
        break;
      case 'd':
      case 'i': {
        int value = va_arg(args, int);
        // Keeps the low 16 bits with their sign: 40000 under "%hd" prints as -25536.
        if (field.shortSize) value = static_cast<short>(value);
        // Negated as unsigned, because -2147483648 has no positive int; this way it gives
        // 2147483648.
        uint32_t magnitude = value < 0 ? 0u - static_cast<uint32_t>(value) : static_cast<uint32_t>(value);
        PutNumber(output, field, magnitude, value < 0, 10, false);
        break;
      }
      case 'u':
        PutNumber(output, field, UnsignedArgument(args, field), false, 10, false);
        break;
      case 'x':
      case 'X':
        PutNumber(output, field, UnsignedArgument(args, field), false, 16, *p == 'X');
        break;
      case 'c': {
        char c = static_cast<char>(va_arg(args, int));
        FieldFormat noZeros = field;
        noZeros.zeroPad = false;
        PutPadded(output, noZeros, "", &c, 1);
        break;
      }
      case 's':
        PutString(output, field, va_arg(args, const char*));
        break;
      default:
        output.Put(*p);  // "%%" and unknown types give the character itself, as on Windows
        break;
    }
  }
  va_end(args);
  return output.Finish();
}

namespace {

// One handle value per standard descriptor, far below anything the file table hands out.
constexpr intptr_t kStdHandleBase = -100;

}  // namespace

HANDLE GetStdHandle(DWORD which) {
  int descriptor = which == STD_INPUT_HANDLE    ? 0
                   : which == STD_OUTPUT_HANDLE ? 1
                   : which == STD_ERROR_HANDLE  ? 2
                                                : -1;
  if (descriptor < 0) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return INVALID_HANDLE_VALUE;
  }
  // Descriptors 0, 1 and 2 become -100, -101 and -102, clear of INVALID_HANDLE_VALUE, which is -1.
  return reinterpret_cast<HANDLE>(kStdHandleBase - descriptor);
}

BOOL GetConsoleMode(HANDLE console, LPDWORD mode) {
  // Reverses GetStdHandle: -101 gives 1, while INVALID_HANDLE_VALUE gives -99 and is refused
  // below.
  intptr_t descriptor = kStdHandleBase - reinterpret_cast<intptr_t>(console);
  if (descriptor < 0 || descriptor > 2 || !isatty(static_cast<int>(descriptor))) {
    SetLastError(ERROR_INVALID_HANDLE);
    return FALSE;
  }
  if (mode != nullptr) *mode = 0;
  return TRUE;
}

}  // namespace win
