// The one registry of diagnostic codes: for every code a check or a compile can give,
// its severity, a one-line summary, what it means and how to fix it, and a small
// example. `qelc explain CODE` prints an entry; SARIF rules take their texts from it.
#pragma once

#include <cstddef>
#include <string_view>

#include "qel/Diagnostic.h"
#include "qel/Export.h"

namespace qel {

struct DiagnosticCodeInfo {
  const char* code;      // kebab-case, as in Diagnostic::code
  Severity severity;     // the severity it is given with
  const char* summary;   // one line, no full stop
  // What it means, why it matters and how to fix it; paragraphs separated by a blank
  // line, no line breaks within one.
  const char* description;
  // A small input that gives the diagnostic, lines separated by '\n'.
  const char* example;
};

// Every entry, grouped by what the codes concern.
QEL_API const DiagnosticCodeInfo* DiagnosticCodesBegin() noexcept;
QEL_API const DiagnosticCodeInfo* DiagnosticCodesEnd() noexcept;

// The entry of `code`, or null when no such code exists.
QEL_API const DiagnosticCodeInfo* FindDiagnosticCode(std::string_view code) noexcept;

}  // namespace qel
