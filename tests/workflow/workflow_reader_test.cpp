// Reading the workflow into linked cell records.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <string>
#include <utility>
#include <vector>

#include "TestSupport.h"
#include "WorkflowFixtures.h"
#include "document/DomError.h"
#include "session/CQELCompilerBase.h"
#include "workflow/WorkflowPasses.h"

namespace {

using qel::CQELCompilerBase;
using qel::CWorkflowCell;
using wftest::CellAt;
using wftest::Feature;
using wftest::Phase;
using wftest::PositionOf;
using wftest::Program;

// Reads `workflow` after the phase catalogue of `phases` (nothing selected).
std::unique_ptr<CQELCompilerBase> ReadWorkflow(const std::string& workflow, bool expected = true,
                                               const std::string& phases = "") {
  // The feature argument stays empty, so a phase list given here fills the catalogue without
  // selecting anything.
  auto session = qeltest::LoadSession(Program(phases, "", workflow));
  // The phase lists are parsed before the workflow because a Test cell takes its station text from
  // the phase it names. These checks are EXPECT rather than ASSERT because the function returns a
  // value, and a fatal gtest assertion compiles only in a function returning void.
  EXPECT_TRUE(qel::workflow::ParsePhaseLists(session->Context()));
  EXPECT_EQ(static_cast<bool>(qel::workflow::ParseWorkflow(session->Context())), expected);
  return session;
}

// Line and column of the first `at` inside `workflow` in the master program that
// ReadWorkflow builds around it (the text is ASCII: a column is a byte).
std::pair<std::size_t, std::size_t> PlaceIn(const std::string& workflow, const std::string& at) {
  // The program must be built with the same empty phases and features that ExpectRefusal loads.
  // Other text ahead of the workflow would shift the computed line and column away from the
  // reported ones.
  const std::string program = Program("", "", workflow);
  // The search starts behind the opening tag so that a short marker such as "<A" cannot match
  // something in the program text before the workflow.
  const std::size_t start = program.find("<Workflow>") + std::strlen("<Workflow>");
  const std::size_t offset = program.find(at, start);
  EXPECT_NE(offset, std::string::npos) << at;
  // On the first line rfind finds no newline and returns npos, and adding 1 wraps that to 0, the
  // start of the text. Otherwise the line starts one past the newline.
  const std::size_t lineStart = program.rfind('\n', offset) + 1;
  return {1 + static_cast<std::size_t>(std::count(program.begin(), program.begin() + offset, '\n')),
          offset - lineStart + 1};
}

// ParseWorkflow refuses `workflow` for the reason `code`, about cell `cell` (0: no
// cell), placed at the first `at` of the workflow's text.
void ExpectRefusal(const std::string& workflow, const char* code, std::size_t cell, const std::string& at) {
  // The workflow text is attached to failures below, since many table rows and several tests share
  // this helper.
  SCOPED_TRACE(workflow);
  auto session = qeltest::LoadSession(Program("", "", workflow));
  // A failed ASSERT leaves only this helper, so a test that calls it several times still goes on
  // to its next call.
  ASSERT_TRUE(qel::workflow::ParsePhaseLists(session->Context()));
  const qel::PassResult result = qel::workflow::ParseWorkflow(session->Context());
  EXPECT_FALSE(result);
  // This must stop the helper when there is no reason, because the next statement dereferences the
  // pointer.
  ASSERT_NE(result.Reason(), nullptr);
  // Line and column are taken from the record of the placed reason. The code alone can be read
  // without placing, as NoDocumentOrNoWorkflowFails does for a session that has no document.
  const qel::Diagnostic reason = session->m_Diagnostics.Placed(*result.Reason()).Record();
  EXPECT_EQ(reason.code, code);
  EXPECT_EQ(reason.cell, cell);
  const auto place = PlaceIn(workflow, at);
  EXPECT_EQ(reason.line, place.first);
  EXPECT_EQ(reason.column, place.second);
  // The reason is the records', not a line of the log: the driver writes the pass's.
  EXPECT_FALSE(qeltest::LogContains(*session, "**ERROR:  ")) << session->LogText();
}

// ---- Link children ----

struct LinkCase {
  // Becomes the test name suffix, so it must be unique within the suite and made of characters
  // gtest accepts in names.
  const char* label;
  const char* cell;       // the first cell; cells 2 and 3 are plain Labels
  const char* linkName;   // node name of the link element, null for no link
  int target;             // 1-based target cell, 0 for none
};

class LinkChildTest : public ::testing::TestWithParam<LinkCase> {};

TEST_P(LinkChildTest, FindsTheOneLinkElementOfTheKind) {
  const LinkCase& c = GetParam();
  // The two Labels make 1 to 3 the valid targets, and the cell under test has to carry cell="1" to
  // keep the numbering consecutive.
  auto session = ReadWorkflow(std::string("\n\t\t") + c.cell + "\n\t\t<Label cell=\"2\"/>\n\t\t<Label cell=\"3\"/>");
  ASSERT_EQ(session->m_Model->m_WorkflowCells.size(), 3u);
  const CWorkflowCell& first = CellAt(*session, 1);
  // The path lookup returns the first child of that name, which is the right element only because
  // the cell under test comes first. In the Label row cells 2 and 3 have the same kind and would
  // match otherwise.
  EXPECT_EQ(first.m_Element, qeltest::Select(*session, "/Editor/Workflow").first_element_by_path(first.m_Kind.c_str()));
  if (c.linkName) {
    ASSERT_TRUE(first.m_LinkElement);
    EXPECT_STREQ(first.m_LinkElement.name(), c.linkName);
    // The link element is the one that carries the target number read.
    EXPECT_EQ(first.m_LinkElement.attribute("next").as_int(), c.target);
  } else {
    EXPECT_FALSE(first.m_LinkElement);
  }
  // PositionOf turns the link back into a 1-based cell number and gives 0 for an empty link, which
  // is why rows without a link element use target 0.
  EXPECT_EQ(PositionOf(*session, first.m_NextCell), c.target);
}

// The rows separate preference from document order. Set takes OnCtrl although OnKey stands before
// it, and Test takes OnAbort although a Branch stands first, while Read takes the first of two
// OnTimeout elements. In DecideFirstBranchOnly the second Branch points at cell 9 of 3 and the
// read still succeeds, so only the first one is range checked. The last three rows have children
// that would link another kind but give no link here.
INSTANTIATE_TEST_SUITE_P(
    Kinds, LinkChildTest,
    ::testing::Values(
        LinkCase{"SetPrefersOnCtrl", "<Set cell=\"1\"><OnKey next=\"3\"/><OnCtrl next=\"2\"/></Set>", "OnCtrl", 2},
        LinkCase{"SetFallsBackToOnKey", "<Set cell=\"1\"><OnKey next=\"3\"/></Set>", "OnKey", 3},
        LinkCase{"Read", "<Read cell=\"1\"><Flow/><OnTimeout next=\"3\"/><OnTimeout next=\"2\"/></Read>", "OnTimeout", 3},
        LinkCase{"Write", "<Write cell=\"1\"><OnTimeout next=\"2\"/></Write>", "OnTimeout", 2},
        LinkCase{"Label", "<Label cell=\"1\"><OnTimeout next=\"1\"/></Label>", "OnTimeout", 1},
        LinkCase{"DecideFirstBranchOnly", "<Decide cell=\"1\"><Branch next=\"3\"/><Branch next=\"9\"/></Decide>",
                 "Branch", 3},
        LinkCase{"Question", "<Question cell=\"1\"><Branch next=\"2\"/></Question>", "Branch", 2},
        LinkCase{"JumpIsItsOwnLink", "<Jump cell=\"1\" next=\"3\"/>", "Jump", 3},
        LinkCase{"Test", "<Test cell=\"1\" phase=\"P\"><Branch next=\"3\"/><OnAbort next=\"2\"/></Test>", "OnAbort", 2},
        LinkCase{"QELDecide", "<QELDecide cell=\"1\" name=\"P\"><Branch opts=\"\" next=\"3\"/></QELDecide>", "Branch", 3},
        LinkCase{"ReadWithoutOnTimeout", "<Read cell=\"1\"><Branch next=\"2\"/></Read>", nullptr, 0},
        LinkCase{"UnknownKind", "<Beep cell=\"1\" next=\"2\"><OnAbort next=\"2\"/><Branch next=\"2\"/></Beep>", nullptr, 0},
        LinkCase{"KindComparedExactly", "<test cell=\"1\"><OnAbort next=\"2\"/></test>", nullptr, 0}),
    [](const ::testing::TestParamInfo<LinkCase>& info) { return std::string(info.param.label); });

// Cell 1 points at a cell that comes later in the text, cell 2 at itself and cell 3 back to the
// start, so a target may stand on either side of its source. The XML comment and the loose text
// between the cells must not become records, or the count of 3 would fail.
TEST(WorkflowReader, RecordsFollowDocumentOrderAndLinkBackwardsForwardsAndToThemselves) {
  auto session = ReadWorkflow(
      "\n\t\t<!-- start -->\n\t\t<Jump cell=\"1\" next=\"3\"/>\n\t\tloose text\n\t\t<Jump cell=\"2\" next=\"2\"/>"
      "\n\t\t<Jump cell=\"3\" next=\"1\"/>");
  ASSERT_EQ(session->m_Model->m_WorkflowCells.size(), 3u);
  EXPECT_EQ(PositionOf(*session, CellAt(*session, 1).m_NextCell), 3);
  EXPECT_EQ(PositionOf(*session, CellAt(*session, 2).m_NextCell), 2);
  EXPECT_EQ(PositionOf(*session, CellAt(*session, 3).m_NextCell), 1);
  EXPECT_TRUE(qeltest::LogContains(*session, "INFO   :  Reading Workflow items"));
}

// A workflow holding only an XML comment is read successfully, not refused, and leaves no records.
TEST(WorkflowReader, EmptyWorkflowIsAnEmptyList) {
  auto session = ReadWorkflow("\n\t\t<!-- nothing -->");
  EXPECT_TRUE(session->m_Model->m_WorkflowCells.empty());
}

// ---- Numbers ----

struct NumberCase {
  const char* label;
  const char* workflow;
  const char* code;  // null: the workflow is read; else the reason it is refused for
  std::size_t cell;  // the cell the reason is about
  const char* at;    // where in the workflow's text the reason points
};

class CellNumberTest : public ::testing::TestWithParam<NumberCase> {};

TEST_P(CellNumberTest, CellsAreNumberedOneTwoThreeAndLinksStayInRange) {
  const NumberCase& c = GetParam();
  // Rows without a code also have a null position, and ExpectRefusal would build a std::string
  // from it, so they must take the other branch.
  if (c.code)
    ExpectRefusal(c.workflow, c.code, c.cell, c.at);
  else
    ReadWorkflow(c.workflow, true);
}

const char* const kOrder = "cell-out-of-order";
const char* const kMissing = "link-target-missing";

// The k-th cell must read as k, and a link target must lie between 1 and the number of cells.
// Reading skips leading white space, accepts a plus sign and stops at the first other character,
// so "2.0" gives 2 and "one" gives 0. The huge values are picked to look valid if they wrapped:
// 18446744073709551617 is 2^64 + 1 and would become 1, and 4294967298 is 2^32 + 2 and would become
// 2, an existing cell.
INSTANTIATE_TEST_SUITE_P(
    Numbers, CellNumberTest,
    ::testing::Values(
        NumberCase{"Consecutive", "<A cell=\"1\"/><B cell=\"2\"/><C cell=\"3\"/>", nullptr, 0, nullptr},
        NumberCase{"Gap", "<A cell=\"1\"/><B cell=\"2\"/><C cell=\"4\"/>", kOrder, 3, "<C"},
        NumberCase{"LeadingZero", "<A cell=\"01\"/><B cell=\"002\"/>", nullptr, 0, nullptr},
        NumberCase{"WhiteSpaceAndSign", "<A cell=\" \t+1\"/><B cell=\"\n2\"/>", nullptr, 0, nullptr},
        NumberCase{"TrailingTextIgnored", "<A cell=\"1st\"/><B cell=\"2.0\"/>", nullptr, 0, nullptr},
        NumberCase{"NoDigitsReadsZero", "<A cell=\"one\"/>", kOrder, 1, "<A"},
        NumberCase{"MissingCell", "<A cell=\"1\"/><B/>", "cell-without-number", 2, "<B"},
        NumberCase{"StartsAtTwo", "<A cell=\"2\"/>", kOrder, 1, "<A"},
        NumberCase{"Negative", "<A cell=\"-1\"/>", kOrder, 1, "<A"},
        // 2^32 + 1: a reader that wraps would take it for 1.
        NumberCase{"HugeCellDoesNotWrap", "<A cell=\"4294967297\"/>", kOrder, 1, "<A"},
        NumberCase{"HugeCellDoesNotWrap64", "<A cell=\"18446744073709551617\"/>", kOrder, 1, "<A"},
        NumberCase{"NextOwnCell", "<A cell=\"1\"/><Jump cell=\"2\" next=\"2\"/>", nullptr, 0, nullptr},
        NumberCase{"NextZero", "<Jump cell=\"1\" next=\"0\"/>", kMissing, 1, "<Jump"},
        NumberCase{"NextPastLastCell", "<Jump cell=\"1\" next=\"2\"/>", kMissing, 1, "<Jump"},
        NumberCase{"NextLastCell", "<Jump cell=\"1\" next=\" 2\"/><A cell=\"2\"/>", nullptr, 0, nullptr},
        NumberCase{"NextNegative", "<A cell=\"1\"/><Jump cell=\"2\" next=\"-1\"/>", kMissing, 2, "<Jump"},
        NumberCase{"HugeNextDoesNotWrap", "<A cell=\"1\"/><Jump cell=\"2\" next=\"4294967298\"/>", kMissing, 2,
                   "<Jump"},
        NumberCase{"JumpWithoutNext", "<Jump cell=\"1\"/>", "link-without-next", 1, "<Jump"},
        // The reason points at the link element that lacks its target, inside the cell.
        NumberCase{"LinkChildWithoutNext", "<A cell=\"1\"/><Set cell=\"2\"><OnCtrl/></Set>", "link-without-next", 2,
                   "<OnCtrl"}),
    [](const ::testing::TestParamInfo<NumberCase>& info) { return std::string(info.param.label); });

// ---- Options, tests and decisions ----

TEST(WorkflowReader, OptsPQUOnlyForExactlyOneOfTheThreeLetters) {
  const struct {
    const char* opts;  // null: no opts attribute
    bool pqu;
  } cases[] = {{"P", true}, {"Q", true}, {"U", true}, {"PQ", false}, {"p", false},
               {"QX", false}, {"", false}, {" Q", false}, {nullptr, false}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.opts ? c.opts : "(absent)");
    // An absent attribute and an empty one are separate cases, and the null pointer must not reach
    // the string concatenation.
    std::string opts = c.opts ? std::string(" opts=\"") + c.opts + "\"" : "";
    auto session = ReadWorkflow("<Beep cell=\"1\"" + opts + "/>");
    ASSERT_EQ(session->m_Model->m_WorkflowCells.size(), 1u);
    // The whole value has to be the single letter: "PQ" and "QX" fail on length, "p" on case, and
    // " Q" because the blank is not trimmed.
    EXPECT_EQ(CellAt(*session, 1).m_OptsPQU, c.pqu);
  }
}

