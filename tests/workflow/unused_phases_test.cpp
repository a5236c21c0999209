// Removing the phases that no selected feature code needs.
#include <gtest/gtest.h>

#include <string>

#include "TestSupport.h"
#include "WorkflowFixtures.h"
#include "document/DocumentIO.h"
#include "document/DocumentSave.h"
#include "session/CQELCompilerBase.h"
#include "workflow/WorkflowPasses.h"

namespace {

using qel::CQELCompilerBase;
using wftest::Feature;
using wftest::Phase;
using wftest::Program;

// Stops right after the phase lists are read, with the catalogue of all phases still filled, so
// that each test runs the removal itself.
std::unique_ptr<CQELCompilerBase> Selected(const std::string& phases, const char* list) {
  auto session = qeltest::LoadSession(Program(phases, Feature("F", list), ""));
  wftest::SelectFeatures(*session, {"F"});
  EXPECT_TRUE(qel::workflow::ParsePhaseLists(session->Context()));
  return session;
}

std::string PhasesXml(CQELCompilerBase& session) {
  return qeltest::Xml(qeltest::Select(session, "/Editor/Harness/Phases"));
}

// Each phase follows its own indentation text, and only the element is detached. Removing A and C
// therefore leaves two blank lines around B.
TEST(RemoveUnusedPhases, DetachesUnselectedPhasesAndLeavesTheirIndentation) {
  auto session = Selected(Phase("name=\"A\"") + Phase("name=\"B\" station=\"S\"") + Phase("name=\"C\""), "B");
  EXPECT_TRUE(qel::workflow::RemoveUnusedPhases(session->Context()));
  EXPECT_EQ(PhasesXml(*session), "<Phases>\n\t\t\t\n\t\t\t<Phase name=\"B\" station=\"S\"/>\n\t\t\t\n\t\t</Phases>");
  // The catalogue is emptied by the pass, so code that runs later has to use the selected phases
  // instead.
  EXPECT_TRUE(session->m_Model->m_AllPhases.empty());
  EXPECT_TRUE(session->m_Model->m_AllPhaseNames.empty());
  EXPECT_EQ(session->m_Model->m_SelectedPhaseNames, (std::vector<std::string>{"B"}));
  EXPECT_TRUE(qeltest::LogContains(*session, "INFO   :  Removing unused phases"));
}

TEST(RemoveUnusedPhases, EverythingSelectedLeavesTheDocumentAlone) {
  auto session = Selected(Phase("name=\"A\"") + Phase("name=\"B\""), "A\nB");
  std::string before = PhasesXml(*session);
  EXPECT_TRUE(qel::workflow::RemoveUnusedPhases(session->Context()));
  EXPECT_EQ(PhasesXml(*session), before);
  // The catalogue is cleared even when no phase had to go.
  EXPECT_TRUE(session->m_Model->m_AllPhases.empty());
}

// An empty list selects nothing, which must not be taken for a selection of everything.
TEST(RemoveUnusedPhases, NothingSelectedLeavesOnlyTheIndentation) {
  auto session = Selected(Phase("name=\"A\"") + Phase("name=\"B\""), "");
  EXPECT_TRUE(qel::workflow::RemoveUnusedPhases(session->Context()));
  EXPECT_EQ(PhasesXml(*session), "<Phases>\n\t\t\t\n\t\t\t\n\t\t</Phases>");
  // A second run finds nothing left to remove.
  EXPECT_TRUE(qel::workflow::RemoveUnusedPhases(session->Context()));
  EXPECT_EQ(PhasesXml(*session), "<Phases>\n\t\t\t\n\t\t\t\n\t\t</Phases>");
}

TEST(RemoveUnusedPhases, DuplicateNamesAreDecidedByName) {
  // Unselected duplicates: the catalogue holds only the later element, so only that
  // one is removed. A selected duplicated name keeps every element of that name.
  auto session = Selected(Phase("name=\"D\" bin=\"1\"") + Phase("name=\"K\" bin=\"1\"") + Phase("name=\"D\" bin=\"2\"") +
                              Phase("name=\"K\" bin=\"2\""),
                          "K");
  // For D the catalogue holds the element with bin 2, so that one goes and the D with bin 1 stays
  // although no feature selects it. Both K elements stay because the name is selected.
  EXPECT_TRUE(qel::workflow::RemoveUnusedPhases(session->Context()));
  EXPECT_EQ(PhasesXml(*session),
            "<Phases>\n\t\t\t<Phase name=\"D\" bin=\"1\"/>\n\t\t\t<Phase name=\"K\" bin=\"1\"/>\n\t\t\t"
            "\n\t\t\t<Phase name=\"K\" bin=\"2\"/>\n\t\t</Phases>");
}

// Removed phases are held apart until the document goes, and no save writes them.
TEST(RemoveUnusedPhases, RemovedPhasesAreNotSaved) {
  auto session = Selected(Phase("name=\"A\"") + Phase("name=\"B\""), "B");
  EXPECT_TRUE(qel::workflow::RemoveUnusedPhases(session->Context()));
  const std::string saved = qel::SerializeDocument(*session->m_Doc, pugi::encoding_utf8, false);
  // The quotes are part of the search, so only a whole attribute value "A" would match and not a
  // letter inside some other word.
  EXPECT_EQ(saved.find("\"A\""), std::string::npos) << saved;
  EXPECT_NE(saved.find("<Phase name=\"B\"/>"), std::string::npos) << saved;
  // A detached phase must not have been parked inside a remaining phase, where a walk of the
  // document would still find it.
  EXPECT_FALSE(qeltest::Select(*session, "/Editor/Harness/Phases/Phase/Phase"));
}

}  // namespace
