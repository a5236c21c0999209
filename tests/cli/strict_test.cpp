// --strict and the did-you-mean of the names a user types: a variant that asks for
// something the compile would not do fails (exit 1, nothing written) under --strict,
// and without it compiles with a warning that names what was probably meant.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "CliSupport.h"
#include "TestSupport.h"

namespace {

namespace fs = std::filesystem;
using clitest::Contains;

// One row of the table below. The name does two jobs: it ends the scratch directory's name and it
// becomes the test's name in GoogleTest, which wants unique names made of letters, digits and
// underscores. The two text parts are read through their first character, so a row must give ""
// and not a null pointer.
struct StrictCase {
  const char* name;
  // The text is appended to the command line as it stands, so a row brings its own quotes where a
  // shell would change an argument, as '$CTM=1' does.
  std::string args;  // after "compile m.qel -o out.zrf"
  int exit;
  // Whether out.zrf must exist after the run; it is compared both ways, so a refused variant that
  // still leaves a file fails the test.
  bool written;
  const char* stderrPart;  // must appear in stderr ("" for none)
  const char* absentPart;  // must not appear in stderr ("" for none)
};

// Most faults come as a pair: the same arguments warn with exit 0 and a file, and fail with exit 1
// and no file once --strict is added. Some texts are exact on purpose. The one for ZZZZZZZ ends in
// a newline straight after "catalogue", which proves that no suggestion follows. '$CTM' must not
// draw the "start with" hint, as it already has its '$'. The last row holds two faults, _XX and
// CTN, hence "2 faults above".
const StrictCase kStrictCases[] = {
    {"clean_variant", "-f b --strict", 0, true, "", "qelc: "},
    {"misspelt_code_warns", "-f b -f _XX", 0, true,
     "qelc: warning: feature code '_XX' is not in the master program's catalogue; did you mean '_X'?", ""},
    {"misspelt_code_in_other_case", "-f b -f _xx", 0, true, "did you mean '_X'?", ""},
    {"misspelt_code_fails", "-f b -f _XX --strict", 1, false,
     "qelc: error: feature code '_XX' is not in the master program's catalogue; did you mean '_X'?", ""},
    {"unknown_code_without_match_fails", "-f b -f ZZZZZZZ --strict", 1, false,
     "feature code 'ZZZZZZZ' is not in the master program's catalogue\n", ""},
    {"variable_without_dollar_warns", "-f b --var CTN=1", 0, true,
     "qelc: warning: --var 'CTN': the compiler has no variable of that name; did you mean '$CTN'? Variable names "
     "start with '$'.",
     ""},
    {"unknown_variable_fails", "-f b --var CTN=1 --strict", 1, false, "did you mean '$CTN'?", ""},
    {"misspelt_variable_fails", "-f b --var '$CTM=1' --strict", 1, false, "did you mean '$CTN'?", "start with"},
    {"kit_no_code_selects_warns", "-f b -k KIT", 0, true,
     "qelc: warning: kit 'KIT' is given with -k but no -f selects it", ""},
    {"kit_no_code_selects_fails", "-f b -k KIT --strict", 1, false, "select it with -f 'KIT' as well", ""},
    // A kit is a code the master program may lack: that alone says nothing without --strict.
    {"missing_kit_is_quiet", "-f b -f KIT -k KIT", 0, true, "", "qelc: warning"},
    {"missing_kit_fails", "-f b -f KIT -k KIT --strict", 1, false, "kit 'KIT' is not in the master program", ""},
    {"meaningless_option_letter_fails", "-f b --options z --strict", 1, false,
     "qelc: error: --options 'z': 'z' means nothing", "qelc: warning"},
    {"every_fault_is_told", "-f b -f _XX --var CTN=1 --strict", 1, false,
     "qelc: error: --strict: the variant is not compiled: 2 faults above", ""},
};

// The fixture has no members: what a case needs comes from its parameter and its own directory, so
// cases share no state and can run in any order.
class Strict : public ::testing::TestWithParam<StrictCase> {};

// Runs one row in a directory of its own and checks exit code, output file and stderr. The file
// check means something only if the directory holds no out.zrf before the run. The expectations do
// not stop at the first miss, so one run shows every way in which a row went wrong, with stderr
// printed beside it.
TEST_P(Strict, FailsWhatWasAskedButNotDone) {
  const StrictCase& c = GetParam();
  const std::string dir = clitest::Dir(std::string("strict_") + c.name);
  clitest::Write(dir + "/m.qel", clitest::kMaster);
  const clitest::Outcome run = clitest::Qelc("compile m.qel -o out.zrf " + c.args, dir);
  EXPECT_EQ(run.exit, c.exit) << run.err;
  EXPECT_EQ(fs::exists(dir + "/out.zrf"), c.written) << run.err;
  if (*c.stderrPart) {
    EXPECT_TRUE(Contains(run.err, c.stderrPart)) << run.err;
  }
  // The guard matters more here than above: a substring search finds an empty text in any string,
  // so a row with no forbidden part would fail without it.
  if (*c.absentPart) {
    EXPECT_FALSE(Contains(run.err, c.absentPart)) << run.err;
  }
}

// The lambda puts the row's name in place of GoogleTest's running index, giving names such as
// Cases/Strict.FailsWhatWasAskedButNotDone/clean_variant, which can be picked with a filter and do
// not shift when a row is inserted.
INSTANTIATE_TEST_SUITE_P(Cases, Strict, ::testing::ValuesIn(kStrictCases),
                         [](const auto& info) { return std::string(info.param.name); });

// The example's table names fixture X-101 by its alternate name and wires cut at '-':
// it floats both rows only with options a and s-.
TEST(StrictFloatingPins, RowsTheCompileWouldPassOverFailAtTheirLine) {
  const std::string dir = clitest::Dir("strict_pins");
  const fs::path examples = fs::path(QEL_SOURCE_DIR) / "examples";
  // The example files are copied so that the command runs beside them and the messages carry the
  // short name pins.csv, which the expected texts below spell out.
  fs::copy_file(examples / "harness.qel", dir + "/harness.qel");
  fs::copy_file(examples / "floating-pins.csv", dir + "/pins.csv");
  // Both runs share this text, --strict included, so the two options added later are the sole
  // reason why the second one passes. The trailing space separates it from what is appended.
  const std::string base = "compile harness.qel -f BASE -f LHD --floating-pins pins.csv --strict ";
  const clitest::Outcome refused = clitest::Qelc(base + "-o bad.zrf", dir);
  EXPECT_EQ(refused.exit, 1);
  EXPECT_FALSE(fs::exists(dir + "/bad.zrf"));
  EXPECT_TRUE(Contains(refused.err, "qelc: error: pins.csv:1: floating pin row names wire 'W5'")) << refused.err;
  EXPECT_TRUE(Contains(refused.err, "qelc: error: pins.csv:2: 'X-101' is the alternate name of fixture 'J1': with "
                                    "option a (`--alt-fixture-names`) the row floats [table-fixture-alternate-name]"))
      << refused.err;

  // The '-' after --wire-separator is the separator itself and does not mean standard input here.
  // The output has another name than in the refused run, so good.zrf can come from this run alone.
  const clitest::Outcome compiled = clitest::Qelc(base + "--alt-fixture-names --wire-separator - -o good.zrf", dir);
  EXPECT_EQ(compiled.exit, 0) << compiled.err;
  EXPECT_TRUE(fs::exists(dir + "/good.zrf"));
}

// Without --strict a row the compile would pass over is told, with the name meant;
// a table whose only fault is a misspelt phase does not compile "with no warnings".
TEST(FloatingPinRowsWithoutStrict, AreWarnedAboutWithTheNameMeant) {
  const std::string dir = clitest::Dir("rows_without_strict");
  const fs::path examples = fs::path(QEL_SOURCE_DIR) / "examples";
  fs::copy_file(examples / "harness.qel", dir + "/harness.qel");
  // The table is written here rather than copied, so that it holds a single row with a single
  // misspelling: 'Continuty' for 'Continuity'.
  clitest::Write(dir + "/pins.csv", "Continuty,W5,J1,PX\n");
  const clitest::Outcome run =
      clitest::Qelc("compile harness.qel -f BASE --floating-pins pins.csv --alt-fixture-names --wire-separator - "
                    "-o out.zrf",
                    dir);
  EXPECT_EQ(run.exit, 0) << run.err;
  EXPECT_TRUE(fs::exists(dir + "/out.zrf"));
  EXPECT_TRUE(Contains(run.err, "qelc: warning: pins.csv:1: floating pin row names phase 'Continuty', which the "
                                "master program does not have (did you mean 'Continuity'?)"))
      << run.err;
  // The report command reads the same table with the same options and must give the same warning,
  // and the warning must leave its exit code at 0.
  const clitest::Outcome report = clitest::Qelc(
      "report harness.qel -f BASE --floating-pins pins.csv --alt-fixture-names --wire-separator - -o r.json", dir);
  EXPECT_EQ(report.exit, 0) << report.err;
  EXPECT_TRUE(Contains(report.err, "qelc: warning: pins.csv:1: floating pin row names phase 'Continuty'"))
      << report.err;
}

// A script reads the same findings from the JSON: what --strict refused, and the
// advice of a compile without it, each with its code and subject.
TEST(StrictJson, CarriesTheFindingsWithTheirCodes) {
  const std::string dir = clitest::Dir("strict_json");
  clitest::Write(dir + "/m.qel", clitest::kMaster);
  // Two separate faults in one command, so that the JSON can be checked for one finding about a
  // variable and one about a feature code.
  const clitest::Outcome refused = clitest::Qelc("compile m.qel -o out.zrf -f b -f _XX --var CTN=1 --strict --format json", dir);
  EXPECT_EQ(refused.exit, 1) << refused.err;
  // The result is the code as an unsigned decimal number: 2147500037 is 0x80004005, E_FAIL. Status
  // and output are null because no program was made.
  EXPECT_TRUE(Contains(refused.out, R"("status":null,"result":2147500037,"result_name":"E_FAIL","output":null,)"))
      << refused.out;
  EXPECT_TRUE(Contains(refused.out,
                       R"({"file":"m.qel","line":0,"column":0,"severity":"error","code":"unknown-variable","message":)"
                       R"("--var 'CTN': the compiler has no variable of that name; did you mean '$CTN'? Variable )"
                       R"(names start with '$'.","variable":"CTN"})"))
      << refused.out;
  EXPECT_TRUE(Contains(refused.out, R"("severity":"error","code":"unknown-feature","message":"feature code '_XX' is )"
                                    R"(not in the master program's catalogue; did you mean '_X'?","feature":"_XX"})"))
      << refused.out;

  // The same misspelt code without --strict: code, message and subject stay as they were and the
  // severity alone turns from error to warning, so a script can match on the code in both modes.
  const clitest::Outcome advised = clitest::Qelc("compile m.qel -o out.zrf -f b -f _XX --format json", dir);
  EXPECT_EQ(advised.exit, 0) << advised.err;
  EXPECT_TRUE(Contains(advised.out, R"("severity":"warning","code":"unknown-feature","message":"feature code '_XX' )"
                                    R"(is not in the master program's catalogue; did you mean '_X'?","feature":"_XX"})"))
      << advised.out;

  // One variant with two faults, made strict by its own key and not by an option: kit K is listed
  // but is not among the features, and the floating pin row names a phase P9 that the master does
  // not have.
  clitest::Write(dir + "/v.jsonl", "{\"output\":\"a.zrf\",\"features\":[\"b\"],\"kits\":[\"K\"],"
                                   "\"floating_pins\":[[\"P9\",\"W1\",\"J1\",\"3\"]],\"strict\":true}\n");
  const clitest::Outcome batch = clitest::Qelc("batch m.qel --variants v.jsonl --format json", dir);
  EXPECT_EQ(batch.exit, 1) << batch.err;
  EXPECT_TRUE(Contains(batch.out, R"({"file":"m.qel","line":0,"column":0,"severity":"error","code":"kit-not-selected",)"))
      << batch.out;
  EXPECT_TRUE(Contains(batch.out, R"({"file":"floating_pins row","line":1,"column":1,"severity":"error",)"
                                  R"("code":"table-unknown-phase","message":"floating pin row names phase 'P9')"))
      << batch.out;
}

