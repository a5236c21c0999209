// How qelc speaks to its user on stderr: "qelc: error: ..." and "qelc: warning: ...",
// coloured only on a terminal and never when NO_COLOR is set; result codes by name.
#pragma once

#include <cstddef>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "qel/Diagnostic.h"
#include "qel/platform.h"

namespace qelc {

// "E_FAIL 0x80004005": the symbolic name of a result code (when it has one) and its
// value in hexadecimal.
std::string DescribeResult(HRESULT result);

// Takes "--color=WHEN" or "--color WHEN" (auto, always, never) out of the arguments,
// wherever it stands, and sets the colour of what follows. Throws
// std::invalid_argument for another WHEN.
void TakeColourOption(std::vector<std::string>& arguments);

// Writes one diagnostic line to stderr.
void PrintError(const std::string& message);
void PrintWarning(const std::string& message);
// "PATH:LINE:COLUMN: error: message", the form editors and build systems read.
void PrintLocatedError(const std::string& path, std::size_t line, std::size_t column, const std::string& message);
// "PATH:LINE: error: message", for a fault of a whole line.
void PrintLineError(const std::string& path, std::size_t line, const std::string& message);

// The name of a result code ("E_FAIL"), or empty when it has none.
std::string ResultName(HRESULT result);

// A record's message on one line: its lines trimmed and joined with single spaces.
std::string OneLine(const std::string& message);
// The message of the last error among `records`, on one line (empty without one).
std::string LastError(const std::vector<qel::Diagnostic>& records);
// Up to `limit` error messages of `records`, each on one line, in order.
std::vector<std::string> Errors(const std::vector<qel::Diagnostic>& records, std::size_t limit);
// The number of warnings among `records`.
std::size_t Warnings(const std::vector<qel::Diagnostic>& records);
// A record as JSON: file, line, column, severity, code, message, and the fields of
// its subject that are set.
nlohmann::ordered_json DiagnosticJson(const qel::Diagnostic& d);

}  // namespace qelc
