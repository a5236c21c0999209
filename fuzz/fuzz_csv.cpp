// The floating-pin CSV reader of the command line: every input either gives rows or
// a CsvError with a line inside the text, never another exception; rows written back
// in canonical form (every field quoted) read back the same; and any table it gives is
// one the compiler accepts.
#include <cstddef>
#include <cstdint>
#include <exception>
#include <string>
#include <string_view>

#include "Csv.h"
#include "FuzzSupport.h"
#include "session/CQELCompilerBase.h"

namespace {

std::string Canonical(const qelc::CsvRows& rows, const char* lineEnd) {
  std::string text;
  for (const auto& row : rows) {
    for (std::size_t i = 0; i < row.size(); ++i) {
      if (i) text += ',';
      text += '"';
      for (char c : row[i]) text += c == '"' ? std::string("\"\"") : std::string(1, c);
      text += '"';
    }
    text += lineEnd;
  }
  return text;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, std::size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  qelc::CsvRows rows;
  try {
    rows = qelc::ParseCsv(text);
  } catch (const qelc::CsvError& e) {
    std::size_t lines = 1;
    for (char c : text) lines += c == '\n';
    qelfuzz::Check(e.Line() >= 1 && e.Line() <= lines, "a CSV error names a line outside the text", e.what());
    return 0;
  } catch (const std::exception& e) {
    qelfuzz::Fail(std::string("ParseCsv threw something other than CsvError: ") + e.what());
  }
  for (const auto& row : rows) qelfuzz::Check(!row.empty(), "a CSV record without any field");

  for (const char* lineEnd : {"\n", "\r\n"}) {
    const std::string again = Canonical(rows, lineEnd);
    qelc::CsvRows reread;
    try {
      reread = qelc::ParseCsv(again);
    } catch (const std::exception& e) {
      qelfuzz::Fail(std::string("canonical CSV does not read back: ") + e.what(), again);
    }
    qelfuzz::Check(reread == rows, "canonical CSV reads back as other rows", again);
  }

  qel::StringArray table = qel::StringArray::Table(rows);
  qel::CQELCompilerBase session;
  qelfuzz::Check(session.SetFloatingPins(&table) == S_OK, "the compiler refuses a table the reader gave", session.LogText());
  return 0;
}
