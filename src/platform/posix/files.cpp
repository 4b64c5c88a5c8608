#include "platform/posix/files.h"

#include "platform/posix/address_guard.h"
#include "platform/posix/codepage.h"
#include "platform/posix/syscalls.h"

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstdio>
#include <fcntl.h>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

namespace win {

namespace {

// Windows maps views at multiples of its allocation granularity; callers rely on no other.
constexpr uint64_t kAllocationGranularity = 65536;

class OpenFiles;

// One open file, shared by its handle and by the mappings and views made from it, so that
// it keeps counting for the share modes until the last of them is gone, as on Windows.
struct FileObject {
  FileObject(int descriptor, DWORD desiredAccess, DWORD share)
      : fd(descriptor), access(desiredAccess), shareMode(share) {}
  ~FileObject();
  FileObject(const FileObject&) = delete;
  FileObject& operator=(const FileObject&) = delete;

  int fd;
  dev_t device = 0;
  ino_t inode = 0;
  DWORD access;
  DWORD shareMode;
  std::atomic<int> mappings{0};
  bool admitted = false;  // counted among the open files of its identity
};

// The open files of this process by identity. The uses of one file are checked against each other
// under the lock of its identity's stripe, so calls on different files never wait for each other.
class OpenFiles {
public:
  struct Stripe {
    std::mutex lock;
    std::vector<FileObject*> files;
  };

  Stripe& Of(dev_t device, ino_t inode) {
    uint64_t key = static_cast<uint64_t>(inode) * 0x9E3779B97F4A7C15ull ^ static_cast<uint64_t>(device);
    return stripes_[(key >> 32) % kStripes];
  }
  Stripe& Of(const struct stat& status) { return Of(status.st_dev, status.st_ino); }

private:
  static constexpr size_t kStripes = 64;
  Stripe stripes_[kStripes];
};

OpenFiles& Opened() {
  // Never destroyed, as the handle table is not.
  static OpenFiles* files = new OpenFiles;
  return *files;
}

FileObject::~FileObject() {
  if (admitted) {
    OpenFiles::Stripe& stripe = Opened().Of(device, inode);
    std::lock_guard<std::mutex> hold(stripe.lock);
    stripe.files.erase(std::find(stripe.files.begin(), stripe.files.end(), this));
  }
  sys::close(fd);
}

// Counts every successful rename and delete, so that a call that looked at a name before taking
// its file's lock learns whether the name may since have come to name another file.
std::atomic<uint64_t> namesChanged{0};

uint64_t NamesChanged() { return namesChanged.load(std::memory_order_acquire); }
void NoteNameChanged() { namesChanged.fetch_add(1, std::memory_order_acq_rel); }

struct MappingObject {
  MappingObject(std::shared_ptr<FileObject> source, uint64_t length, DWORD protection)
      : file(std::move(source)), size(length), protect(protection) {
    ++file->mappings;
  }
  ~MappingObject() { --file->mappings; }
  MappingObject(const MappingObject&) = delete;
  MappingObject& operator=(const MappingObject&) = delete;

  std::shared_ptr<FileObject> file;
  uint64_t size;
  DWORD protect;
};

struct HandleEntry {
  std::shared_ptr<FileObject> file;
  std::shared_ptr<MappingObject> mapping;
};

struct ViewEntry {
  size_t length;
  std::shared_ptr<MappingObject> mapping;
};

// The handles and views; its lock is held only while an entry is added, found or taken away.
class ObjectTable {
public:
  HANDLE Add(HandleEntry entry) {
    std::lock_guard<std::mutex> hold(lock_);
    // Values grow by 4 from 0x1000 and are never reused, so a stale handle names nothing.
    uintptr_t value = nextHandle_;
    nextHandle_ += 4;
    handles_.emplace(value, std::move(entry));
    return reinterpret_cast<HANDLE>(value);
  }

  // A copy of the handle's entry; both parts are null for a handle that names nothing.
  HandleEntry Find(HANDLE handle) {
    std::lock_guard<std::mutex> hold(lock_);
    auto found = handles_.find(reinterpret_cast<uintptr_t>(handle));
    return found == handles_.end() ? HandleEntry{} : found->second;
  }