// The three variants separate the two conditions. The first is faulty and strict and is refused,
// the second has the same fault without strict and is written, the third is strict without a fault
// and is written. One refused variant is enough for exit code 1, yet it does not stop the ones
// after it.
TEST(StrictBatch, APerLineOrABatchWideStrictFailsOnlyTheFaultyVariants) {
  const std::string dir = clitest::Dir("strict_batch");
  clitest::Write(dir + "/m.qel", clitest::kMaster);
  clitest::Write(dir + "/v.jsonl",
                 "{\"output\":\"a.zrf\",\"features\":[\"b\",\"_XX\"],\"strict\":true}\n"
                 "{\"output\":\"b.zrf\",\"features\":[\"b\",\"_XX\"]}\n"
                 "{\"output\":\"c.zrf\",\"features\":[\"b\"],\"strict\":true}\n");
  clitest::Outcome run = clitest::Qelc("batch m.qel --variants v.jsonl --format json", dir);
  EXPECT_EQ(run.exit, 1) << run.err;
  EXPECT_FALSE(fs::exists(dir + "/a.zrf"));
  EXPECT_TRUE(fs::exists(dir + "/b.zrf"));
  EXPECT_TRUE(fs::exists(dir + "/c.zrf"));
  EXPECT_TRUE(Contains(run.out, "did you mean '_X'?")) << run.out;

  // The first run wrote b.zrf. Unless it is removed, the check after the second run would find the
  // old file and could not tell whether the variant was refused.
  fs::remove(dir + "/b.zrf");
  // The second variant has no strict key, so the option on the command line is what makes it fail
  // now.
  run = clitest::Qelc("batch m.qel --variants v.jsonl --strict", dir);
  EXPECT_EQ(run.exit, 1) << run.err;
  EXPECT_FALSE(fs::exists(dir + "/b.zrf"));
  // Without --format json the batch prints a line per variant, with a tab between the output's
  // name and its result.
  EXPECT_TRUE(Contains(run.out, "b.zrf\terror: not compiled under --strict: feature code '_XX'")) << run.out;
}

