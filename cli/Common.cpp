/*
 * Gives the subcommands their common ground: ending with an exit code, comparing paths, reading
 * inputs, noticing lost standard output, parsing code lists and log levels, and running one
 * compiler session. Usage errors travel as exceptions, so control does not come back from Exit or
 * UsageError. A SessionRun notes the first failing call, or the refusals, while its session is
 * driven; Finish then fetches the diagnostics and the log, puts out what the options ask for and
 * gives the exit code, so it comes after the calls. The bytes of standard input and the note that
 * standard output was lost last for the whole process.
 */
#include "Common.h"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <iostream>
#include <sstream>
#include <stdexcept>

#include "Diagnostics.h"
#include "qel/SharedMaster.h"
#include "System.h"

namespace qelc {

namespace fs = std::filesystem;

// CLI::RuntimeError derives from std::runtime_error, so a handler for std::exception around this
// call would swallow the exit.
void Exit(int code) { throw CLI::RuntimeError(code); }

void UsageError(const std::string& message) {
  PrintError(message);
  Exit(kExitUsage);
}

// Works on the spelling alone: the path need not exist and links are not followed. In the
// directory /w, "out/../a/" becomes "/w/a". An empty path stays empty instead of turning into the
// current directory.
std::string AbsolutePath(const std::string& path) {
  if (path.empty()) return path;
  fs::path given = fs::u8path(path);
  fs::path joined = given.is_absolute() ? given : fs::current_path() / given;
  // One separator throughout: on Windows a path written with '/' joined to the
  // current directory would otherwise mix both.
  fs::path result = joined.lexically_normal().make_preferred();
  std::string text = result.u8string();
  // "dir/" and "dir" are one directory; keep the root's own separator.
  if (text.size() > 1 && (text.back() == '/' || text.back() == '\\') && result.has_relative_path())
    text.pop_back();
  return text;
}

// An empty path and "-" name no file, so they match nothing, not even themselves. An empty place
// must not count either, or two paths without one would compare equal.
bool SamePath(const std::string& a, const std::string& b) {
  if (a.empty() || b.empty() || a == kStdio || b == kStdio) return false;
  if (AbsolutePath(a) == AbsolutePath(b)) return true;
  // Spelt apart, one place all the same: out/a.zrf and link/a.zrf with link -> out.
  const std::string place = WritePlace(a);
  return (!place.empty() && place == WritePlace(b)) || SameExistingFile(a, b);
}

// The tests of SamePath in the form of keys: two paths that share a key are one output, without
// comparing each pair. The prefixes keep a spelling from matching a resolved place of the same
// text.
std::vector<std::string> OutputKeys(const std::string& path) {
  std::vector<std::string> keys{"path " + AbsolutePath(path)};
  const std::string place = WritePlace(path);
  if (!place.empty()) keys.push_back("place " + place);
  const std::string file = ExistingFileIdentity(path);
  if (!file.empty()) keys.push_back("file " + file);
  return keys;
}

std::string ReadInput(const std::string& path) {
  if (path == kStdio) {
    // Read once and kept: a check before the compile may need the master program a
    // second time, and a pipe gives its bytes only once.
    static std::string bytes;
    static bool read = false;
    if (!read) {
      if (!ReadStandardInput(bytes)) throw std::runtime_error("cannot read standard input");
      // Set only after a full read, so a failed one is not remembered as empty input.
      read = true;
    }
    return bytes;
  }
  std::error_code ec;
  // Opening a directory can succeed on some platforms and fail only at the read, so it is refused
  // first. An error in the test itself is left for the open below to explain.
  if (fs::is_directory(fs::u8path(path), ec)) throw std::runtime_error("'" + path + "' is a directory");
  std::ifstream in(fs::u8path(path), std::ios::binary);
  if (!in) throw std::runtime_error("cannot open '" + path + "': " + std::strerror(errno));
  std::ostringstream buffer;
  buffer << in.rdbuf();
  if (in.bad()) throw std::runtime_error("cannot read '" + path + "'");
  return buffer.str();
}

namespace {
// Keeps the loss to one message, and is not reset: once set, FlushStandardOutput gives false even
// when its own flush works.
bool standardOutputLostSaid = false;
}  // namespace

void StandardOutputLost(const std::string& message) {
  PrintError(message);
  standardOutputLostSaid = true;
}

bool FlushStandardOutput() {
  // Cleared so that an old errno is not given as the reason. std::cout is flushed before stdout
  // because its bytes may pass through the C buffer.
  errno = 0;
  std::cout.flush();
  const bool flushed = std::fflush(stdout) == 0;
  const int error = errno;
  if (flushed && !std::ferror(stdout) && std::cout) return !standardOutputLostSaid;
  if (!standardOutputLostSaid)
    StandardOutputLost(std::string("cannot write to standard output") +
                       (!flushed && error ? std::string(": ") + std::strerror(error) : ""));
  return false;
}

// The flush stands first in the condition, so it runs for a failing code too; that code is kept,
// and only kExitOk turns into kExitFailed.
int FinishStandardOutput(int code) { return !FlushStandardOutput() && code == kExitOk ? kExitFailed : code; }

std::vector<std::string> ParseCodeList(const std::string& text) {
  std::vector<std::string> codes;
  std::istringstream lines(text);
  for (std::string line; std::getline(lines, line);) {
    // A '#' opens a comment only at the start of the line or after a blank. In "A#1 # note" the
    // one at index 1 follows 'A' and stays, the one at index 4 cuts, and trimming leaves "A#1".
    for (std::size_t hash = line.find('#'); hash != std::string::npos; hash = line.find('#', hash + 1)) {
      if (hash == 0 || line[hash - 1] == ' ' || line[hash - 1] == '\t') {
        line.resize(hash);
        break;
      }
    }
    const char* blanks = " \t\r";
    std::size_t first = line.find_first_not_of(blanks);
    if (first == std::string::npos) continue;
    codes.push_back(line.substr(first, line.find_last_not_of(blanks) - first + 1));
  }
  return codes;
}

// Takes a name in any ASCII case or a decimal number; on false, level keeps its old value, which
// the SessionRun constructor relies on for its default.
bool ParseLogLevel(const std::string& text, int32_t& level) {
  std::string lower;
  for (char c : text) lower += (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c;
  if (lower == "error") return level = qel::LEVEL_ERROR, true;
  if (lower == "warning") return level = qel::LEVEL_WARNING, true;
  if (lower == "all") return level = qel::LEVEL_ALL, true;
  if (lower == "debug") return level = qel::LEVEL_DEBUG, true;
  if (text.empty()) return false;
  errno = 0;
  char* end = nullptr;
  long long value = std::strtoll(text.c_str(), &end, 10);
  // The range is tested in long long before narrowing: 3000000000 parses but exceeds INT32_MAX and
  // is refused, as is "5x", where end stops at the x.
  if (errno != 0 || *end != '\0' || end == text.c_str() || value < INT32_MIN || value > INT32_MAX) return false;
  level = static_cast<int32_t>(value);
  return true;
}

void AddLogOptions(CLI::App& command, LogOptions& options) {
  CLI::Option* level =
      command
          .add_option("--log-level", options.level,
                      "How much the compiler logs: error, warning, all, debug, or a number (default warning)")
          ->check(CLI::Validator(
              [](std::string& text) {
                int32_t parsed = 0;
                return ParseLogLevel(text, parsed)
                           ? std::string()
                           : "'" + text + "' is not a log level (error, warning, all, debug or a number)";
              },
              "LEVEL"));
  CLI::Option* quiet = command.add_flag_callback(
      "-q,--quiet", [&options] { options.level = "error"; }, "Log errors only (--log-level error)");
  CLI::Option* verbose = command.add_flag_callback(
      "-v,--verbose", [&options] { options.level = "all"; }, "Log everything the compiler does (--log-level all)");
  // All three options write options.level, so any two together are refused rather than letting one
  // override the other.
  quiet->excludes(verbose)->excludes(level);
  verbose->excludes(level);
  command.add_option("--log", options.file, "Write the compiler's log to this file instead of stderr");
}

SessionRun::SessionRun(const LogOptions& log)
    : m_Compiler(qel::CreateQELCompiler()), m_LogFile(log.file), m_Quiet(log.quiet) {
  int32_t level = qel::LEVEL_WARNING;
  ParseLogLevel(log.level, level);  // checked when the command line was parsed
  Call("cannot set the log level", m_Compiler->put_LogLevel(static_cast<qel::QELLOGLEVEL>(level)));
}

// May be called again: without a log name or with the stream open it does nothing. RequireLogFile
// uses it to fail early, Finish to open the file if that has not happened yet.
bool SessionRun::OpenLogFile(std::string& error) {
  if (m_LogFile.empty() || m_LogStream.is_open()) return true;
  m_LogStream.open(fs::u8path(m_LogFile), std::ios::binary | std::ios::trunc);
  if (m_LogStream) return true;
  error = "cannot create the log file '" + m_LogFile + "': " + std::strerror(errno);
  return false;
}

void SessionRun::RequireLogFile() {
  std::string error;
  if (!OpenLogFile(error)) UsageError(error);
}

// Only S_OK counts as success, so S_FALSE fails too. The first failure is kept, since later ones
// may merely follow from it.
bool SessionRun::Call(const std::string& what, HRESULT result, const std::string& file) {
  if (result == S_OK) return true;
  if (!Failed()) {
    m_FailedWhat = what;
    m_FailedFile = file;
    m_FailedResult = result;
  }
  return false;
}

std::string FindingText(const qel::Diagnostic& finding) {
  if (!finding.line) return finding.message;
  return finding.file + (finding.file == kInlineRows ? " " : ":") + std::to_string(finding.line) + ": " +
         finding.message + " [" + finding.code + "]";
}

// Does nothing without reasons or after an earlier failure, which stays the one reported. Three
// reasons give the first one's text and "(and 2 more)".
void SessionRun::Refuse(std::vector<qel::Diagnostic> reasons) {
  if (reasons.empty() || Failed()) return;
  m_Refusals = std::move(reasons);
  m_FailedWhat = "not compiled under --strict: " + FindingText(m_Refusals.front());
  if (m_Refusals.size() > 1) m_FailedWhat += " (and " + std::to_string(m_Refusals.size() - 1) + " more)";
  m_FailedResult = E_FAIL;
}

// Finish fills m_Records, so the session's own diagnostics are in the list only after it has run.
std::vector<qel::Diagnostic> SessionRun::Findings() const {
  std::vector<qel::Diagnostic> all = m_Refusals;
  all.insert(all.end(), m_Advice.begin(), m_Advice.end());
  all.insert(all.end(), m_Records.begin(), m_Records.end());
  return all;
}

std::string SessionRun::FailureText() const {
  // No call failed: the log's errors, if any, are not the reason.
  if (!m_Refusals.empty()) return m_FailedWhat;
  std::string error = LastError(m_Records);
  std::string text = m_FailedWhat;
  if (!error.empty()) text += ": " + error;
  return text + " (" + DescribeResult(m_FailedResult) + ")";
}

// True means a parse error was printed and its place stored; on false the two numbers are
// untouched, though other located errors may have been printed.
bool SessionRun::PrintCauses(std::size_t& parseLine, std::size_t& parseColumn) const {
  // Each error that has a place goes out in the form editors read, before the line
  // that says what failed. A parse error is said in the parser's own words: the
  // whole error line of the load names an operation, not the fault.
  for (const qel::Diagnostic& d : m_Records) {
    if (d.severity != qel::Severity::Error) continue;
    if (d.code == "not-well-formed") {
      if (!d.line || m_FailedFile.empty()) continue;
      PrintLocatedError(m_FailedFile, d.line, d.column, OneLine(d.detail));
      parseLine = d.line;
      parseColumn = d.column;
      return true;
    }
    if (d.line) PrintLocatedError(SpeltFile(d.file), d.line, d.column, OneLine(d.message) + " [" + d.code + "]");
  }
  return false;
}

int SessionRun::Finish() {
  int exitCode = Failed() ? kExitFailed : kExitOk;
  // Fetched before anything is printed, because PrintCauses and FailureText below read m_Records.
  m_Records = qel::SessionDiagnostics(*m_Compiler);
  m_LogEndsWithStatus = qel::SessionLogEndsWithStatus(*m_Compiler);
  if (m_Compiler->get_Log(m_Log) != S_OK) {
    PrintError("the compiler's log cannot be read");
    exitCode = kExitFailed;
  }
  if (!m_LogFile.empty()) {
    std::string error;
    if (OpenLogFile(error)) {
      m_LogStream.write(m_Log.data(), static_cast<std::streamsize>(m_Log.size()));
      m_LogStream.close();
    }
    // Tested after the close, as buffered bytes may fail to reach the disk only then. A lost log
    // fails the command even when the compile succeeded, and m_Quiet hides just the message.
    if (!error.empty() || !m_LogStream) {
      if (!m_Quiet) PrintError("cannot write the log file '" + m_LogFile + "'");
      exitCode = kExitFailed;
    }
  } else if (!m_Quiet) {
    std::cout.flush();
    // A terminal shows a warning given many times once; a log file keeps every line.
    std::string folded;
    const bool fold = IsTerminal(stderr) && qel::SessionTerminalLog(*m_Compiler, folded);
    const std::string& shown = fold ? folded : m_Log;
    std::cerr.write(shown.data(), static_cast<std::streamsize>(shown.size()));
    std::cerr.flush();
  }
  // Refuse also sets a failing result, so this branch has to come before the one for failed calls.
  if (!m_Refusals.empty() && !m_Quiet) {
    for (const qel::Diagnostic& reason : m_Refusals) PrintError(FindingText(reason));
    PrintError("--strict: the variant is not compiled: " + std::to_string(m_Refusals.size()) +
               (m_Refusals.size() == 1 ? " fault" : " faults") + " above");
  } else if (Failed() && !m_Quiet) {
    std::size_t line = 0, column = 0;
    if (PrintCauses(line, column)) {
      // The reason stands in the line above: the summary says what kind of fault it
      // is, with the result code the call gave.
      PrintError(m_FailedWhat + ": XML parse error, at " + m_FailedFile + ":" + std::to_string(line) + ":" +
                 std::to_string(column) + " (" + DescribeResult(m_FailedResult) + ")");
      return exitCode;
    }
    PrintError(FailureText());
  }
  return exitCode;
}

// An empty string means accepted. Anything that exists and is no directory passes, a named pipe
// included; whether it can be read shows only when it is opened.
CLI::Validator ExistingFile() {
  return CLI::Validator(
      [](std::string& name) {
        if (name == kStdio) return std::string();
        std::error_code ec;
        const fs::file_status status = fs::status(fs::u8path(name), ec);
        if (ec || !fs::exists(status)) return "File does not exist: " + name;
        if (fs::is_directory(status)) return "File is actually a directory: " + name;
        return std::string();
      },
      "FILE");
}

}  // namespace qelc
