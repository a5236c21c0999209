#include "Platform.h"

#if defined(_WIN32)

#include <windows.h>
#include <fcntl.h>
#include <io.h>

#include <cstdio>
#include <string>
#include <vector>

#include "qel/Version.h"

namespace qel {
// The engine's hook for where the header's module version comes from (the automation
// server sets it too); declared here alone so that the command line needs no engine
// header.
void SetModuleVersionProvider(std::string (*provider)());
}  // namespace qel

namespace {

std::string Utf8(const wchar_t* text) {
  int bytes = WideCharToMultiByte(CP_UTF8, 0, text, -1, nullptr, 0, nullptr, nullptr);
  if (bytes <= 1) return std::string();
  std::string out(static_cast<std::size_t>(bytes), '\0');
  WideCharToMultiByte(CP_UTF8, 0, text, -1, &out[0], bytes, nullptr, nullptr);
  out.pop_back();  // the terminating NUL
  return out;
}

// The version of the program's own build for the output header; the Windows
// engine otherwise asks the module's version resource, which qelc.exe has none of.
std::string BuildVersion() { return QEL_VERSION_TEXT; }

}  // namespace

int wmain(int argc, wchar_t** argv) {
  std::vector<std::string> arguments;
  arguments.reserve(static_cast<std::size_t>(argc));
  for (int i = 0; i < argc; ++i) arguments.push_back(Utf8(argv[i]));
  std::vector<char*> pointers;
  for (std::string& argument : arguments) pointers.push_back(&argument[0]);
  pointers.push_back(nullptr);
  _setmode(_fileno(stdout), _O_BINARY);
  _setmode(_fileno(stderr), _O_BINARY);
  SetConsoleOutputCP(CP_UTF8);
  qel::SetModuleVersionProvider(&BuildVersion);
  return qelc::Run(argc, pointers.data());
}

#else

#include <csignal>

int main(int argc, char** argv) {
  // A file-size limit makes a write fail with EFBIG once the signal is ignored, and
  // a failed write is reported as what it is, naming the file; by default the signal
  // would end qelc without a word.
  std::signal(SIGXFSZ, SIG_IGN);
  return qelc::Run(argc, argv);
}

#endif