// A report of a variant whose feature selection fails is written all the same, and
// says why the variant fails; a variant --strict refuses is not reported.
TEST(ReportOfAFailedSelection, IsWrittenWithTheFailure) {
  const std::string dir = clitest::Dir("report_failed_selection");
  clitest::Write(dir + "/m.qel", clitest::kMaster);
  // The option turns the unmatched code NOPE into a failure of the selection. The exit code is
  // then 1, but r.json must still be there to be read below.
  const clitest::Outcome run = clitest::Qelc("report m.qel -f b -f NOPE --missing-feature-error -o r.json", dir);
  EXPECT_EQ(run.exit, 1) << run.err;
  EXPECT_FALSE(Contains(run.err, "nothing to report")) << run.err;
  const std::string report = qeltest::ReadFile(dir + "/r.json");
  // In a raw string \r\n is four plain characters, which is how JSON writes the line break inside
  // the status. The result is a hexadecimal string here, unlike the decimal number in the JSON of
  // a compile.
  EXPECT_TRUE(Contains(report, R"("status":"Features Not Found in QEL master file: \r\nNOPE","result":"0x80004005")"))
      << report;
  EXPECT_TRUE(Contains(report, R"({"code":"NOPE","matched":null,"kit":false})")) << report;

  // The refused run gets a file name of its own, since r.json already exists from the run above
  // and would hide the difference.
  const clitest::Outcome refused = clitest::Qelc("report m.qel -f b -f _XX --strict -o s.json", dir);
  EXPECT_EQ(refused.exit, 1) << refused.err;
  EXPECT_FALSE(fs::exists(dir + "/s.json"));
  EXPECT_FALSE(Contains(refused.err, "nothing to report")) << refused.err;
}

