// Floating-pin tables of the wrong shape are refused at their line before anything is
// compiled, by every subcommand that reads one: a row of other than four fields, a
// header row, another separator, a field that is not UTF-8.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "CliSupport.h"
#include "PinTable.h"
#include "TestSupport.h"

namespace {

namespace fs = std::filesystem;
using clitest::Contains;

// A line of 0 doubles as the mark of an accepted table, so refused lines are counted from 1.
struct ShapeCase {
  const char* name;
  const char* table;
  std::size_t line;   // 0: the table is accepted
  const char* error;  // a part of the message
};

// In latin1_field the W is byte 1 of the field and 0xE4 byte 2, counted from 1. The pair C0 B3 in
// overlong_encoding would decode to 0x33, the digit 3, and is refused because a one-byte character
// must not be spelled in two. The literal of utf8_names is split since a hex escape takes every
// hex digit after it and would swallow the f of "fung".
const ShapeCase kShapes[] = {
    {"four_fields", "P1,W1,J1,3\nP2,W2,J1,4\n", 0, ""},
    {"empty_line_in_the_middle", "P1,W1,J1,3\n\nP2,W2,J1,4\n", 0, ""},
    {"quoted_field_with_comma", "\"P 1, left\",W1,J1,3\n", 0, ""},
    {"three_fields", "P1,W1,J1,3\nP2,W2,J1\n", 2,
     "the row has 3 fields ('P2', 'W2' and 'J1'); a row must hold four fields separated by commas: phase (or "
     "feature code), wire, fixture, pin"},
    {"five_fields", "P1,W1,J1,3,extra\n", 1, "the row has 5 fields"},
    {"header_row", "Phase,Wire,Fixture,Pin\nP1,W1,J1,3\n", 1, "the first row is a header ('Phase', 'Wire', 'Fixture' and 'Pin')"},
    {"header_in_capitals", "PHASE , WIRE,FIXTURE,PIN\n", 1, "the first row is a header"},
    {"feature_header", "feature,wire,fixture,pin\n", 1, "the first row is a header"},
    {"semicolons", "P1;W1;J1;3\n", 1,
     "the fields are separated by ';', not commas; a row must hold four fields separated by commas"},
    {"tabs", "P1,W1,J1,3\nP2\tW2\tJ1\t4\n", 2, "the fields are separated by tabs, not commas"},
    {"latin1_field", "P1,W\xE4,J1,3\n", 1, "field 2 is not valid UTF-8 (byte 0xE4 at byte 2 of the field)"},
    {"overlong_encoding", "P1,W1,J1,\xC0\xB3\n", 1, "field 4 is not valid UTF-8"},
    {"utf8_names", "Pr\xC3\xBC" "fung,W1,J\xE6\xB8\xAC,3\n", 0, ""},
    {"not_csv", "P1,W1,J1,3\nP1,W\"x,J1,3\n", 2, "quote inside an unquoted field"},
};

class PinTableShape : public ::testing::TestWithParam<ShapeCase> {};

TEST_P(PinTableShape, IsRefusedAtItsLine) {
  const ShapeCase& c = GetParam();
  try {
    qelc::ReadPinTable(c.table);
    // Reached only if nothing was thrown, so it passes just for the cases whose line is 0.
    EXPECT_EQ(c.line, 0u) << "accepted";
  } catch (const qelc::PinTableError& e) {
    EXPECT_EQ(e.Line(), c.line) << e.what();
    // The test of c.line fails a table that should have been accepted, whatever its empty error
    // text would match.
    EXPECT_TRUE(c.line != 0 && Contains(e.what(), c.error)) << e.what();
  }
}

// GoogleTest makes these names part of the test names, so each must be unique and hold just
// letters, digits and underscores.
INSTANTIATE_TEST_SUITE_P(Tables, PinTableShape, ::testing::ValuesIn(kShapes),
                         [](const auto& info) { return std::string(info.param.name); });

// Every subcommand that reads a table refuses it in the same words, before writing.
TEST(PinTableCommands, EverySubcommandRefusesTheTableBeforeWriting) {
  const std::string dir = clitest::Dir("pin_table_commands");
  clitest::Write(dir + "/m.qel", clitest::kMaster);
  clitest::Write(dir + "/pins.csv", "P1;W1;J1;3\n");
  // The first variant names the table file; the second gives its table inline, with a row of two
  // fields. Both sources must pass the same shape check.
  clitest::Write(dir + "/v.jsonl", "{\"output\":\"v.zrf\",\"features\":[\"b\"],\"floating_pins\":\"pins.csv\"}\n"
                                   "{\"output\":\"w.zrf\",\"features\":[\"b\"],\"floating_pins\":[[\"P1\",\"W1\"]]}\n");
  const char* expected = "pins.csv:1: error: the fields are separated by ';', not commas";
  struct Case {
    std::string args;
    int exit;
    std::string error;
    std::string notWritten;
  };
  const Case cases[] = {
      {"compile m.qel -f b -o out.zrf --floating-pins pins.csv --report r.json", 2, expected, "out.zrf"},
      {"report m.qel -f b -o r.html --floating-pins pins.csv", 2, expected, "r.html"},
      {"check m.qel --floating-pins pins.csv", 2, expected, ""},
      {"compile m.qel -f b -o out.zrf --floating-pins - ", 2, "<stdin>:1: error: the fields are separated", "out.zrf"},
      // A batch refuses the variant of the line, not the batch.
      {"batch m.qel --variants v.jsonl", 1, "", "v.zrf"},
  };
  for (const Case& c : cases) {
    // The table is also passed as standard input for the case with "-", which must refuse the same
    // text under the name <stdin>.
    const clitest::Outcome run = clitest::Qelc(c.args, dir, dir + "/pins.csv");
    EXPECT_EQ(run.exit, c.exit) << c.args << "\n" << run.err;
    EXPECT_TRUE(Contains(run.err, c.error)) << c.args << "\n" << run.err;
    // With an empty name the path would be the directory itself, which exists, so the check is
    // skipped.
    if (!c.notWritten.empty()) {
      EXPECT_FALSE(fs::exists(dir + "/" + c.notWritten)) << c.args;
    }
    EXPECT_FALSE(fs::exists(dir + "/r.json")) << c.args;
  }
  const clitest::Outcome batch = clitest::Qelc("batch m.qel --variants v.jsonl", dir);
  EXPECT_TRUE(Contains(batch.out, "v.zrf\terror: line 1: pins.csv:1: the fields are separated by ';'")) << batch.out;
  EXPECT_TRUE(Contains(batch.out, "w.zrf\terror: line 2: 'floating_pins' row 1: the row has 2 fields")) << batch.out;
}

}  // namespace
