// qelc batch: the variants file is read strictly, and every variant comes out byte
// for byte as `qelc compile` makes it from the same inputs: output file, log and the
// outcome reported, whether the compile succeeds or fails.
#include <gtest/gtest.h>
#include <sys/wait.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>
#include <sstream>

#include "Batch.h"
#include "CliSupport.h"
#include "TestSupport.h"

namespace {

namespace fs = std::filesystem;

// One row of the parse test. The error text is looked up as a substring, so a row needs just the
// distinctive part of the message and stays valid if the wording around it changes.
struct ParseCase {
  const char* line;
  const char* error;  // a part of the expected error, or "" for a usable line
};

const ParseCase kParseCases[] = {
    {R"({"output":"a.zrf"})", ""},
    {R"({"output":"a.zrf","features":["A",1]})", "'features' must be an array of strings"},
    {R"({"output":"a.zrf","kits":"KIT"})", "'kits' must be an array of strings"},
    {R"({"output":"a.zrf","colour":"red"})", "unknown key 'colour'"},
    {R"([{"output":"a.zrf"}])", "not a JSON object"},
    {R"({"output":"a.zrf")", "not valid JSON at column 18: the line ends before the JSON object does"},
    {R"({"output":"a.zrf",,})", "not valid JSON at column 19: unexpected ','"},
    {R"({"output":"a.zrf","log_level":"all"})", ""},
    {R"({"output":"a.zrf","log_level":"loud"})", "'log_level' must be error, warning, all, debug or a number"},
    {R"({"output":"victim\u0000.zrf"})", "'output' holds a NUL character"},
    {R"({"output":"a.zrf","features":["A\u0000B"]})", "'features' holds a NUL character"},
    {R"({"output":"a.zrf","floating_pins":"missing.csv"})", "floating-pin table: cannot open 'missing.csv'"},
    {R"({"features":["A"]})", "'output' is required"},
    {R"({"output":""})", "'output' must be a non-empty string"},
    {R"({"output":"a.zrf","variables":{"$CTN":5}})", "variable '$CTN' must be a string"},
    {R"({"output":"a.zrf","variables":["$CTN","1"]})", "'variables' must be an object"},
    {R"({"output":"a.zrf","variables":{"A=B":"1"}})", "holds '='"},
    {R"({"output":"a.zrf","log_level":1.5})", "'log_level' must be an integer or a level name"},
    {R"({"output":"a.zrf","log_level":4294967296})", "'log_level' is out of range"},
    {R"({"output":"a.zrf","floating_pins":[["P","W","J",7]]})", "each row of 'floating_pins'"},
    {R"({"output":"a.zrf","floating_pins":{"P":"W"}})", "'floating_pins' must be an array of rows or the name"},
    {R"({"output":"a.zrf","warnings_as_errors":"yes"})", "'warnings_as_errors' must be true or false"},
    {R"({"output":"a.zrf","no_feature_code_as_error":1})", "'no_feature_code_as_error' must be true or false"},
    {R"({"output":"a.zrf","options":["a"]})", "'options' must be a string"},
};

class BatchParse : public ::testing::TestWithParam<ParseCase> {};

TEST_P(BatchParse, RefusesUnknownKeysAndWrongTypes) {
  // The 7 is an arbitrary line number, chosen so that the check at the end cannot pass by way of a
  // default such as 0 or 1.
  qelc::BatchVariant v = qelc::ParseBatchVariant(GetParam().line, 7, "m.qel");
  // Usable lines need a branch of their own: find("") matches at position 0 of every string, so an
  // empty expectation would accept whatever error came back.
  if (*GetParam().error == '\0') {
    EXPECT_EQ(v.error, "");
  } else {
    EXPECT_NE(v.error.find(GetParam().error), std::string::npos) << v.error;
  }
  // Checked for refused lines as well as usable ones, because the number must survive a parse that
  // fails.
  EXPECT_EQ(v.line, 7u);
}

INSTANTIATE_TEST_SUITE_P(Lines, BatchParse, ::testing::ValuesIn(kParseCases));

// The variables come as $PRT and then $CTN, the reverse of alphabetical order, so a parser that
// went through a container sorted by key would return them swapped and fail here.
TEST(BatchParseKeys, ReadsEveryKeyAndKeepsTheVariablesInTheirOrder) {
  qelc::BatchVariant v = qelc::ParseBatchVariant(
      R"({"variables":{"$PRT":"P-1","$CTN":"C=2"},"output":"o.zrf","features":["B","a*"],"kits":["K"],)"
      R"("floating_pins":[["P1","W1","J1","3"],["P2","W2","J2","4"]],"options":"as-","warnings_as_errors":true,)"
      R"("no_feature_code_as_error":false,"log_level":-3})",
      1, "m.qel");
  // An assertion that stops the test, since the fields checked below say nothing useful about a
  // line that was refused.
  ASSERT_EQ(v.error, "");
  const qelc::CompileOptions& o = v.options;
  EXPECT_EQ(o.master, "m.qel");
  EXPECT_EQ(o.output, "o.zrf");
  // Each variable becomes name=value in one string. The value C=2 may hold a further '=', giving
  // $CTN=C=2, whereas a name with '=' is refused (the A=B row above), since the split between name
  // and value would then be ambiguous.
  EXPECT_EQ(o.variables, (std::vector<std::string>{"$PRT=P-1", "$CTN=C=2"}));
  EXPECT_EQ(o.features, (std::vector<std::string>{"B", "a*"}));
  EXPECT_EQ(o.kits, (std::vector<std::string>{"K"}));
  // Must stop the test when there is no table, because the next two lines dereference the
  // optional.
  ASSERT_TRUE(v.floatingPins.has_value());
  EXPECT_EQ(v.floatingPins->size(), 2u);
  EXPECT_EQ((*v.floatingPins)[1], (std::vector<std::string>{"P2", "W2", "J2", "4"}));
  EXPECT_EQ(o.options, "as-");
  EXPECT_TRUE(o.warningsAsErrors);
  EXPECT_FALSE(o.noFeatureCodeAsError);
  // The level is kept as text, so the JSON number -3 arrives as the string "-3", the same field
  // that also takes level names.
  EXPECT_EQ(o.log.level, "-3");
}

// ---------------------------------------------------------------------------

using clitest::Outcome;
using clitest::Qelc;

// Builds the CSV form of a pin table, with each field in quotes and each row ended by CRLF, so a
// field with a space such as Left Hand Speaker stays whole. Quotes inside a field are not doubled,
// so the rows passed in must not contain any.
std::string Csv(const std::vector<std::vector<std::string>>& rows) {
  std::string text;
  for (const auto& row : rows) {
    // The inner parentheses make the quote and the field a std::string first. Without them the
    // comma literal and the quote literal would be added as two pointers, which does not compile.
    for (std::size_t i = 0; i < row.size(); ++i) text += (i ? "," : "") + ("\"" + row[i] + "\"");
    text += "\r\n";
  }
  return text;
}

// One variant, as a line of the variants file and as the arguments of qelc compile.
struct Variant {
  // Holds no newline of its own; the test adds one per variant when it joins the file.
  std::string json;
  // Goes to the shell unchanged, so a variable needs single quotes, as in '$CTN=4711'; otherwise
  // the shell would expand $CTN before qelc saw it.
  std::string compileArgs;
  // Decides which exit code the single compile must give, and whether an output file must exist
  // after each of the two runs.
  bool succeeds;
};

// Runs the whole batch once, then repeats each variant with qelc compile in the same directory
// under the same output name, and compares file, log and outcome. The batch results are read
// before each repeat overwrites them.
TEST(QelcBatch, OutputsLogsAndOutcomesAreThoseOfQelcCompile) {
  fs::path dir = fs::path(qeltest::TempDir()) / "batch";
  fs::remove_all(dir);
  fs::create_directories(dir / "out");
  fs::copy_file(fs::path(QEL_SOURCE_DIR) / "examples/harness.qel", dir / "harness.qel");
  // These rows are written out twice more below, inline in the JSON of the first variant and,
  // through pins.csv, for its compile arguments. A change here has to be made in the JSON too, or
  // the two runs get different tables.
  const std::vector<std::vector<std::string>> pins = {{"Continuity", "W5", "J1", "PX"},
                                                      {"Left Hand Speaker", "W12", "X-101", "PY"}};
  const std::vector<std::vector<std::string>> featurePins = {{"LH*", "W12", "J1", "PY"}};
  std::ofstream(dir / "pins.csv", std::ios::binary) << Csv(pins);
  std::ofstream(dir / "feature-pins.csv", std::ios::binary) << Csv(featurePins);

  // The order matters: the loop below derives the output name from the index, so the entry at
  // index 0 must write out/a.zrf, index 1 out/b.zrf and so on. Both halves of an entry must ask
  // for the same compile.
  const std::vector<Variant> variants = {
      {R"({"output":"out/a.zrf","features":["BASE","LHD","KIT-MIRROR"],"kits":["KIT-MIRROR"],)"
       R"("variables":{"$CTN":"4711","$PRT":"DH-200-013","$REV":"C"},)"
       R"("floating_pins":[["Continuity","W5","J1","PX"],["Left Hand Speaker","W12","X-101","PY"]],)"
       R"("options":"as-","log_level":2})",
       "-f BASE -f LHD -f KIT-MIRROR -k KIT-MIRROR --var '$CTN=4711' --var '$PRT=DH-200-013' --var '$REV=C' "
       "--floating-pins pins.csv --options as- --log-level 2",
       true},
      {R"({"output":"out/b.zrf","features":["BASE","PWRWIN","rhx"],"variables":{"$PRT":"DH-200-020"},)"
       R"("no_feature_code_as_error":true,"log_level":1})",
       "-f BASE -f PWRWIN -f rhx --var '$PRT=DH-200-020' --no-feature-code-as-error --log-level 1", true},
      {R"({"output":"out/c.zrf","features":["BASE","LHD"],"options":"f",)"
       R"("floating_pins":[["LH*","W12","J1","PY"]],"log_level":3})",
       "-f BASE -f LHD --options f --floating-pins feature-pins.csv --log-level 3", true},
      // A missing code under WarningsAsErrors: the compile fails before it writes anything.
      {R"({"output":"out/d.zrf","features":["BASE","NOPE"],"warnings_as_errors":true,"log_level":2})",
       "-f BASE -f NOPE --warnings-as-errors --log-level 2", false},
  };
  std::string lines;
  for (const Variant& v : variants) lines += v.json + "\n";
  lines += "\n";                                        // a blank line is no variant
  lines += R"({"output":"out/e.zrf","colour":1})" "\n";  // refused, compiled by nobody
  std::ofstream(dir / "variants.jsonl", std::ios::binary) << lines;

  // Three jobs share the work, so variants may finish out of order, yet the checks below index the
  // result lines by their place in the variants file. With --logs each variant's log lands beside
  // its output, under the output name plus .log.
  Outcome batch = Qelc("batch harness.qel --variants variants.jsonl -j 3 --logs", dir.string());
  // Variant d fails to compile and e is refused when read. Either one turns the exit code to 1
  // without stopping the other three.
  EXPECT_EQ(batch.exit, 1) << batch.err;
  // The summary, and no progress line when stderr is no terminal.
  EXPECT_EQ(batch.err, "5 variants: 3 compiled, 2 failed\n");
  std::vector<std::string> results;
  // Counts lines that end in a newline; a last line without one would be dropped and show up as a
  // wrong count below.
  for (std::size_t at = 0, end; (end = batch.out.find('\n', at)) != std::string::npos; at = end + 1)
    results.push_back(batch.out.substr(at, end - at));
  ASSERT_EQ(results.size(), 5u) << batch.out;
  // Result lines name the output as the variants file does.
  EXPECT_EQ(results[4], "out/e.zrf\terror: line 6: unknown key 'colour'");

  for (std::size_t i = 0; i < variants.size(); ++i) {
    SCOPED_TRACE("variant " + std::to_string(i + 1));
    const std::string name = std::string("out/") + static_cast<char>('a' + i) + ".zrf";
    const fs::path output = dir / name;
    const std::string batchLog = qeltest::ReadFile(output.string() + ".log");
    ASSERT_EQ(qeltest::FileExists(output.string()), variants[i].succeeds);
    // The batch's bytes are kept in memory because the compile below writes to the same path.
    const std::string batchOutput = variants[i].succeeds ? qeltest::ReadFile(output.string()) : "";
    // Without this, a compile that wrote nothing would leave the batch's file in place to be
    // compared with itself. For variant d there is no file, and remove then just returns false.
    fs::remove(output);

    Outcome single = Qelc("compile harness.qel -o " + name + " " + variants[i].compileArgs + " --log single.log",
                          dir.string());
    EXPECT_EQ(single.exit, variants[i].succeeds ? 0 : 1) << single.err;
    EXPECT_EQ(batchLog, qeltest::ReadFile((dir / "single.log").string()));
    // Two empty logs would also be equal, so the comparison above proves something only if there
    // is text in them.
    ASSERT_FALSE(batchLog.empty());
    if (variants[i].succeeds) {
      EXPECT_EQ(batchOutput, qeltest::ReadFile(output.string()));
      // The batch line is the output name, a tab and the message that compile prints; the
      // subtraction drops compile's closing newline.
      EXPECT_EQ(results[i], name + "\t" + single.out.substr(0, single.out.size() - 1));
    } else {
      EXPECT_FALSE(qeltest::FileExists(output.string()));
      // The result line says what failed with the first error of the log.
      const std::string failure = results[i].substr(results[i].find('\t') + 1);
      const std::string log = qeltest::ReadFile((dir / "single.log").string());
      const std::size_t error = log.find("**ERROR:  ");
      ASSERT_NE(error, std::string::npos) << log;
      // The marker "**ERROR:  " is 10 characters long, so the message starts at error + 10 and
      // runs to the CRLF. With the marker at 100 and the CRLF at 150 that gives 40 characters from
      // position 110.
      const std::string first = log.substr(error + 10, log.find("\r\n", error) - error - 10);
      EXPECT_EQ(failure, "error: cannot select the features: " + first + " (E_FAIL 0x80004005)");
    }
  }
}

TEST(QelcBatch, MasterThatDoesNotLoadIsReportedOnceAndCompilesNoVariant) {
  fs::path dir = fs::path(qeltest::TempDir()) / "batch-broken";
  fs::remove_all(dir);
  fs::create_directories(dir);
  // Neither element is closed, so the text ends before the XML is complete and the load itself
  // fails.
  std::ofstream(dir / "broken.qel", std::ios::binary) << "<Editor audit=\"1\"><Harness>";
  std::ofstream(dir / "variants.jsonl", std::ios::binary)
      << R"({"output":"x.zrf","features":["A"]})" "\n" R"({"output":"y.zrf","features":["B"]})" "\n";
  Outcome batch = Qelc("batch broken.qel --variants variants.jsonl --logs", dir.string());
  EXPECT_EQ(batch.exit, 1);
  // Supplies the expected diagnostics, so the test need not repeat the parser's own wording.
  Outcome single = Qelc("compile broken.qel -o x.zrf -f A --log single.log", dir.string());
  EXPECT_EQ(single.exit, 1);
  // The diagnostics are those compile gives (its log went to the file), once.
  const std::string loadError = single.err;
  EXPECT_NE(loadError.find("qelc: error: cannot load 'broken.qel': "), std::string::npos) << single.err;
  // Exact equality is what proves "once": had each of the two variants reported the load error,
  // the text would be there twice.
  EXPECT_EQ(batch.err, loadError + "2 variants: 0 compiled, 2 failed\n");
  EXPECT_EQ(batch.out,
            "x.zrf\terror: not compiled: the master program did not load\n"
            "y.zrf\terror: not compiled: the master program did not load\n");
  // Looked at after both runs, so it covers the batch and the single compile alike.
  EXPECT_FALSE(qeltest::FileExists((dir / "x.zrf").string()));
  // Each variant's log still says why it was not compiled, and nothing more.
  const std::string log = qeltest::ReadFile((dir / "x.zrf.log").string());
  EXPECT_NE(log.find("**ERROR:  QELCompiler.SetQELFileName:  XML parse error."), std::string::npos) << log;
  // The feature step comes after loading, so its absence shows that the log ends with the failed
  // load.
  EXPECT_EQ(log.find("Selecting features"), std::string::npos) << log;
}

TEST(QelcBatch, UsageErrors) {
  fs::path dir = fs::path(qeltest::TempDir()) / "batch-usage";
  fs::create_directories(dir);
  // The stream is a temporary, closed at the end of the statement, so the content is on disk
  // before qelc starts. The single blank line makes a file that exists but holds no variant.
  std::ofstream(dir / "v.jsonl") << "\n";
  std::ofstream(dir / "m.qel") << clitest::kMaster;
  // Exit code 2 means that the batch could not be started as asked, as opposed to 1 for variants
  // that failed. The three cases are an unreadable variants file, a job count of zero and no
  // master program.
  EXPECT_EQ(Qelc("batch m.qel --variants missing.jsonl", dir.string()).exit, 2);
  EXPECT_EQ(Qelc("batch m.qel --variants v.jsonl -j 0", dir.string()).exit, 2);
  EXPECT_EQ(Qelc("batch --variants v.jsonl", dir.string()).exit, 2);
  // No variants at all is no failure.
  EXPECT_EQ(Qelc("batch m.qel --variants v.jsonl", dir.string()).exit, 0);
}

}  // namespace