  bool Remove(HANDLE handle, HandleEntry& removed) {
    std::lock_guard<std::mutex> hold(lock_);
    auto found = handles_.find(reinterpret_cast<uintptr_t>(handle));
    if (found == handles_.end()) return false;
    removed = std::move(found->second);
    handles_.erase(found);
    return true;
  }

  void AddView(void* address, ViewEntry entry) {
    std::lock_guard<std::mutex> hold(lock_);
    views_.emplace(address, std::move(entry));
  }

  bool RemoveView(const void* address, ViewEntry& removed) {
    std::lock_guard<std::mutex> hold(lock_);
    auto found = views_.find(address);
    if (found == views_.end()) return false;
    removed = std::move(found->second);
    views_.erase(found);
    return true;
  }

private:
  std::mutex lock_;
  uintptr_t nextHandle_ = 0x1000;
  std::map<uintptr_t, HandleEntry> handles_;
  std::map<const void*, ViewEntry> views_;
};

ObjectTable& Objects() {
  // Never destroyed, so that handles closed by other static destructors at exit still resolve.
  static ObjectTable* table = new ObjectTable;
  return *table;
}

BOOL Fail(DWORD error) {
  SetLastError(error);
  return FALSE;
}

// The file-system name for an ANSI file name: both separators become "/".
// The name bytes are converted here, from the ANSI code page (932) to UTF-8.
std::string SystemPath(LPCSTR name) {
  std::string path;
  for (const char* p = name; *p != '\0'; ++p) {
    unsigned char c = static_cast<unsigned char>(*p);
    if (IsAnsiLeadByte(c) && p[1] != '\0') {
      path += *p++;  // the byte after a lead byte belongs to its character, even when it is 0x5C
      path += *p;
    } else {
      path += c == '\\' ? '/' : *p;
    }
  }
  return posix::Cp932ToUtf8(path.data(), path.size());
}

bool ParentDirectoryExists(const std::string& path) {
  std::string::size_type slash = path.find_last_of('/');
  if (slash == std::string::npos) return true;
  std::string parent = slash == 0 ? "/" : path.substr(0, slash);
  struct stat status {};
  return sys::stat(parent.c_str(), &status) == 0 && S_ISDIR(status.st_mode);
}

// Windows tells a missing file from a missing folder on its way; so does this.
DWORD PathError(int error, const std::string& path) {
  if (error == ENOENT && !ParentDirectoryExists(path)) return ERROR_PATH_NOT_FOUND;
  return MapErrno(error);
}

bool SharingAllows(const FileObject& open, DWORD access, DWORD shareMode) {
  auto refuses = [](DWORD wanted, DWORD allowed) {
    return ((wanted & GENERIC_READ) && !(allowed & FILE_SHARE_READ)) ||
           ((wanted & GENERIC_WRITE) && !(allowed & FILE_SHARE_WRITE)) ||
           ((wanted & DELETE) && !(allowed & FILE_SHARE_DELETE));
  };
  // An open that neither reads, writes nor deletes takes no part in sharing, as on Windows.
  const DWORD dataAccess = GENERIC_READ | GENERIC_WRITE | DELETE;
  if (!(access & dataAccess) || !(open.access & dataAccess)) return true;
  return !refuses(access, open.shareMode) && !refuses(open.access, shareMode);
}

// Checks a new use of a file against every handle, mapping and view of it in this process; the
// caller holds the lock of the file's stripe.
DWORD CheckSharing(const OpenFiles::Stripe& stripe, const struct stat& status, DWORD access, DWORD shareMode,
                   bool truncates) {
  for (const FileObject* open : stripe.files) {
    if (open->device != status.st_dev || open->inode != status.st_ino) continue;
    if (!SharingAllows(*open, access, shareMode)) return ERROR_SHARING_VIOLATION;
    if (truncates && open->mappings > 0) return ERROR_USER_MAPPED_FILE;
  }
  return NO_ERROR;
}

int OpenFlags(DWORD access) {
  int flags = O_CLOEXEC;
  if ((access & GENERIC_READ) && (access & GENERIC_WRITE)) flags |= O_RDWR;
  else if (access & GENERIC_WRITE) flags |= O_WRONLY;
  else flags |= O_RDONLY;
  return flags;
}

// Opens or creates the file as the disposition says; existed tells whether it was there.
int OpenForDisposition(const std::string& path, int flags, DWORD creation, bool& existed) {
  existed = true;
  switch (creation) {
    case CREATE_NEW:
      existed = false;
      return sys::open(path.c_str(), flags | O_CREAT | O_EXCL, 0666);
    case OPEN_EXISTING:
    case TRUNCATE_EXISTING:
      return sys::open(path.c_str(), flags);
    default:
      for (int attempt = 0; attempt < 8; ++attempt) {
        int fd = sys::open(path.c_str(), flags | O_CREAT | O_EXCL, 0666);
        if (fd >= 0 || errno != EEXIST) {
          existed = false;
          return fd;
        }
        fd = sys::open(path.c_str(), flags);
        if (fd >= 0 || errno != ENOENT) return fd;
      }
      return -1;
  }
}

bool Truncates(DWORD creation, bool existed) {
  return existed && (creation == CREATE_ALWAYS || creation == TRUNCATE_EXISTING);
}

std::shared_ptr<FileObject> FindFile(HANDLE handle) { return Objects().Find(handle).file; }

bool FileSize(int fd, uint64_t& size) {
  struct stat status {};
  if (sys::fstat(fd, &status) != 0) return false;
  size = static_cast<uint64_t>(status.st_size);
  return true;
}

// Removing a name, or renaming over it, needs every open of that file to share delete access.
DWORD CheckRemovable(const OpenFiles::Stripe& stripe, const struct stat& status) {
  if (S_ISDIR(status.st_mode)) return NO_ERROR;
  return CheckSharing(stripe, status, DELETE, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, false);
}

bool SameFile(const struct stat& a, const struct stat& b) { return a.st_dev == b.st_dev && a.st_ino == b.st_ino; }

// Whether the name (links not followed) still names the file it named when it was looked at.
bool StillNames(const std::string& path, bool existed, const struct stat& seen) {
  struct stat now {};
  bool exists = sys::lstat(path.c_str(), &now) == 0;
  return exists == existed && (!exists || SameFile(now, seen));
}

// The locks of the stripes of one or two files, taken in one order so that two calls never wait
// for each other.
class StripeLocks {
public:
  StripeLocks(const struct stat& first, const struct stat* second) {
    OpenFiles::Stripe* a = &Opened().Of(first);
    OpenFiles::Stripe* b = second != nullptr ? &Opened().Of(*second) : a;
    if (b < a) std::swap(a, b);
    first_ = std::unique_lock<std::mutex>(a->lock);
    if (b != a) second_ = std::unique_lock<std::mutex>(b->lock);
  }

private:
  std::unique_lock<std::mutex> first_, second_;
};

// The tries a call makes when the names it looked at keep changing under it; the last try
// goes on with what it saw, as a call made just before the change would have.
constexpr int kNameTries = 8;

void SyncParentDirectory(const std::string& path) {
  std::string::size_type slash = path.find_last_of('/');
  std::string parent = slash == std::string::npos ? "." : (slash == 0 ? "/" : path.substr(0, slash));
  int fd = sys::open(parent.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return;
  sys::fsync(fd);
  sys::close(fd);
}

int RenameWithoutReplacing(const std::string& from, const std::string& to, bool isDirectory) {
  if (sys::renameNoReplace(from.c_str(), to.c_str()) == 0) return 0;
  if (errno != EINVAL && errno != ENOSYS) return -1;
  // File systems without the no-replace rename: a hard link fails on an existing target.
  if (isDirectory) return sys::rename(from.c_str(), to.c_str());
  if (sys::link(from.c_str(), to.c_str()) != 0) return -1;
  return sys::unlink(from.c_str());
}

// Closes a descriptor of the implementation's own on every way out.
class Descriptor {
public:
  explicit Descriptor(int fd) : fd_(fd) {}
  ~Descriptor() {
    if (fd_ >= 0) sys::close(fd_);
  }
  Descriptor(const Descriptor&) = delete;
  Descriptor& operator=(const Descriptor&) = delete;
  int get() const { return fd_; }
  int Release() {
    int fd = fd_;
    fd_ = -1;
    return sys::close(fd);
  }

private:
  int fd_;
};

bool CopyBytes(int from, int to) {
  char buffer[65536];
  for (;;) {
    ssize_t got = sys::read(from, buffer, sizeof buffer);
    if (got < 0 && errno == EINTR) continue;
    if (got <= 0) return got == 0;
    for (ssize_t done = 0; done < got;) {
      ssize_t put = sys::write(to, buffer + done, static_cast<size_t>(got - done));
      if (put < 0 && errno == EINTR) continue;
      if (put <= 0) return false;
      done += put;
    }
  }
}

// Between file systems a file is copied to a fresh name beside the target and renamed into
// place, so the target is never seen half-written; the source goes once the copy is in place.
int MoveAcrossDevices(const std::string& from, const std::string& to, bool replace) {
  Descriptor source(sys::open(from.c_str(), O_RDONLY | O_CLOEXEC));
  struct stat status {};
  if (source.get() < 0 || sys::fstat(source.get(), &status) != 0) return -1;
  if (!S_ISREG(status.st_mode)) {
    errno = EXDEV;  // folders do not move between file systems, as on Windows
    return -1;
  }
  std::string staging = to + ".XXXXXX";
  Descriptor copy(sys::mkostemp(&staging[0], O_CLOEXEC));
  if (copy.get() < 0) return -1;
  bool copied = CopyBytes(source.get(), copy.get()) && sys::fchmod(copy.get(), status.st_mode & 07777) == 0 &&
                copy.Release() == 0;
  int placed = copied ? (replace ? sys::rename(staging.c_str(), to.c_str()) : RenameWithoutReplacing(staging, to, false))
                      : -1;
  if (placed != 0) {
    int error = errno;
    sys::unlink(staging.c_str());
    errno = error;
    return -1;
  }
  return sys::unlink(from.c_str());
}

}  // namespace

namespace {

// The outcome of letting an opened file take its place among the open files of its identity.
enum class Admission { kAdmitted, kRefused, kNameMoved };

// Under the file's stripe lock: an open of an existing file whose name was renamed or deleted
// while it was being opened is made again, as if made just after; then the share modes decide.
Admission Admit(const std::shared_ptr<FileObject>& file, const std::string& path, const struct stat& status,
                DWORD creation, bool existed, bool mayRetry, uint64_t namesSeen, DWORD& error) {
  OpenFiles::Stripe& stripe = Opened().Of(status);
  std::lock_guard<std::mutex> hold(stripe.lock);
  if (existed && mayRetry && NamesChanged() != namesSeen) {
    struct stat named {};
    if (sys::stat(path.c_str(), &named) != 0 || !SameFile(named, status)) return Admission::kNameMoved;
  }
  bool truncates = Truncates(creation, existed);
  error = CheckSharing(stripe, status, file->access, file->shareMode, truncates);
  if (error != NO_ERROR) return Admission::kRefused;
  if (truncates && sys::ftruncate(file->fd, 0) != 0 && sys::truncate(path.c_str(), 0) != 0) {
    error = PathError(errno, path);
    return Admission::kRefused;
  }
  stripe.files.push_back(file.get());
  file->admitted = true;
  return Admission::kAdmitted;
}

}  // namespace

HANDLE CreateFileA(LPCSTR name, DWORD access, DWORD shareMode, LPSECURITY_ATTRIBUTES, DWORD creation,
                   DWORD flagsAndAttributes, HANDLE) {
  if (name == nullptr || creation < CREATE_NEW || creation > TRUNCATE_EXISTING ||
      (creation == TRUNCATE_EXISTING && !(access & GENERIC_WRITE))) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return INVALID_HANDLE_VALUE;
  }
  std::string path = SystemPath(name);
  int flags = OpenFlags(access);
  if (flagsAndAttributes & FILE_FLAG_WRITE_THROUGH) flags |= O_DSYNC;

