/*
 * Asks the platform about terminals, the environment, standard streams and file identity, picking
 * the Windows or POSIX call at compile time and reporting failure as false.
 */
#include "System.h"

#include <cstdlib>
#include <filesystem>
#include <iostream>
#include <iterator>

#if defined(_WIN32)
#include <fcntl.h>
#include <io.h>
#include <windows.h>
#else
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
  if (console == INVALID_HANDLE_VALUE || !GetConsoleMode(console, &mode)) return false;
  return SetConsoleMode(console, mode | ENABLE_VIRTUAL_TERMINAL_PROCESSING) != 0;
#else
  (void)stream;
  return true;
#endif
}

bool EnvironmentSet(const char* name) {
  const char* value = std::getenv(name);
  return value && *value;
}

bool ReadStandardInput(std::string& bytes) {
#if defined(_WIN32)
  // Text mode would turn CR LF into LF and end at Ctrl-Z.
  _setmode(_fileno(stdin), _O_BINARY);
#endif
  bytes.assign(std::istreambuf_iterator<char>(std::cin), std::istreambuf_iterator<char>());
  return !std::cin.bad();
}

bool WriteStandardOutput(const std::string& bytes) {
  // Text waiting in cout must leave before fwrite puts bytes into the same stream.
  std::cout.flush();
#if defined(_WIN32)
  _setmode(_fileno(stdout), _O_BINARY);
#endif
  bool ok = std::fwrite(bytes.data(), 1, bytes.size(), stdout) == bytes.size();
  // Flushes even after a short write; a full disk may show only here.
  return std::fflush(stdout) == 0 && ok;
}

bool SameExistingFile(const std::string& a, const std::string& b) {
  std::error_code ec;
  // A path that does not exist yields false here, not an exception.
  return fs::equivalent(fs::u8path(a), fs::u8path(b), ec) && !ec;
}

}  // namespace qelc
