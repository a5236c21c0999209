#include "Csv.h"

#include <filesystem>
#include <fstream>
#include <sstream>

namespace qelc {

CsvError::CsvError(std::size_t line, const std::string& what)
    : std::runtime_error("line " + std::to_string(line) + ": " + what), m_Line(line) {}

CsvRows ParseCsv(std::string_view text) {
  if (text.substr(0, 3) == "\xEF\xBB\xBF") text.remove_prefix(3);

  enum class State { FieldStart, Unquoted, Quoted, AfterQuote };
  State state = State::FieldStart;
  CsvRows rows;
  std::vector<std::string> row;
  std::string field;
  std::size_t line = 1;
  std::size_t quoteLine = 1;  // where the open quoted field began

  auto endField = [&] {
    row.push_back(std::move(field));
    field.clear();
  };
  auto endRecord = [&] {
    endField();
    rows.push_back(std::move(row));
    row.clear();
    ++line;
    state = State::FieldStart;
  };
  // A record ends with LF or CR LF; a carriage return on its own is not a line end.
  auto lineEnd = [&](std::size_t& i) {
    if (text[i] == '\r') {
      if (i + 1 >= text.size() || text[i + 1] != '\n')
        throw CsvError(line, "carriage return without a line feed outside a quoted field");
      ++i;
    }
    endRecord();
  };

  for (std::size_t i = 0; i < text.size(); ++i) {
    const char c = text[i];
    switch (state) {
      case State::FieldStart:
      case State::Unquoted:
        if (c == ',') {
          endField();
          state = State::FieldStart;
        } else if (c == '\n' || c == '\r') {
          lineEnd(i);
        } else if (c == '"') {
          if (state == State::Unquoted) throw CsvError(line, "quote inside an unquoted field");
          state = State::Quoted;
          quoteLine = line;
        } else {
          field += c;
          state = State::Unquoted;
        }
        break;
      case State::Quoted:
        if (c == '"') {
          if (i + 1 < text.size() && text[i + 1] == '"') {
            field += '"';
            ++i;
          } else {
            state = State::AfterQuote;
          }
        } else {
          if (c == '\n') ++line;
          field += c;
        }
        break;
      case State::AfterQuote:
        if (c == ',') {
          endField();
          state = State::FieldStart;
        } else if (c == '\n' || c == '\r') {
          lineEnd(i);
        } else {
          throw CsvError(line, "text after the closing quote of a field");
        }
        break;
    }
  }

  if (state == State::Quoted) throw CsvError(quoteLine, "quoted field is not closed");
  // Text after the last line break is a last record without one.
  if (state != State::FieldStart || !row.empty()) {
    endField();
    rows.push_back(std::move(row));
  }
  return rows;
}

CsvRows ReadCsvFile(const std::string& path) {
  // UTF-8 names open the same file everywhere (on Windows a narrow name would
  // go through the ANSI code page).
  std::ifstream in(std::filesystem::u8path(path), std::ios::binary);
  if (!in) throw std::runtime_error("cannot open '" + path + "'");
  std::ostringstream buffer;
  buffer << in.rdbuf();
  if (in.bad()) throw std::runtime_error("cannot read '" + path + "'");
  return ParseCsv(buffer.str());
}

}  // namespace qelc
