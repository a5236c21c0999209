// Test cells that name a group of phases: expansion into one cell per phase, and
// combination into one new phase holding the group's connections.
#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "TestSupport.h"
#include "WorkflowFixtures.h"
#include "session/CQELCompilerBase.h"
#include "workflow/WorkflowPasses.h"

using namespace qel;

namespace {

// A master program with one feature code that selects `selected` (one phase name a
// line), read by the passes that run before the group pass.
std::unique_ptr<CQELCompilerBase> Prepare(const std::string& phases, const std::string& selected,
                                          const std::string& workflow) {
  // The selection goes into a CDATA section unchanged, so the line breaks between the phase names
  // reach the reader as they were given.
  const std::string xml =
      "<Editor>\n\t<Harness>\n\t\t<QELFeatureCodes>\n\t\t\t<QELFeature name=\"F\"><![CDATA[" + selected +
      "]]></QELFeature>\n\t\t</QELFeatureCodes>\n\t\t<Phases>\n" + phases + "\t\t</Phases>\n\t</Harness>\n" +
      "\t<Workflow>\n" + workflow + "\t</Workflow>\n</Editor>\n";
  auto session = qeltest::LoadSession(xml);
  // The feature is entered in the selection by hand, under the same name as in the XML, so
  // ParsePhaseLists has a feature code to read before any other pass runs.
  session->m_Inputs.m_SelectedFeatures["F"] =
      qeltest::Select(*session, "/Editor/Harness/QELFeatureCodes").child("QELFeature");
  // The passes run in this order because each works on what the one before left in the model. The
  // checks are EXPECT, not ASSERT, since a fatal assertion needs a function returning void. A
  // failure here is therefore reported while the test still goes on.
  EXPECT_TRUE(qel::workflow::ParsePhaseLists(session->Context()));
  EXPECT_TRUE(qel::workflow::ParseWorkflow(session->Context())) << session->LogText();
  EXPECT_TRUE(qel::workflow::RemoveUnusedPhases(session->Context()));
  return session;
}

// The pointers go straight to the model's own records. Call it after the group pass, which may
// insert records. The tests keep using the pointers after GenerateWorkflow, so they rely on that
// pass leaving the records where they are.
std::vector<CWorkflowCell*> Cells(CQELCompilerBase& session) {
  std::vector<CWorkflowCell*> cells;
  for (CWorkflowCell& cell : session.m_Model->m_WorkflowCells) cells.push_back(&cell);
  return cells;
}

// The element children of the workflow, each as "name cell phase opts", blank fields left out.
std::vector<std::string> WorkflowElements(CQELCompilerBase& session) {
  std::vector<std::string> out;
  for (pugi::xml_node child : qeltest::Select(session, "/Editor/Workflow").children()) {
    // Indentation is kept in the tree as text nodes, and these must not count as cells.
    if (child.type() != pugi::node_element) continue;
    std::string text = child.name();
    // The fields come out in this fixed order, whatever their order in the element. Presence
    // decides, so an attribute that is there but empty still gives "opts=". The group attribute is
    // not shown.
    for (const char* name : {"cell", "phase", "opts"})
      if (child.attribute(name)) text += std::string(" ") + name + "=" + child.attribute(name).value();
    out.push_back(text);
  }
  return out;
}

// A missing link gives an empty string, because pugixml's null handles can be chained. The
// comparison then fails instead of the test crashing.
std::string NextOf(pugi::xml_node cell, const char* link) { return cell.child(link).attribute("next").value(); }

// Members of G are mixed with near misses: X1 has no group and stands between two members, P4 is a
// member but not selected, and Q1 differs from the group only in case. Exactly P1, P2 and P3
// should be found.
const char* kGroupPhases =
    "\t\t\t<Phase name=\"P1\" group=\"G\" station=\"S1\" bin=\"A\"/>\n"
    "\t\t\t<Phase name=\"X1\"/>\n"
    "\t\t\t<Phase name=\"P2\" group=\"G\" station=\"S1\" bin=\"B\"/>\n"
    "\t\t\t<Phase name=\"P3\" group=\"G\" station=\"S2\"/>\n"
    "\t\t\t<Phase name=\"P4\" group=\"G\" station=\"S1\" bin=\"C\"/>\n"  // not selected
    "\t\t\t<Phase name=\"Q1\" group=\"g\"/>\n";
// Leaving out P4 also takes bin C off station S1, so the station texts below list A and B only.
const char* kGroupSelection = "P1\nX1\nP2\nP3\nQ1";

// One group test among four cells becomes three, so 4 - 1 + 3 = 6 records are expected. The links
// are then checked twice: first as record pointers, then as the numbers GenerateWorkflow writes
// from them.
TEST(PhaseGroupExpansion, InTheMiddleRepeatsTheCellOncePerPhase) {
  auto session = Prepare(kGroupPhases, kGroupSelection,
                         "\t\t<Set cell=\"1\"><OnCtrl next=\"3\"/></Set>\n"
                         "\t\t<Test cell=\"2\" group=\"G\" opts=\"Y\"><Short opts=\"a\"/><OnAbort next=\"4\"/></Test>\n"
                         "\t\t<Jump cell=\"3\" next=\"2\"/>\n"
                         "\t\t<End cell=\"4\"/>\n");
  ASSERT_TRUE(qel::workflow::ProcessPhaseGroups(session->Context()));
  EXPECT_TRUE(qeltest::LogContains(*session, "INFO   :  Processing named Phase Groups"));

  auto cells = Cells(*session);
  ASSERT_EQ(cells.size(), 6u);
  // The copies share the number 2 at this point, because the group pass does not renumber. It does
  // add "X" to the options, so "Y" becomes "YX".
  EXPECT_EQ(WorkflowElements(*session),
            (std::vector<std::string>{"Set cell=1", "Test cell=2 phase=P1 opts=YX", "Test cell=2 phase=P2 opts=YX",
                                      "Test cell=2 phase=P3 opts=YX", "Jump cell=3", "End cell=4"}));
  const char* targets[] = {"P1", "P2", "P3"};
  // The bins from the phase's own on, each followed by one space; a station alone without a bin.
  const char* stations[] = {"S1:A B ", "S1:B ", "S2"};
  for (int i = 0; i < 3; ++i) {
    // The Set is at index 0, so the tests for P1, P2 and P3 are at 1, 2 and 3, in the order of the
    // phase list.
    CWorkflowCell* test = cells[1 + i];
    SCOPED_TRACE(targets[i]);
    EXPECT_EQ(test->m_Kind, "Test");
    EXPECT_EQ(test->m_Target, targets[i]);
    EXPECT_EQ(wftest::StationTextOf(*session, *test), stations[i]);
    EXPECT_FALSE(test->m_IsGroupTest);
    EXPECT_EQ(test->m_NextCell, cells[5]) << "every copy aborts to where the group test aborted";
    // If a copy kept the link element of another test, GenerateWorkflow would write the number
    // into that other element and leave the copy's own link stale.
    EXPECT_EQ(test->m_LinkElement, test->m_Element.child("OnAbort")) << "a copy links through its own OnAbort";
  }
  EXPECT_EQ(cells[1]->m_Element.child("Short").attribute("opts").value(), std::string("a"))
      << "the copy is deep";

  // Renumbered with every link written again.
  ASSERT_TRUE(qel::workflow::GenerateWorkflow(session->Context())) << session->LogText();
  pugi::xml_node workflow = qeltest::Select(*session, "/Editor/Workflow");
  std::vector<pugi::xml_node> elements;
  for (pugi::xml_node child : workflow.children())
    if (child.type() == pugi::node_element) elements.push_back(child);
  ASSERT_EQ(elements.size(), 6u);
  for (std::size_t i = 0; i < elements.size(); ++i)
    EXPECT_EQ(elements[i].attribute("cell").value(), std::to_string(i + 1));
  // Links follow the records, not the old numbers. The Jump was cell 3 and is now the fifth, so 3
  // becomes 5; the End moves from 4 to 6.
  EXPECT_EQ(NextOf(elements[0], "OnCtrl"), "5") << "the Set still reaches the Jump";
  for (int i = 1; i <= 3; ++i) EXPECT_EQ(NextOf(elements[i], "OnAbort"), "6");
  // The number 2 stays right because the first of the three tests stands where the group test
  // stood.
  EXPECT_EQ(std::string(elements[4].attribute("next").value()), "2") << "the Jump reaches the first test";
  for (int i = 1; i <= 3; ++i) EXPECT_FALSE(elements[i].attribute("group"));
}

// With no cell after the group test there is nothing to insert in front of, so the copies have to
// be appended to both the records and the document. Here 2 - 1 + 3 = 4 cells remain.
TEST(PhaseGroupExpansion, AtTheEndAppendsTheCopiesInPhaseOrder) {
  auto session = Prepare(kGroupPhases, kGroupSelection,
                         "\t\t<Set cell=\"1\"><OnCtrl next=\"2\"/></Set>\n"
                         "\t\t<Test cell=\"2\" group=\"G\"><OnAbort next=\"1\"/></Test>\n");
  ASSERT_TRUE(qel::workflow::ProcessPhaseGroups(session->Context()));
  auto cells = Cells(*session);
  ASSERT_EQ(cells.size(), 4u);
  EXPECT_EQ(cells[2]->m_Target, "P2");
  EXPECT_EQ(cells[3]->m_Target, "P3");
  // A test without options gets them from the pass: the missing attribute becomes "X".
  EXPECT_EQ(WorkflowElements(*session),
            (std::vector<std::string>{"Set cell=1", "Test cell=2 phase=P1 opts=X", "Test cell=2 phase=P2 opts=X",
                                      "Test cell=2 phase=P3 opts=X"}));
  pugi::xml_node workflow = qeltest::Select(*session, "/Editor/Workflow");
  // In the master the test is followed by the indentation in front of the closing Workflow tag, so
  // this holds only if the last copy goes in behind that text.
  EXPECT_EQ(workflow.last_child(), cells[3]->m_Element) << "the last copy is the workflow's last child";

  ASSERT_TRUE(qel::workflow::GenerateWorkflow(session->Context())) << session->LogText();
  for (int i = 1; i <= 3; ++i) {
    EXPECT_EQ(cells[i]->m_Element.attribute("cell").value(), std::to_string(i + 1));
    EXPECT_EQ(NextOf(cells[i]->m_Element, "OnAbort"), "1");
  }
  EXPECT_EQ(NextOf(cells[0]->m_Element, "OnCtrl"), "2");
}

// The nets show how connections are regrouped. 1,2 and 2,3 share the end 2 and belong together
// although they come from different phases, while 7,8 touches neither and stands alone. P1 fills
// inst, sound and link to show that these are not carried over. The phases G1 and G16 occupy the
// first names the new phase could take.
const char* kCombinedPhases =
    "\t\t\t<Phase name=\"P1\" group=\"G1\">\n"
    "\t\t\t\t<GroupInfo inst=\"1\" sound=\"1\" link=\"a\"><![CDATA[\n\t\t\t\t1,2,W1,Y\n\t\t\t]]></GroupInfo>\n"
    "\t\t\t</Phase>\n"
    "\t\t\t<Phase name=\"P2\" group=\"G1\">\n"
    "\t\t\t\t<GroupInfo><![CDATA[\n\t\t\t\t7,8,W3,Y\n\t\t\t]]></GroupInfo>\n"
    "\t\t\t\t<GroupInfo><![CDATA[\n\t\t\t\t2,3,W2,Y\n\t\t\t]]></GroupInfo>\n"
    "\t\t\t</Phase>\n"
    "\t\t\t<Phase name=\"P5\" group=\"g1\"><GroupInfo><![CDATA[\n\t\t\t\t9,9,W9,Y\n\t\t\t]]></GroupInfo></Phase>\n"
    "\t\t\t<Phase name=\"G1\"/>\n"
    "\t\t\t<Phase name=\"G16\"/>\n";

TEST(PhaseGroupCombination, MakesOneNewPhaseThatLaterCellsReuse) {
  // Cell 2 has no options and would be expanded if it were met first. It reuses the combined phase
  // because cell 1, with "Q", has already made one for the group.
  auto session = Prepare(kCombinedPhases, "P1\nP2\nP5\nG1\nG16",
                         "\t\t<Test cell=\"1\" group=\"G1\" opts=\"Q\"><OnAbort next=\"3\"/></Test>\n"
                         "\t\t<Test cell=\"2\" group=\"G1\"><Short opts=\"be\"/><OnAbort next=\"3\"/></Test>\n"
                         "\t\t<End cell=\"3\"/>\n");
  // The new phase is entered in m_SelectedPhases but not in the list of names, so the list is kept
  // here for comparison.
  const std::vector<std::string> namesBefore = session->m_Model->m_SelectedPhaseNames;
  ASSERT_TRUE(qel::workflow::ProcessPhaseGroups(session->Context()));

  // G1 and G16 are phase names already, so the new phase is G166.
  auto cells = Cells(*session);
  ASSERT_EQ(cells.size(), 3u) << "combination inserts no cells";
  // The name starts as the group's own and takes a 6 at its end until it is free: G1 is taken, G16
  // is taken, G166 is not.
  EXPECT_EQ(cells[0]->m_Target, "G166");
  EXPECT_EQ(cells[1]->m_Target, "G166");
  EXPECT_FALSE(cells[0]->m_IsGroupTest);
  EXPECT_FALSE(cells[1]->m_IsGroupTest);
  EXPECT_EQ(WorkflowElements(*session),
            (std::vector<std::string>{"Test cell=1 phase=G166 opts=Q", "Test cell=2", "End cell=3"}))
      << "only the first cell of the group gets its phase here";

  pugi::xml_node phases = qeltest::Select(*session, "/Editor/Harness/Phases");
  pugi::xml_node created = phases.find_child_by_attribute("Phase", "name", "G166");
  ASSERT_TRUE(created);
  // The created element is registered twice: under its new name as a selected phase, and under the
  // group name so that later cells of the group find it.
  EXPECT_EQ(session->m_Model->m_SelectedPhases.at("G166"), created);
  EXPECT_EQ(session->m_Model->m_GroupPhases.at("G1"), created);
  EXPECT_EQ(session->m_Model->m_SelectedPhaseNames, namesBefore);
  int phaseCount = 0;
  // Comparing two characters counts G1, G16 and any name built from them. A second phase made for
  // cell 2 would raise the count to 4.
  for (pugi::xml_node phase : phases.children("Phase")) phaseCount += std::strncmp(phase.attribute("name").value(), "G1", 2) == 0;
  EXPECT_EQ(phaseCount, 3) << "G1, G16 and the one created phase";

  // The nets of the exact group members only (P5's "g1" is another group), in new GroupInfo elements.
  EXPECT_EQ(qeltest::Xml(created),
            "<Phase name=\"G166\">"
            "\n\t\t\t<GroupInfo inst=\"\" sound=\"0\" link=\"\">\n\t\t\t"
            "<![CDATA[\n\t\t\t\t1,2,W1,Y\n\t\t\t\t2,3,W2,Y\n\t\t\t]]>\n\t\t</GroupInfo>"
            "\n\t\t\t<GroupInfo inst=\"\" sound=\"0\" link=\"\">\n\t\t\t"
            "<![CDATA[\n\t\t\t\t7,8,W3,Y\n\t\t\t]]>\n\t\t</GroupInfo>"
            "\n\t\n\t\t</Phase>");
  // The phase list already ends in a line break and two tabs, so one more tab lines the new
  // element up with the others. The text after it becomes the indentation of the closing tag.
  EXPECT_EQ(std::string(created.previous_sibling().value()), "\t");
  EXPECT_EQ(std::string(created.next_sibling().value()), "\n\t");
  EXPECT_EQ(created.next_sibling(), phases.last_child());

  // Two cells name the group, but the connections are regrouped once, so the line must be logged
  // once.
  int regroupLines = 0;
  for (const std::string& line : qeltest::LogLines(*session))
    regroupLines += line == "INFO   :  Regrouping connections into phase group G166";
  EXPECT_EQ(regroupLines, 1);

  ASSERT_TRUE(qel::workflow::GenerateWorkflow(session->Context())) << session->LogText();
  // The second cell carried the phase only in its record until now; GenerateWorkflow writes it to
  // the element.
  EXPECT_EQ(std::string(cells[1]->m_Element.attribute("phase").value()), "G166");
  EXPECT_EQ(NextOf(cells[0]->m_Element, "OnAbort"), "3");
}

// The options must be exactly one of the three letters to combine. "PQ" contains two of them and
// "p" differs in case, so both expand into one cell for each of the two phases.
TEST(PhaseGroupCombination, PqOrUOptsCombineOtherOptsExpand) {
  const char* phases = "\t\t\t<Phase name=\"P1\" group=\"G\"/>\n\t\t\t<Phase name=\"P2\" group=\"G\"/>\n";
  struct Case {
    const char* opts;
    std::size_t cells;
  } cases[] = {{"P", 1}, {"Q", 1}, {"U", 1}, {"PQ", 2}, {"p", 2}, {"", 2}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.opts);
    auto session = Prepare(phases, "P1\nP2", std::string("\t\t<Test cell=\"1\" group=\"G\" opts=\"") + c.opts + "\"/>\n");
    ASSERT_TRUE(qel::workflow::ProcessPhaseGroups(session->Context()));
    EXPECT_EQ(session->m_Model->m_WorkflowCells.size(), c.cells);
    // One remaining cell stands for combination here, and only combination leaves an entry in
    // m_GroupPhases.
    EXPECT_EQ(session->m_Model->m_GroupPhases.count("G"), c.cells == 1 ? 1u : 0u);
  }
}