// The four cells cover both attributes present, phase alone, an empty group, and a phase the
// catalogue lacks. The catalogue holds only P at station S with bin B.
TEST(WorkflowReader, TestReadsGroupBeforePhaseAndTheShortOptions) {
  auto session = ReadWorkflow(
      "<Test cell=\"1\" group=\"G\" phase=\"P\"><Short opts=\"abe\"/></Test>"
      "<Test cell=\"2\" phase=\"P\"><Short opts=\"E\"/><Short opts=\"e\"/></Test>"
      "<Test cell=\"3\" group=\"\"/>"
      "<Test cell=\"4\" phase=\"NotInCatalogue\"><Short/></Test>",
      true, Phase("name=\"P\" station=\"S\" bin=\"B\""));
  ASSERT_EQ(session->m_Model->m_WorkflowCells.size(), 4u);
  const CWorkflowCell& both = CellAt(*session, 1);
  EXPECT_TRUE(both.m_IsGroupTest);
  EXPECT_EQ(both.m_Target, "G");
  // The e is found in the last place of "abe", so the option letter may stand among others.
  EXPECT_TRUE(both.m_ShortHasE);
  EXPECT_EQ(wftest::StationTextOf(*session, both), "");  // the phase is not read at all

  const CWorkflowCell& phase = CellAt(*session, 2);
  EXPECT_FALSE(phase.m_IsGroupTest);
  EXPECT_EQ(phase.m_Target, "P");
  EXPECT_FALSE(phase.m_ShortHasE);  // only the first Short counts, and only a lower-case e
  EXPECT_EQ(wftest::StationTextOf(*session, phase), "S:B");  // no selected bins at S: its own bin alone

  // The presence of the group attribute decides, not its content, so an empty group still makes a
  // group test with an empty target.
  EXPECT_TRUE(CellAt(*session, 3).m_IsGroupTest);
  EXPECT_EQ(CellAt(*session, 3).m_Target, "");

  // A phase name missing from the catalogue does not refuse the workflow. The name is kept as the
  // target and only the station text stays empty.
  EXPECT_EQ(CellAt(*session, 4).m_Target, "NotInCatalogue");
  EXPECT_EQ(wftest::StationTextOf(*session, CellAt(*session, 4)), "");
  EXPECT_FALSE(CellAt(*session, 4).m_NextCell);
}

