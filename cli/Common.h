// What the subcommands of qelc share: exit codes, the log options, paths and inputs
// (standard input as "-"), and the run of a session whose calls stop at the first
// failure.
#pragma once

#include <cstdint>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include <CLI/CLI.hpp>
#include <nlohmann/json.hpp>

#include "JsonText.h"
#include "qel/Diagnostic.h"
#include "qel/IQELCompiler4.h"

namespace qelc {

constexpr int kExitOk = 0;
constexpr int kExitFailed = 1;  // a call of the compiler failed, or a check did
constexpr int kExitUsage = 2;   // the command line (or a file it names) is unusable

// The name that stands for standard input or output.
inline constexpr const char* kStdio = "-";
// The name a master program read from standard input has in the log and the output.
inline constexpr const char* kStdinName = "<stdin>";

// Ends the command with `code`; main() turns it into the process's exit code.
[[noreturn]] void Exit(int code);
// Writes "qelc: error: <message>" to stderr and ends the command with kExitUsage.
[[noreturn]] void UsageError(const std::string& message);

// `path` made absolute against the working directory by joining, without resolving
// links; "." and "name/.." components are dropped. An empty path stays empty.
std::string AbsolutePath(const std::string& path);
// True when two paths name the same file: the same absolute spelling, one name in one
// directory however the directory is reached (a linked or otherwise spelt directory,
// the file there or not yet), or one existing file (through a link or a hard link).
bool SamePath(const std::string& a, const std::string& b);

// The keys under which writing `path` is known: its absolute spelling, its place
// (WritePlace) and the identity of the file it names, where these are known. Two
// outputs that share a key write one file.
std::vector<std::string> OutputKeys(const std::string& path);

// The whole content of the file `path`, or of standard input for "-". Throws
// std::runtime_error naming the file when it cannot be read.
std::string ReadInput(const std::string& path);

// Standard output that lost what was written to it (a full disk, a file-size limit)
// is an error, said once: by the command that saw it, with `StandardOutputLost`, or by
// `FlushStandardOutput`, which flushes it and says so (with the reason, when the flush
// gives one) unless it was said; it is true when nothing was lost. When the command
// ends, `FinishStandardOutput` does that and gives the exit code to use: kExitFailed
// where `code` said success.
void StandardOutputLost(const std::string& message);
bool FlushStandardOutput();
int FinishStandardOutput(int code);

// The codes of a list file: one per line; blank lines are ignored, and a '#' at the
// start of a line or after a blank starts a comment. Blanks around a code are dropped.
std::vector<std::string> ParseCodeList(const std::string& text);

// A log level given as a number (any 32-bit value) or one of error, warning, all,
// debug (letter case ignored).
bool ParseLogLevel(const std::string& text, int32_t& level);

struct LogOptions {
  std::string level = "warning";  // the command line shows warnings unless told otherwise
  std::string file;               // empty: the log goes to stderr
  // The caller reports the outcome itself: the log goes to `file` only, if one is
  // given, and Finish() writes nothing to stderr.
  bool quiet = false;
};
// --log-level, -q/--quiet, -v/--verbose and --log.
void AddLogOptions(CLI::App& command, LogOptions& options);

// CLI::ExistingFile with the same texts, for UTF-8 names on every platform (its own
// check reads a name in the system's code page on Windows); "-" (standard input)
// passes.
CLI::Validator ExistingFile();

// The file name that the rows of a floating-pin table given inline (a batch line's
// array) are found in, numbered from 1.
inline constexpr const char* kInlineRows = "floating_pins row";

// One of qelc's own findings about a variant as its line on stderr says it: a row of
// a table at its place ("pins.csv:2: ... [code]"), any other by its message.
std::string FindingText(const qel::Diagnostic& finding);

// One session driven call by call: the first call whose result is not S_OK is
// remembered and ends the run.
class SessionRun {
 public:
  explicit SessionRun(const LogOptions& log);

  qel::IQELCompiler4& Compiler() { return *m_Compiler; }
  // Creates the log file, if one is named, before anything is compiled; false (with
  // the reason in `error`) when it cannot be created.
  bool OpenLogFile(std::string& error);
  // OpenLogFile, with a log file that cannot be created a usage error.
  void RequireLogFile();

  // True when `result` is S_OK; otherwise records the failure and gives false.
  // `what` says in the user's terms what failed ("cannot load 'm.qel'"); `file` is
  // the file the call reads, where a parse error's location points.
  bool Call(const std::string& what, HRESULT result, const std::string& file = std::string());

  // Fails the run without a failed call: the variant asks for something the master
  // program cannot give (under --strict), each reason a record.
  void Refuse(std::vector<qel::Diagnostic> reasons);
  const std::vector<qel::Diagnostic>& Refusals() const { return m_Refusals; }
  // What is worth telling about the variant without failing it; the caller shows it.
  void Advise(qel::Diagnostic finding) { m_Advice.push_back(std::move(finding)); }
  const std::vector<qel::Diagnostic>& Advice() const { return m_Advice; }

  // Writes the whole log (to the log file, else stderr) and, after a failed call, the
  // failure line; gives the exit code. `onSuccess` output is the caller's business.
  int Finish();
  // The errors of the records that have a place, as PATH:LINE:COLUMN lines on stderr;
  // true, with its place, when one was a parse error of the master program.
  bool PrintCauses(std::size_t& parseLine, std::size_t& parseColumn) const;
  bool Failed() const { return m_FailedResult != S_OK; }
  HRESULT FailedResult() const { return m_FailedResult; }
  // The failure in one line: what failed, the log's error text and the result code.
  std::string FailureText() const;
  // The log as read by Finish().
  const std::string& Log() const { return m_Log; }
  // Whether that log ends with the status text of a compile that succeeded.
  bool LogEndsWithStatus() const { return m_LogEndsWithStatus; }
  // The session's errors and warnings as records, read with the log by Finish().
  const std::vector<qel::Diagnostic>& Records() const { return m_Records; }
  // Every finding of the run, as a JSON outcome lists them: what --strict refused or
  // else the advice, found before the compile, then the records.
  std::vector<qel::Diagnostic> Findings() const;
  // The master program as the user spelt it and as it was loaded: a record about the
  // loaded file names it as the user did.
  void NameMaster(std::string spelt, std::string loaded) {
    m_MasterSpelt = std::move(spelt);
    m_MasterLoaded = std::move(loaded);
  }
  const std::string& SpeltFile(const std::string& file) const {
    return file == m_MasterLoaded && !m_MasterSpelt.empty() ? m_MasterSpelt : file;
  }

 private:
  std::unique_ptr<qel::IQELCompiler4> m_Compiler;
  std::string m_LogFile;
  std::ofstream m_LogStream;
  bool m_Quiet = false;
  std::string m_FailedWhat;
  std::string m_FailedFile;
  HRESULT m_FailedResult = S_OK;
  std::vector<qel::Diagnostic> m_Refusals;
  std::vector<qel::Diagnostic> m_Advice;
  std::string m_Log;
  bool m_LogEndsWithStatus = false;
  std::vector<qel::Diagnostic> m_Records;
  std::string m_MasterSpelt, m_MasterLoaded;
};

}  // namespace qelc
