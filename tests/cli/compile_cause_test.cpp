// A compile that fails names its cause where it stands in the master program: on
// stderr in the form editors read, in --format json with the same place and code,
// and per variant in a batch; the log keeps its exact lines.
#include <gtest/gtest.h>

#include <string>

#include <nlohmann/json.hpp>

#include "CliSupport.h"

namespace {

using clitest::Contains;
using Json = nlohmann::json;

// One fault planted in the master, and what qelc has to say about it. The same row serves the
// text, JSON and batch tests, so a change here moves all three.
struct CauseCase {
  const char* label;
  const char* find;     // the first occurrence of this text in the master is replaced
  const char* replace;  // by this
  const char* feature;
  // Both count from 1, and a tab counts as one column: four tabs before "P7" put it at column 5.
  std::size_t line, column;
  const char* code;
  const char* message;
  const char* log;  // the whole log at the default level
};

// The first three logs hold only the general failure, while the message names the exact cause. The
// P1 row's text includes its tabs and newline, so it matches a phase list entry and not just any
// mention of P1. The last row gives a log of two lines, and both must be there in this order.
const CauseCase kCauses[] = {
    {"VarWithoutVal", "<Var name=\"$CTN\" val=\"0\"/>", "<Var name=\"$CTN\"/>", "b", 31, 3, "var-without-val",
     "variable '$CTN' has no 'val' attribute", "**ERROR:  Failure processing the program variables\r\n"},
    {"LinkToMissingCell", "<OnAbort next=\"3\"/>", "<OnAbort next=\"9\"/>", "b", 35, 4, "link-target-missing",
     "cell 1 links to cell 9, but the workflow has 3 cells",
     "**ERROR:  Failed to parse workflow from the QEL Master file\r\n"},
    {"FeatureListsUnknownPhase", "\t\t\t\tP1\n", "\t\t\t\tP7\n", "b", 7, 5, "unknown-phase",
     "feature code 'b' lists phase 'P7', which the phase catalogue does not have",
     "**ERROR:  Failed to parse phase lists from QEL Master file\r\n"},
    {"LastCellTheVariantReplaces", "<Label cell=\"3\" opts=\"\"/>",
     "<Test cell=\"3\" phase=\"P2\" opts=\"\"><OnAbort next=\"1\"/></Test>", "b", 42, 3, "last-cell-replaced",
     "Cell 3 has no following cell to jump to",
     "**ERROR:  Cell 3 has no following cell to jump to\r\n**ERROR:  Failed generate workflow\r\n"},
};

class CompileCauseCli : public ::testing::TestWithParam<CauseCase> {};

// Works on a copy, so the shared master stays as it is. Where the text to replace is gone, it
// reports that and returns the master unchanged. EXPECT is used because ASSERT needs a function
// that returns void.
std::string FaultyMaster(const CauseCase& c) {
  std::string master = clitest::kMaster;
  const std::size_t at = master.find(c.find);
  EXPECT_NE(at, std::string::npos) << c.find;
  if (at != std::string::npos) master.replace(at, std::string(c.find).size(), c.replace);
  return master;
}

TEST_P(CompileCauseCli, TextNamesTheCauseAtItsPlaceBeforeTheSummary) {
  const CauseCase& c = GetParam();
  const std::string dir = clitest::Dir(std::string("cause-text-") + c.label);
  clitest::Write(dir + "/m.qel", FaultyMaster(c));
  clitest::Outcome run = clitest::Qelc(std::string("compile m.qel -o out.zrf -f ") + c.feature + " --log log.txt", dir);
  EXPECT_EQ(run.exit, 1) << run.err;
  // For the first row this gives "m.qel:31:3: error: variable '$CTN' has no 'val' attribute
  // [var-without-val]", with the file named as on the command line.
  const std::string cause =
      "m.qel:" + std::to_string(c.line) + ":" + std::to_string(c.column) + ": error: " + c.message + " [" + c.code + "]\n";
  const std::size_t causeAt = run.err.find(cause);
  EXPECT_NE(causeAt, std::string::npos) << run.err;
  const std::size_t summaryAt = run.err.find("qelc: error: cannot compile 'm.qel'");
  // This check also guards the comparison after it: a missing summary yields npos, the largest
  // value, and any cause would then seem to come before it.
  EXPECT_NE(summaryAt, std::string::npos) << run.err;
  EXPECT_LT(causeAt, summaryAt) << run.err;
  EXPECT_EQ(qeltest::ReadFile(dir + "/log.txt"), c.log);
  EXPECT_FALSE(qeltest::FileExists(dir + "/out.zrf"));
}

TEST_P(CompileCauseCli, JsonCarriesTheSameCauseAndTheLogIsUnchanged) {
  const CauseCase& c = GetParam();
  const std::string dir = clitest::Dir(std::string("cause-json-") + c.label);
  clitest::Write(dir + "/m.qel", FaultyMaster(c));
  clitest::Outcome run =
      clitest::Qelc(std::string("compile m.qel -o out.zrf -f ") + c.feature + " --log log.txt --format json", dir);
  EXPECT_EQ(run.exit, 1) << run.err;
  Json out = Json::parse(run.out);
  EXPECT_TRUE(out["status"].is_null());
  // The code is written as an unsigned number, 2147500037, and not as the negative value a signed
  // HRESULT would have.
  EXPECT_EQ(out["result"], 0x80004005u);
  EXPECT_EQ(out["result_name"], "E_FAIL");
  EXPECT_TRUE(out["output"].is_null());
  // Must stop the test when it fails, since the first and the last element are read below. More
  // than one is allowed: the cause comes first, the failed pass last.
  ASSERT_GE(out["diagnostics"].size(), 1u) << run.out;
  const Json& cause = out["diagnostics"][0];
  EXPECT_EQ(cause["file"], "m.qel");
  EXPECT_EQ(cause["line"], c.line);
  EXPECT_EQ(cause["column"], c.column);
  EXPECT_EQ(cause["severity"], "error");
  EXPECT_EQ(cause["code"], c.code);
  EXPECT_EQ(cause["message"], c.message);
  EXPECT_EQ(out["diagnostics"].back()["code"], "pass-failed");
  EXPECT_EQ(qeltest::ReadFile(dir + "/log.txt"), c.log);
}

TEST_P(CompileCauseCli, BatchJsonCarriesTheCausePerVariant) {
  const CauseCase& c = GetParam();
  const std::string dir = clitest::Dir(std::string("cause-batch-") + c.label);
  clitest::Write(dir + "/m.qel", FaultyMaster(c));
  clitest::Write(dir + "/v.jsonl", std::string("{\"output\":\"a.zrf\",\"features\":[\"") + c.feature + "\"]}\n");
  clitest::Outcome run = clitest::Qelc("batch m.qel --variants v.jsonl --format json", dir);
  EXPECT_EQ(run.exit, 1) << run.err;
  // A batch prints one JSON object per line. The single variant's result is the first line, and
  // anything after it is left out of the parse.
  Json line = Json::parse(run.out.substr(0, run.out.find('\n')));
  ASSERT_GE(line["diagnostics"].size(), 1u) << run.out;
  const Json& cause = line["diagnostics"][0];
  EXPECT_EQ(cause["file"], "m.qel");
  EXPECT_EQ(cause["line"], c.line);
  EXPECT_EQ(cause["column"], c.column);
  EXPECT_EQ(cause["code"], c.code);
}

// The label becomes the end of the test's name, so labels must be unique and made of letters and
// digits.
INSTANTIATE_TEST_SUITE_P(Faults, CompileCauseCli, ::testing::ValuesIn(kCauses),
                         [](const ::testing::TestParamInfo<CauseCase>& info) { return std::string(info.param.label); });

TEST(CompileJson, ASuccessNamesTheOutputAndTheStatus) {
  const std::string dir = clitest::Dir("json-success");
  clitest::Write(dir + "/m.qel", clitest::kMaster);
  clitest::Outcome run = clitest::Qelc("compile m.qel -o out.zrf -f b --format json", dir);
  EXPECT_EQ(run.exit, 0) << run.err;
  Json out = Json::parse(run.out);
  EXPECT_EQ(out["status"], "Compile complete with no warnings or errors.");
  EXPECT_EQ(out["result"], 0u);
  EXPECT_EQ(out["result_name"], "S_OK");
  EXPECT_EQ(out["output"], "out.zrf");
  EXPECT_TRUE(out["diagnostics"].empty());
  EXPECT_TRUE(qeltest::FileExists(dir + "/out.zrf"));
}

}  // namespace