// '-' reads standard input for every input, check's master and verify's program too.
TEST(StandardInput, CheckAndVerifyReadIt) {
  const std::string dir = clitest::Dir("stdin_check_verify");
  clitest::Write(dir + "/m.qel", clitest::kMaster);
  // The third argument names the file that is fed to the command as its standard input.
  const clitest::Outcome check = clitest::Qelc("check -", dir, dir + "/m.qel");
  EXPECT_EQ(check.exit, 0) << check.err;
  // The place 12:4 depends on the layout of clitest::kMaster: adding or removing a line above that
  // feature code there changes the number expected here. The exit code is 0 although a warning is
  // printed.
  EXPECT_TRUE(Contains(check.out, "<stdin>:12:4: warning: feature code '_X' lists no phases")) << check.out;
  // An ASSERT, because verify has nothing to read if this compile fails.
  ASSERT_EQ(clitest::Qelc("compile m.qel -o out.zrf -f b", dir).exit, 0);
  const clitest::Outcome verify = clitest::Qelc("verify -", dir, dir + "/out.zrf");
  EXPECT_EQ(verify.exit, 0) << verify.err;
  EXPECT_TRUE(Contains(verify.out, "CRC OK")) << verify.out;
  // The input is the master's own text and not a damaged program: verify must answer exit code 1
  // for data that is no compiled program.
  const clitest::Outcome tampered = clitest::Qelc("verify -", dir, dir + "/m.qel");
  EXPECT_EQ(tampered.exit, 1) << tampered.err;
}

