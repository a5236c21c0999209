// A diagnostic: one finding of a compile or a check, as a record. Every text the
// compiler says to a person (a log line, a `file:line:column:` message, JSON, SARIF)
// is rendered from these records; nothing reads a rendered text back.
#pragma once

#include <cstddef>
#include <string>

#include "qel/Export.h"

namespace qel {

// error: every variant, or the variants named, fail or lose data; warning: some
// variants behave in a way that is almost certainly unintended; note: worth knowing.
enum class Severity { Error, Warning, Note };

// "error", "warning" or "note".
QEL_API const char* SeverityName(Severity severity);

struct Diagnostic {
  std::string file;
  // From 1; columns count characters (UTF-8 code points), not bytes. Line 0 means
  // the file as a whole (a file that cannot be read), or no place is known.
  std::size_t line = 0;
  std::size_t column = 0;
  Severity severity = Severity::Error;
  std::string code;  // stable, kebab-case: "unknown-phase", "unreachable-cell", ...
  std::string message;

  // What the diagnostic is about; empty (or 0) where it does not apply.
  std::string phase;
  std::string group;
  std::string fixture;
  std::string pin;
  std::string wire;
  std::string feature;   // a feature code or a kit
  std::string variable;  // a program or part-number variable, with its '$'
  std::size_t cell = 0;  // a workflow cell's number (cells count from 1)
  std::size_t row = 0;   // a floating-pin row, from 1

  // The fault in its own words, without the place that line and column give: a
  // parse error's description ("Start-end tags mismatch"), whose message is the
  // whole error line of the load. Empty for most records.
  std::string detail;
};

}  // namespace qel
