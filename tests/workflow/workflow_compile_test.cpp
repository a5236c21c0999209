// The workflow passes inside a whole compile: how their failures end it.
#include <gtest/gtest.h>

#include <string>

#include "TestSupport.h"
#include "WorkflowFixtures.h"
#include "qel/StringArray.h"
#include "session/CQELCompilerBase.h"

namespace {

using qel::CQELCompilerBase;
using wftest::Feature;
using wftest::Phase;

// F1 selects P1 only. P2 is in the catalogue but not in the set, so a workflow that tests P2 gets
// that cell replaced.
std::string Master(const std::string& workflow) {
  return "<?xml version=\"1.0\"?>\n<Editor audit=\"1\">\n\t<Harness>\n\t\t<QELFeatureCodes>" +
         Feature("F1", "P1") + "\n\t\t</QELFeatureCodes>\n\t\t<Phases>" + Phase("name=\"P1\"") +
         Phase("name=\"P2\"") + "\n\t\t</Phases>\n\t</Harness>\n\t<Variables/>\n\t<Workflow>" + workflow +
         "\n\t</Workflow>\n</Editor>\n";
}

// The session is kept with the result because the log is read from it after the compile.
struct Compiled {
  std::unique_ptr<CQELCompilerBase> session;
  HRESULT result;
  std::string output;
};

// The features and the output name have to be set before CompileEx. Clearing the log in between
// leaves only the compile's own lines to check. Each test passes its own outputName, so a file
// from one cannot be mistaken for the output of another.
Compiled CompileF1(const std::string& workflow, const std::string& outputName) {
  Compiled compiled;
  compiled.session = qeltest::LoadSession(Master(workflow), qel::LEVEL_ALL, "compile/" + outputName + ".qel");
  qel::StringArray codes = qel::StringArray::List({"F1"});
  EXPECT_EQ(compiled.session->SetFeatureList(&codes), S_OK) << compiled.session->LogText();
  compiled.output = qeltest::TempDir() + "/compile/" + outputName + ".zrf";
  EXPECT_EQ(compiled.session->SetSaveFileName(compiled.output), S_OK);
  compiled.session->ClearLog();
  std::string status;
  compiled.result = compiled.session->CompileEx(status, "");
  return compiled;
}

// P2 is not selected, so cell 2 should become a jump to the next cell, but it is the last. The
// pass logs the exact cause first and the compile then adds its general line, hence the check of
// the last two.
TEST(WorkflowCompile, ReplacedLastCellEndsTheCompileWithoutOutput) {
  Compiled c = CompileF1("\n\t\t<Label cell=\"1\"/>\n\t\t<Test cell=\"2\" phase=\"P2\"/>", "last-cell");
  EXPECT_EQ(c.result, E_FAIL);
  std::vector<std::string> lines = qeltest::LogLines(*c.session);
  ASSERT_GE(lines.size(), 2u);
  EXPECT_EQ(lines[lines.size() - 2], "**ERROR:  Cell 2 has no following cell to jump to");
  EXPECT_EQ(lines.back(), "**ERROR:  Failed generate workflow");
  EXPECT_FALSE(qeltest::FileExists(c.output));
}

TEST(WorkflowCompile, ReaderFaultEndsTheCompileWithItsMessage) {
  // The numbers go from 1 to 3, and the reader does not accept the gap.
  Compiled c = CompileF1("\n\t\t<Label cell=\"1\"/>\n\t\t<Label cell=\"3\"/>", "numbering");
  EXPECT_EQ(c.result, E_FAIL);
  EXPECT_EQ(qeltest::LogLines(*c.session).back(), "**ERROR:  Failed to parse workflow from the QEL Master file");
  EXPECT_FALSE(qeltest::FileExists(c.output));
}

TEST(WorkflowCompile, DecisionWithoutBranchEndsTheCompileWithPointerStatus) {
  Compiled c = CompileF1("\n\t\t<QELDecide cell=\"1\" name=\"P1\"/>\n\t\t<Label cell=\"2\"/>", "no-branch");
  EXPECT_EQ(c.result, E_POINTER);
  // rfind from position 0 can match only at the start, so this checks the prefix and leaves the
  // wording open.
  EXPECT_EQ(qeltest::LogLines(*c.session).back().rfind("**ERROR:  ", 0), 0u);
  EXPECT_FALSE(qeltest::FileExists(c.output));
}

// The unknown phase does not stop SetFeatureList; it is found only when the compile reads the
// phase lists. The master is written out here because Master fixes the list of F1.
TEST(WorkflowCompile, ListedPhaseMissingFromTheCatalogueEndsTheCompile) {
  Compiled c;
  c.session = qeltest::LoadSession(
      "<Editor audit=\"1\"><Harness><QELFeatureCodes>" + Feature("F1", "P1\nNoSuchPhase") +
          "</QELFeatureCodes><Phases>" + Phase("name=\"P1\"") + "</Phases></Harness><Variables/><Workflow/></Editor>",
      qel::LEVEL_ALL, "compile/missing-phase.qel");
  qel::StringArray codes = qel::StringArray::List({"F1"});
  ASSERT_EQ(c.session->SetFeatureList(&codes), S_OK) << c.session->LogText();
  c.output = qeltest::TempDir() + "/compile/missing-phase.zrf";
  c.session->SetSaveFileName(c.output);
  std::string status;
  EXPECT_EQ(c.session->CompileEx(status, ""), E_FAIL);
  EXPECT_EQ(qeltest::LogLines(*c.session).back(), "**ERROR:  Failed to parse phase lists from QEL Master file");
}

}  // namespace