// The existence test ignores case; choosing the group's phases does not.
TEST(PhaseGroupMatching, CaseOnlyMatch) {
  const char* phases = "\t\t\t<Phase name=\"Q1\" group=\"g\"><GroupInfo><![CDATA[1,2,W,Y\n]]></GroupInfo></Phase>\n";
  {
    // The group counts as present because "g" matches without regard to case, yet no phase matches
    // exactly. One cell remains, with "X" added to its options but no phase.
    auto session = Prepare(phases, "Q1", "\t\t<Test cell=\"1\" group=\"G\" opts=\"Y\"/>\n");
    ASSERT_TRUE(qel::workflow::ProcessPhaseGroups(session->Context()));
    ASSERT_EQ(session->m_Model->m_WorkflowCells.size(), 1u);
    const CWorkflowCell& cell = session->m_Model->m_WorkflowCells.front();
    EXPECT_EQ(cell.m_Target, "G") << "expansion tests nothing and keeps the group name";
    EXPECT_FALSE(cell.m_IsGroupTest);
    EXPECT_FALSE(cell.m_GroupEmpty);
    EXPECT_EQ(WorkflowElements(*session), std::vector<std::string>{"Test cell=1 opts=YX"});
  }
  {
    auto session = Prepare(phases, "Q1", "\t\t<Test cell=\"1\" group=\"G\" opts=\"P\"/>\n");
    ASSERT_TRUE(qel::workflow::ProcessPhaseGroups(session->Context()));
    pugi::xml_node created = session->m_Model->m_GroupPhases.at("G");
    // No phase is named G, so the group's name is used without a suffix.
    EXPECT_EQ(std::string(created.attribute("name").value()), "G");
    EXPECT_FALSE(created.child("GroupInfo")) << "combination finds no member phase";
    EXPECT_EQ(qeltest::Xml(created), "<Phase name=\"G\">\n\t\n\t\t</Phase>");
  }
}

