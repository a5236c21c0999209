// What the subcommands of qelc share: exit codes, the log options, paths, and the
// run of a session whose calls stop at the first failure.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include <CLI/CLI.hpp>

#include "qel/IQELCompiler4.h"

namespace qelc {

constexpr int kExitOk = 0;
constexpr int kExitFailed = 1;  // a call of the compiler failed, or a check did
constexpr int kExitUsage = 2;   // the command line (or a file it names) is unusable

// Ends the command with `code`; main() turns it into the process's exit code.
[[noreturn]] void Exit(int code);
// Writes "error: <message>" to stderr and ends the command with kExitUsage.
[[noreturn]] void UsageError(const std::string& message);

// `path` made absolute against the working directory by joining, without resolving
// links; "." components are dropped. An empty path stays empty.
std::string AbsolutePath(const std::string& path);

// A log level given as a number (any 32-bit value) or one of error, warning, all,
// debug (letter case ignored).
bool ParseLogLevel(const std::string& text, int32_t& level);

struct LogOptions {
  std::string level = "error";
  std::string file;  // empty: the log goes to stderr
  // The caller reports the outcome itself: the log goes to `file` only, if one is
  // given, and Finish() writes nothing to stderr.
  bool quiet = false;
};
void AddLogOptions(CLI::App& command, LogOptions& options);

// CLI::ExistingFile with the same texts, for UTF-8 names on every platform (its own
// check reads a name in the system's code page on Windows).
CLI::Validator ExistingFile();

// One session driven call by call: the first call whose result is not S_OK is
// remembered and ends the run.
class SessionRun {
 public:
  explicit SessionRun(const LogOptions& log);

  qel::IQELCompiler4& Compiler() { return *m_Compiler; }
  // True when `result` is S_OK; otherwise records `operation` and gives false.
  bool Call(const char* operation, HRESULT result);

  // Writes the whole log (to the log file, else stderr) and, after a failed call, the
  // failure line; gives the exit code. `onSuccess` output is the caller's business.
  int Finish();
  bool Failed() const { return !m_FailedOperation.empty(); }
  const std::string& FailedOperation() const { return m_FailedOperation; }
  HRESULT FailedResult() const { return m_FailedResult; }

 private:
  std::unique_ptr<qel::IQELCompiler4> m_Compiler;
  std::string m_LogFile;
  bool m_Quiet = false;
  std::string m_FailedOperation;
  HRESULT m_FailedResult = S_OK;
};

}  // namespace qelc