  for (int attempt = 1;; ++attempt) {
    uint64_t namesSeen = NamesChanged();
    bool existed = false;
    int fd = OpenForDisposition(path, flags, creation, existed);
    if (fd < 0) {
      SetLastError(PathError(errno, path));
      return INVALID_HANDLE_VALUE;
    }
    auto file = std::make_shared<FileObject>(fd, access, shareMode);
    struct stat status {};
    if (sys::fstat(fd, &status) != 0) {
      DWORD error = MapErrno(errno);
      if (!existed) sys::unlink(path.c_str());  // a failed create leaves no empty file behind
      SetLastError(error);
      return INVALID_HANDLE_VALUE;
    }
    file->device = status.st_dev;
    file->inode = status.st_ino;
    if (S_ISDIR(status.st_mode)) {
      SetLastError(ERROR_ACCESS_DENIED);  // a folder is no file to read or write
      return INVALID_HANDLE_VALUE;
    }
    DWORD refusal = NO_ERROR;
    Admission admission = Admit(file, path, status, creation, existed, attempt < kNameTries, namesSeen, refusal);
    if (admission == Admission::kNameMoved) continue;
    if (admission == Admission::kRefused) {
      SetLastError(refusal);
      return INVALID_HANDLE_VALUE;
    }
    if (flagsAndAttributes & FILE_FLAG_SEQUENTIAL_SCAN) posix_fadvise(fd, 0, 0, POSIX_FADV_SEQUENTIAL);
    HANDLE handle = Objects().Add(HandleEntry{file, nullptr});
    bool reportsExisting = existed && (creation == CREATE_ALWAYS || creation == OPEN_ALWAYS);
    SetLastError(reportsExisting ? ERROR_ALREADY_EXISTS : NO_ERROR);
    return handle;
  }
}

BOOL ReadFile(HANDLE handle, LPVOID buffer, DWORD count, LPDWORD bytesRead, LPOVERLAPPED overlapped) {
  if (bytesRead != nullptr) *bytesRead = 0;
  if (overlapped != nullptr) return Fail(ERROR_INVALID_PARAMETER);
  std::shared_ptr<FileObject> file = FindFile(handle);
  if (file == nullptr) return Fail(ERROR_INVALID_HANDLE);
  if (!(file->access & GENERIC_READ)) return Fail(ERROR_ACCESS_DENIED);
  char* bytes = static_cast<char*>(buffer);
  DWORD total = 0;
  while (total < count) {
    ssize_t got = sys::read(file->fd, bytes + total, count - total);
    if (got < 0 && errno == EINTR) continue;
    if (got < 0) return Fail(MapErrno(errno));
    if (got == 0) break;
    total += static_cast<DWORD>(got);
    if (bytesRead != nullptr) *bytesRead = total;
  }
  return TRUE;
}

BOOL WriteFile(HANDLE handle, LPCVOID buffer, DWORD count, LPDWORD bytesWritten, LPOVERLAPPED overlapped) {
  if (bytesWritten != nullptr) *bytesWritten = 0;
  if (overlapped != nullptr) return Fail(ERROR_INVALID_PARAMETER);
  std::shared_ptr<FileObject> file = FindFile(handle);
  if (file == nullptr) return Fail(ERROR_INVALID_HANDLE);
  if (!(file->access & GENERIC_WRITE)) return Fail(ERROR_ACCESS_DENIED);
  const char* bytes = static_cast<const char*>(buffer);
  DWORD total = 0;
  while (total < count) {
    ssize_t put = sys::write(file->fd, bytes + total, count - total);
    if (put < 0 && errno == EINTR) continue;
    if (put < 0) return Fail(MapErrno(errno));
    if (put == 0) return Fail(ERROR_GEN_FAILURE);  // no progress: stop instead of spinning
    total += static_cast<DWORD>(put);
    if (bytesWritten != nullptr) *bytesWritten = total;
  }
  return TRUE;
}

DWORD SetFilePointer(HANDLE handle, LONG distance, PLONG distanceHigh, DWORD method) {
  std::shared_ptr<FileObject> file = FindFile(handle);
  if (file == nullptr) {
    SetLastError(ERROR_INVALID_HANDLE);
    return INVALID_SET_FILE_POINTER;
  }
  int64_t move = distanceHigh == nullptr
                     ? static_cast<int64_t>(distance)
                     : static_cast<int64_t>((static_cast<uint64_t>(static_cast<uint32_t>(*distanceHigh)) << 32) |
                                            static_cast<uint32_t>(distance));
  int64_t origin = 0;
  uint64_t size = 0;
  if (method == FILE_CURRENT) {
    origin = sys::lseek(file->fd, 0, SEEK_CUR);
  } else if (method == FILE_END) {
    if (!FileSize(file->fd, size)) origin = -1;
    else origin = static_cast<int64_t>(size);
  } else if (method != FILE_BEGIN) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return INVALID_SET_FILE_POINTER;
  }
  if (origin < 0) {
    SetLastError(MapErrno(errno));
    return INVALID_SET_FILE_POINTER;
  }
  int64_t position = origin + move;
  if (position < 0) {
    SetLastError(ERROR_NEGATIVE_SEEK);
    return INVALID_SET_FILE_POINTER;
  }
  if (distanceHigh == nullptr && position >= static_cast<int64_t>(INVALID_SET_FILE_POINTER)) {
    SetLastError(ERROR_INVALID_PARAMETER);  // the new place has no 32-bit answer
    return INVALID_SET_FILE_POINTER;
  }
  if (sys::lseek(file->fd, position, SEEK_SET) < 0) {
    SetLastError(MapErrno(errno));
    return INVALID_SET_FILE_POINTER;
  }
  if (distanceHigh != nullptr) *distanceHigh = static_cast<LONG>(static_cast<uint64_t>(position) >> 32);
  SetLastError(NO_ERROR);
  return static_cast<DWORD>(position);
}

