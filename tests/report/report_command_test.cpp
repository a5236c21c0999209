// qelc report and qelc compile --report on the command line.
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "ReportFixtures.h"
#include "TestSupport.h"

namespace {

using nlohmann::json;
using qelreport::Quote;
using qelreport::RunQelc;

// The variant shared by these tests, without subcommand, format or output file, which each caller
// adds. It must stay the same variant as "example-a" with $CTN set, because the first test
// compares the two reports whole. The single quotes keep a shell from expanding $CTN.
const std::string& VariantArgs() {
  static const std::string args = Quote(qelreport::ExampleMaster()) +
                                  " -f BASE -f LHD -f KIT-MIRROR -k KIT-MIRROR --var '$CTN=4711' --floating-pins " +
                                  Quote(std::string(QEL_SOURCE_DIR) + "/examples/floating-pins.csv") +
                                  " --options as-";
  return args;
}

// The command line and the library give the same report of the same variant.
TEST(ReportCommand, JsonOnStdoutMatchesTheLibrary) {
  std::string out;
  ASSERT_EQ(RunQelc("report " + VariantArgs() + " --format json", &out), 0);
  qelreport::Variant v = qelreport::VariantNamed("example-a");
  // Has to match the --var in VariantArgs, or the two reports differ.
  v.variables = {{"$CTN", "4711"}};
  // Comparing parsed JSON leaves whitespace and key order out of the match.
  EXPECT_EQ(json::parse(out), json::parse(qelreport::Report(v, qel::ReportFormat::Json)));
}

TEST(ReportCommand, TextSectionsAndFormatFromTheFileName) {
  std::string out;
  // With neither --format nor -o, the text report is expected on stdout.
  ASSERT_EQ(RunQelc("report " + VariantArgs(), &out), 0);
  for (const char* line : {"Status:  Compile complete with no warnings or errors.\n", "Phases (5 of 7 kept)\n",
                           "  Mirrors  7     expanded  Mirror Left, Mirror Right\n"})
    EXPECT_NE(out.find(line), std::string::npos) << line << "\nin:\n" << out;

  const std::string page = qeltest::TempDir() + "/variant.html";
  // No --format here: the .html ending alone has to select the page.
  ASSERT_EQ(RunQelc("report " + VariantArgs() + " -o " + Quote(page), &out), 0);
  EXPECT_TRUE(out.empty()) << out;
  // rfind from position 0 can match only at the very start, so this is a prefix test.
  EXPECT_EQ(qeltest::ReadFile(page).rfind("<!DOCTYPE html>", 0), 0u);
}

TEST(ReportCommand, WritesNoProgramAndFailsWithTheCompile) {
  std::string out;
  // No -o of a program is asked for, and none is written next to the master.
  EXPECT_EQ(RunQelc("report " + Quote(qelreport::ExampleMaster()) +
                        " -f BASE --warnings-as-errors --floating-pins " +
                        Quote(qeltest::WriteTempFile("bad-pins.csv", "Continuity,W5,J9,P1\n")) + " --format json",
                    &out),
            1);
  // A failed compile exits with 1 but still has to print a complete report that parses.
  const json r = json::parse(out);
  EXPECT_EQ(r["status"], "Failed to process floating pins");
  // An unknown format gives 2, distinct from the 1 of a failed compile.
  EXPECT_EQ(RunQelc("report " + VariantArgs() + " --format pdf"), 2);
}

// The page goes out as it is written, to a file or to stdout alike; a file that
// cannot be written is an error that names it.
TEST(ReportCommand, PageStreamedToFileOrStdout) {
  std::string onStdout;
  ASSERT_EQ(RunQelc("report " + VariantArgs() + " --format html", &onStdout), 0);
  const std::string page = qeltest::TempDir() + "/streamed.html";
  ASSERT_EQ(RunQelc("report " + VariantArgs() + " -o " + Quote(page)), 0);
  EXPECT_EQ(qeltest::ReadFile(page), onStdout);
  EXPECT_NE(onStdout.find("</script>\n</body></html>\n"), std::string::npos);

  // A report into a directory that does not exist is refused before compiling.
  const std::string nowhere = qeltest::TempDir() + "/no-such-folder/x.html";
  EXPECT_EQ(RunQelc("report " + VariantArgs() + " -o " + Quote(nowhere)), 2);
  EXPECT_NE(qeltest::ReadFile(qeltest::TempDir() + "/qelc.err")
                .find("the report file '" + nowhere + "': the directory '" + qeltest::TempDir() +
                      "/no-such-folder' does not exist"),
            std::string::npos);
}

TEST(CompileCommand, ReportBesideTheProgram) {
  const std::string program = qeltest::TempDir() + "/with-report.zrf";
  const std::string report = qeltest::TempDir() + "/with-report.json";
  std::string out;
  ASSERT_EQ(RunQelc("compile " + VariantArgs() + " -o " + Quote(program) + " --report " + Quote(report), &out), 0);
  EXPECT_EQ(out, "Compile complete with no warnings or errors.\n");
  ASSERT_TRUE(qeltest::FileExists(program));
  const json r = json::parse(qeltest::ReadFile(report));
  // Master cell 7 expands into cells 7 and 8, which the 12 includes. Cells count from 1 and the
  // array from 0, so cell 6 is at index 5.
  EXPECT_EQ(r["cells"].size(), 12u);
  // The report and the program agree on what became of cell 6.
  EXPECT_EQ(r["cells"][5]["kind"], "Jump");
  EXPECT_NE(qeltest::ReadFile(program).find("<Jump cell=\"6\" next=\"7\">"), std::string::npos);
}

}  // namespace
