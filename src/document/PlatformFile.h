// The few file operations whose calls differ between Windows and POSIX systems, so
// that the loading and saving code reads the same on both. Paths are UTF-8; a file
// is a descriptor of the C runtime. Each call answers with an errno value (0 for
// success) or a result code, never by throwing.
#pragma once

#include <cstdint>
#include <cstdio>
#include <string>

#include "qel/platform.h"

namespace qel {
namespace platform {

// The result code of a failed file operation's errno value.
HRESULT ResultFromErrno(int error);

// Whether `c` separates the components of a path on this system.
bool IsPathSeparator(char c);

// Opens a file to read its bytes; null with errno set where it cannot.
std::FILE* OpenForReading(const std::string& path);

// What a save keeps of the file it replaces.
struct KeptAttributes {
  bool haveMode = false;  // the rest holds only when this does
  unsigned mode = 0;
  long owner = -1, group = -1;
};

// Refuses a target the process could not open for writing itself, or one that is no
// regular file; a link is held to what it points to, but its own attributes are not
// kept (the link is replaced, not followed). S_OK or the refusal's result code.
HRESULT CheckReplaceable(const std::string& path, KeptAttributes& kept);

// A file without a name in `directory`, that nothing is left of should the process
// die before it is named; -1 where the system has no such files.
int CreateUnnamed(const std::string& directory);
// Gives an unnamed file the name `path`; errno or 0.
int NameUnnamed(int fd, const std::string& path);
// A new file that nobody else can have opened. `keptMode` makes it private until the
// replaced file's mode is given to it. -1 with errno set where it cannot.
int CreateExclusive(const std::string& path, bool keptMode);

// One write, of at most `size` bytes: the count written, or -1 with errno set.
long WriteOnce(int fd, const char* data, std::size_t size);
// Writes all of `data` at `offset`, leaving the file position as it was; errno or 0.
int WriteAt(int fd, const char* data, std::size_t size, uint64_t offset);
// Starts the disk writing of bytes written at [offset, offset + size) without waiting
// for it, so that a later SyncFile finds little left; errno or 0. Where the system has
// no such call it does nothing: the sync does it all.
int StartWriteback(int fd, uint64_t offset, uint64_t size);
// Empties the file and puts the position at its start; errno or 0.
int Truncate(int fd);
// Gives the file the kept owner, group and mode, as far as the process may; errno or 0.
int RestoreAttributes(int fd, const KeptAttributes& kept);
// Flushes the file's bytes to disk; errno or 0.
int SyncFile(int fd);
int CloseFile(int fd);
// Removes a file without allocating (it runs on the way out of allocation failures).
void RemoveFile(const std::string& path);
// Renames `from` over `to`, replacing a link itself, never what it points to.
HRESULT ReplaceFile(const std::string& from, const std::string& to);
// Makes a rename in `directory` durable; S_OK where the file system cannot tell.
HRESULT SyncDirectory(const std::string& directory);

}  // namespace platform
}  // namespace qel
