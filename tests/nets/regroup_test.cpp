// Reading connections out of a phase and writing them back as nets.
#include <gtest/gtest.h>

#include <cstdint>
#include <list>
#include <memory>
#include <ostream>
#include <random>
#include <string>
#include <vector>

#include "TestSupport.h"
#include "document/DomError.h"
#include "session/CQELCompilerBase.h"
#include "nets/Nets.h"

using namespace qel;

namespace {

using Groups = std::vector<std::vector<std::string>>;

// P1 mixes what a reader must tell apart: a net indented over several lines, a lower-case
// groupinfo whose line must not be collected, an empty GroupInfo, and a net with two lines split
// by a tab. Its first child is the whitespace before the first element, which the failed-write
// test uses. Target starts empty, and the last Phase has no name attribute at all.
const char* kDoc =
    "<Editor>\n\t<Harness>\n\t\t<Phases>\n"
    "\t\t\t<Phase name=\"P1\">\n"
    "\t\t\t\t<GroupInfo inst=\"x\" sound=\"1\" link=\"y\">\n\t\t\t<![CDATA[\n\t\t\t\t1,2,W1,Y\n\t\t\t\t3,4,W2-A,Y\n\t\t\t]]>"
    "\n\t\t</GroupInfo>\n"
    "\t\t\t\t<groupinfo><![CDATA[\n\t\t\t\t9,9,NotMine,Y\n\t\t\t]]></groupinfo>\n"
    "\t\t\t\t<GroupInfo/>\n"
    "\t\t\t\t<GroupInfo><![CDATA[5,6,W3,Y\t7,8,W4,Y]]></GroupInfo>\n"
    "\t\t\t</Phase>\n"
    "\t\t\t<Phase name=\"Target\"/>\n"
    "\t\t\t<Phase/>\n"
    "\t\t</Phases>\n\t</Harness>\n</Editor>\n";

class Regroup : public ::testing::Test {
 protected:
  // Each test gets a freshly loaded session, so nets written into Target by one test are not seen
  // by the next.
  void SetUp() override { session = qeltest::LoadSession(kDoc); }

  // An absent attribute reads as an empty string in pugixml, so the second condition keeps
  // PhaseNamed("") from returning the unnamed phase. When no phase matches, the result is an empty
  // handle.
  pugi::xml_node PhaseNamed(const std::string& name) {
    for (pugi::xml_node phase : qeltest::Select(*session, "/Editor/Harness/Phases").children("Phase"))
      if (name == phase.attribute("name").value() && phase.attribute("name")) return phase;
    return pugi::xml_node();
  }

  // Builds connections straight from their text, without a document. m_Phase is not set here,
  // unlike on connections that come from CollectGroupInfo.
  static std::vector<CConnection> Parse(const std::vector<std::string>& lines) {
    std::vector<CConnection> list;
    for (const std::string& line : lines) {
      CConnection connection;
      connection.Parse(line, "");
      list.push_back(connection);
    }
    return list;
  }

  // The lines of every GroupInfo child, one vector per element.
  static Groups WrittenGroups(pugi::xml_node phase) {
    Groups groups;
    for (pugi::xml_node groupInfo : phase.children("GroupInfo")) {
      std::vector<std::string> lines;
      std::string text;
      // If an element holds several CDATA children, the last one wins; without one the text stays
      // empty and the element gives an empty group.
      for (pugi::xml_node child : groupInfo.children())
        if (child.type() == pugi::node_cdata) text = child.value();
      // Four tabs mark a connection line. The closing line break is followed by only three, so it
      // is not taken for another line.
      const std::string prefix = "\n\t\t\t\t";
      std::size_t pos = 0;
      while ((pos = text.find(prefix, pos)) != std::string::npos) {
        pos += prefix.size();
        // For "\n\t\t\t\t1,2,W1,Y\n\t\t\t" pos is 5 and end is 13, which cuts out the eight
        // characters "1,2,W1,Y". The next search starts at 5 and finds no further prefix. When no
        // line feed follows, substr runs to the end of the text.
        std::size_t end = text.find('\n', pos);
        lines.push_back(text.substr(pos, end - pos));
      }
      groups.push_back(lines);
    }
    return groups;
  }

  // Gives the model a pin with a known id, so that a shared end point can be named as fixture-pin
  // in a warning. A fixture is made on first use and found by name afterwards: J1 with pins 3 and
  // A is one fixture with two children. The raw owner pointer stays valid because the model's list
  // holds the fixture by unique_ptr.
  void AddPin(const std::string& fixture, const std::string& pin, int32_t id) {
    CZRFixture* owner = nullptr;
    for (auto& f : session->m_Model->m_Fixtures)
      if (f->GetName() == fixture) owner = f.get();
    if (!owner) {
      session->m_Model->m_Fixtures.push_back(std::make_unique<CZRFixture>(&session->m_Model->m_PartRegistry));
      owner = session->m_Model->m_Fixtures.back().get();
      owner->SetName(fixture);
    }
    auto part = std::make_unique<CZRPin>(&session->m_Model->m_PartRegistry);
    part->SetName(pin);
    part->SetId(id, true);
    owner->AddChild(std::move(part), -1);
  }

