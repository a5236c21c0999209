// Rewriting the workflow for the variant, and stripping the compile-only attributes
// of the selected phases.
#include <gtest/gtest.h>

#include <algorithm>
#include <iterator>
#include <string>

#include "TestSupport.h"
#include "WorkflowFixtures.h"
#include "session/CQELCompilerBase.h"
#include "workflow/WorkflowPasses.h"

namespace {

using qel::CQELCompilerBase;
using qel::CWorkflowCell;
using wftest::CellAt;
using wftest::Feature;
using wftest::Phase;
using wftest::Program;

// P1 and P2 share station S1 (bins A and B); P3 is never selected; P4 has no station.
const std::string kPhases = Phase("name=\"P1\" station=\"S1\" bin=\"A\"") + Phase("name=\"P2\" station=\"S1\" bin=\"B\"") +
                            Phase("name=\"P3\" station=\"S1\" bin=\"C\"") + Phase("name=\"P4\"");
// "None" is a feature with an empty phase list. Selecting it gives a valid session in which no
// phase is in the set.
const std::string kFeatures = Feature("F", "P1\nP2\nP4") + Feature("None", "");

// Loads the program, selects `feature`, and runs the passes up to the workflow reader.
std::unique_ptr<CQELCompilerBase> Read(const std::string& workflow, const char* feature = "F") {
  // Neither the removal of unused phases nor the group pass runs here. P3 therefore remains in the
  // document, and tests that need a resolved group set the cell records by hand.
  auto session = qeltest::LoadSession(Program(kPhases, kFeatures, workflow));
  wftest::SelectFeatures(*session, {feature});
  EXPECT_TRUE(qel::workflow::ParsePhaseLists(session->Context()));
  EXPECT_TRUE(qel::workflow::ParseWorkflow(session->Context()));
  return session;
}

std::string WorkflowXml(CQELCompilerBase& session) { return qeltest::Xml(qeltest::Select(session, "/Editor/Workflow")); }

// Only the indentation in front of the closing tag is added, so each expected text brings its own
// white space before every cell.
std::string Wrap(const std::string& cells) { return "<Workflow>" + cells + "\n\t</Workflow>"; }

// The whole element a replaced cell turns into: the jump target sits on the Jump itself, and the
// reason is kept as a comment inside it. The white space is fixed and does not follow the depth of
// the cell.
std::string JumpXml(int cell, int next, const std::string& comment) {
  return "<Jump cell=\"" + std::to_string(cell) + "\" next=\"" + std::to_string(next) +
         "\">\n\t\t<Comment>\n\t\t\t<![CDATA[" + comment + "]]>\n\t\t</Comment>\n\t</Jump>";
}

std::string NotInSet(const std::string& phase) {
  return "TEST Cell replaced with jump because the tested phase '" + phase +
         "' is not in the current QEL feature set.";
}

// ---- Whole workflows ----

TEST(GenerateWorkflow, ReplacedThirdCellOfFiveKeepsEveryNumberAndTheLinksThatNameIt) {
  // Cell 3 tests P3, which is not selected, so it becomes a jump to cell 4. A replacement is one
  // for one, so no number moves and the links from cells 1 and 5 to cell 3 stay valid. Cell 2 is
  // kept: its options "cAc" turn into "Ax", and its station text lists A and B, since bin C
  // belongs to the unselected P3.
  auto session = Read(
      "\n\t\t<Set cell=\"1\" opts=\"Q\">\n\t\t\t<Flow next=\"2\"/>\n\t\t\t<OnCtrl next=\"3\"/>\n\t\t</Set>"
      "\n\t\t<Test cell=\"2\" phase=\"P1\" opts=\"cAc\">\n\t\t\t<Flow next=\"3\"/>\n\t\t\t<OnAbort next=\"5\"/>\n\t\t</Test>"
      "\n\t\t<Test cell=\"3\" phase=\"P3\">\n\t\t\t<Flow next=\"4\"/>\n\t\t\t<OnAbort next=\"5\"/>\n\t\t</Test>"
      "\n\t\t<Label cell=\"4\">\n\t\t\t<Flow next=\"5\"/>\n\t\t</Label>"
      "\n\t\t<Jump cell=\"5\" next=\"3\"/>");
  // Reading the program logs lines too; clearing them lets the check below compare the entire log
  // of this one pass.
  session->ClearLog();
  ASSERT_TRUE(qel::workflow::GenerateWorkflow(session->Context()));
  EXPECT_EQ(WorkflowXml(*session),
            Wrap("\n\t\t<Set cell=\"1\" opts=\"Q\">\n\t\t\t<Flow next=\"2\"/>\n\t\t\t<OnCtrl next=\"3\"/>\n\t\t</Set>"
                 "\n\t\t<Test cell=\"2\" phase=\"P1\" opts=\"Ax\">\n\t\t\t<Flow next=\"3\"/>\n\t\t\t<OnAbort "
                 "next=\"5\"/>\n\t\t\n\t\t\t<![CDATA[S1:A B]]></Test>"
                 "\n\t\t" + JumpXml(3, 4, NotInSet("P3")) +
                 "\n\t\t<Label cell=\"4\">\n\t\t\t<Flow next=\"5\"/>\n\t\t</Label>"
                 "\n\t\t<Jump cell=\"5\" next=\"3\"/>"));
  EXPECT_EQ(qeltest::LogLines(*session), (std::vector<std::string>{"INFO   :  Generating Workflow"}));

  // The record of the replaced cell now describes its Jump.
  const CWorkflowCell& replaced = CellAt(*session, 3);
  EXPECT_EQ(replaced.m_Kind, "Jump");
  EXPECT_STREQ(replaced.m_Element.name(), "Jump");
  // A Jump carries next on its own element, while a Test links through a child. The record must
  // point to the Jump, or a later write of the link would go to the element that was replaced.
  EXPECT_EQ(replaced.m_LinkElement, replaced.m_Element);
  EXPECT_EQ(replaced.m_Element.parent(), qeltest::Select(*session, "/Editor/Workflow"));
}

// Two inserted cells move the Label from 3 to 5 and the Jump from 4 to 6. Links to them change
// likewise, while OnTimeout still says 2 because the first test has not moved. P4 has no station,
// so the options of the tests stay "X".
TEST(GenerateWorkflow, InsertedCellsShiftTheNumbersAndEveryLinkFollowsItsRecord) {
  auto session = Read(
      "\n\t\t<Set cell=\"1\">\n\t\t\t<Flow next=\"2\"/>\n\t\t\t<OnCtrl next=\"4\"/>\n\t\t</Set>"
      "\n\t\t<Test cell=\"2\" phase=\"P4\" opts=\"X\">\n\t\t\t<Flow next=\"3\"/>\n\t\t\t<OnAbort next=\"4\"/>\n\t\t</Test>"
      "\n\t\t<Label cell=\"3\">\n\t\t\t<Flow next=\"4\"/>\n\t\t\t<OnTimeout next=\"2\"/>\n\t\t</Label>"
      "\n\t\t<Jump cell=\"4\" next=\"3\"/>");
  // Two copies of the test inserted after it, as a group expansion makes them.
  auto second = std::next(session->m_Model->m_WorkflowCells.begin());
  // Both copies are inserted in front of this position, so the second lands behind the first and
  // the records keep the same order as the elements.
  auto third = std::next(second);
  for (int copy = 0; copy < 2; ++copy) {
    CWorkflowCell clone;
    clone.m_Kind = second->m_Kind;
    clone.m_Target = second->m_Target;
    clone.m_Element = qeltest::Select(*session, "/Editor/Workflow").insert_copy_before(second->m_Element, third->m_Element);
    // All copies abort to the same record. The number 6 is not known yet; it results from that
    // record's place when the workflow is written.
    clone.m_NextCell = second->m_NextCell;
    // Each clone needs the OnAbort of its own element, since the copied record would otherwise
    // have no place to write its link to.
    clone.m_LinkElement = clone.m_Element.child("OnAbort");
    session->m_Model->m_WorkflowCells.insert(third, clone);
  }
  ASSERT_TRUE(qel::workflow::GenerateWorkflow(session->Context()));
  const std::string test =
      "\n\t\t\t<Flow next=\"%\"/>\n\t\t\t<OnAbort next=\"6\"/>\n\t\t</Test>";
  // Flow names the cell that follows, so test n gets n + 1: cells 2, 3 and 4 flow to 3, 4 and 5.
  auto testCell = [&](int n) {
    std::string body = test;
    body.replace(body.find('%'), 1, std::to_string(n + 1));
    return "<Test cell=\"" + std::to_string(n) + "\" phase=\"P4\" opts=\"X\">" + body;
  };
  EXPECT_EQ(WorkflowXml(*session),
            Wrap("\n\t\t<Set cell=\"1\">\n\t\t\t<Flow next=\"2\"/>\n\t\t\t<OnCtrl next=\"6\"/>\n\t\t</Set>"
                 "\n\t\t" + testCell(2) +
                 // The copies stand right before the next cell, without indentation of their own.
                 "\n\t\t" + testCell(3) + testCell(4) +
                 "<Label cell=\"5\">\n\t\t\t<Flow next=\"6\"/>\n\t\t\t<OnTimeout next=\"2\"/>\n\t\t</Label>"
                 "\n\t\t<Jump cell=\"6\" next=\"5\"/>"));
}

// ---- Decisions ----

struct DecideCase {
  const char* label;
  const char* feature;      // F selects P1; None selects nothing
  // A capital F anywhere in the options turns the condition round: the branch is then taken when
  // the phase is not in the set.
  const char* branchOpts;
  // The branch leads to cell 3 and the following cell is 2, so the number alone tells which way
  // was chosen.
  int next;
  const char* verdict;
};

class DecideTest : public ::testing::TestWithParam<DecideCase> {};

// The branch is taken when exactly one of two things holds: the phase is in the set, or the
// options contain "F". With P1 selected and "F" given both hold, so the jump goes to cell 2. With
// nothing selected and "aFb" only the second holds, so it goes to 3. A lower-case "f" does not
// count.
TEST_P(DecideTest, BecomesAJumpToTheBranchOrTheFollowingCell) {
  const DecideCase& c = GetParam();
  auto session = Read(std::string("\n\t\t<QELDecide cell=\"1\" name=\"P1\">\n\t\t\t<Flow next=\"2\"/>\n\t\t\t<Branch opts=\"") +
                          c.branchOpts + "\" next=\"3\"/>\n\t\t</QELDecide>\n\t\t<Label cell=\"2\"/>\n\t\t<Label cell=\"3\"/>",
                      c.feature);
  ASSERT_TRUE(qel::workflow::GenerateWorkflow(session->Context()));
  EXPECT_EQ(WorkflowXml(*session),
            Wrap("\n\t\t" +
                 JumpXml(1, c.next, std::string("QEL DECIDE Cell -- phase P1 ") + c.verdict +
                                        " in the current QEL feature set") +
                 "\n\t\t<Label cell=\"2\"/>\n\t\t<Label cell=\"3\"/>"));
}

INSTANTIATE_TEST_SUITE_P(
    Branches, DecideTest,
    ::testing::Values(DecideCase{"InSetTakesPlainBranch", "F", "", 3, "is"},
                      DecideCase{"InSetPassesFBranch", "F", "F", 2, "is"},
                      DecideCase{"NotInSetPassesPlainBranch", "None", "", 2, "is not"},
                      DecideCase{"NotInSetTakesFBranch", "None", "aFb", 3, "is not"},
                      DecideCase{"LowerCaseFIsPlain", "None", "f", 2, "is not"}),
    [](const ::testing::TestParamInfo<DecideCase>& info) { return std::string(info.param.label); });

// ---- Tests ----

TEST(GenerateWorkflow, RetainedTestOptionsWithAStationText) {
  // P2 stands at the end of S1's selected bins, so its text is "S1:B", while P1 before it gives
  // "S1:A B". P4 has no station and shows that the options are touched only together with a
  // station text.
  const struct {
    const char* cell;
    const char* expected;
  } cases[] = {
      // "c" goes and "x" comes...
      {"<Test cell=\"1\" phase=\"P2\" opts=\"cAc\"/>", "<Test cell=\"1\" phase=\"P2\" opts=\"Ax\">\n\t\t\t<![CDATA[S1:B]]></Test>"},
      {"<Test cell=\"1\" phase=\"P2\" opts=\"ccc\"/>", "<Test cell=\"1\" phase=\"P2\" opts=\"x\">\n\t\t\t<![CDATA[S1:B]]></Test>"},
      {"<Test cell=\"1\" phase=\"P2\" opts=\"Xc\"/>", "<Test cell=\"1\" phase=\"P2\" opts=\"Xx\">\n\t\t\t<![CDATA[S1:B]]></Test>"},
      {"<Test cell=\"1\" phase=\"P2\"/>", "<Test cell=\"1\" phase=\"P2\" opts=\"x\">\n\t\t\t<![CDATA[S1:B]]></Test>"},
      // ...unless an "x" is there already: then the options stay as they were.
      {"<Test cell=\"1\" phase=\"P2\" opts=\"cx\"/>", "<Test cell=\"1\" phase=\"P2\" opts=\"cx\">\n\t\t\t<![CDATA[S1:B]]></Test>"},
      // An existing section gets the new text; the indentation text is appended anyway.
      {"<Test cell=\"1\" phase=\"P1\" opts=\"A\"><![CDATA[old]]></Test>",
       "<Test cell=\"1\" phase=\"P1\" opts=\"Ax\"><![CDATA[S1:A B]]>\n\t\t\t</Test>"},
      // Without a station text neither the options nor the content change.
      {"<Test cell=\"1\" phase=\"P4\" opts=\"cAc\"/>", "<Test cell=\"1\" phase=\"P4\" opts=\"cAc\"/>"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.cell);
    // A new session for each case is needed because the pass rewrites both the document and the
    // records.
    auto session = Read(std::string("\n\t\t") + c.cell + "\n\t\t<Label cell=\"2\"/>");
    ASSERT_TRUE(qel::workflow::GenerateWorkflow(session->Context()));
    EXPECT_EQ(WorkflowXml(*session), Wrap(std::string("\n\t\t") + c.expected + "\n\t\t<Label cell=\"2\"/>"));
  }
}

TEST(GenerateWorkflow, TestReplacementComments) {
  // A group without selected phases, as the group pass marks it.
  {
    auto session = Read("\n\t\t<Test cell=\"1\" group=\"G\"/>\n\t\t<Label cell=\"2\"/>");
    // The group pass has not run in this session, so its marks are set by hand: the group is empty
    // and no longer waits to be resolved. The target still holds "G", which appears in the
    // comment.
    CWorkflowCell& cell = session->m_Model->m_WorkflowCells.front();
    cell.m_GroupEmpty = true;
    cell.m_IsGroupTest = false;
    ASSERT_TRUE(qel::workflow::GenerateWorkflow(session->Context()));
    EXPECT_EQ(WorkflowXml(*session),
              Wrap("\n\t\t" +
                   JumpXml(1, 2,
                           "TEST Cell replaced with jump because the group 'G' has no phases in the current QEL "
                           "feature set.") +
                   "\n\t\t<Label cell=\"2\"/>"));
  }
  // An empty phase name when nothing at all is selected.
  {
    // With no phase selected at all, the comment gives that as the reason instead of naming a
    // phase, which would be empty here.
    auto session = Read("\n\t\t<Test cell=\"1\" phase=\"\"/>\n\t\t<Label cell=\"2\"/>", "None");
    ASSERT_TRUE(qel::workflow::GenerateWorkflow(session->Context()));
    EXPECT_EQ(WorkflowXml(*session),
              Wrap("\n\t\t" +
                   JumpXml(1, 2, "TEST Cell replaced with jump because the selected feature set does not contain any phases.") +
                   "\n\t\t<Label cell=\"2\"/>"));
  }
  // The same empty name is retained while some phase is selected.
  {
    // An empty name is not looked up in the set as long as some phase is selected. It also has no
    // station, so the cell comes out exactly as it was read.
    auto session = Read("\n\t\t<Test cell=\"1\" phase=\"\"/>\n\t\t<Label cell=\"2\"/>");
    ASSERT_TRUE(qel::workflow::GenerateWorkflow(session->Context()));
    EXPECT_EQ(WorkflowXml(*session), Wrap("\n\t\t<Test cell=\"1\" phase=\"\"/>\n\t\t<Label cell=\"2\"/>"));
  }
}

TEST(GenerateWorkflow, ResolvedGroupTestLosesItsGroupAndNamesItsPhase) {
  // The record is changed as an expansion would leave it, while the element still names the group.
  // GenerateWorkflow brings the element in line with the record; the new phase attribute is added
  // at the end, behind opts.
  auto session = Read("\n\t\t<Test cell=\"1\" group=\"G\" opts=\"X\">\n\t\t\t<OnAbort next=\"1\"/>\n\t\t</Test>");
  CWorkflowCell& cell = session->m_Model->m_WorkflowCells.front();
  cell.m_IsGroupTest = false;
  cell.m_Target = "P4";
  ASSERT_TRUE(qel::workflow::GenerateWorkflow(session->Context()));
  EXPECT_EQ(WorkflowXml(*session),
            Wrap("\n\t\t<Test cell=\"1\" opts=\"X\" phase=\"P4\">\n\t\t\t<OnAbort next=\"1\"/>\n\t\t</Test>"));
}

// ---- A replaced last cell has nowhere to go ----

TEST(GenerateWorkflow, ReplacedLastCellFailsNamingTheCell) {
  // What matters is whether the last cell needs a following cell. A test that is replaced does,
  // and so does a decision whose branch is not taken: P1 is in the set, so "F" rejects the branch.
  // A taken branch has its own target and a retained test is not turned into a jump, so both
  // succeed.
  const struct {
    const char* label;
    const char* workflow;
    const char* feature;
    bool ok;
  } cases[] = {
      {"UnselectedTestLast", "<Label cell=\"1\"/><Test cell=\"2\" phase=\"P3\"/>", "F", false},
      {"NothingSelectedLast", "<Label cell=\"1\"/><Test cell=\"2\" phase=\"\"/>", "None", false},
      {"DecisionLastNotTaken", "<Label cell=\"1\"/><QELDecide cell=\"2\" name=\"P1\"><Branch opts=\"F\" next=\"1\"/></QELDecide>",
       "F", false},
      {"DecisionLastTaken", "<Label cell=\"1\"/><QELDecide cell=\"2\" name=\"P1\"><Branch opts=\"\" next=\"1\"/></QELDecide>",
       "F", true},
      {"RetainedTestLast", "<Label cell=\"1\"/><Test cell=\"2\" phase=\"P4\"/>", "F", true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    auto session = Read(c.workflow, c.feature);
    session->ClearLog();
    EXPECT_EQ(static_cast<bool>(qel::workflow::GenerateWorkflow(session->Context())), c.ok);
    if (!c.ok) {
      EXPECT_EQ(qeltest::LogLines(*session),
                (std::vector<std::string>{"INFO   :  Generating Workflow",
                                          "**ERROR:  Cell 2 has no following cell to jump to"}));
      // The record of that line names the cell, at its place in the master program.
      const std::vector<qel::Diagnostic>& records = session->m_Diagnostics.Records();
      // The log has two lines but there is one record, because the INFO line does not produce a
      // diagnostic.
      ASSERT_EQ(records.size(), 1u);
      EXPECT_EQ(records[0].code, "last-cell-replaced");
      EXPECT_EQ(records[0].cell, 2u);
      // Builds the same text that Read loaded, so that the expected position can be counted in it.
      const std::string program = Program(kPhases, kFeatures, c.workflow);
      // Finds the attribute of cell 2 and goes back to the opening bracket of its element, which
      // is where the diagnostic should point.
      const std::size_t cell = program.rfind('<', program.find("cell=\"2\""));
      // Lines count from 1, so the number is one more than the line breaks before the bracket.
      EXPECT_EQ(records[0].line, 1 + static_cast<std::size_t>(std::count(program.begin(), program.begin() + cell, '\n')));
      // Columns count from 1 as well: a bracket directly after a line break differs from it by 1.
      // This also holds in these workflows, where both cells stand on one line.
      EXPECT_EQ(records[0].column, cell - program.rfind('\n', cell));
      // Never a jump past the end of the workflow.
      EXPECT_EQ(WorkflowXml(*session).find("next=\"3\""), std::string::npos);
    }
  }
}

// ---- Other cells ----

TEST(GenerateWorkflow, OtherCellsGetTheirNumberAndFlowAndLinkOnly) {
  // The number "01" is written again as "1". Only the first Flow is set, here to 2, and the second
  // keeps its 9. Read has no Flow and gets none, so being the last cell is no error for it. Other
  // attributes are left alone.
  auto session = Read(
      "<Beep cell=\"01\" opts=\"P\" other=\"kept\"><Flow next=\"9\"/><Flow next=\"9\"/></Beep>"
      "<Decide cell=\"2\"><Branch next=\"1\"/><Branch next=\"2\"/></Decide>"
      "<Read cell=\"3\"/>");
  ASSERT_TRUE(qel::workflow::GenerateWorkflow(session->Context()));
  EXPECT_EQ(WorkflowXml(*session),
            Wrap("<Beep cell=\"1\" opts=\"P\" other=\"kept\"><Flow next=\"2\"/><Flow next=\"9\"/></Beep>"
                 "<Decide cell=\"2\"><Branch next=\"1\"/><Branch next=\"2\"/></Decide>"
                 "<Read cell=\"3\"/>"));
}

// ---- Scale ----

TEST(GenerateWorkflow, LinksToTheLastOfManyCellsAreRewritten) {
  // Every cell jumps to the last one of a long workflow (the shape where a position
  // walk from the head per link would take some billion steps).
  const int count = 100000;
  std::string cells;
  // The longest cell text, with two numbers of six digits, has 35 characters, so 40 for each is
  // enough to build the string without growing it.
  cells.reserve(static_cast<std::size_t>(count) * 40);
  for (int n = 1; n <= count; ++n)
    cells += "<Jump cell=\"" + std::to_string(n) + "\" next=\"" + std::to_string(count) + "\"/>";
  auto session = Read(cells);
  ASSERT_EQ(session->m_Model->m_WorkflowCells.size(), static_cast<std::size_t>(count));
  // Shift every number by one, so each link must be rewritten to count + 1.
  pugi::xml_node workflow = qeltest::Select(*session, "/Editor/Workflow");
  // The new cell must be put first in both the document and the records, because the two are
  // expected to run in the same order. Its element has no number yet; the pass gives it 1.
  CWorkflowCell label;
  label.m_Kind = "Label";
  label.m_Element = workflow.prepend_child("Label");
  session->m_Model->m_WorkflowCells.push_front(label);

  ASSERT_TRUE(qel::workflow::GenerateWorkflow(session->Context()));
  int n = 0;
  for (pugi::xml_node cell : workflow.children()) {
    if (cell.type() != pugi::node_element) continue;
    ++n;
    // ASSERT ends the test at the first wrong number. With EXPECT one shift would be reported a
    // hundred thousand times.
    ASSERT_EQ(cell.attribute("cell").as_int(), n);
    // Cell 1 is the added Label, which has no link. All others are jumps to what was cell 100000
    // and is now 100001, and the last of them names itself.
    if (n > 1) {
      ASSERT_EQ(cell.attribute("next").as_int(), count + 1) << "cell " << n;
    }
  }
  EXPECT_EQ(n, count + 1);
}

// ---- Stripping the compile-only attributes ----

TEST(StripPhaseAttributes, SelectedPhasesLoseGroupStationAndBin) {
  // A is selected and loses the three attributes but keeps "other". B is in the same group but not
  // selected, so its attributes stay.
  auto session = qeltest::LoadSession(Program(
      Phase("name=\"A\" group=\"G\" station=\"S\" bin=\"1\" other=\"x\"") + Phase("name=\"B\" group=\"G\" bin=\"2\""),
      Feature("F", "A"), ""));
  wftest::SelectFeatures(*session, {"F"});
  ASSERT_TRUE(qel::workflow::ParsePhaseLists(session->Context()));
  // A phase made by the group pass carries none of them; that is no error.
  pugi::xml_node created = qeltest::Select(*session, "/Editor/Harness/Phases").append_child("Phase");
  created.append_attribute("name") = "G";
  // Entering the element in the selection is what brings it to the pass; being in the document is
  // not enough, as B shows.
  session->m_Model->m_SelectedPhases["G"] = created;

  EXPECT_TRUE(qel::workflow::StripPhaseAttributes(session->Context()));
  EXPECT_EQ(qeltest::Xml(qeltest::Select(*session, "/Editor/Harness/Phases")),
            "<Phases>\n\t\t\t<Phase name=\"A\" other=\"x\"/>\n\t\t\t<Phase name=\"B\" group=\"G\" bin=\"2\"/>"
            "\n\t\t<Phase name=\"G\"/></Phases>");
}

TEST(StripPhaseAttributes, StripsTheElementsTheSelectionHoldsWhetherTheWalkSawThemOrNot) {
  // Two phases of one name: the selection holds the later, so the earlier keeps its
  // attributes. A phase entered after the walk is stripped by name.
  auto session = qeltest::LoadSession(Program(Phase("name=\"D\" station=\"S\" bin=\"early\"") +
                                                  Phase("name=\"D\" bin=\"late\" group=\"G\" station=\"S\""),
                                              Feature("F", "D"), ""));
  wftest::SelectFeatures(*session, {"F"});
  ASSERT_TRUE(qel::workflow::ParsePhaseLists(session->Context()));
  // H is added after ParsePhaseLists has walked the phases, so only its entry in m_SelectedPhases
  // can lead the pass to it. It has no group, and the two attributes it does have must still go.
  pugi::xml_node entered = qeltest::Select(*session, "/Editor/Harness/Phases").append_child("Phase");
  entered.append_attribute("name") = "H";
  entered.append_attribute("bin") = "9";
  entered.append_attribute("station") = "T";
  session->m_Model->m_SelectedPhases["H"] = entered;

  EXPECT_TRUE(qel::workflow::StripPhaseAttributes(session->Context()));
  EXPECT_EQ(qeltest::Xml(qeltest::Select(*session, "/Editor/Harness/Phases")),
            "<Phases>\n\t\t\t<Phase name=\"D\" station=\"S\" bin=\"early\"/>\n\t\t\t<Phase name=\"D\"/>"
            "\n\t\t<Phase name=\"H\"/></Phases>");
}

}  // namespace