// diff reads either program from standard input, not both.
TEST(StandardInput, DiffReadsEitherProgram) {
  const std::string dir = clitest::Dir("stdin_diff");
  clitest::Write(dir + "/m.qel", clitest::kMaster);
  ASSERT_EQ(clitest::Qelc("compile m.qel -o b.zrf -f b", dir).exit, 0);
  ASSERT_EQ(clitest::Qelc("compile m.qel -o ab.zrf -f b -f A", dir).exit, 0);
  // The comparison of two files is the baseline. Exit code 1 means that the programs differ, as
  // they must with feature A added, and the run through standard input is held to the same output,
  // character for character.
  const clitest::Outcome files = clitest::Qelc("diff b.zrf ab.zrf", dir);
  ASSERT_EQ(files.exit, 1) << files.err;
  const clitest::Outcome older = clitest::Qelc("diff - ab.zrf", dir, dir + "/b.zrf");
  EXPECT_EQ(older.exit, 1) << older.err;
  EXPECT_EQ(older.out, files.out);
  // Now standard input takes the second place, and it carries the same program as the first, so
  // the result is exit code 0 and the sentence for equal programs.
  const clitest::Outcome newer = clitest::Qelc("diff b.zrf -", dir, dir + "/b.zrf");
  EXPECT_EQ(newer.exit, 0) << newer.err;
  EXPECT_EQ(newer.out, "The programs mean the same.\n");
  // One stream cannot supply both programs. Exit code 2 keeps a run that could not compare apart
  // from 1, which says that the programs differ.
  const clitest::Outcome twice = clitest::Qelc("diff - -", dir, dir + "/b.zrf");
  EXPECT_EQ(twice.exit, 2);
  EXPECT_TRUE(Contains(twice.err, "standard input ('-') can be read once only")) << twice.err;
  clitest::Write(dir + "/broken.qel", "<Editor audit=\"1\">\n<Harness>\n</Editor>\n");
  const clitest::Outcome broken = clitest::Qelc("diff - b.zrf", dir, dir + "/broken.qel");
  EXPECT_EQ(broken.exit, 2);
  EXPECT_TRUE(Contains(broken.err, "cannot read '<stdin>': End tag '</Editor>'")) << broken.err;
}