DWORD GetFileSize(HANDLE handle, LPDWORD sizeHigh) {
  std::shared_ptr<FileObject> file = FindFile(handle);
  uint64_t size = 0;
  if (file == nullptr) {
    SetLastError(ERROR_INVALID_HANDLE);
    return INVALID_FILE_SIZE;
  }
  if (!FileSize(file->fd, size)) {
    SetLastError(MapErrno(errno));
    return INVALID_FILE_SIZE;
  }
  if (sizeHigh != nullptr) *sizeHigh = static_cast<DWORD>(size >> 32);
  SetLastError(NO_ERROR);
  return static_cast<DWORD>(size);
}

BOOL CloseHandle(HANDLE handle) {
  HandleEntry closing;  // the file closes when its last user lets it go, after the table's lock
  if (!Objects().Remove(handle, closing)) return Fail(ERROR_INVALID_HANDLE);
  return TRUE;
}

DWORD GetFileAttributesA(LPCSTR name) {
  if (name == nullptr) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return INVALID_FILE_ATTRIBUTES;
  }
  std::string path = SystemPath(name);
  struct stat status {};
  if (sys::lstat(path.c_str(), &status) != 0) {
    SetLastError(PathError(errno, path));
    return INVALID_FILE_ATTRIBUTES;
  }
  // A symbolic link is marked as Windows marks one; the rest describes what it names, if anything.
  DWORD attributes = 0;
  if (S_ISLNK(status.st_mode)) {
    attributes = FILE_ATTRIBUTE_REPARSE_POINT;
    if (sys::stat(path.c_str(), &status) != 0) return attributes;
  }
  if (S_ISDIR(status.st_mode)) attributes |= FILE_ATTRIBUTE_DIRECTORY;
  // Devices, FIFOs and sockets: names a rename must never replace.
  if (!S_ISDIR(status.st_mode) && !S_ISREG(status.st_mode)) attributes |= FILE_ATTRIBUTE_DEVICE;
  if (!(status.st_mode & S_IWUSR)) attributes |= FILE_ATTRIBUTE_READONLY;
  return attributes == 0 ? FILE_ATTRIBUTE_NORMAL : attributes;
}