TEST(WorkflowReader, TestWithoutGroupOrPhaseFails) {
  // The OnAbort link is valid, so the missing group and phase are the only ground for refusal. The
  // leading Label makes the reported cell 2, which shows that the reason carries the number of the
  // faulty cell.
  ExpectRefusal("<Label cell=\"1\"/><Test cell=\"2\"><OnAbort next=\"1\"/></Test>", "test-without-phase", 2, "<Test");
}

// The F may stand anywhere in the options, as in "abFc", and the match is case sensitive. The
// branch leads to cell 1 itself, which keeps the link valid in a workflow of one cell.
TEST(WorkflowReader, DecisionBranchesOnTrueUnlessItsOptsHoldAnUpperCaseF) {
  const struct {
    const char* opts;
    bool onTrue;
  } cases[] = {{"", true}, {"F", false}, {"abFc", false}, {"f", true}, {"xyz", true}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.opts);
    auto session = ReadWorkflow(std::string("<QELDecide cell=\"1\" name=\"P\"><Branch opts=\"") + c.opts +
                                "\" next=\"1\"/></QELDecide>");
    ASSERT_EQ(session->m_Model->m_WorkflowCells.size(), 1u);
    EXPECT_EQ(CellAt(*session, 1).m_BranchOnTrue, c.onTrue);
    EXPECT_EQ(CellAt(*session, 1).m_Target, "P");
  }
}

