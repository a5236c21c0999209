// The phase table and the cell records keep views of the phases' attributes from the
// phase walk until the workflow is written. A pass that rewrites one of those
// attributes in between must not leave a record reading the old text (or the new text
// run into the rest of the old): in a checked build the read ends the pass with an
// internal error; a rewrite to the same text changes nothing.
#include <gtest/gtest.h>

#include <memory>
#include <ostream>
#include <string>

#include "TestSupport.h"
#include "WorkflowFixtures.h"
#include "document/AttributeView.h"
#include "document/DomError.h"
#include "session/CQELCompilerBase.h"
#include "workflow/WorkflowPasses.h"

namespace {

using qel::CQELCompilerBase;
using wftest::Feature;
using wftest::Phase;
using wftest::Program;

// P1 is tested by name, P2 and P3 through their group; all are on station S1.
const std::string kPhases = Phase("name=\"P1\" station=\"S1\" bin=\"AB\"") +
                            Phase("name=\"P2\" group=\"G\" station=\"S1\" bin=\"CD\"") +
                            Phase("name=\"P3\" group=\"G\" station=\"S1\" bin=\"EF\"");
const std::string kWorkflow =
    "\n\t\t<Test cell=\"1\" phase=\"P1\">\n\t\t\t<Flow next=\"2\"/>\n\t\t\t<OnAbort next=\"3\"/>\n\t\t</Test>"
    "\n\t\t<Test cell=\"2\" group=\"G\">\n\t\t\t<Flow next=\"3\"/>\n\t\t\t<OnAbort next=\"3\"/>\n\t\t</Test>"
    "\n\t\t<Label cell=\"3\"/>";

// Where in the pass sequence the attribute is rewritten.
enum class Stage {
  kBeforeGroups,    // after the workflow is read: the group pass reads the table
  kBeforeWorkflow,  // after the group pass: the workflow writer reads the cells
};

struct RewriteCase {
  const char* label;
  Stage stage;
  const char* phase;
  const char* attribute;
  const char* value;
  bool throughHelper;  // the compile state's write helper, or the XML library directly
};

void PrintTo(const RewriteCase& c, std::ostream* out) { *out << c.phase << " " << c.attribute << "=\"" << c.value << "\""; }

// How the library stores each value matters: no longer than the old text it is
// written over it in place, longer it goes elsewhere, empty it is dropped.
const RewriteCase kStaleCases[] = {
    {"ShorterBinOfATestedPhase", Stage::kBeforeWorkflow, "P1", "bin", "X", true},
    {"SameLengthBinOfATestedPhase", Stage::kBeforeWorkflow, "P1", "bin", "ZZ", true},
    {"LongerBinOfATestedPhase", Stage::kBeforeWorkflow, "P1", "bin", "LONGER", true},
    {"EmptiedBinOfATestedPhase", Stage::kBeforeWorkflow, "P1", "bin", "", true},
    {"BinWrittenByTheLibraryDirectly", Stage::kBeforeWorkflow, "P1", "bin", "Y", false},
    {"StationOfATestedPhase", Stage::kBeforeWorkflow, "P1", "station", "S9", true},
    {"BinOfAnExpandedGroupMember", Stage::kBeforeWorkflow, "P3", "bin", "Q", true},
    {"BinOfAGroupMemberBeforeTheGroupPass", Stage::kBeforeGroups, "P2", "bin", "QQQQ", true},
    {"GroupOfAGroupMemberBeforeTheGroupPass", Stage::kBeforeGroups, "P2", "group", "H", true},
};

pugi::xml_node PhaseNamed(CQELCompilerBase& session, const char* name) {
  return qeltest::Select(session, "/Editor/Harness/Phases").find_child_by_attribute("Phase", "name", name);
}

class AttributeRewrite : public ::testing::TestWithParam<RewriteCase> {
 protected:
  void SetUp() override {
    session = qeltest::LoadSession(Program(kPhases, Feature("F", "P1\nP2\nP3"), kWorkflow));
    wftest::SelectFeatures(*session, {"F"});
    ASSERT_TRUE(qel::workflow::ParsePhaseLists(session->Context()));
    ASSERT_TRUE(qel::workflow::ParseWorkflow(session->Context())) << session->LogText();
  }

