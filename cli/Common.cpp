#include "Common.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iostream>

namespace qelc {

namespace fs = std::filesystem;

void Exit(int code) { throw CLI::RuntimeError(code); }

void UsageError(const std::string& message) {
  std::cerr << "error: " << message << std::endl;
  Exit(kExitUsage);
}

std::string AbsolutePath(const std::string& path) {
  if (path.empty()) return path;
  fs::path given = fs::u8path(path);
  fs::path joined = given.is_absolute() ? given : fs::current_path() / given;
  fs::path result;
  for (const fs::path& part : joined) {
    if (part == ".") continue;
    result /= part;
  }
  // One separator throughout: on Windows a path written with '/' joined to the
  // current directory would otherwise mix both.
  return result.make_preferred().u8string();
}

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
  if (errno != 0 || *end != '\0' || end == text.c_str() || value < INT32_MIN || value > INT32_MAX) return false;
  level = static_cast<int32_t>(value);
  return true;
}

void AddLogOptions(CLI::App& command, LogOptions& options) {
  command
      .add_option("--log-level", options.level,
                  "How much the compiler logs: error, warning, all, debug, or a number (default error)")
      ->check(CLI::Validator(
          [](std::string& text) {
            int32_t level = 0;
            return ParseLogLevel(text, level) ? std::string()
                                              : "'" + text + "' is not a log level (error, warning, all, debug or a number)";
          },
          "LEVEL"));
  command.add_option("--log", options.file, "Write the compiler's log to this file instead of stderr");
}

SessionRun::SessionRun(const LogOptions& log)
    : m_Compiler(qel::CreateQELCompiler()), m_LogFile(log.file), m_Quiet(log.quiet) {
  int32_t level = qel::LEVEL_ERROR;
  ParseLogLevel(log.level, level);  // checked when the command line was parsed
  Call("LogLevel", m_Compiler->put_LogLevel(static_cast<qel::QELLOGLEVEL>(level)));
}

bool SessionRun::Call(const char* operation, HRESULT result) {
  if (result == S_OK) return true;
  if (m_FailedOperation.empty()) {
    m_FailedOperation = operation;
    m_FailedResult = result;
  }
  return false;
}

int SessionRun::Finish() {
  std::string log;
  int exitCode = Failed() ? kExitFailed : kExitOk;
  if (m_Compiler->get_Log(log) != S_OK) {
    std::cerr << "error: the compiler's log cannot be read" << std::endl;
    exitCode = kExitFailed;
  }
  if (!m_LogFile.empty()) {
    std::ofstream out(fs::u8path(m_LogFile), std::ios::binary | std::ios::trunc);
    out.write(log.data(), static_cast<std::streamsize>(log.size()));
    out.close();
    if (!out) {
      std::cerr << "error: cannot write the log file '" << m_LogFile << "'" << std::endl;
      exitCode = kExitFailed;
    }
  } else if (!m_Quiet) {
    std::cerr.write(log.data(), static_cast<std::streamsize>(log.size()));
    std::cerr.flush();
  }
  if (Failed() && !m_Quiet) {
    char line[160];
    std::snprintf(line, sizeof line, "error: %s failed with result 0x%08X", m_FailedOperation.c_str(),
                  static_cast<unsigned>(static_cast<uint32_t>(m_FailedResult)));
    std::cerr << line << std::endl;
  }
  return exitCode;
}

CLI::Validator ExistingFile() {
  return CLI::Validator(
      [](std::string& name) {
        std::error_code ec;
        const fs::file_status status = fs::status(fs::u8path(name), ec);
        if (ec || !fs::exists(status)) return "File does not exist: " + name;
        if (fs::is_directory(status)) return "File is actually a directory: " + name;
        return std::string();
      },
      "FILE");
}

}  // namespace qelc