// A table or a variants file read from standard input is named as every command names it.
TEST(StandardInput, CheckNamesItsTableAndVariantsAsStandardInput) {
  const std::string dir = clitest::Dir("stdin_check_names");
  clitest::Write(dir + "/m.qel", clitest::kMaster);
  // The fault to be found is the fixture J9, which the master does not have.
  clitest::Write(dir + "/pins.csv", "P1,W1,J9,3\n");
  // The second comma is the error, and it stands at column 19: the brace is 1, "features" takes 2
  // to 11, the colon is 12, ["b"] takes 13 to 17 and the first comma is 18.
  clitest::Write(dir + "/v.jsonl", "{\"features\":[\"b\"],,}\n");
  const clitest::Outcome table = clitest::Qelc("check m.qel --floating-pins -", dir, dir + "/pins.csv");
  EXPECT_EQ(table.exit, 1);
  // The newline at the start of the expected text proves that the finding begins a line of its
  // own, which is what lets an editor read the place from it.
  EXPECT_TRUE(Contains(table.out, "\n<stdin>:1:1: error: floating pin row names fixture 'J9'")) << table.out;
  const clitest::Outcome variants = clitest::Qelc("check m.qel --variants -", dir, dir + "/v.jsonl");
  EXPECT_EQ(variants.exit, 1);
  EXPECT_TRUE(Contains(variants.out, "\n<stdin>:1:19: error: the variant cannot be read")) << variants.out;
}

// Every output is checked before anything is compiled.
TEST(Outputs, UnusableOutputsAreRefusedBeforeCompiling) {
  const std::string dir = clitest::Dir("outputs_checked");
  clitest::Write(dir + "/m.qel", clitest::kMaster);
  fs::create_directories(dir + "/adir");
  struct Case {
    std::string args, error;
  };
  // The missing directory is reported as a full path made from the working directory, so the
  // expected text is built from dir and the two must be spelt alike. The third case has no bad
  // path at all: its report would overwrite the output it describes.
  const Case cases[] = {
      {"compile m.qel -f b -o adir", "qelc: error: the output 'adir' is a directory; name the file to write\n"},
      {"compile m.qel -f b -o out.zrf --report nowhere/r.json",
       "qelc: error: --report 'nowhere/r.json': the directory '" + dir + "/nowhere' does not exist\n"},
      {"compile m.qel -f b -o out.zrf --report out.zrf", "qelc: error: the report file 'out.zrf' is the output\n"},
      {"report m.qel -f b -o adir", "qelc: error: the report file 'adir' is a directory; name the file to write\n"},
      {"report m.qel -f b -o nowhere/r.html",
       "qelc: error: the report file 'nowhere/r.html': the directory '" + dir + "/nowhere' does not exist\n"},
  };
  for (const Case& c : cases) {
    const clitest::Outcome run = clitest::Qelc(c.args, dir);
    EXPECT_EQ(run.exit, 2) << c.args;
    // The whole of stderr is compared, not a part of it, so a single further line, such as one
    // from a compile that had started, would fail the case.
    EXPECT_EQ(run.err, c.error) << c.args;
    EXPECT_FALSE(fs::exists(dir + "/out.zrf")) << c.args;
  }
}

// A key that is not known fails the variant instead of being passed over; otherwise 'feature' for
// 'features' would leave the list of codes unread without a word. The batch tells this on stdout,
// in the place of the variant's result.
TEST(VariantsFile, AnUnknownKeyNamesTheKeyMeant) {
  const std::string dir = clitest::Dir("variants_key");
  clitest::Write(dir + "/m.qel", clitest::kMaster);
  clitest::Write(dir + "/v.jsonl", "{\"output\":\"a.zrf\",\"feature\":[\"b\"]}\n");
  const clitest::Outcome run = clitest::Qelc("batch m.qel --variants v.jsonl", dir);
  EXPECT_EQ(run.exit, 1);
  EXPECT_TRUE(Contains(run.out, "unknown key 'feature'; did you mean 'features'?")) << run.out;
}

// A fault of a variants file's line is placed at its column, not named in the text.
TEST(VariantsFile, ASyntaxErrorIsPlacedAtItsColumn) {
  const std::string dir = clitest::Dir("variants_column");
  clitest::Write(dir + "/m.qel", clitest::kMaster);
  clitest::Write(dir + "/v.jsonl", "{\"features\":[\"b\"]}\n{\"features\":[\"b\"],,}\n");
  const clitest::Outcome run = clitest::Qelc("check m.qel --variants v.jsonl", dir);
  EXPECT_EQ(run.exit, 1);
  EXPECT_TRUE(Contains(run.out, "v.jsonl:2:19: error: the variant cannot be read: not valid JSON: unexpected ','"))
      << run.out;
}

