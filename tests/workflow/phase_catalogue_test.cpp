// The phase catalogue and the phases that the selected feature codes call for.
#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <string>
#include <vector>

#include "TestSupport.h"
#include "WorkflowFixtures.h"
#include "session/CQELCompilerBase.h"
#include "workflow/WorkflowPasses.h"

namespace {

using qel::CQELCompilerBase;
using wftest::Feature;
using wftest::Phase;
using wftest::Program;

// Reads the names the pass put in m_SelectedPhases. The sort makes the comparison independent of
// the map's iteration order, so expected lists have to be written in sorted order; catalogue order
// and repeats show up in m_SelectedPhaseNames instead.
std::vector<std::string> SelectedKeys(const CQELCompilerBase& session) {
  std::vector<std::string> keys;
  for (const auto& entry : session.m_Model->m_SelectedPhases) keys.push_back(entry.first);
  std::sort(keys.begin(), keys.end());
  return keys;
}

// ---- Phase-list tokens ----

struct ListCase {
  const char* label;
  const char* cdata;  // null: the QELFeature has no CDATA section
  // Decides which half of the test runs: a success is checked against selected, a refusal against
  // unknown, so a case with ok false has to set unknown.
  bool ok;
  std::vector<std::string> selected;  // sorted
  const char* unknown = nullptr;      // the name a refusal is about
};

class PhaseListTest : public ::testing::TestWithParam<ListCase> {};

// Each case compiles one feature F against the same three phases: P1, P2 and "Two Words". Names
// such as P3 or p1 are absent from that catalogue on purpose, so listing them ends in a refusal.
TEST_P(PhaseListTest, SplitsAtLineEndsAndTabsAndTrimsEachName) {
  const ListCase& c = GetParam();
  // A null cdata builds an element without any child, while an empty string builds an empty CDATA
  // section; both have to give an empty selection.
  std::string features = c.cdata ? Feature("F", c.cdata) : "\n\t\t\t<QELFeature name=\"F\"/>";
  auto session = qeltest::LoadSession(
      Program(Phase("name=\"P1\"") + Phase("name=\"P2\"") + Phase("name=\"Two Words\""), features, ""));
  wftest::SelectFeatures(*session, {"F"});
  const qel::PassResult result = qel::workflow::ParsePhaseLists(session->Context());
  EXPECT_EQ(static_cast<bool>(result), c.ok);
  if (c.ok) {
    EXPECT_EQ(SelectedKeys(*session), c.selected);
    // A pass that succeeded is not asked for a reason, so the checks below are for refusals.
    return;
  }
  ASSERT_NE(result.Reason(), nullptr);
  EXPECT_EQ(result.Reason()->Record().code, "unknown-phase");
  EXPECT_EQ(result.Reason()->Record().feature, "F");
  // Comparing a std::string with a null pointer is undefined, so a case that forgot its unknown
  // name stops here.
  ASSERT_NE(c.unknown, nullptr);
  EXPECT_EQ(result.Reason()->Record().phase, c.unknown);
}

// Line feeds, carriage returns and tabs separate, and empty pieces are dropped before the spaces
// are trimmed. A line holding two tabs therefore gives no name, but in "P1\n   \nP2" the middle
// piece is three spaces, which is not empty until trimmed: it becomes the empty name, and the pass
// refuses it because no phase here has that name.
INSTANTIATE_TEST_SUITE_P(
    Tokens, PhaseListTest,
    ::testing::Values(
        ListCase{"OneName", "P1", true, {"P1"}},
        ListCase{"EditorLayout", "\n\t\t\t\tP1\r\n\t\t\t\tP2\n\t\t\t", true, {"P1", "P2"}},
        ListCase{"BlankLinesGiveNoName", "P1\n\n\r\n\t\t\nP2", true, {"P1", "P2"}},
        ListCase{"SpacesAroundNameTrimmed", "   P1  \n P2 ", true, {"P1", "P2"}},
        // Vertical tabs and form feeds cannot reach a phase list any more: XML does not
        // allow them, and loading refuses the document (tests/document/wellformed_test.cpp).
        ListCase{"SpaceInsideNameKept", "\n  Two Words  \n", true, {"Two Words"}},
        ListCase{"SpaceIsNoSeparator", "P1 P2", false, {}, "P1 P2"},
        ListCase{"RepeatedName", "P1\nP1\n P1", true, {"P1"}},
        ListCase{"EmptySection", "", true, {}},
        ListCase{"OnlySeparators", "\n\r\t\n", true, {}},
        ListCase{"NoSection", nullptr, true, {}},
        ListCase{"OtherLetterCase", "p1", false, {}, "p1"},
        ListCase{"OnlySpacesIsTheEmptyName", "P1\n   \nP2", false, {}, ""},
        ListCase{"UnknownName", "P1\nP3", false, {}, "P3"}),
    [](const ::testing::TestParamInfo<ListCase>& info) { return std::string(info.param.label); });

// Counterpart of the OnlySpacesIsTheEmptyName case: the same empty name is accepted once the
// catalogue has a phase with name="". An empty name attribute is thus a usable name, unlike a
// missing one, which is a fault.
TEST(PhaseCatalogue, SpacesOnlySelectAPhaseWithAnEmptyName) {
  auto session = qeltest::LoadSession(Program(Phase("name=\"\"") + Phase("name=\"P1\""), Feature("F", "  \nP1"), ""));
  wftest::SelectFeatures(*session, {"F"});
  ASSERT_TRUE(qel::workflow::ParsePhaseLists(session->Context()));
  EXPECT_EQ(SelectedKeys(*session), (std::vector<std::string>{"", "P1"}));
  EXPECT_EQ(session->m_Model->m_SelectedPhaseNames, (std::vector<std::string>{"", "P1"}));
}

// ---- Selection order, duplicates, stations ----

TEST(PhaseCatalogue, SelectedNamesFollowTheCatalogueNotTheFeatures) {
  // The features list B, A and then A, C, while the catalogue runs C, A, B, D. Walking the
  // catalogue gives C, A, B: A appears once although two features call for it, and D is left out
  // of the selected names but kept in m_AllPhaseNames.
  auto session = qeltest::LoadSession(
      Program(Phase("name=\"C\"") + Phase("name=\"A\"") + Phase("name=\"B\"") + Phase("name=\"D\""),
              Feature("F1", "B\nA") + Feature("F2", "A\nC"), ""));
  wftest::SelectFeatures(*session, {"F1", "F2"});
  ASSERT_TRUE(qel::workflow::ParsePhaseLists(session->Context()));
  EXPECT_EQ(session->m_Model->m_SelectedPhaseNames, (std::vector<std::string>{"C", "A", "B"}));
  EXPECT_EQ(session->m_Model->m_AllPhaseNames, (std::vector<std::string>{"C", "A", "B", "D"}));
  EXPECT_EQ(session->m_Model->m_AllPhases.size(), 4u);
  // Equal xml_node handles mean the same element, so the selected entry refers to the catalogue's
  // own node and not to a copy of it.
  EXPECT_EQ(session->m_Model->m_SelectedPhases.at("A"), session->m_Model->m_AllPhases.at("A"));
}

TEST(PhaseCatalogue, DuplicateNamesKeepTheLaterElementAndStandTwiceInTheLists) {
  auto session = qeltest::LoadSession(
      Program(Phase("name=\"D\" station=\"S1\" bin=\"early\"") + Phase("name=\"E\" station=\"S1\" bin=\"E\"") +
                  Phase("name=\"D\" station=\"S1\" bin=\"late\""),
              Feature("F", "D\nE"), ""));
  wftest::SelectFeatures(*session, {"F"});
  ASSERT_TRUE(qel::workflow::ParsePhaseLists(session->Context()));
  // The name list gets one entry per element, while the map has one per name, where the later
  // element replaces the earlier. Code that pairs the two must expect more names than map entries.
  EXPECT_EQ(session->m_Model->m_AllPhaseNames, (std::vector<std::string>{"D", "E", "D"}));
  EXPECT_STREQ(session->m_Model->m_AllPhases.at("D").attribute("bin").value(), "late");
  EXPECT_EQ(session->m_Model->m_SelectedPhases.at("D"), session->m_Model->m_AllPhases.at("D"));
  EXPECT_EQ(session->m_Model->m_SelectedPhaseNames, (std::vector<std::string>{"D", "E", "D"}));
  // Both entries of D read the element the map holds.
  EXPECT_EQ(session->m_Model->m_StationBins.at("S1"), (std::vector<std::string>{"late", "E", "late"}));
}

TEST(PhaseCatalogue, StationBinsHoldTheBinsOfSelectedPhasesWithBothAttributes) {
  // Only A, B and C have both attributes filled in and are selected. S1 holds a before c although
  // the feature lists C first, because the bins follow the catalogue. S3 and S4 must not appear
  // even as empty entries: a missing bin and an empty one both add nothing.
  auto session = qeltest::LoadSession(
      Program(Phase("name=\"A\" station=\"S1\" bin=\"a\"") + Phase("name=\"B\" station=\"S2\" bin=\"b\"") +
                  Phase("name=\"C\" station=\"S1\" bin=\"c\"") + Phase("name=\"Unsel\" station=\"S1\" bin=\"u\"") +
                  Phase("name=\"StationOnly\" station=\"S3\"") + Phase("name=\"BinOnly\" bin=\"z\"") +
                  Phase("name=\"EmptyBin\" station=\"S4\" bin=\"\""),
              Feature("F", "C\nA\nB\nStationOnly\nBinOnly\nEmptyBin"), ""));
  wftest::SelectFeatures(*session, {"F"});
  ASSERT_TRUE(qel::workflow::ParsePhaseLists(session->Context()));
  // Copied into a std::map so that the whole content can be compared with a literal, which also
  // catches a station that should not be there.
  std::map<std::string, std::vector<std::string>> bins(session->m_Model->m_StationBins.begin(),
                                                       session->m_Model->m_StationBins.end());
  EXPECT_EQ(bins, (std::map<std::string, std::vector<std::string>>{{"S1", {"a", "c"}}, {"S2", {"b"}}}));
}

TEST(PhaseCatalogue, OnlyElementsNamedPhaseArePhases) {
  auto session = qeltest::LoadSession(Program(
      "\n\t\t\t<!-- Phase name=\"Comment\" -->\n\t\t\t<phase name=\"lower\"/>\n\t\t\t<PhaseX name=\"X\"/>" +
          Phase("name=\"P\""),
      Feature("F", "P"), ""));
  wftest::SelectFeatures(*session, {"F"});
  ASSERT_TRUE(qel::workflow::ParsePhaseLists(session->Context()));
  EXPECT_EQ(session->m_Model->m_AllPhaseNames, (std::vector<std::string>{"P"}));

  // Listing the lower-case element's name shows that it is really unknown to the pass, not just
  // left out of m_AllPhaseNames.
  auto lower = qeltest::LoadSession(Program("\n\t\t\t<phase name=\"lower\"/>", Feature("F", "lower"), ""));
  wftest::SelectFeatures(*lower, {"F"});
  const qel::PassResult refused = qel::workflow::ParsePhaseLists(lower->Context());
  EXPECT_FALSE(refused);
  ASSERT_NE(refused.Reason(), nullptr);
  EXPECT_EQ(refused.Reason()->Record().code, "unknown-phase");
  EXPECT_EQ(refused.Reason()->Record().phase, "lower");
}

TEST(PhaseCatalogue, NoPhaseChildrenAndNoListedNameIsAnEmptySelection) {
  auto session = qeltest::LoadSession(Program("", Feature("F", ""), ""));
  wftest::SelectFeatures(*session, {"F"});
  // An empty catalogue is no fault as long as the Phases element exists; without that element the
  // pass refuses with missing-phases.
  EXPECT_TRUE(qel::workflow::ParsePhaseLists(session->Context()));
  EXPECT_TRUE(session->m_Model->m_AllPhases.empty());
  EXPECT_TRUE(session->m_Model->m_SelectedPhaseNames.empty());
  EXPECT_TRUE(qeltest::LogContains(*session, "INFO   :  Processing Phases against selected features"));
}

TEST(PhaseCatalogue, EachRunStartsFromNothing) {
  auto session = qeltest::LoadSession(
      Program(Phase("name=\"A\" station=\"S\" bin=\"1\"") + Phase("name=\"B\""), Feature("FA", "A") + Feature("FB", "B"),
              ""));
  wftest::SelectFeatures(*session, {"FA"});
  ASSERT_TRUE(qel::workflow::ParsePhaseLists(session->Context()));
  // SelectFeatures adds to the set, so FA would stay selected without this.
  session->m_Inputs.m_SelectedFeatures.clear();
  wftest::SelectFeatures(*session, {"FB"});
  ASSERT_TRUE(qel::workflow::ParsePhaseLists(session->Context()));
  EXPECT_EQ(SelectedKeys(*session), (std::vector<std::string>{"B"}));
  EXPECT_EQ(session->m_Model->m_AllPhaseNames, (std::vector<std::string>{"A", "B"}));
  // The first run stored bin 1 under station S. B has no station, so anything found here would be
  // left over from that run.
  EXPECT_TRUE(session->m_Model->m_StationBins.empty());
}

// ---- Faults ----

TEST(PhaseCatalogue, FaultsAnswerNoWithoutALogLine) {
  struct Fault {
    const char* label;
    std::string xml;
    const char* code;  // the reason the pass gives
    std::size_t line;  // where it stands
    std::size_t column;
  };
  const Fault faults[] = {
      // Placed at the Harness that lacks its phases.
      {"NoPhasesElement",
       "<Editor audit=\"1\"><Harness><QELFeatureCodes><QELFeature name=\"F\"/></QELFeatureCodes></Harness>"
       "<Workflow/></Editor>",
       "missing-phases", 1, 19},
      {"PhaseWithoutName", Program(Phase("name=\"A\"") + Phase("station=\"S\""), Feature("F", "A"), ""),
       "phase-without-name", 9, 4},
      // At the name in the feature's list.
      {"ListedNameNotInCatalogue", Program(Phase("name=\"A\""), Feature("F", "A\nMissing"), ""), "unknown-phase", 6,
       1},
  };
  for (const Fault& fault : faults) {
    SCOPED_TRACE(fault.label);
    auto session = qeltest::LoadSession(fault.xml);
    wftest::SelectFeatures(*session, {"F"});
    // Drops what loading logged, so the lines checked below come from the pass alone.
    session->ClearLog();
    const qel::PassResult result = qel::workflow::ParsePhaseLists(session->Context());
    EXPECT_FALSE(result);
    // rfind with position 0 can match only at the start of the line, so this tests for a prefix.
    // The pass hands its reason back to the caller and logs no error itself.
    for (const std::string& line : qeltest::LogLines(*session)) EXPECT_EQ(line.rfind("**ERROR", 0), std::string::npos);
    ASSERT_NE(result.Reason(), nullptr);
    // Line and column are read from the diagnostic that Placed returns, not from the pass's reason
    // directly.
    const qel::Diagnostic reason = session->m_Diagnostics.Placed(*result.Reason()).Record();
    EXPECT_EQ(reason.code, fault.code);
    EXPECT_EQ(reason.line, fault.line);
    EXPECT_EQ(reason.column, fault.column);
  }

  // A session that never loaded a master program must get a refusal with its own code, not
  // missing-phases.
  CQELCompilerBase empty;
  const qel::PassResult none = qel::workflow::ParsePhaseLists(empty.Context());
  EXPECT_FALSE(none);
  ASSERT_NE(none.Reason(), nullptr);
  EXPECT_EQ(none.Reason()->Record().code, "master-not-loaded");
}

}  // namespace