TEST(PhaseGroupMatching, EmptyGroupNameTakesPhasesWithoutAGroup) {
  // N1 lacks the group attribute and N2 has an empty one. The two ways of resolving a group treat
  // these differently, which both halves below pin down.
  const char* phases =
      "\t\t\t<Phase name=\"N1\"><GroupInfo><![CDATA[1,2,A,Y\n]]></GroupInfo></Phase>\n"
      "\t\t\t<Phase name=\"N2\" group=\"\"><GroupInfo><![CDATA[3,4,B,Y\n]]></GroupInfo></Phase>\n"
      "\t\t\t<Phase name=\"N3\" group=\"H\"/>\n";
  {
    auto session = Prepare(phases, "N1\nN2\nN3", "\t\t<Test cell=\"1\" group=\"\"/>\n");
    ASSERT_TRUE(qel::workflow::ProcessPhaseGroups(session->Context()));
    auto cells = Cells(*session);
    ASSERT_EQ(cells.size(), 2u) << "expansion reads a missing group as empty";
    EXPECT_EQ(cells[0]->m_Target, "N1");
    EXPECT_EQ(cells[1]->m_Target, "N2");
  }
  {
    auto session = Prepare(phases, "N1\nN2\nN3", "\t\t<Test cell=\"1\" group=\"\" opts=\"U\"/>\n");
    ASSERT_TRUE(qel::workflow::ProcessPhaseGroups(session->Context()));
    pugi::xml_node created = session->m_Model->m_GroupPhases.at("");
    EXPECT_EQ(std::string(created.attribute("name").value()), "");
    session->m_Doc.ExpandNetRuns();  // the new nets, as the nodes a reader walks
    std::string text;
    session->GetCDataText(created.child("GroupInfo"), text);
    EXPECT_EQ(text, "\n\t\t\t\t3,4,B,Y\n\t\t\t") << "combination skips a phase without the attribute";
    // The net 1,2 of N1 shares no end with 3,4, so it would have needed a second GroupInfo had N1
    // been taken.
    EXPECT_FALSE(created.child("GroupInfo").next_sibling("GroupInfo"));
  }
}

