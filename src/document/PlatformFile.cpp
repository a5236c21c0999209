#include "document/PlatformFile.h"

#include <cerrno>
#include <filesystem>
#include <system_error>

#if defined(_WIN32)
#include <fcntl.h>
#include <io.h>
#include <sys/stat.h>
#else
#include <fcntl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>
#endif

namespace qel {
namespace platform {

HRESULT ResultFromErrno(int error) {
  switch (error) {
    case EACCES:
    case EPERM:
    case EROFS:
    case EISDIR:
      return static_cast<HRESULT>(0x80070005u);  // access denied
    case ENOENT:
    case ENOTDIR:
      return static_cast<HRESULT>(0x80070003u);  // path not found
    case ENOSPC:
      return static_cast<HRESULT>(0x80070070u);  // disk full
    case ENAMETOOLONG:
      return static_cast<HRESULT>(0x800700CEu);  // file name too long
    case EFBIG:
      return static_cast<HRESULT>(0x800700DFu);  // file too large (the file-size limit)
    case ENOMEM:
      return E_OUTOFMEMORY;
    case EINVAL:
      return E_INVALIDARG;
    default:
      return E_FAIL;
  }
}

#if defined(_WIN32)

namespace {

// The code of a failed file-system operation: a code of the system category is the
// platform's own error number and maps onto the platform's result code.
HRESULT ResultFromErrorCode(const std::error_code& ec) {
  if (ec.category() != std::generic_category() && ec.value() > 0)
    return static_cast<HRESULT>(0x80070000u | (static_cast<uint32_t>(ec.value()) & 0xFFFFu));
  return ResultFromErrno(ec.value());
}

}  // namespace

bool IsPathSeparator(char c) { return c == '\\' || c == '/'; }

std::FILE* OpenForReading(const std::string& path) { return _wfopen(std::filesystem::u8path(path).c_str(), L"rb"); }

HRESULT CheckReplaceable(const std::string& path, KeptAttributes& kept) {
  kept = KeptAttributes{};
  struct _stat64 existing;
  if (_wstat64(std::filesystem::u8path(path).c_str(), &existing) == 0 &&
      ((existing.st_mode & _S_IFMT) != _S_IFREG || (existing.st_mode & _S_IWRITE) == 0))
    return ResultFromErrno(EACCES);
  return S_OK;
}

int CreateUnnamed(const std::string&) { return -1; }

int NameUnnamed(int, const std::string&) { return ENOSYS; }

int CreateExclusive(const std::string& path, bool) {
  return _wopen(std::filesystem::u8path(path).c_str(), _O_WRONLY | _O_CREAT | _O_EXCL | _O_BINARY,
                _S_IREAD | _S_IWRITE);
}

long WriteOnce(int fd, const char* data, std::size_t size) { return _write(fd, data, static_cast<unsigned>(size)); }

// No pwrite: seek there, write, and seek back to the end.
int WriteAt(int fd, const char* data, std::size_t size, uint64_t offset) {
  __int64 end = _lseeki64(fd, 0, SEEK_CUR);
  if (end < 0 || _lseeki64(fd, static_cast<__int64>(offset), SEEK_SET) < 0) return errno;
  int error = 0;
  while (size > 0 && error == 0) {
    long n = WriteOnce(fd, data, size);
    if (n < 0) {
      if (errno != EINTR) error = errno;
      continue;
    }
    data += n;
    size -= static_cast<std::size_t>(n);
  }
  if (_lseeki64(fd, end, SEEK_SET) < 0 && error == 0) error = errno;
  return error;
}

int Truncate(int fd) { return _chsize_s(fd, 0) != 0 || _lseeki64(fd, 0, SEEK_SET) < 0 ? errno : 0; }

int RestoreAttributes(int, const KeptAttributes&) { return 0; }

int SyncFile(int fd) { return _commit(fd) != 0 ? errno : 0; }

int CloseFile(int fd) { return _close(fd) != 0 ? errno : 0; }

void RemoveFile(const std::string& path) {
  try {
    std::error_code ec;
    std::filesystem::remove(std::filesystem::u8path(path), ec);
  } catch (...) {
  }
}

HRESULT ReplaceFile(const std::string& from, const std::string& to) {
  std::error_code ec;
  std::filesystem::rename(std::filesystem::u8path(from), std::filesystem::u8path(to), ec);
  return ec ? ResultFromErrorCode(ec) : S_OK;
}

// A rename on Windows is made durable by the file system itself.
HRESULT SyncDirectory(const std::string&) { return S_OK; }

#else

bool IsPathSeparator(char c) { return c == '/'; }

std::FILE* OpenForReading(const std::string& path) { return std::fopen(path.c_str(), "rb"); }

HRESULT CheckReplaceable(const std::string& path, KeptAttributes& kept) {
  kept = KeptAttributes{};
  // The new file is renamed over the old one, which the directory's permissions allow
  // whatever the old one is. So the target must be one the process could open for
  // writing itself, and a regular file (not a directory, a device such as /dev/null
  // or a pipe). A link is replaced, not followed, but what it points to is held to
  // the same rule, as a plain open for writing would be.
  struct stat existing;
  if (::lstat(path.c_str(), &existing) != 0) return errno == ENOENT ? S_OK : ResultFromErrno(errno);
  struct stat pointed = existing;
  bool isLink = S_ISLNK(existing.st_mode);
  bool pointsSomewhere = !isLink || ::stat(path.c_str(), &pointed) == 0;
  if (pointsSomewhere) {
    // A file nobody may write stays, also for a process that could write it anyway.
    if (!S_ISREG(pointed.st_mode) || (pointed.st_mode & (S_IWUSR | S_IWGRP | S_IWOTH)) == 0)
      return ResultFromErrno(EACCES);
    if (::faccessat(AT_FDCWD, path.c_str(), W_OK, AT_EACCESS) != 0) return ResultFromErrno(errno);
  }
  if (!isLink) {
    kept.haveMode = true;
    kept.mode = static_cast<unsigned>(existing.st_mode & 0777);
    kept.owner = static_cast<long>(existing.st_uid);
    kept.group = static_cast<long>(existing.st_gid);
  }
  return S_OK;
}

// It needs the kernel's O_TMPFILE, and /proc to be given a name at the end.
int CreateUnnamed(const std::string& directory) {
#if defined(O_TMPFILE)
  static const bool procFd = ::access("/proc/self/fd", X_OK) == 0;
  if (procFd) return ::open(directory.c_str(), O_TMPFILE | O_WRONLY | O_CLOEXEC, 0666);
#else
  (void)directory;
#endif
  return -1;
}

int NameUnnamed(int fd, const std::string& path) {
  std::string link = "/proc/self/fd/" + std::to_string(fd);
  return ::linkat(AT_FDCWD, link.c_str(), AT_FDCWD, path.c_str(), AT_SYMLINK_FOLLOW) == 0 ? 0 : errno;
}

int CreateExclusive(const std::string& path, bool keptMode) {
  return ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, keptMode ? 0600 : 0666);
}

namespace {

// A write that starts at or beyond the process's file-size limit raises SIGXFSZ, which
// ends the process unless the signal is ignored. What a process does with a signal is
// its host's to decide, not a library's: so a write is cut to what fits below the
// limit, and one with nothing left that fits fails with EFBIG, as it would with the
// signal ignored. 0, or EFBIG with `size` untouched.
int FitFileSizeLimit(uint64_t offset, std::size_t& size) {
  struct rlimit limit;
  if (::getrlimit(RLIMIT_FSIZE, &limit) != 0 || limit.rlim_cur == RLIM_INFINITY) return 0;
  const uint64_t most = static_cast<uint64_t>(limit.rlim_cur);
  if (offset >= most) return EFBIG;
  if (size > most - offset) size = static_cast<std::size_t>(most - offset);
  return 0;
}

}  // namespace

long WriteOnce(int fd, const char* data, std::size_t size) {
  const off_t at = ::lseek(fd, 0, SEEK_CUR);
  if (at >= 0 && size > 0) {
    if (int error = FitFileSizeLimit(static_cast<uint64_t>(at), size)) {
      errno = error;
      return -1;
    }
  }
  return static_cast<long>(::write(fd, data, size));
}

int WriteAt(int fd, const char* data, std::size_t size, uint64_t offset) {
  while (size > 0) {
    std::size_t piece = size;
    if (int error = FitFileSizeLimit(offset, piece)) return error;
    ssize_t n = ::pwrite(fd, data, piece, static_cast<off_t>(offset));
    if (n < 0) {
      if (errno == EINTR) continue;
      return errno;
    }
    data += n;
    size -= static_cast<std::size_t>(n);
    offset += static_cast<uint64_t>(n);
  }
  return 0;
}

int Truncate(int fd) { return ::ftruncate(fd, 0) != 0 || ::lseek(fd, 0, SEEK_SET) < 0 ? errno : 0; }

int RestoreAttributes(int fd, const KeptAttributes& kept) {
  if (!kept.haveMode) return 0;
  // The owner and group can only be given back by a process allowed to; the mode
  // after them, since a change of owner may clear some of its bits.
  struct stat now;
  if (::fstat(fd, &now) == 0 && (static_cast<long>(now.st_uid) != kept.owner || static_cast<long>(now.st_gid) != kept.group)) {
    if (::fchown(fd, static_cast<uid_t>(kept.owner), static_cast<gid_t>(kept.group)) != 0)
      (void)!::fchown(fd, static_cast<uid_t>(-1), static_cast<gid_t>(kept.group));
  }
  return ::fchmod(fd, static_cast<mode_t>(kept.mode)) != 0 ? errno : 0;
}

int SyncFile(int fd) { return ::fsync(fd) != 0 ? errno : 0; }

int CloseFile(int fd) { return ::close(fd) != 0 ? errno : 0; }

void RemoveFile(const std::string& path) { ::unlink(path.c_str()); }

HRESULT ReplaceFile(const std::string& from, const std::string& to) {
  // rename(2) replaces a link itself, never what it points to.
  return ::rename(from.c_str(), to.c_str()) != 0 ? ResultFromErrno(errno) : S_OK;
}

HRESULT SyncDirectory(const std::string& directory) {
  int dir = ::open(directory.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (dir < 0) return S_OK;
  int synced = ::fsync(dir);
  int error = errno;
  ::close(dir);
  // Some file systems cannot sync a directory; the rename stands either way.
  return synced != 0 && error == EIO ? ResultFromErrno(error) : S_OK;
}

#endif

// Only Linux has the call; elsewhere the sync at the end does all the writing.
#if defined(__linux__)
int StartWriteback(int fd, uint64_t offset, uint64_t size) {
  return ::sync_file_range(fd, static_cast<off64_t>(offset), static_cast<off64_t>(size), SYNC_FILE_RANGE_WRITE) != 0
             ? errno
             : 0;
}
#else
int StartWriteback(int, uint64_t, uint64_t) { return 0; }
#endif

}  // namespace platform
}  // namespace qel