namespace {

// A directory with the small master program and a variants file of `lines`.
std::string BatchDir(const std::string& name, const std::string& lines) {
  // Dir deletes whatever an earlier use of the same name left behind, so outputs of a former run
  // cannot satisfy or upset the checks.
  const std::string dir = clitest::Dir(name);
  clitest::Write(dir + "/master.qel", clitest::kMaster);
  clitest::Write(dir + "/variants.jsonl", lines);
  return dir;
}

// The three lines cover three kinds of record: a compile that succeeds with a warning, one that
// fails, and a line refused before compiling. An unknown feature is a warning for the first and an
// error for the second, which sets no_feature_code_as_error.
TEST(QelcBatchResults, JsonLinesCarryEveryField) {
  const std::string dir = BatchDir("batch-json",
                                   R"({"output":"ok.zrf","features":["b","Missing"]})" "\n"
                                   R"({"output":"bad.zrf","features":["Nowhere"],"no_feature_code_as_error":true})" "\n"
                                   R"({"output":"x.zrf","colour":1})" "\n");
  Outcome batch = Qelc("batch master.qel --variants variants.jsonl --format json -j 2", dir);
  EXPECT_EQ(batch.exit, 1) << batch.err;
  std::vector<nlohmann::json> lines;
  std::istringstream out(batch.out);
  // parse throws on malformed text, so a stray line that is not JSON fails the test here.
  for (std::string line; std::getline(out, line);) lines.push_back(nlohmann::json::parse(line));
  ASSERT_EQ(lines.size(), 3u) << batch.out;
  for (const auto& line : lines)
    for (const char* key : {"line", "output", "result", "status", "warnings", "errors", "ms"})
      EXPECT_TRUE(line.contains(key)) << key << " in " << line;
  EXPECT_EQ(lines[0]["line"], 1);
  EXPECT_EQ(lines[0]["output"], "ok.zrf");
  EXPECT_EQ(lines[0]["result"], "0x00000000");
  EXPECT_EQ(lines[0]["status"], "Compile complete with 1 warning, no errors.");
  EXPECT_EQ(lines[0]["warnings"], 1);
  EXPECT_EQ(lines[0]["errors"], nlohmann::json::array());
  EXPECT_EQ(lines[1]["result"], "0x80004005");
  // The status is present but null, so a reader can rely on the key without taking a failed
  // compile for a finished one.
  EXPECT_TRUE(lines[1]["status"].is_null());
  EXPECT_EQ(lines[1]["errors"][0], "Features Not Found in QEL master file: Nowhere");
  EXPECT_EQ(lines[2]["line"], 3);
  // This is the standard code E_INVALIDARG, which sets a refused line apart from the E_FAIL of a
  // compile that ran and failed.
  EXPECT_EQ(lines[2]["result"], "0x80070057");
  EXPECT_EQ(lines[2]["errors"][0], "line 3: unknown key 'colour'");
  EXPECT_EQ(batch.err, "3 variants: 1 compiled, 2 failed\n");
}

TEST(QelcBatchResults, FloatingPinsMayNameACsvFileAndLevelsMayBeNamed) {
  const std::string dir = BatchDir("batch-csv",
                                   R"({"output":"a.zrf","features":["b"],"floating_pins":"pins.csv","log_level":"all"})"
                                   "\n");
  clitest::Write(dir + "/pins.csv", "P1,W1,J1,PX\r\n");
  Outcome batch = Qelc("batch master.qel --variants variants.jsonl --logs", dir);
  const std::string log = qeltest::ReadFile(dir + "/a.zrf.log");
  // The table reached the session (which finds no fixture J1 in this master).
  EXPECT_TRUE(clitest::Contains(log, "INFO   :  ")) << "the level name was not applied\n" << log;
  EXPECT_TRUE(clitest::Contains(log, "J1")) << log;
  // Here -v is the counterpart of the level name "all". This run may overwrite a.zrf, but the
  // batch log is already in memory and the new log has its own name.
  Outcome single = Qelc("compile master.qel -o a.zrf -f b --floating-pins pins.csv -v --log single.log", dir);
  // Compared with each other and not with a fixed code, because the point is that both ways of
  // running agree about the missing fixture.
  EXPECT_EQ(batch.exit, single.exit) << batch.out << batch.err;
  EXPECT_EQ(log, qeltest::ReadFile(dir + "/single.log"));
}

TEST(QelcBatchRefusals, TwoLinesWritingOneFileAreRefusedBeforeAnyCompile) {
  const std::string dir = BatchDir("batch-same-output",
                                   R"({"output":"out/a.zrf","features":["b"]})" "\n"
                                   R"({"output":"out/b.zrf","features":["b"]})" "\n"
                                   R"({"output":"./out/x/../a.zrf","features":["A"]})" "\n");
  fs::create_directories(dir + "/out/x");
  Outcome batch = Qelc("batch master.qel --variants variants.jsonl", dir);
  EXPECT_EQ(batch.exit, 2);
  EXPECT_TRUE(clitest::Contains(batch.err, "qelc: error: lines 1 and 3 both write '" + dir + "/out/a.zrf'"))
      << batch.err;
  EXPECT_EQ(batch.out, "");
  EXPECT_FALSE(qeltest::FileExists(dir + "/out/b.zrf")) << "a variant was compiled";
}

// One file spelt two ways is still one file: through a linked directory, or a log
// of --logs that is another line's output. Refused before anything is compiled.
struct OneFileCase {
  const char* title;
  const char* variants;
  // Appended directly to the command, so a non-empty value must begin with a space.
  const char* options;
  const char* error;
};

const OneFileCase kOneFileCases[] = {
    {"through a linked directory",
     R"({"output":"out/a.zrf","features":["b"]})" "\n" R"({"output":"link/a.zrf","features":["A"]})" "\n", "",
     "qelc: error: lines 1 and 2 both write one file as 'out/a.zrf' and as 'link/a.zrf'"},
    {"through a link and a parent step",
     R"({"output":"link/sub/../a.zrf","features":["b"]})" "\n" R"({"output":"out/a.zrf","features":["A"]})" "\n", "",
     "qelc: error: lines 1 and 2 both write one file as 'link/sub/../a.zrf' and as 'out/a.zrf'"},
    {"a log that is another line's output",
     R"({"output":"out/a.zrf","features":["b"]})" "\n" R"({"output":"link/a.zrf.log","features":["A"]})" "\n",
     " --logs", "qelc: error: lines 1 and 2 both write one file as 'out/a.zrf.log' and as 'link/a.zrf.log'"},
};

class QelcBatchOneFile : public ::testing::TestWithParam<OneFileCase> {};

TEST_P(QelcBatchOneFile, IsRefusedHoweverItIsSpelt) {
  const OneFileCase& c = GetParam();
  const std::string dir = BatchDir("batch-one-file", c.variants);
  fs::create_directories(dir + "/out/sub");
  // A relative link target is resolved from the directory that holds the link, so "out" means the
  // one inside the test directory.
  fs::create_directory_symlink("out", dir + "/link");
  Outcome batch = Qelc(std::string("batch master.qel --variants variants.jsonl") + c.options, dir);
  EXPECT_EQ(batch.exit, 2) << c.title << "\n" << batch.err;
  EXPECT_TRUE(clitest::Contains(batch.err, c.error)) << c.title << "\n" << batch.err;
  EXPECT_EQ(batch.out, "");
  // Counts the entries of out; the one expected is the sub directory made above, so any output or
  // log would raise the number.
  EXPECT_EQ(std::distance(fs::directory_iterator(dir + "/out"), fs::directory_iterator()), 1) << "a variant was compiled";
}

INSTANTIATE_TEST_SUITE_P(Spellings, QelcBatchOneFile, ::testing::ValuesIn(kOneFileCases));

// No line writes a file the batch reads, however it is spelt: the variants file, or
// a line's floating-pin table. Refused before anything is compiled; both stay.
struct ReadFileCase {
  const char* title;
  const char* variants;
  const char* error;
};

const ReadFileCase kReadFileCases[] = {
    {"the variants file", R"({"output":"link/variants.jsonl","features":["b"]})" "\n",
     "qelc: error: line 1 writes the variants file 'link/variants.jsonl'"},
    {"a line's floating-pin table",
     R"({"output":"out/a.zrf","features":["b"],"floating_pins":"out/pins.csv"})" "\n"
     R"({"output":"link/sub/../pins.csv","features":["A"]})" "\n",
     "qelc: error: line 2 writes the floating-pin table of line 1 'link/sub/../pins.csv'"},
};

class QelcBatchReadFile : public ::testing::TestWithParam<ReadFileCase> {};

TEST_P(QelcBatchReadFile, IsNoOutput) {
  const ReadFileCase& c = GetParam();
  // BatchDir does not fit here: it puts the variants file at the top of the directory, and this
  // one must lie in out to be reachable through the link as well.
  const std::string dir = clitest::Dir("batch-read-file");
  clitest::Write(dir + "/master.qel", clitest::kMaster);
  fs::create_directories(dir + "/out/sub");
  fs::create_directory_symlink("out", dir + "/link");
  clitest::Write(dir + "/out/variants.jsonl", c.variants);
  clitest::Write(dir + "/out/pins.csv", "P1,W1,J1,1\n");
  Outcome batch = Qelc("batch master.qel --variants out/variants.jsonl", dir);
  EXPECT_EQ(batch.exit, 2) << c.title << "\n" << batch.err;
  EXPECT_TRUE(clitest::Contains(batch.err, c.error)) << c.title << "\n" << batch.err;
  // Comparing the content also catches an output that was opened, and so truncated, before the
  // refusal.
  EXPECT_EQ(qeltest::ReadFile(dir + "/out/variants.jsonl"), c.variants);
  EXPECT_EQ(qeltest::ReadFile(dir + "/out/pins.csv"), "P1,W1,J1,1\n");
  EXPECT_FALSE(qeltest::FileExists(dir + "/out/a.zrf")) << "a variant was compiled";
}

INSTANTIATE_TEST_SUITE_P(Inputs, QelcBatchReadFile, ::testing::ValuesIn(kReadFileCases));

TEST(QelcBatchRefusals, TheMasterIsNoOutput) {
  const std::string dir = BatchDir("batch-master-output", R"({"output":"master.qel","features":["b"]})" "\n");
  Outcome batch = Qelc("batch master.qel --variants variants.jsonl", dir);
  EXPECT_EQ(batch.exit, 2);
  EXPECT_TRUE(clitest::Contains(batch.err, "line 1 writes the master program 'master.qel'")) << batch.err;
  EXPECT_EQ(qeltest::ReadFile(dir + "/master.qel"), clitest::kMaster);
}

TEST(QelcBatchRefusals, APathWithANulCharacterWritesNothing) {
  // A C file function stops at the NUL, so this name would open "victim", which is why a file of
  // exactly that name is put in place below.
  const std::string dir = BatchDir("batch-nul", R"({"output":"victim\u0000.zrf","features":["b"]})" "\n");
  clitest::Write(dir + "/victim", "keep me");
  Outcome batch = Qelc("batch master.qel --variants variants.jsonl", dir);
  // A bad name fails its own variant, with a result line on standard output and exit code 1,
  // unlike the clashes above, which refuse the whole batch with 2.
  EXPECT_EQ(batch.exit, 1);
  EXPECT_TRUE(clitest::Contains(batch.out, "error: line 1: 'output' holds a NUL character")) << batch.out;
  EXPECT_EQ(qeltest::ReadFile(dir + "/victim"), "keep me");
}

TEST(QelcBatchInputs, VariantsFromStandardInput) {
  const std::string dir = BatchDir("batch-stdin", R"({"output":"a.zrf","features":["b"]})" "\n");
  // The third argument becomes the shell's input redirection, so the lines arrive on standard
  // input although the file also lies in the directory.
  Outcome batch = Qelc("batch master.qel --variants -", dir, dir + "/variants.jsonl");
  EXPECT_EQ(batch.exit, 0) << batch.err;
  EXPECT_EQ(batch.out, "a.zrf\tCompile complete with no warnings or errors.\n");
  // Master and variants cannot both be read from the one standard input, so asking for this is a
  // usage error.
  Outcome twice = Qelc("batch - --variants -", dir, dir + "/variants.jsonl");
  EXPECT_EQ(twice.exit, 2);
}

}  // namespace
