// A reader for comma-separated tables (RFC 4180): quoted fields may hold commas,
// line breaks and doubled quotes; records end with CR LF or LF.
#pragma once

#include <cstddef>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

namespace qelc {

using CsvRows = std::vector<std::vector<std::string>>;

// A table that is not well-formed CSV; `Line()` is the 1-based line of the fault.
class CsvError : public std::runtime_error {
 public:
  CsvError(std::size_t line, const std::string& what);
  std::size_t Line() const { return m_Line; }

 private:
  std::size_t m_Line;
};

// The records of `text`, each a list of fields, in order. A line break at the end of
// the text does not start another record; an empty line in the middle is a record of
// one empty field. A UTF-8 byte order mark at the start is skipped.
CsvRows ParseCsv(std::string_view text);

// Reads and parses a file. Throws CsvError for malformed content and
// std::runtime_error when the file cannot be read.
CsvRows ReadCsvFile(const std::string& path);

}  // namespace qelc