  // Returns what was really written, read back from the XML of Target, not what the list held.
  // Target is not cleared first, so a second call in the same test would also return the nets of
  // the first.
  Groups RegroupLines(const std::vector<std::string>& lines) {
    auto list = Parse(lines);
    pugi::xml_node target = PhaseNamed("Target");
    EXPECT_TRUE(qel::nets::RegroupConnections(session->Context(), list, target));
    EXPECT_TRUE(list.empty()) << "the list is consumed";
    return WrittenGroups(target);
  }

  // Keeps only lines that begin with the prefix, since rfind with position 0 can match nowhere
  // else, and cuts off its ten characters.
  std::vector<std::string> Warnings() {
    std::vector<std::string> warnings;
    for (const std::string& line : qeltest::LogLines(*session))
      if (line.rfind("WARNING:  ", 0) == 0) warnings.push_back(line.substr(10));
    return warnings;
  }

  // Owns the document, so the node handles used in a test are valid only while this lives.
  std::unique_ptr<CQELCompilerBase> session;
};

// ---- Reading ----

TEST_F(Regroup, CollectReadsEveryGroupInfoInOrderSplitAtLineFeedsAndTabs) {
  // Must be set before collecting, because the lines are parsed during the collection.
  session->m_Inputs.m_WireNameSeparator = "-";
  // The one default element stays at index 0 and the four lines of P1 follow it, hence the size of
  // 5 and the i + 1 below.
  std::vector<CConnection> list(1);  // appends to what is there
  pugi::xml_node phase = PhaseNamed("P1");
  ASSERT_TRUE(qel::nets::CollectGroupInfo(session->Context(), phase, list));
  ASSERT_EQ(list.size(), 5u);
  const char* lines[] = {"1,2,W1,Y", "3,4,W2-A,Y", "5,6,W3,Y", "7,8,W4,Y"};
  for (std::size_t i = 0; i < 4; ++i) {
    EXPECT_EQ(list[i + 1].m_Line, lines[i]);
    EXPECT_EQ(list[i + 1].m_Phase, phase);
  }
  // Index 2 is the line "3,4,W2-A,Y". Only the wire name is cut at the separator; m_Line still
  // holds the full text, as the loop above checks.
  EXPECT_EQ(list[2].GetWire(), "W2") << "the session's wire-name separator applies";
  EXPECT_EQ(list[3].m_EndA, 5);
}

TEST_F(Regroup, CollectReadsCrLfTextLikeLineFeedText) {
  pugi::xml_node target = PhaseNamed("Target");
  auto lineFeeds = target.append_child("GroupInfo");
  // The text is set on the node directly, so no XML parser normalizes its line ends. That matters
  // for the second text below, whose carriage returns have to reach the collector.
  lineFeeds.append_child(pugi::node_cdata).set_value("\n\t\t\t\t1,2,W1,Y\n\t\t\t\t3,4,W2,Y\n\t\t\t");
  std::vector<CConnection> expected;
  ASSERT_TRUE(qel::nets::CollectGroupInfo(session->Context(), target, expected));
  // Without this the second collection would read both nets and return four connections instead of
  // two.
  target.remove_child(lineFeeds);

  auto crlf = target.append_child("GroupInfo");
  crlf.append_child(pugi::node_cdata).set_value("\r\n\t\t\t\t1,2,W1,Y\r\n\t\t\t\t3,4,W2,Y\r\n\t\t\t");
  std::vector<CConnection> got;
  ASSERT_TRUE(qel::nets::CollectGroupInfo(session->Context(), target, got));
  ASSERT_EQ(got.size(), expected.size());
  for (std::size_t i = 0; i < got.size(); ++i) {
    EXPECT_EQ(got[i].m_Line, expected[i].m_Line);
    // The second end is compared as well as the line, so a carriage return that disturbed the
    // parsing would show even where the texts agree.
    EXPECT_EQ(got[i].m_EndB, expected[i].m_EndB);
  }
}

// A text's edges: lines that end where the text ends, texts of breaks alone, none.
TEST_F(Regroup, CollectReadsTheLinesAtATextsEdges) {
  struct Case {
    const char* text;
    std::vector<std::string> lines;
  };
  // Runs of breaks give no empty connections, and the spaces after the last line are dropped. A
  // text that is no proper connection, such as "x", is still kept as a line, so collecting does
  // not filter by content.
  const Case cases[] = {
      {"1,2,W1,Y", {"1,2,W1,Y"}},
      {"\t\t1,2,W1,Y", {"1,2,W1,Y"}},
      {"1,2,W1,Y\t3,4,W2,Y", {"1,2,W1,Y", "3,4,W2,Y"}},
      {"\n1,2,W1,Y\n\n\t\n3,4,W2,Y  ", {"1,2,W1,Y", "3,4,W2,Y"}},
      {"\n\t\n\t", {}},
      {"", {}},
      {"x", {"x"}},
  };
  pugi::xml_node target = PhaseNamed("Target");
  for (const Case& c : cases) {
    auto net = target.append_child("GroupInfo");
    net.append_child(pugi::node_cdata).set_value(c.text);
    std::vector<CConnection> got;
    ASSERT_TRUE(qel::nets::CollectGroupInfo(session->Context(), target, got));
    // The next case must find only its own net in the phase.
    target.remove_child(net);
    std::vector<std::string> lines;
    for (const CConnection& connection : got) lines.push_back(connection.m_Line);
    EXPECT_EQ(lines, c.lines) << "text '" << c.text << "'";
  }
}

TEST_F(Regroup, EmptyPhaseHandleIsADomFailure) {
  std::vector<CConnection> list;
  try {
    // A default-constructed xml_node refers to nothing. The call has to throw instead of returning
    // false; FAIL ends the test if it comes back normally.
    qel::nets::CollectGroupInfo(session->Context(), pugi::xml_node(), list);
    FAIL();
  } catch (const CDomError& e) {
    EXPECT_EQ(e.Status(), E_POINTER);
    EXPECT_STREQ(e.what(), "cannot read the nets of a phase: no phase was given");
  }
  try {
    qel::nets::RegroupConnections(session->Context(), list, pugi::xml_node());
    FAIL();
  } catch (const CDomError& e) {
    EXPECT_EQ(e.Status(), E_POINTER);
  }
}

// The message ends up in the log line of the failed compile: it names the phase whose
// nets could not be written, not the operation that failed.
TEST_F(Regroup, AFailedWriteNamesThePhase) {
  ASSERT_EQ(session->put_LogLevel(LEVEL_WARNING), S_OK);
  auto list = Parse({"1,2,W1,Y"});
  const pugi::xml_node text = PhaseNamed("P1").first_child();  // a text node holds no nets
  // Makes sure the loader kept the whitespace in front of the first GroupInfo. If it had been
  // dropped, first_child would be an element that can take children, and the write would not fail.
  ASSERT_EQ(text.type(), pugi::node_pcdata);
  try {
    qel::nets::RegroupConnections(session->Context(), list, text);
    FAIL() << "a net was written into a text node";
  } catch (const CDomError& e) {
    EXPECT_EQ(e.Status(), E_FAIL);
    EXPECT_STREQ(e.what(), "cannot write the nets of phase 'P1': an indentation cannot be written");
  }
}


// ---- Grouping ----

struct OrderCase {
  // Used as the last part of the test name, so it may hold only letters, digits and underscores
  // and must be unique in its table.
  const char* name;
  std::vector<std::string> lines;
  // The expected nets in the order written, each with its members in the order they joined, which
  // need not be the order of the list.
  Groups groups;
};

// In JoinAfterRestart, 3,4 shares nothing with the seed 1,2 and is passed over; 2,3 then joins on
// id 2, the scan starts again, and 3,4 joins on id 3. A seed with no second end, or a negative
// one, takes no members, even if a later line shares its first end. As members, lines without a
// second end do meet: "1" joins on id 1, then "3" and "4" match its absent end. Ids 81920 and
// 81921 count as one end point, while 82944 and 82945 do not.
const OrderCase kOrderCases[] = {
    {"JoinAfterRestart", {"1,2,W1,Y", "3,4,W2,Y", "2,3,W3,Y"}, {{"1,2,W1,Y", "2,3,W3,Y", "3,4,W2,Y"}}},
    {"SeparateNetsInListOrder", {"1,2,W1,Y", "5,6,W2,Y"}, {{"1,2,W1,Y"}, {"5,6,W2,Y"}}},
    {"ChainBuiltBackwards",
     {"1,2,a,", "5,6,b,", "3,4,c,", "4,5,d,", "2,3,e,"},
     {{"1,2,a,", "2,3,e,", "3,4,c,", "4,5,d,", "5,6,b,"}}},
    {"SeedWithoutSecondEndStaysAlone", {"5", "5,6,W2,Y", "6,7,W3,Y"}, {{"5"}, {"5,6,W2,Y", "6,7,W3,Y"}}},
    {"NegativeSecondEndSeedStaysAlone", {"5,-3,W1,Y", "5,6,W2,Y"}, {{"5,-3,W1,Y"}, {"5,6,W2,Y"}}},
    {"MissingSecondEndsJoinEachOtherInsideAGroup", {"1,2,W1,Y", "1", "3", "4"}, {{"1,2,W1,Y", "1", "3", "4"}}},
    {"PairedIds",
     {"81921,3,W1,Y", "82945,4,W3,Y", "81920,9,W2,Y", "82944,5,W4,Y"},
     {{"81921,3,W1,Y", "81920,9,W2,Y"}, {"82945,4,W3,Y"}, {"82944,5,W4,Y"}}},
    {"Empty", {}, {}},
};

// GoogleTest finds this by argument lookup and prints the case name for a failed parameter instead
// of the object's contents.
void PrintTo(const OrderCase& c, std::ostream* out) { *out << c.name; }

// Regroup is a plain fixture, so the parameter interface is added here; this lets TEST_F and
// TEST_P tests share the same helpers.
class RegroupOrder : public Regroup, public ::testing::WithParamInterface<OrderCase> {};

TEST_P(RegroupOrder, GroupsAndMemberOrder) { EXPECT_EQ(RegroupLines(GetParam().lines), GetParam().groups); }

INSTANTIATE_TEST_SUITE_P(Lists, RegroupOrder, ::testing::ValuesIn(kOrderCases),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(Regroup, WritesGroupInfoElementsWithTheirIndentation) {
  // Drops whatever loading the document logged, so that the whole log can be compared below.
  session->ClearLog();
  // 2,7 shares id 2 with the first line and so moves ahead of 5,6. The result is one net of two
  // lines and one net of a single line.
  auto list = Parse({"1,2,W1,Y", "5,6,W2,Y", "2,7,W3,Y"});
  pugi::xml_node target = PhaseNamed("Target");
  ASSERT_TRUE(qel::nets::RegroupConnections(session->Context(), list, target));
  EXPECT_EQ(qeltest::Xml(target),
            "<Phase name=\"Target\">"
            "\n\t\t\t<GroupInfo inst=\"\" sound=\"0\" link=\"\">\n\t\t\t"
            "<![CDATA[\n\t\t\t\t1,2,W1,Y\n\t\t\t\t2,7,W3,Y\n\t\t\t]]>\n\t\t</GroupInfo>"
            "\n\t\t\t<GroupInfo inst=\"\" sound=\"0\" link=\"\">\n\t\t\t"
            "<![CDATA[\n\t\t\t\t5,6,W2,Y\n\t\t\t]]>\n\t\t</GroupInfo>"
            "\n\t</Phase>");
  EXPECT_EQ(qeltest::LogLines(*session),
            std::vector<std::string>{"INFO   :  Regrouping connections into phase group Target"});
}

// A phase made anew can hold its nets as one run, which prints as the nodes would;
// a line a run cannot hold (a carriage return stays inside a line) keeps the nodes.
TEST_F(Regroup, NetsWrittenAsARunPrintAsTheirNodes) {
  struct Case {
    std::vector<std::string> lines;
    bool asRun;
  };
  const Case cases[] = {{{"1,2,W1,Y", "5,6,W2,Y", "2,7,W3,Y"}, true}, {{"1,2,W1,Y", "3,4,W\r2,Y"}, false}};
  for (const Case& c : cases) {
    pugi::xml_node phases = PhaseNamed("Target").parent();
    // Both phases are unnamed and start empty, so their printed forms can be compared directly.
    pugi::xml_node asNodes = phases.append_child("Phase"), asRun = phases.append_child("Phase");
    auto list = Parse(c.lines);
    ASSERT_TRUE(qel::nets::RegroupConnections(session->Context(), list, asNodes));
    // The first call consumed the list, so the same lines are parsed again for the second.
    list = Parse(c.lines);
    const std::size_t runs = session->m_Doc.NetRuns().size();
    ASSERT_TRUE(qel::nets::RegroupConnections(session->Context(), list, asRun, nullptr, qel::nets::NetsAs::Run));
    // Output alone would not tell the two forms apart, so the document's count of runs shows which
    // was used: one more for the plain lines, unchanged for the line with the carriage return,
    // where the request for a run falls back to nodes.
    EXPECT_EQ(session->m_Doc.NetRuns().size(), runs + (c.asRun ? 1 : 0)) << c.lines.back();
    EXPECT_EQ(qeltest::Xml(asRun), qeltest::Xml(asNodes));
    // Writing with the default arguments must not leave a processing instruction among the phase's
    // children.
    EXPECT_FALSE(asNodes.find_child([](pugi::xml_node n) { return n.type() == pugi::node_pi; }));
  }
}

TEST_F(Regroup, EmptyListWritesTheInformationLineAndClosingTextOnly) {
  session->ClearLog();
  std::vector<CConnection> list;
  // The unnamed phase is reached as Target's sibling because PhaseNamed cannot return it. Its log
  // line therefore ends right after the space where a name would stand.
  pugi::xml_node unnamed = PhaseNamed("Target").next_sibling("Phase");
  ASSERT_TRUE(qel::nets::RegroupConnections(session->Context(), list, unnamed));
  EXPECT_EQ(qeltest::Xml(unnamed), "<Phase>\n\t</Phase>");
  EXPECT_EQ(qeltest::LogLines(*session),
            std::vector<std::string>{"INFO   :  Regrouping connections into phase group "});
}

// ---- Duplicate end points ----

struct WarningCase {
  const char* name;
  std::vector<std::string> lines;
  // Expected texts without the "WARNING:  " prefix, in the order logged. The wire already in the
  // group comes first and the joining wire second, so the order of the names depends on the order
  // of joining.
  std::vector<std::string> warnings;
};

// Pins: id 17 is J1-3, id 5 is J2-5, ids 81920 and 81921 are J1-A and J1-B.
const WarningCase kWarningCases[] = {
    {"SharedPin", {"17,20,W1,Y", "17,21,W2,Y"}, {"Wire 'W1' and Wire 'W2' have a common endpoint: J1-3."}},
    {"SharedUnknownId", {"18,20,W1,Y", "18,21,W2,Y"}, {}},
    {"PairedPinsJoinWithoutWarning", {"81920,20,W1,Y", "81921,21,W2,Y"}, {}},
    {"SharedSecondEnd", {"20,17,W1,Y", "17,21,W2,Y", "22,5,W3,Y", "5,21,W4,Y"},
     // W4 joins W2 on id 21, no pin; W3 then joins W4 on the pin of id 5.
     {"Wire 'W1' and Wire 'W2' have a common endpoint: J1-3.",
      "Wire 'W4' and Wire 'W3' have a common endpoint: J2-5."}},
    // The joiner is compared with the first member it shares an end with, in group
    // order: here W1 through the paired ids, so its exact pin end with W2 goes unreported.
    {"FirstSharingMemberByPairingOnly", {"81920,1,W1,Y", "1,17,W2,Y", "81921,17,W3,Y"}, {}},
    {"FirstSharingMemberNotAPin", {"30,1,W1,Y", "1,17,W2,Y", "30,17,W3,Y"}, {}},
    {"FirstSharingMemberIsThePin", {"17,1,W1,Y", "1,2,W2,Y", "17,2,W3,Y"},
     {"Wire 'W1' and Wire 'W3' have a common endpoint: J1-3."}},
};

void PrintTo(const WarningCase& c, std::ostream* out) { *out << c.name; }

class RegroupWarning : public Regroup, public ::testing::WithParamInterface<WarningCase> {};

TEST_P(RegroupWarning, NamesTheMemberTheJoinerMeetsFirst) {
  // The pins have to exist before the regrouping, which takes the fixture and pin names for its
  // warnings from the model. Ids such as 18, 20 and 21 are given no pin on purpose: wires join on
  // them silently.
  AddPin("J1", "3", 17);
  AddPin("J2", "5", 5);
  AddPin("J1", "A", 81920);
  AddPin("J1", "B", 81921);
  session->ClearLog();
  session->ClearLog();
  session->SetWarningsAsErrors(1);  // does not turn these into errors
  Groups groups = RegroupLines(GetParam().lines);
  ASSERT_EQ(groups.size(), 1u);
  EXPECT_EQ(groups[0].size(), GetParam().lines.size()) << "the wires join whether or not they warn";
  EXPECT_EQ(Warnings(), GetParam().warnings);
  // The session's own count must agree with the lines in the log, also with warnings set to count
  // as errors.
  EXPECT_EQ(session->WarningCount(), static_cast<int32_t>(GetParam().warnings.size()));
}

INSTANTIATE_TEST_SUITE_P(Lists, RegroupWarning, ::testing::ValuesIn(kWarningCases),
                         [](const auto& info) { return std::string(info.param.name); });

// ---- The fast grouping against a plain transcription of the rescanning walk ----

struct ReferenceResult {
  Groups groups;
  // The information line comes first, then one line for each warning, so the number of warnings is
  // the size minus one.
  std::vector<std::string> log;
  std::string xml;  // the phase's children as the walk writes them
};

// Grows each group by rescanning the remaining list from its start after every join.
ReferenceResult ReferenceRegroup(std::vector<CConnection> input, const CPartRegistry& registry,
                                 const std::string& phaseName) {
  ReferenceResult result;
  // Logged before the list is looked at, so an empty list gives this line too.
  result.log.push_back("INFO   :  Regrouping connections into phase group " + phaseName);
  pugi::xml_document doc;
  pugi::xml_node phase = doc.append_child("Phase");
  // A linked list lets a joined connection be taken out of the middle without invalidating the
  // iterators to the others.
  std::list<CConnection> list(input.begin(), input.end());
  while (!list.empty()) {
    std::vector<CConnection> group{list.front()};
    list.pop_front();
    // A seed without a usable second end is written as a net of its own, and the scan for members
    // is skipped.
    if (group[0].m_EndB >= 0) {
      auto cursor = list.begin();
      // Ends only after a pass from the start of the list to its end in which nothing joined,
      // since each join sets the cursor back.
      while (cursor != list.end()) {
        // The cursor moves on before the element is examined, so it never points at the element
        // erased below.
        auto a = cursor++;
        // Members are tried in the order they joined, and the first that shares an end point
        // settles it. Later members are not compared, so a pin shared with one of them goes
        // unreported.
        for (std::size_t m = 0; m < group.size(); ++m) {
          const CConnection& b = group[m];
          // Declared anew for each pair, so a name found for one member cannot carry over to the
          // next. An empty fixture name means there is no pin to report, hence no warning.
          std::string fixtureName, pinName;
          if (a->FindCommonEndpoint(b, registry, fixtureName, pinName) && !fixtureName.empty())
            result.log.push_back("WARNING:  Wire '" + b.ReadWireField() + "' and Wire '" + a->ReadWireField() +
                                 "' have a common endpoint: " + fixtureName + "-" + pinName + ".");
          // Joining is decided apart from the warning: paired ids or an id without a pin join the
          // wires without a message.
          if (a->SharesEndpoint(b)) {
            // The copy has to come before the erase, which ends the life of *a. The push_back may
            // also move the group's storage and leave b dangling, so neither is used again before
            // the break.
            group.push_back(*a);
            list.erase(a);
            // Lines passed over earlier may share an end with the new member, so the scan starts
            // from the front again.
            cursor = list.begin();
            break;
          }
        }
      }
    }
    std::vector<std::string> lines;
    std::string cdata;
    for (const CConnection& c : group) {
      lines.push_back(c.m_Line);
      cdata += "\n\t\t\t\t" + c.m_Line;
    }
    // Three tabs, one fewer than before a connection, place the CDATA's end on its own line.
    cdata += "\n\t\t\t";
    result.groups.push_back(lines);
    // The nodes are built one by one with their whitespace as separate text nodes, so the expected
    // XML does not depend on the code under test.
    phase.append_child(pugi::node_pcdata).set_value("\n\t\t\t");
    pugi::xml_node groupInfo = phase.append_child("GroupInfo");
    groupInfo.append_attribute("inst") = "";
    groupInfo.append_attribute("sound") = "0";
    groupInfo.append_attribute("link") = "";
    groupInfo.append_child(pugi::node_pcdata).set_value("\n\t\t\t");
    groupInfo.append_child(pugi::node_cdata).set_value(cdata.c_str());
    groupInfo.append_child(pugi::node_pcdata).set_value("\n\t\t");
  }
  // Written once after the last net, and also when there are no nets, which gives the
  // "<Phase>\n\t</Phase>" form for an empty list.
  phase.append_child(pugi::node_pcdata).set_value("\n\t");
  result.xml = qeltest::Xml(phase);
  return result;
}

TEST_F(Regroup, MatchesTheRescanningWalkOnRandomLists) {
  // Known pins, so duplicate end points warn; paired ids on both sides of a pair.
  AddPin("J1", "1", 1);
  AddPin("J1", "3", 3);
  AddPin("J2", "5", 5);
  AddPin("J2", "A", 81920);
  AddPin("J2", "B", 81921);
  AddPin("J3", "Z", 82944);
  const int32_t paired[] = {81920, 81921, 81922, 81923, 82943, 82944, 82945};

  // A fixed seed makes a failing trial repeatable with the same standard library; the results of
  // the distributions are not fixed across libraries.
  std::mt19937 random(20240611);
  int warningsSeen = 0, multiMemberGroups = 0;
  for (int trial = 0; trial < 4000; ++trial) {
    const int size = std::uniform_int_distribution<int>(0, 40)(random);
    // Few distinct ids make lines meet often and give large groups, while more ids leave more
    // separate nets. Pins 1, 3 and 5 fall inside the wider ranges.
    const int range = std::uniform_int_distribution<int>(2, 14)(random);
    auto pickEnd = [&]() -> int32_t {
      const int kind = std::uniform_int_distribution<int>(0, 9)(random);
      // The upper bound is the last index of the table above and has to change with its length.
      if (kind == 0) return paired[std::uniform_int_distribution<int>(0, 6)(random)];
      return std::uniform_int_distribution<int32_t>(0, range)(random);
    };
    std::vector<CConnection> input;
    std::vector<std::string> lines;
    for (int i = 0; i < size; ++i) {
      // Each of the four special shapes comes up once in twenty lines. A duplicate asked for while
      // there are no lines yet falls through to the ordinary form with two ends.
      const int shape = std::uniform_int_distribution<int>(0, 19)(random);
      std::string line;
      if (shape == 0 && !lines.empty()) {
        line = lines[std::uniform_int_distribution<std::size_t>(0, lines.size() - 1)(random)];  // duplicate
      } else if (shape == 1) {
        line = std::to_string(pickEnd());  // no second end
      } else if (shape == 2) {
        line = std::to_string(pickEnd()) + ",-1,W" + std::to_string(i) + ",Y";
      } else if (shape == 3) {
        line = std::to_string(pickEnd()) + ",-2,W" + std::to_string(i) + ",Y";
      } else {
        line = std::to_string(pickEnd()) + "," + std::to_string(pickEnd()) + ",W" + std::to_string(i) + ",Y";
      }
      lines.push_back(line);
      CConnection connection;
      connection.Parse(line, "");
      input.push_back(connection);
    }

    const ReferenceResult expected = ReferenceRegroup(input, session->m_Model->m_PartRegistry, "Mixed");

    pugi::xml_document scratch;
    // The phase lives in a document of its own, so each trial starts empty and the session's
    // document does not grow over the trials.
    pugi::xml_node phase = scratch.append_child("Phase");
    // The name is there only for the information line in the log. It is taken off again before the
    // comparison, because the reference writes its phase without one.
    phase.append_attribute("name") = "Mixed";
    session->ClearLog();
    std::vector<CConnection> list = input;
    ASSERT_TRUE(qel::nets::RegroupConnections(session->Context(), list, phase));
    phase.remove_attribute("name");

    SCOPED_TRACE("trial " + std::to_string(trial));
    // Groups are compared first because their difference is the easiest to read; the XML then adds
    // the attributes and whitespace. The assertions stop at the first trial that differs.
    ASSERT_EQ(WrittenGroups(phase), expected.groups);
    ASSERT_EQ(qeltest::LogLines(*session), expected.log);
    ASSERT_EQ(qeltest::Xml(phase), expected.xml);
    warningsSeen += static_cast<int>(expected.log.size()) - 1;
    // The comparison adds 1 for a net with at least two connections and 0 for a single one.
    for (const auto& group : expected.groups) multiMemberGroups += group.size() > 1;
  }
  // The lists must have exercised what they are meant to.
  EXPECT_GT(warningsSeen, 100);
  EXPECT_GT(multiMemberGroups, 1000);
}


// ---- Rebuilding a phase in its own nodes ----

// A phase rebuilt through the nodes its old nets leave behind must read exactly as one
// whose old content was removed and written anew: the kept children first, each on its
// own indented line, then the nets, then the closing line.
struct RebuildCase {
  const char* name;
  const char* content;  // the inside of <Phase name="R">
};

// The cases vary how much of the old content can be used again. In MoreOldNetsThanNew the chain
// 1-2, 2-3, 3-4 becomes one net, which leaves two old elements over. In
// FewerOldNetsThanNewAndLongerTexts one old net holds four lines that become three nets, since
// only 2,10 joins 1,2. A lower-case groupinfo is a kept child: it stays in the phase and its line
// is not collected.
const RebuildCase kRebuildCases[] = {
    {"AsInAMaster",
     "\n\t\t\t\t<GroupInfo inst=\"\" sound=\"0\" link=\"\"><![CDATA[\n\t\t\t\t1,2,W1,Y\n\t\t\t\t]]></GroupInfo>"
     "\n\t\t\t\t<GroupInfo inst=\"\" sound=\"0\" link=\"\"><![CDATA[\n\t\t\t\t5,6,W2,Y\n\t\t\t\t]]></GroupInfo>"
     "\n\t\t\t"},
    {"AsCompiledBefore",
     "\n\t\t\t<GroupInfo inst=\"\" sound=\"0\" link=\"\">\n\t\t\t<![CDATA[\n\t\t\t\t1,2,W1,Y\n\t\t\t]]>\n\t\t</GroupInfo>"
     "\n\t\t\t<GroupInfo inst=\"\" sound=\"0\" link=\"\">\n\t\t\t<![CDATA[\n\t\t\t\t5,6,W2,Y\n\t\t\t]]>\n\t\t</GroupInfo>"
     "\n\t"},
    {"OtherAttributes",
     "<GroupInfo link=\"a\" sound=\"1\" inst=\"b\"><![CDATA[1,2,W1,Y]]></GroupInfo>"
     "<GroupInfo inst=\"\" sound=\"0\" link=\"\" extra=\"z\"><![CDATA[5,6,W2,Y]]></GroupInfo>"
     "<GroupInfo inst=\"\"><![CDATA[8,9,W3,Y]]></GroupInfo>"},
    {"OtherChildren",
     "<GroupInfo inst=\"\" sound=\"0\" link=\"\"><!--c--><x/><![CDATA[1,2,W1,Y]]><![CDATA[\t5,6,W2,Y]]>a<?p q?>b c"
     "</GroupInfo>"
     "<GroupInfo inst=\"\" sound=\"0\" link=\"\">text only</GroupInfo><GroupInfo/>"},
    {"KeptChildrenAndStrayText",
     "head<!--first--><![CDATA[stray]]>\n<GroupInfo inst=\"\" sound=\"0\" link=\"\"><![CDATA[1,2,W1,Y]]></GroupInfo>"
     "<Note a=\"1\"/>tail<groupinfo><![CDATA[3,4,W9,Y]]></groupinfo>"},
    {"MoreOldNetsThanNew",
     "<GroupInfo inst=\"\" sound=\"0\" link=\"\"><![CDATA[1,2,W1,Y]]></GroupInfo>"
     "<GroupInfo inst=\"\" sound=\"0\" link=\"\"><![CDATA[2,3,W2,Y]]></GroupInfo>"
     "<GroupInfo inst=\"\" sound=\"0\" link=\"\"><![CDATA[3,4,W3,Y]]></GroupInfo>"},
    {"FewerOldNetsThanNewAndLongerTexts",
     "<GroupInfo><![CDATA[1,2,W1,Y\t5,6,W2,Y\t8,9,W3,Y\t2,10,W4,Y]]></GroupInfo>"},
    {"FewerOldNetsThanNewAsInAMaster",
     "\n\t\t\t\t<GroupInfo inst=\"\" sound=\"0\" link=\"\"><![CDATA[\n\t\t\t\t1,2,W1,Y\n\t\t\t\t5,6,W2,Y"
     "\n\t\t\t\t8,9,W3,Y\n\t\t\t\t]]></GroupInfo>\n\t\t\t"},
    {"NoText", "<GroupInfo inst=\"\" sound=\"0\" link=\"\"><![CDATA[1,2,W1,Y]]></GroupInfo>"},
    {"Empty", ""},
};

class RebuildInPlace : public ::testing::TestWithParam<RebuildCase> {
 protected:
  // The reference is written into a document without indentation, so that no node of
  // it can serve as a prototype; the one under test is laid out as a master is.
  static std::unique_ptr<CQELCompilerBase> Load(const char* content, bool likeAMaster = true) {
    if (!likeAMaster)
      return qeltest::LoadSession(std::string("<Editor><Harness><Phases><Phase name=\"R\">") + content +
                                  "</Phase></Phases></Harness></Editor>");
    return qeltest::LoadSession(std::string("<Editor>\n\t<Harness>\n\t\t<Phases>\n\t\t\t<Phase name=\"R\">") + content +
                                "</Phase>\n\t\t\t<Phase name=\"New\"/>\n\t\t</Phases>\n\t</Harness>\n</Editor>\n");
  }
  // Returns the first Phase, which is R in both layouts; New comes after it and exists only in the
  // indented one.
  static pugi::xml_node Phase(CQELCompilerBase& session) {
    return qeltest::Select(session, "/Editor/Harness/Phases").child("Phase");
  }
};

TEST_P(RebuildInPlace, ReadsAsARebuildFromNothing) {
  // The reference: old nets, text and CDATA removed, kept children indented, nets
  // written into new nodes.
  auto reference = Load(GetParam().content, false);
  pugi::xml_node referencePhase = Phase(*reference);
  std::vector<CConnection> referenceList;
  // The connections must be read before the loop below removes the elements that hold them.
  ASSERT_TRUE(qel::nets::CollectGroupInfo(reference->Context(), referencePhase, referenceList));
  std::vector<pugi::xml_node> keptByReference;
  for (pugi::xml_node child = referencePhase.first_child(); child;) {
    // The sibling is fetched first because a removed node can no longer lead to it.
    pugi::xml_node next = child.next_sibling();
    const bool net = child.type() == pugi::node_element && std::string(child.name()) == "GroupInfo";
    if (net || child.type() == pugi::node_pcdata || child.type() == pugi::node_cdata)
      referencePhase.remove_child(child);
    else
      keptByReference.push_back(child);
    child = next;
  }
  // The old whitespace went with the other text nodes, so each kept child gets a new indented line
  // of its own. The nets are then appended behind them.
  for (pugi::xml_node node : keptByReference)
    referencePhase.insert_child_before(pugi::node_pcdata, node).set_value("\n\t\t\t");
  ASSERT_TRUE(qel::nets::RegroupConnections(reference->Context(), referenceList, referencePhase));

  auto session = Load(GetParam().content);
  pugi::xml_node phase = Phase(*session);
  std::vector<CConnection> list;
  ASSERT_TRUE(qel::nets::CollectGroupInfo(session->Context(), phase, list));
  std::vector<pugi::xml_node> kept;
  nets::ReusableNodes reusable;
  // Has to follow the collection, since it takes apart the nets that the connections are read
  // from. It fills both kept and the nodes that the regrouping may use again.
  nets::TakeNetsApart(phase, kept, reusable);
  std::vector<const void*> oldNets;
  // Node addresses are noted now because the regrouping empties the lists. They later show that an
  // element was really used again, which equal XML alone cannot show.
  for (pugi::xml_node net : reusable.nets) oldNets.push_back(net.internal_object());
  ASSERT_TRUE(nets::RegroupConnections(session->Context(), list, phase, &reusable));

  EXPECT_EQ(qeltest::Xml(phase), qeltest::Xml(referencePhase));
  EXPECT_EQ(qeltest::LogLines(*session), qeltest::LogLines(*reference));
  EXPECT_TRUE(reusable.nets.empty() && reusable.texts.empty()) << "the lists are left empty for the next phase";
  // The new nets are the old elements, in their order, as far as there were old ones.
  std::size_t n = 0;
  for (pugi::xml_node net : phase.children("GroupInfo")) {
    // Nets beyond the number of old ones are new elements with no address to compare. Old nets
    // left over would show in the XML comparison above.
    if (n == oldNets.size()) break;
    EXPECT_EQ(net.internal_object(), oldNets[n]) << "net " << n;
    ++n;
  }
}

// A phase made for a group is written from another phase's connections: its nets are
// copied from that phase's own nets and text nodes, which must stay as they were.
TEST_P(RebuildInPlace, ANewPhaseReadsAsOneWrittenFromNothingAndLeavesItsSourceAlone) {
  auto reference = Load(GetParam().content, false);
  pugi::xml_node referenceSource = Phase(*reference);
  pugi::xml_node referenceTarget = referenceSource.parent().append_child("Phase");
  std::vector<CConnection> referenceList;
  ASSERT_TRUE(qel::nets::CollectGroupInfo(reference->Context(), referenceSource, referenceList));
  ASSERT_TRUE(qel::nets::RegroupConnections(reference->Context(), referenceList, referenceTarget));

  auto session = Load(GetParam().content);
  pugi::xml_node source = Phase(*session);
  // Taken before anything is written, so the last check can tell whether copying changed the
  // source.
  const std::string sourceBefore = qeltest::Xml(source);
  pugi::xml_node target = source.next_sibling("Phase");
  std::vector<CConnection> list;
  ASSERT_TRUE(qel::nets::CollectGroupInfo(session->Context(), source, list));
  ASSERT_TRUE(qel::nets::RegroupConnections(session->Context(), list, target));
  // Twice, so that the second one copies from nodes the first one copied as well.
  std::vector<CConnection> again;
  // The first regrouping consumed its list, so the connections are read from the source again.
  ASSERT_TRUE(qel::nets::CollectGroupInfo(session->Context(), source, again));
  pugi::xml_node second = source.parent().append_child("Phase");
  ASSERT_TRUE(qel::nets::RegroupConnections(session->Context(), again, second));

  // The reference phase was appended without a name, so the attribute would be the one difference
  // between the two.
  target.remove_attribute("name");
  EXPECT_EQ(qeltest::Xml(target), qeltest::Xml(referenceTarget));
  EXPECT_EQ(qeltest::Xml(second), qeltest::Xml(referenceTarget));
  EXPECT_EQ(qeltest::Xml(source), sourceBefore);
}

INSTANTIATE_TEST_SUITE_P(Cases, RebuildInPlace, ::testing::ValuesIn(kRebuildCases),
                         [](const ::testing::TestParamInfo<RebuildCase>& info) { return info.param.name; });

}  // namespace