BOOL DeleteFileA(LPCSTR name) {
  if (name == nullptr) return Fail(ERROR_INVALID_PARAMETER);
  std::string path = SystemPath(name);
  for (int attempt = 1;; ++attempt) {
    uint64_t namesSeen = NamesChanged();
    struct stat status {};
    if (sys::lstat(path.c_str(), &status) != 0) return Fail(PathError(errno, path));
    if (S_ISDIR(status.st_mode)) return Fail(ERROR_ACCESS_DENIED);
    StripeLocks hold(status, nullptr);
    if (attempt < kNameTries && NamesChanged() != namesSeen && !StillNames(path, true, status)) continue;
    DWORD refusal = CheckRemovable(Opened().Of(status), status);
    if (refusal != NO_ERROR) return Fail(refusal);
    if (sys::unlink(path.c_str()) != 0) return Fail(PathError(errno, path));
    NoteNameChanged();
    return TRUE;
  }
}

BOOL MoveFileA(LPCSTR existing, LPCSTR target) {
  return MoveFileExA(existing, target, MOVEFILE_COPY_ALLOWED);  // MoveFileA moves files between volumes too
}

namespace {

// Renames onto a name that was free when looked at. Replacing, a file made there since is not
// replaced unseen: EAGAIN tells the caller to look again.
int RenameOntoFreeName(const std::string& from, const std::string& to, bool isDirectory, bool replace) {
  if (!replace) return RenameWithoutReplacing(from, to, isDirectory);
  if (sys::renameNoReplace(from.c_str(), to.c_str()) == 0) return 0;
  if (errno == EEXIST) errno = EAGAIN;
  if (errno == EINVAL || errno == ENOSYS) return sys::rename(from.c_str(), to.c_str());
  return -1;
}

}  // namespace

