// Checking a master program before it is released: every fault that any variant
// would hit, each at its file, line and column, the way a compiler reports its
// diagnostics. Nothing is written; the master program is read once.
#pragma once

#include "qel/Diagnostic.h"
#include "qel/Export.h"

#include <cstddef>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace qel {

// One row of the floating-pin table with the line of the table file it starts on.
struct CheckTableRow {
  std::size_t line = 0;
  std::vector<std::string> cells;  // phase (or feature code), wire, fixture, pin
};

// One variant to compile in memory: what `qelc batch` reads from a line of its
// variants file, less the output.
struct CheckVariant {
  std::size_t line = 0;  // line of the variants file, for the diagnostics about it
  std::vector<std::string> features;
  std::vector<std::string> kits;
  std::vector<std::pair<std::string, std::string>> variables;  // name, value, in order
  // The variant's own floating-pin table; without one it uses the request's table.
  bool hasFloatingPins = false;
  std::vector<std::vector<std::string>> floatingPins;
  bool hasOptions = false;  // without its own option text it uses the request's
  std::string options;
  bool warningsAsErrors = false;
  bool noFeatureCodeAsError = false;
  // Anything asked for that the compile would not do (a feature code, kit or variable
  // the master program lacks, a floating-pin row passed over) fails the variant.
  bool strict = false;
  // Set when the line could not be read; the variant is then reported, not compiled.
  std::string error;
  std::size_t errorColumn = 0;  // where on its line the fault is, when known
};

struct CheckRequest {
  std::string master;  // path of the master program, as it appears in the diagnostics
  // The floating-pin table, when one is given: its rows are checked against the
  // master program in the mode that `options` selects.
  bool hasFloatingPins = false;
  std::string floatingPinsFile;
  std::vector<CheckTableRow> floatingPins;
  // The compile option text: 'f' maps the table by feature codes, 'a' lets it name
  // fixtures by their alternate names, 's' and a character cuts wire names.
  std::string options;
  // Variants to compile in memory, with the coverage of the set reported.
  bool hasVariants = false;
  std::string variantsFile;
  std::vector<CheckVariant> variants;
  // Variants compiled at a time, each on its own copy of the parsed program; 0 means
  // the number of cores, but at most 4, so a large program is not held a dozen times.
  unsigned jobs = 0;
  // Every variant as under its own `strict`.
  bool strict = false;
};

struct CheckReport {
  std::vector<Diagnostic> diagnostics;  // sorted by file, line and column
  std::size_t errors = 0;
  std::size_t warnings = 0;
  std::size_t notes = 0;
};

// Reads `request.master` and checks it. Never throws: a file that cannot be read or
// parsed is a diagnostic of its own.
QEL_API CheckReport CheckMaster(const CheckRequest& request);

// The same for a master program already in memory; `request.master` names it.
QEL_API CheckReport CheckMasterText(std::string_view text, const CheckRequest& request);

// "2 errors, 5 warnings" (notes are added when there are any).
QEL_API std::string CheckSummary(const CheckReport& report);

}  // namespace qel
