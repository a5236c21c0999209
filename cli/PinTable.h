// A floating-pin table as a file holds it: CSV whose rows hold exactly four fields
// (phase or feature code, wire, fixture, pin) of UTF-8 text. A table of another shape
// is refused at its line before anything is compiled, since the compile would only
// pass its rows over one by one.
#pragma once

#include <cstddef>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

#include "qel/Check.h"

namespace qelc {

// What is wrong with a table, at the 1-based line of the file where it was found.
class PinTableError : public std::runtime_error {
 public:
  PinTableError(std::size_t line, const std::string& what) : std::runtime_error(what), m_Line(line) {}
  std::size_t Line() const { return m_Line; }

 private:
  std::size_t m_Line;
};

// The rows of a floating-pin CSV text, each with the line it starts on. Throws
// PinTableError for text that is not CSV and for a row that is no table row: a
// header, another separator than ',', a number of fields other than four (an empty
// line is let through: the compile passes it over), a field not in UTF-8.
std::vector<qel::CheckTableRow> ReadPinTable(std::string_view text);

// The same shape rules for rows given without a file (numbered from 1).
void CheckPinRows(const std::vector<qel::CheckTableRow>& rows);

// "FILE:LINE: error: what", as editors read it, on stderr; then the command ends with
// exit code 2.
[[noreturn]] void RefusePinTable(const std::string& file, const PinTableError& error);

}  // namespace qelc