BOOL MoveFileExA(LPCSTR existing, LPCSTR target, DWORD flags) {
  const DWORD known = MOVEFILE_REPLACE_EXISTING | MOVEFILE_COPY_ALLOWED | MOVEFILE_WRITE_THROUGH;
  if (existing == nullptr || target == nullptr || (flags & ~known) != 0) return Fail(ERROR_INVALID_PARAMETER);
  std::string from = SystemPath(existing);
  std::string to = SystemPath(target);
  bool replace = (flags & MOVEFILE_REPLACE_EXISTING) != 0;
  for (int attempt = 1;; ++attempt) {
    uint64_t namesSeen = NamesChanged();
    struct stat source {};
    if (sys::lstat(from.c_str(), &source) != 0) return Fail(PathError(errno, from));
    bool isDirectory = S_ISDIR(source.st_mode);
    // Not replacing, the rename itself refuses a name that is taken; only a folder looks first,
    // for file systems whose rename cannot refuse.
    bool looksAtTarget = replace || isDirectory;
    struct stat replaced {};
    bool targetExists = looksAtTarget && sys::lstat(to.c_str(), &replaced) == 0;
    if (targetExists && !replace) return Fail(ERROR_ALREADY_EXISTS);
    if (targetExists && S_ISDIR(replaced.st_mode)) return Fail(ERROR_ACCESS_DENIED);
    StripeLocks hold(source, targetExists ? &replaced : nullptr);
    bool mayRetry = attempt < kNameTries;
    if (mayRetry && NamesChanged() != namesSeen &&
        !(StillNames(from, true, source) && (!looksAtTarget || StillNames(to, targetExists, replaced)))) {
      continue;
    }
    DWORD refusal = CheckRemovable(Opened().Of(source), source);
    if (refusal == NO_ERROR && targetExists) refusal = CheckRemovable(Opened().Of(replaced), replaced);
    if (refusal != NO_ERROR) return Fail(refusal);
    // rename() swaps the name in one step: the target is always the old or the new file.
    int result = targetExists || (replace && !mayRetry) ? sys::rename(from.c_str(), to.c_str())
                                                        : RenameOntoFreeName(from, to, isDirectory, replace);
    if (result != 0 && errno == EAGAIN) continue;
    if (result != 0 && errno == EXDEV && (flags & MOVEFILE_COPY_ALLOWED)) result = MoveAcrossDevices(from, to, replace);
    if (result != 0) return Fail(errno == EEXIST ? ERROR_ALREADY_EXISTS : PathError(errno, to));
    NoteNameChanged();
    if (flags & MOVEFILE_WRITE_THROUGH) SyncParentDirectory(to);
    return TRUE;
  }
}

