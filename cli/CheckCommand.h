// qelc check: every fault of a master program that any variant would hit, each at
// its file, line and column, in the compiler convention, as JSON or as SARIF.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

#include <CLI/CLI.hpp>

#include "CheckFormats.h"
#include "qel/Check.h"

namespace qelc {

void setup_check(CLI::App& app);

// The rows of a floating-pin CSV text, each with the line it starts on. Throws
// CsvError for malformed content.
std::vector<qel::CheckTableRow> ReadTableRows(std::string_view text);

// One line of a variants file, read as `qelc batch` reads it (`output` optional and
// unused; an empty `options` means the check's --options); a line that cannot be read
// carries its `error`.
qel::CheckVariant ParseCheckVariant(const std::string& json, std::size_t line);

}  // namespace qelc