TEST(WorkflowReader, DecisionFaults) {
  ExpectRefusal("<QELDecide cell=\"1\"><Branch opts=\"\" next=\"1\"/></QELDecide>", "decide-without-name", 1,
                "<QELDecide");
  // The reason is about the cell, where a reader finds its Branch.
  ExpectRefusal("<QELDecide cell=\"1\" name=\"P\"><Branch next=\"1\"/></QELDecide>", "branch-without-opts", 1,
                "<QELDecide");

  // A decision without its Branch is a failed DOM access that ends the compile.
  auto session = qeltest::LoadSession(Program("", "", "<QELDecide cell=\"1\" name=\"P\"/>"));
  // A try block is used because the status of the exception is checked too. If ParseWorkflow
  // returns normally, ADD_FAILURE records that, as otherwise the test would pass without having
  // checked anything.
  try {
    qel::workflow::ParseWorkflow(session->Context());
    ADD_FAILURE() << "no DOM failure";
  } catch (const qel::CDomError& error) {
    EXPECT_EQ(error.Status(), E_POINTER);
  }
}

TEST(WorkflowReader, NoDocumentOrNoWorkflowFails) {
  // This session has had no program loaded, so the reason is compared by its code alone and not by
  // a place in a text.
  CQELCompilerBase empty;
  const qel::PassResult none = qel::workflow::ParseWorkflow(empty.Context());
  EXPECT_FALSE(none);
  ASSERT_NE(none.Reason(), nullptr);
  EXPECT_EQ(none.Reason()->Record().code, "master-not-loaded");
  auto session = qeltest::LoadSession("<Editor>\n <Harness/></Editor>");
  const qel::PassResult result = qel::workflow::ParseWorkflow(session->Context());
  EXPECT_FALSE(result);
  ASSERT_NE(result.Reason(), nullptr);
  // Placed at the Editor element, which lacks the workflow.
  const qel::Diagnostic reason = session->m_Diagnostics.Placed(*result.Reason()).Record();
  EXPECT_EQ(reason.code, "missing-workflow");
  EXPECT_EQ(reason.line, 1u);
  EXPECT_EQ(reason.column, 1u);
}

