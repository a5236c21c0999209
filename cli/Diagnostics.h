// How qelc speaks to its user on stderr: "qelc: error: ..." and "qelc: warning: ...",
// coloured only on a terminal and never when NO_COLOR is set; result codes by name.
#pragma once

#include <cstddef>
#include <string>
#include <vector>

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

// The text of the last error entry of a compiler log, its lines joined into one
// (empty when the log holds no error).
std::string LastLogError(const std::string& log);
// Up to `limit` error entries of a log, each as one line, in order.
std::vector<std::string> LogErrors(const std::string& log, std::size_t limit);
// The number of warning entries in a log.
std::size_t LogWarnings(const std::string& log);

// Splits the " (line L, column C)" that ends a parse error's reason off `text`.
bool SplitLocation(std::string& text, std::size_t& line, std::size_t& column);

}  // namespace qelc
