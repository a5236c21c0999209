/*
 * Gives the command line one set of functions for terminals, standard streams, starting a program
 * and telling files apart, with the Windows or POSIX branch chosen at compile time. Failure comes
 * back in the return value, as false, an empty string or a reason in words, so callers must look
 * at it. WritePlace and ExistingFileIdentity both rest on Identity, which turns a path into a text
 * that can be compared in place of the path's spelling.
 */
#include "System.h"

#include <cstdlib>
#include <filesystem>
#include <iostream>
#include <cerrno>
#include <cstring>
#include <iterator>

#if defined(_WIN32)
#include <fcntl.h>
#include <io.h>
#include <windows.h>
#else
#include <sys/stat.h>
#include <unistd.h>
#endif

namespace qelc {

namespace fs = std::filesystem;

bool IsTerminal(std::FILE* stream) {
#if defined(_WIN32)
  return _isatty(_fileno(stream)) != 0;
#else
  return isatty(fileno(stream)) != 0;
#endif
}

bool EnableColourEscapes(std::FILE* stream) {
#if defined(_WIN32)
  HANDLE console = reinterpret_cast<HANDLE>(_get_osfhandle(_fileno(stream)));
  DWORD mode = 0;
  // GetConsoleMode fails when the stream is redirected to a file or pipe, so that case ends here
  // as well.
  if (console == INVALID_HANDLE_VALUE || !GetConsoleMode(console, &mode)) return false;
  return SetConsoleMode(console, mode | ENABLE_VIRTUAL_TERMINAL_PROCESSING) != 0;
#else
  (void)stream;
  return true;
#endif
}

bool EnvironmentSet(const char* name) {
  const char* value = std::getenv(name);
  // A variable that is set to an empty text counts as not set.
  return value && *value;
}

bool ReadStandardInput(std::string& bytes) {
#if defined(_WIN32)
  // In text mode Windows would turn CR LF into LF and stop at a Ctrl-Z byte, which damages binary
  // input.
  _setmode(_fileno(stdin), _O_BINARY);
#endif
  bytes.assign(std::istreambuf_iterator<char>(std::cin), std::istreambuf_iterator<char>());
  return !std::cin.bad();
}

bool WriteStandardOutput(const std::string& bytes) {
  // Text already sent to std::cout must leave before these bytes, which go through stdio, and
  // before the mode changes on Windows.
  std::cout.flush();
#if defined(_WIN32)
  _setmode(_fileno(stdout), _O_BINARY);
#endif
  bool ok = std::fwrite(bytes.data(), 1, bytes.size(), stdout) == bytes.size();
  // The flush comes first in the test so that it runs even after a short write; a full disk may
  // show only here.
  return std::fflush(stdout) == 0 && ok;
}

std::string RunBeside(const std::string& name, const std::vector<std::string>& args,
                      const std::vector<std::pair<std::string, std::string>>& environment) {
#if defined(_WIN32)
  (void)name;
  (void)args;
  (void)environment;
  return "not available on this platform";
#else
  std::error_code error;
  // The link names the running binary itself, so neither PATH nor the working directory affects
  // which program is found.
  const fs::path self = fs::read_symlink("/proc/self/exe", error);
  if (error) return "cannot find the running program: " + error.message();
  const std::string program = (self.parent_path() / name).string();
  for (const auto& [variable, value] : environment) {
    // This changes the current process, whose environment execv hands on. An empty value removes
    // an inherited variable: serve without a token clears any QELC_SERVE_TOKEN already there.
    if (value.empty() ? unsetenv(variable.c_str()) : setenv(variable.c_str(), value.c_str(), 1))
      return "cannot set " + variable + ": " + std::strerror(errno);
  }
  std::vector<char*> argv;
  // The pointers borrow from `program` and `args`, which both outlive the execv call; a null
  // pointer must end the list.
  argv.push_back(const_cast<char*>(program.c_str()));
  for (const std::string& arg : args) argv.push_back(const_cast<char*>(arg.c_str()));
  argv.push_back(nullptr);
  // A successful execv discards whatever is still buffered in this process.
  std::cout.flush();
  std::cerr.flush();
  execv(program.c_str(), argv.data());
  return "cannot run '" + program + "': " + std::strerror(errno);
#endif
}

bool DirectoryWritable(const std::string& path) {
#if defined(_WIN32)
  std::error_code ec;
  return std::filesystem::is_directory(std::filesystem::u8path(path), ec);
#else
  // Creating an entry in a directory takes both write and search permission on it.
  return access(path.c_str(), W_OK | X_OK) == 0;
#endif
}

bool SameExistingFile(const std::string& a, const std::string& b) {
  std::error_code ec;
  return fs::equivalent(fs::u8path(a), fs::u8path(b), ec) && !ec;
}

namespace {

#if defined(_WIN32)

std::string Identity(const std::wstring& path) {
  // Access 0 asks for attributes only, so a file that cannot be read still has an identity; the
  // backup flag is what lets a directory be opened.
  HANDLE handle = CreateFileW(path.c_str(), 0, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                              OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr);
  if (handle == INVALID_HANDLE_VALUE) return std::string();
  BY_HANDLE_FILE_INFORMATION info;
  const bool known = GetFileInformationByHandle(handle, &info) != 0;
  CloseHandle(handle);
  if (!known) return std::string();
  return std::to_string(info.dwVolumeSerialNumber) + ":" + std::to_string(info.nFileIndexHigh) + ":" +
         std::to_string(info.nFileIndexLow);
}

#else

std::string Identity(const std::string& path) {
  struct stat status;
  // stat follows links, so a link and its target give the same text, for example "2049:131" for
  // device 2049 and inode 131.
  if (::stat(path.c_str(), &status) != 0) return std::string();
  return std::to_string(static_cast<unsigned long long>(status.st_dev)) + ":" +
         std::to_string(static_cast<unsigned long long>(status.st_ino));
}

#endif

}  // namespace

std::string WritePlace(const std::string& path) {
  if (path.empty()) return std::string();
  const fs::path given = fs::u8path(path);
  const fs::path name = given.filename();
  if (name.empty() || name == "." || name == "..") return std::string();
  fs::path directory = given.parent_path();
  // A bare "a.zrf" has no parent path, and an empty path could not be looked up.
  if (directory.empty()) directory = ".";
#if defined(_WIN32)
  const std::string id = Identity(directory.wstring());
  if (id.empty()) return std::string();
  // Windows compares names without regard to letter case.
  std::wstring folded = name.wstring();
  CharUpperBuffW(&folded[0], static_cast<DWORD>(folded.size()));
  return id + "/" + fs::path(folded).u8string();
#else
  const std::string id = Identity(directory.string());
  // With `out` on device 5 at inode 42, both "out/a.zrf" and "./out/a.zrf" give "5:42/a.zrf". The
  // file itself is not looked up, so it need not exist.
  return id.empty() ? std::string() : id + "/" + name.string();
#endif
}

std::string ExistingFileIdentity(const std::string& path) {
  if (path.empty()) return std::string();
#if defined(_WIN32)
  return Identity(fs::u8path(path).wstring());
#else
  return Identity(path);
#endif
}

}  // namespace qelc