// ---- Station text ----

struct StationCase {
  // Names the phase the Test cell refers to and also serves as the test name suffix, so it has to
  // be a valid gtest name.
  const char* phase;
  const char* text;
};

class StationTextTest : public ::testing::TestWithParam<StationCase> {};

TEST_P(StationTextTest, OwnBinThenTheSelectedBinsAfterItAtTheStation) {
  const StationCase& c = GetParam();
  // Station S1 gets selected phases A, B, C and B2, whose bins in catalogue order are A, B, C, B.
  // Z and LowerB share the station but are left out of the feature. Other repeats bin B at S2,
  // which shows that bins of different stations are kept apart.
  auto session = qeltest::LoadSession(Program(
      Phase("name=\"A\" station=\"S1\" bin=\"A\"") + Phase("name=\"B\" station=\"S1\" bin=\"B\"") +
          Phase("name=\"Other\" station=\"S2\" bin=\"B\"") + Phase("name=\"C\" station=\"S1\" bin=\"C\"") +
          Phase("name=\"B2\" station=\"S1\" bin=\"B\"") + Phase("name=\"Z\" station=\"S1\" bin=\"Z\"") +
          Phase("name=\"LowerB\" station=\"S1\" bin=\"b\"") + Phase("name=\"Lone\" station=\"S9\" bin=\"K\"") +
          Phase("name=\"StationOnly\" station=\"S3\"") + Phase("name=\"BinOnly\" bin=\"Q\"") +
          Phase("name=\"Bare\""),
      Feature("F", "A\nB\nC\nB2\nOther"),
      std::string("<Test cell=\"1\" phase=\"") + c.phase + "\"/>"));
  // ReadWorkflow cannot be used here because it selects nothing. The feature is selected before
  // the phase lists are parsed, and these before the workflow, since the station text draws on
  // both the catalogue and the selected bins.
  wftest::SelectFeatures(*session, {"F"});
  ASSERT_TRUE(qel::workflow::ParsePhaseLists(session->Context()));
  ASSERT_TRUE(qel::workflow::ParseWorkflow(session->Context()));
  EXPECT_EQ(wftest::StationTextOf(*session, CellAt(*session, 1)), c.text);
}

