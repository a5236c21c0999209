// qelc batch: many variants of one master program, each compiled in its own session
// exactly as `qelc compile` compiles it, several at a time. The master program is read
// and parsed once; every session gets its own copy of the parsed document.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "Commands.h"
#include "Csv.h"

namespace qelc {

// One line of the variants file, read into the options of `qelc compile` and the
// floating-pin table (empty `error` when the line is usable).
struct BatchVariant {
  std::size_t line = 0;  // 1-based line of the variants file
  CompileOptions options;
  std::optional<CsvRows> floatingPins;
  std::string error;
};

// Reads one JSON object of the variants file. Keys: output (path, required),
// features and kits (arrays of strings), variables (object of name to string value,
// applied in the order written), floating_pins (array of rows, each an array of
// strings, or the path of a CSV file), options (text), warnings_as_errors and
// no_feature_code_as_error (or missing_feature_error) and strict (booleans), log_level (number or level name). An unknown
// key, a wrong type, a text holding a NUL character or a JSON syntax error (given
// with its column) is an error for the line. `master` becomes the variant's master
// program.
BatchVariant ParseBatchVariant(const std::string& json, std::size_t line, const std::string& master);

struct BatchOptions {
  std::string master;
  std::string variants;
  unsigned jobs = 0;
  bool logs = false;
  bool strict = false;  // every variant under --strict
  std::string format = "text";
  LogOptions log;  // the level of lines that name none
};

// Compiles every variant and prints one result line each, in the order of the
// variants file, then a summary on stderr. Gives the exit code: kExitFailed when any
// variant failed (memory that runs out fails a variant, never the batch).
int RunBatch(const BatchOptions& b);

}  // namespace qelc