  void Rewrite(const RewriteCase& c) {
    pugi::xml_node phase = PhaseNamed(*session, c.phase);
    ASSERT_TRUE(phase);
    if (c.throughHelper)
      session->SetAttributeValue(phase, c.attribute, c.value);
    else
      ASSERT_TRUE(phase.attribute(c.attribute).set_value(c.value));
  }

  // The passes from the group pass to the workflow writer, with the rewrite at its stage.
  void RunRewritingAt(const RewriteCase& c) {
    if (c.stage == Stage::kBeforeGroups) Rewrite(c);
    ASSERT_TRUE(qel::workflow::ProcessPhaseGroups(session->Context())) << session->LogText();
    if (c.stage == Stage::kBeforeWorkflow) Rewrite(c);
    ASSERT_TRUE(qel::workflow::GenerateWorkflow(session->Context())) << session->LogText();
  }

  std::unique_ptr<CQELCompilerBase> session;
};

using StaleRead = AttributeRewrite;

TEST_P(StaleRead, EndsThePassWithAnInternalErrorNamingTheAttribute) {
  if (!qel::xml::AttributeView::kChecked) GTEST_SKIP() << "views are checked only in a checked build";
  const RewriteCase& c = GetParam();
  try {
    RunRewritingAt(c);
    FAIL() << "the passes ran on; the workflow reads\n"
           << qeltest::Xml(qeltest::Select(*session, "/Editor/Workflow"));
  } catch (const qel::CDomError& e) {
    EXPECT_EQ(e.Status(), E_FAIL);
    const std::string what = e.what();
    EXPECT_NE(what.find(std::string("internal error: attribute '") + c.attribute + "' of Phase '" + c.phase + "'"),
              std::string::npos)
        << what;
  }
}

INSTANTIATE_TEST_SUITE_P(Rewrites, StaleRead, ::testing::ValuesIn(kStaleCases),
                         [](const ::testing::TestParamInfo<RewriteCase>& info) { return std::string(info.param.label); });

// The text a tested phase's bin had, written again, leaves the views true: the
// workflow comes out as without the rewrite.
TEST_F(AttributeRewrite, ToTheSameTextChangesNothing) {
  const std::string untouched = [] {
    auto plain = qeltest::LoadSession(Program(kPhases, Feature("F", "P1\nP2\nP3"), kWorkflow));
    wftest::SelectFeatures(*plain, {"F"});
    EXPECT_TRUE(qel::workflow::ParsePhaseLists(plain->Context()));
    EXPECT_TRUE(qel::workflow::ParseWorkflow(plain->Context()));
    EXPECT_TRUE(qel::workflow::ProcessPhaseGroups(plain->Context()));
    EXPECT_TRUE(qel::workflow::GenerateWorkflow(plain->Context()));
    return qeltest::Xml(qeltest::Select(*plain, "/Editor/Workflow"));
  }();
  ASSERT_NE(untouched.find("<![CDATA[S1:AB CD EF]]>"), std::string::npos) << untouched;

  Rewrite({"", Stage::kBeforeGroups, "P2", "bin", "CD", true});
  ASSERT_TRUE(qel::workflow::ProcessPhaseGroups(session->Context())) << session->LogText();
  Rewrite({"", Stage::kBeforeWorkflow, "P1", "bin", "AB", true});
  ASSERT_TRUE(qel::workflow::GenerateWorkflow(session->Context())) << session->LogText();
  EXPECT_EQ(qeltest::Xml(qeltest::Select(*session, "/Editor/Workflow")), untouched);
}

}  // namespace