// The text is the station, a colon, the phase's own bin, then the selected bins after the first
// equal one. For LowerB the own bin b matches the second entry of A B C B, which leaves C B and
// gives "S1:b C B" with its own spelling kept. Z matches no entry and gets no tail. The colon
// appears only when both station and bin exist, and a phase with neither, or one not in the
// catalogue, gives an empty text.
INSTANTIATE_TEST_SUITE_P(
    Stations, StationTextTest,
    ::testing::Values(StationCase{"A", "S1:A B C B"},      // S1 holds A, B, C, B (B2)
                      StationCase{"B", "S1:B C B"},        // a later equal bin is appended too
                      StationCase{"B2", "S1:B C B"},       // the first equal entry starts the tail
                      StationCase{"C", "S1:C B"},
                      StationCase{"Z", "S1:Z"},            // unselected: not among the bins
                      StationCase{"LowerB", "S1:b C B"},   // bins compare ignoring case
                      StationCase{"Other", "S2:B"},
                      StationCase{"Lone", "S9:K"},         // station without selected bins
                      StationCase{"StationOnly", "S3"},
                      StationCase{"BinOnly", "Q"},
                      StationCase{"Bare", ""},
                      StationCase{"Missing", ""}),
    [](const ::testing::TestParamInfo<StationCase>& info) { return std::string(info.param.phase); });

}  // namespace