HANDLE CreateFileMappingA(HANDLE handle, LPSECURITY_ATTRIBUTES, DWORD protect, DWORD sizeHigh, DWORD sizeLow,
                          LPCSTR name) {
  DWORD pageProtection = protect & 0xFF;
  if (name != nullptr ||
      (pageProtection != PAGE_READONLY && pageProtection != PAGE_READWRITE && pageProtection != PAGE_WRITECOPY)) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return nullptr;
  }
  std::shared_ptr<FileObject> file = FindFile(handle);
  if (file == nullptr) {
    SetLastError(ERROR_INVALID_HANDLE);
    return nullptr;
  }
  DWORD needed = pageProtection == PAGE_READWRITE ? (GENERIC_READ | GENERIC_WRITE) : GENERIC_READ;
  if ((file->access & needed) != needed) {
    SetLastError(ERROR_ACCESS_DENIED);
    return nullptr;
  }
  // A mapping counts against truncating opens of its file from its first moment.
  OpenFiles::Stripe& stripe = Opened().Of(file->device, file->inode);
  std::lock_guard<std::mutex> hold(stripe.lock);
  uint64_t fileSize = 0;
  if (!FileSize(file->fd, fileSize)) {
    SetLastError(MapErrno(errno));
    return nullptr;
  }
  uint64_t size = (static_cast<uint64_t>(sizeHigh) << 32) | sizeLow;
  if (size == 0 && fileSize == 0) {
    SetLastError(ERROR_FILE_INVALID);  // an empty file has nothing to map
    return nullptr;
  }
  if (size == 0) size = fileSize;
  if (size > fileSize) {
    // A larger mapping grows the file, which only a writable mapping may do.
    if (pageProtection != PAGE_READWRITE) {
      SetLastError(ERROR_ACCESS_DENIED);
      return nullptr;
    }
    if (sys::ftruncate(file->fd, static_cast<off_t>(size)) != 0) {
      SetLastError(MapErrno(errno));
      return nullptr;
    }
  }
  auto mapping = std::make_shared<MappingObject>(file, size, pageProtection);
  return Objects().Add(HandleEntry{nullptr, mapping});
}