TEST(PhaseGroupMatching, GroupWithoutSelectedPhasesIsMarkedEmpty) {
  // Only X1 is selected, so every member of G is gone before the group pass runs. Both ways are
  // covered: "Q" would combine and the cell without options would expand.
  auto session = Prepare(kGroupPhases, "X1",
                         "\t\t<Test cell=\"1\" group=\"G\" opts=\"Q\"><OnAbort next=\"2\"/></Test>\n"
                         "\t\t<Test cell=\"2\" group=\"G\"><OnAbort next=\"1\"/></Test>\n");
  // The copy is taken after Prepare, since removing the unused phases has already changed the
  // document by then.
  const std::string before = qeltest::Xml(qeltest::Select(*session, "/Editor"));
  ASSERT_TRUE(qel::workflow::ProcessPhaseGroups(session->Context()));
  for (const CWorkflowCell& cell : session->m_Model->m_WorkflowCells) {
    EXPECT_TRUE(cell.m_GroupEmpty);
    EXPECT_FALSE(cell.m_IsGroupTest);
    // The group name must stay in the record, because GenerateWorkflow quotes it in the comment of
    // the jump that replaces such a test.
    EXPECT_EQ(cell.m_Target, "G");
  }
  EXPECT_EQ(qeltest::Xml(qeltest::Select(*session, "/Editor")), before) << "the document is not changed";
  EXPECT_TRUE(session->m_Model->m_GroupPhases.empty());
}

}  // namespace
