// The CSV reader behind --floating-pins: quoting, line ends and the faults it names
// by line.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "Csv.h"

namespace {

using qelc::CsvRows;

struct CsvCase {
  const char* title;
  std::string text;
  // Rows may differ in width, so the comparison covers the number of fields in each row as well as
  // their text.
  CsvRows rows;
};

class CsvReading : public ::testing::TestWithParam<CsvCase> {};

TEST_P(CsvReading, GivesTheRecords) {
  const CsvCase& c = GetParam();
  EXPECT_EQ(qelc::ParseCsv(c.text), c.rows) << c.title;
}

// A final line end adds no record, and empty text gives no rows, yet an empty line between records
// is a row with one empty field. Blanks and quoted line breaks come back unchanged.
INSTANTIATE_TEST_SUITE_P(
    Cases, CsvReading,
    ::testing::Values(
        CsvCase{"CR LF records", "P1,W5,J1,PX\r\nP2,W6,J2,PY\r\n", {{"P1", "W5", "J1", "PX"}, {"P2", "W6", "J2", "PY"}}},
        CsvCase{"LF records, no final line end", "P1,W5\nP2,W6", {{"P1", "W5"}, {"P2", "W6"}}},
        CsvCase{"empty text", "", {}},
        CsvCase{"empty fields and a trailing comma", ",,x,\n", {{"", "", "x", ""}}},
        CsvCase{"an empty line in the middle is one empty field", "a\n\nb\n", {{"a"}, {""}, {"b"}}},
        CsvCase{"quoted comma", "\"Left, rear\",W1\n", {{"Left, rear", "W1"}}},
        CsvCase{"doubled quotes", "\"say \"\"hi\"\"\",\"\"\"\"\n", {{"say \"hi\"", "\""}}},
        CsvCase{"quoted line breaks are kept as written", "\"a\nb\",\"c\r\nd\"\r\ne\r\n",
                {{"a\nb", "c\r\nd"}, {"e"}}},
        CsvCase{"quoted empty field at the end", "a,\"\"", {{"a", ""}}},
        CsvCase{"blanks belong to unquoted fields", " P1 , W5 \n", {{" P1 ", " W5 "}}},
        CsvCase{"rows keep their own width", "a,b,c,d,e\nf\n", {{"a", "b", "c", "d", "e"}, {"f"}}},
        CsvCase{"byte order mark skipped", "\xEF\xBB\xBFP1,W5\r\n", {{"P1", "W5"}}}));

struct CsvFault {
  const char* title;
  std::string text;
  // Counted from 1, with line breaks inside quoted fields included.
  std::size_t line;
};

class CsvFaults : public ::testing::TestWithParam<CsvFault> {};

TEST_P(CsvFaults, NameTheLine) {
  const CsvFault& c = GetParam();
  try {
    qelc::ParseCsv(c.text);
    // Reached when the parser accepts the text; without it such a case would pass unnoticed.
    ADD_FAILURE() << c.title << ": no error";
  } catch (const qelc::CsvError& e) {
    EXPECT_EQ(e.Line(), c.line) << c.title << ": " << e.what();
    // Searching backwards from position 0 can match only at the start, so the message must begin
    // with its line.
    EXPECT_EQ(std::string(e.what()).rfind("line " + std::to_string(c.line) + ": ", 0), 0u) << e.what();
  }
}

INSTANTIATE_TEST_SUITE_P(
    Cases, CsvFaults,
    ::testing::Values(CsvFault{"unterminated quote names the line it opened on", "a,b\n\"open,x\nmore\n", 2},
                      CsvFault{"quote inside an unquoted field", "a,b\r\nc\"d,e\r\n", 2},
                      CsvFault{"text after a closing quote", "\"a\"b,c\n", 1},
                      CsvFault{"lines inside a quoted field are counted", "a\n\"multi\nline\" x\n", 3},
                      CsvFault{"bare carriage return", "ok\r\nbad\rx\n", 2}));

}  // namespace