LPVOID MapViewOfFile(HANDLE handle, DWORD access, DWORD offsetHigh, DWORD offsetLow, SIZE_T count) {
  std::shared_ptr<MappingObject> mapping = Objects().Find(handle).mapping;
  if (mapping == nullptr) {
    SetLastError(ERROR_INVALID_HANDLE);
    return nullptr;
  }
  // FILE_MAP_COPY shares its bit with the query right of FILE_MAP_ALL_ACCESS: only alone is it a copy.
  bool copies = access == FILE_MAP_COPY;
  bool writes = !copies && (access & FILE_MAP_WRITE) != 0;
  if (writes && mapping->protect != PAGE_READWRITE) {
    SetLastError(ERROR_ACCESS_DENIED);
    return nullptr;
  }
  uint64_t offset = (static_cast<uint64_t>(offsetHigh) << 32) | offsetLow;
  if (offset % kAllocationGranularity != 0) {
    SetLastError(ERROR_MAPPED_ALIGNMENT);
    return nullptr;
  }
  if (offset >= mapping->size || count > mapping->size - offset) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return nullptr;
  }
  size_t length = count == 0 ? static_cast<size_t>(mapping->size - offset) : count;
  int protection = (writes || copies) ? (PROT_READ | PROT_WRITE) : PROT_READ;
  int sharing = copies ? MAP_PRIVATE : MAP_SHARED;
  void* view = sys::mmap(nullptr, length, protection, sharing, mapping->file->fd, static_cast<off_t>(offset));
  if (view == MAP_FAILED) {
    SetLastError(MapErrno(errno));
    return nullptr;
  }
  guard::PoisonViewTail(view, length);
  Objects().AddView(view, ViewEntry{length, mapping});
  return view;
}

BOOL UnmapViewOfFile(LPCVOID view) {
  ViewEntry removed{};
  if (!Objects().RemoveView(view, removed)) return Fail(ERROR_INVALID_ADDRESS);
  guard::UnpoisonViewTail(view, removed.length);
  sys::munmap(const_cast<void*>(view), removed.length);
  return TRUE;
}

}  // namespace win