// On a terminal the status of a compile is said once, after the log's lines.
TEST(StatusOnATerminal, IsPrintedOnceAfterTheLog) {
  if (std::system("command -v script >/dev/null 2>&1") != 0) GTEST_SKIP() << "script(1) is not installed";
  const std::string dir = clitest::Dir("status_once");
  clitest::Write(dir + "/m.qel", clitest::kMaster);
  // script runs the command on a pseudo-terminal, so qelc sees a terminal although the test has
  // none. The quoting is nested: the inner one protects the program's path in the shell that
  // script starts, the outer one makes the whole command a single argument of -c. script's own log
  // goes to /dev/null, and what the terminal showed goes to transcript.txt.
  const std::string command = "cd " + clitest::Quote(dir) + " && script -qec " +
                              clitest::Quote(clitest::Quote(QELC_PATH) + " compile m.qel -o out.zrf -f b -f NOPE") +
                              " /dev/null > transcript.txt 2>&1";
  // The -e option makes script return the exit code of the command it ran, so this also checks
  // that the compile succeeded; the missing code NOPE is a warning here.
  ASSERT_EQ(std::system(command.c_str()), 0);
  const std::string transcript = qeltest::ReadFile(dir + "/transcript.txt");
  const std::string status = "Compile complete with 1 warning, no errors.";
  const std::size_t first = transcript.find(status);
  ASSERT_NE(first, std::string::npos) << transcript;
  // The search starts one character after the first match, so it finds a second status line if
  // there is one.
  EXPECT_EQ(transcript.find(status, first + 1), std::string::npos) << transcript;
  // This covers presence as well as order: if the warning is missing, find returns npos, the
  // largest value of its type, and the comparison fails.
  EXPECT_LT(transcript.find("WARNING:  Feature 'NOPE' not found"), first) << transcript;
}

// A parse error: the log's line, the place in the form editors read, and a summary
// that says it is a parse error (the result code kept) without the reason a third time.
TEST(ParseErrorSummary, SaysXmlParseErrorOnceWithThePlace) {
  const std::string dir = clitest::Dir("parse_error_summary");
  clitest::Write(dir + "/broken.qel", "<Editor audit=\"1\">\n<Harness>\n</Editor>\n");
  const clitest::Outcome run = clitest::Qelc("compile broken.qel -o out.zrf -f b", dir);
  EXPECT_EQ(run.exit, 1);
  // The expected text runs over two lines without a gap, so nothing may be printed between the
  // place of the error and the summary. The place 3:1 is the start of the line with the unmatched
  // end tag.
  EXPECT_TRUE(Contains(run.err, "\nbroken.qel:3:1: error: End tag '</Editor>' does not match the start tag '<Harness>'\n"
                                "qelc: error: cannot load "
                                "'broken.qel': XML parse error, at broken.qel:3:1 (STG_E_FILENOTFOUND 0x80030002)\n"))
      << run.err;
}

TEST(MissingFeatureError, TheNewNameAndTheOldOneBothFailAMissingCode) {
  const std::string dir = clitest::Dir("missing_feature_error");
  clitest::Write(dir + "/m.qel", clitest::kMaster);
  // Both spellings must have the same effect: the code NOPE, which would otherwise be a warning,
  // makes the compile fail.
  for (const char* option : {"--missing-feature-error", "--no-feature-code-as-error"}) {
    const clitest::Outcome run = clitest::Qelc(std::string("compile m.qel -o out.zrf -f b -f NOPE ") + option, dir);
    EXPECT_EQ(run.exit, 1) << option << run.err;
    EXPECT_TRUE(Contains(run.err, "Features Not Found in QEL master file")) << run.err;
  }
  // The help lists the new name alone; the old one stays accepted, as the loop above shows, but is
  // not offered.
  const clitest::Outcome help = clitest::Qelc("compile --help", dir);
  EXPECT_TRUE(Contains(help.out, "--missing-feature-error")) << help.out;
  EXPECT_FALSE(Contains(help.out, "--no-feature-code-as-error")) << help.out;
}

}  // namespace
