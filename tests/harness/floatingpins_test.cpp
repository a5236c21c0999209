// The floating-pin table and the pass that re-points wire ends to the pins chosen for
// the variant.
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <tuple>
#include <vector>

#include "TestSupport.h"
#include "harness/HarnessPasses.h"
#include "nets/Nets.h"
#include "session/CQELCompilerBase.h"

using namespace qel;

namespace {

using Lines = std::vector<std::string>;
using Rows = std::vector<std::vector<std::string>>;

// A phase with one GroupInfo element per connection line, indented as the editor
// writes it.
std::string Phase(const std::string& name, const Lines& lines) {
  // Each connection gets its own GroupInfo and stands on an indented line inside the CDATA, so a
  // reader has to strip the white space around it. Names and lines are inserted unescaped.
  std::string xml = "\n\t\t\t<Phase name=\"" + name + "\">";
  for (const std::string& line : lines)
    xml += "\n\t\t\t\t<GroupInfo inst=\"\" sound=\"0\" link=\"\"><![CDATA[\n\t\t\t\t\t" + line +
           "\n\t\t\t\t]]></GroupInfo>";
  return xml + "\n\t\t\t</Phase>";
}

// Fixture J1 (alternate name Ref1) holds pins 3, 17, 99 (PX) and 98 (PZ); J2 holds 40,
// 41 and 77 (PY). Feature F1 needs phases P1 and P2, FEmpty lists none, FOther needs P3.
std::string Master(const std::string& phases) {
  // The layouts differ on purpose: F1 lists its phases on separate lines with mixed line ends,
  // FOther on one line; J1 has a pin per line, J2 has them separated by blanks.
  return "<Editor audit=\"1\">\n\t<Harness>\n\t\t<QELFeatureCodes>"
         "\n\t\t\t<QELFeature name=\"F1\"><![CDATA[\n\t\t\t\tP1\r\n\t\t\t\tP2\n\t\t\t]]></QELFeature>"
         "\n\t\t\t<QELFeature name=\"FEmpty\"/>"
         "\n\t\t\t<QELFeature name=\"FOther\"><![CDATA[P3]]></QELFeature>"
         "\n\t\t</QELFeatureCodes>\n\t\t<Fixtures>"
         "\n\t\t\t<Fixture name=\"J1\" altname=\"Ref1\"><![CDATA[\n\t\t\t\t3,A\n\t\t\t\t17,B\n\t\t\t\t99,PX"
         "\n\t\t\t\t98,PZ\n\t\t\t]]></Fixture>"
         "\n\t\t\t<Fixture name=\"J2\"><![CDATA[40,C 41,D 77,PY]]></Fixture>"
         "\n\t\t</Fixtures>\n\t\t<Phases>" +
         phases + "\n\t\t</Phases>\n\t</Harness>\n</Editor>\n";
}

// A line gives the pin at end A, the pin at end B, the wire and further fields: 3,40,W5,Y runs
// from pin 3 on J1 to pin 40 on J2. W7 lies in P2 alone, which the feature tests rely on. P3
// repeats the W5 line of P but is not among the phases that Run selects by default.
const std::string kDefaultPhases = Phase("P", {"3,40,W5,Y", "17,41,W6,Y"}) + Phase("P1", {"3,41,W1,Y"}) +
                                   Phase("P2", {"17,40,W7,Y"}) + Phase("P3", {"3,40,W5,Y"});

// A test first calls Load or fills session itself, then sets options, then calls Run. Load
// replaces the session, so an option set before it would be lost.
class FloatingPins : public ::testing::Test {
 protected:
  void Load(const std::string& phases = kDefaultPhases) { session = qeltest::LoadSession(Master(phases)); }

  // Selects phases the way the phase catalogue pass would leave them.
  void SelectPhases(const Lines& names) {
    // Stores the node itself, a handle into the session's document, so a rebuild by the pass shows
    // in later selections. A name the master does not have is passed over without notice.
    for (pugi::xml_node phase : qeltest::Select(*session, "/Editor/Harness/Phases").children("Phase"))
      for (const std::string& name : names)
        if (name == phase.attribute("name").value()) session->m_Model->m_SelectedPhases[name] = phase;
  }

  // Searches the document anew on each call, with an exact comparison of names. An unknown name
  // gives pugixml's null node.
  pugi::xml_node PhaseNamed(const std::string& name) {
    for (pugi::xml_node phase : qeltest::Select(*session, "/Editor/Harness/Phases").children("Phase"))
      if (name == phase.attribute("name").value()) return phase;
    return pugi::xml_node();
  }

  // Every connection line of a phase, in document order.
  Lines PhaseLines(const std::string& name) {
    // Reads through the program's own net collector rather than from raw XML, so the tests compare
    // connections without depending on the indentation.
    std::vector<CConnection> connections;
    qel::nets::CollectGroupInfo(session->Context(), PhaseNamed(name), connections);
    Lines lines;
    for (const CConnection& c : connections) lines.push_back(c.m_Line);
    return lines;
  }

  // Gives the table, runs the pass and answers its result; the log holds only the pass.
  bool Run(const Rows& rows, const Lines& selected = {"P", "P1", "P2"}) {
    // The table lives only as long as this call. That suffices because the session takes a copy,
    // see TableCellsAreTrimmedAndAnyLowerBoundsRead.
    StringArray table = StringArray::Table(rows);
    EXPECT_EQ(session->SetFloatingPins(&table), S_OK);
    SelectPhases(selected);
    // Feature rows are resolved through the catalogue, so it has to be read before the pass. This
    // comes ahead of ClearLog to keep its lines out of the compared log.
    if (session->m_Inputs.m_FeatureNamesForFloatingPins) session->ReadFeatureCatalogue();
    session->ClearLog();
    // Fixtures first, then the rows that refer to them; if the fixtures fail to load, the pass is
    // not run at all.
    return qel::harness::LoadHarness(session->Context()) && qel::harness::ProcessFloatingPins(session->Context());
  }

  Lines Log() { return qeltest::LogLines(*session); }

  std::unique_ptr<CQELCompilerBase> session;
};

// ---- Without floating pins ----

TEST_F(FloatingPins, NoTableStillLoadsTheFixtures) {
  Load();
  SelectPhases({"P"});
  // The whole document as text, so a change anywhere in it would be noticed, not just one in phase
  // P.
  const std::string before = qeltest::Xml(qeltest::Select(*session, "/Editor"));
  session->ClearLog();
  ASSERT_TRUE(qel::harness::LoadHarness(session->Context()) && qel::harness::ProcessFloatingPins(session->Context()));
  EXPECT_EQ(Log(), (Lines{"INFO   :  Floated 0 Pins."}));
  EXPECT_EQ(session->m_Model->m_Fixtures.size(), 2u);
  ASSERT_NE(session->LookupPart(99), nullptr);
  EXPECT_EQ(session->LookupPart(99)->GetName(), "PX");
  EXPECT_EQ(qeltest::Xml(qeltest::Select(*session, "/Editor")), before);
}

TEST_F(FloatingPins, NoTableStillFailsOnAFixtureWithoutName) {
  // Built by hand because the fixtures in Master all have names.
  session = qeltest::LoadSession(
      "<Editor audit=\"1\"><Harness><Fixtures><Fixture altname=\"X\"/></Fixtures></Harness></Editor>");
  session->ClearLog();
  EXPECT_FALSE(qel::harness::LoadHarness(session->Context()));
  EXPECT_EQ(session->LogText(), "") << "the pass writes nothing more after a failed fixture load";
}

TEST_F(FloatingPins, MasterWithoutFixturesHasNoFixtures) {
  // There is no Fixtures element at all here, which counts as an empty list and not as a failure.
  session = qeltest::LoadSession("<Editor audit=\"1\"><Harness/></Editor>");
  session->ClearLog();
  ASSERT_TRUE(qel::harness::LoadHarness(session->Context()) && qel::harness::ProcessFloatingPins(session->Context()));
  EXPECT_TRUE(session->m_Model->m_Fixtures.empty());
  EXPECT_EQ(Log(), (Lines{"INFO   :  Floated 0 Pins."}));
}

// Three reasons to ignore a row without a warning: P3 exists but is not selected, a key of blanks
// is empty once trimmed, and p is not P.
TEST_F(FloatingPins, RowsOfUnselectedPhasesAndEmptyKeysAreIgnored) {
  Load();
  const std::string before = qeltest::Xml(qeltest::Select(*session, "/Editor"));
  ASSERT_TRUE(Run({{"P3", "W5", "J1", "PX"}, {"  ", "W5", "J1", "PX"}, {"p", "W5", "J1", "PX"}}));
  EXPECT_EQ(Log(), (Lines{"INFO   :  Processing floating pins", "INFO   :  Floated 0 Pins."}))
      << "phase names compare exactly; a blank key is no row";
  EXPECT_TRUE(session->m_Model->m_PhaseFloatingPins.empty());
  EXPECT_EQ(qeltest::Xml(qeltest::Select(*session, "/Editor")), before);
}

// ---- Floating and rebuilding a phase ----

TEST_F(FloatingPins, FloatedWireMovesBehindTheOthersInTheRebuiltPhase) {
  Load();
  const std::string untouched = qeltest::Xml(PhaseNamed("P1"));
  // PX is pin 99 on J1. Wire W5 runs 3,40 and its end A lies on J1, so the line becomes
  // 99,40,W5,Y.
  ASSERT_TRUE(Run({{"P", "W5", "J1", "PX"}}));
  // The rebuilt phase is compared character by character, white space included. The untouched W6
  // comes first and the floated W5 last, each in a newly written GroupInfo.
  EXPECT_EQ(qeltest::Xml(PhaseNamed("P")),
            "<Phase name=\"P\">"
            "\n\t\t\t<GroupInfo inst=\"\" sound=\"0\" link=\"\">\n\t\t\t"
            "<![CDATA[\n\t\t\t\t17,41,W6,Y\n\t\t\t]]>\n\t\t</GroupInfo>"
            "\n\t\t\t<GroupInfo inst=\"\" sound=\"0\" link=\"\">\n\t\t\t"
            "<![CDATA[\n\t\t\t\t99,40,W5,Y\n\t\t\t]]>\n\t\t</GroupInfo>"
            "\n\t</Phase>");
  EXPECT_EQ(qeltest::Xml(PhaseNamed("P1")), untouched) << "phases without floats are left alone";
  EXPECT_EQ(Log(), (Lines{"INFO   :  Processing floating pins", "INFO   :  Moving floating pins",
                          "INFO   :  Regrouping connections into phase group P", "INFO   :  Floated 1 Pins."}));
}

// The first row moves end A from 3 to 99, the second moves end B from 40 to 77. The closing count
// goes by connections, so the two moves count as one.
TEST_F(FloatingPins, TwoRowsFloatBothEndsOfOneWireAndCountOnce) {
  Load();
  ASSERT_TRUE(Run({{"P", "W5", "J1", "PX"}, {"P", "W5", "J2", "PY"}}));
  EXPECT_EQ(PhaseLines("P"), (Lines{"17,41,W6,Y", "99,77,W5,Y"}));
  EXPECT_EQ(Log().back(), "INFO   :  Floated 1 Pins.");
}

// Pins 3 and 17 are both on J1. Only end A moves, 3 to 99, and end B keeps 17 although it would
// match the fixture as well.
TEST_F(FloatingPins, EndAFloatsWhenBothEndsLieOnTheFixture) {
  Load(Phase("P", {"3,17,W8,Y,extra"}));
  ASSERT_TRUE(Run({{"P", "W8", "J1", "PX"}}, {"P"}));
  EXPECT_EQ(PhaseLines("P"), (Lines{"99,17,W8,Y,extra"})) << "fields after the wire are carried along";
}

TEST_F(FloatingPins, EntryFloatsOnTheFirstConnectionWithAnEndOnItsFixture) {
  // Two connections of W5 on J1, after one of W5 that does not touch J1: the first
  // entry warns about that one and floats on the next; the second entry for the same
  // fixture cannot float there again and takes the following one.
  Load(Phase("P", {"50,51,W5,Y", "3,40,W5,Y", "17,41,W5,Y"}));
  // Both rows resolve, to pins 99 and 98 on J1, and are then tried against the connections in
  // document order.
  ASSERT_TRUE(Run({{"P", "W5", "J1", "PX"}, {"P", "W5", "J1", "PZ"}}, {"P"}));
  const std::string neither =
      "WARNING:  Connection 'W5' has a floating pin defined for fixture 'J1' but neither end of the connection "
      "goes to this fixture.  Floating pin ignored.";
  // Of the three warnings one comes from the first entry, at 50,51, and two from the second: at
  // 50,51 and at the connection that the first has already floated.
  EXPECT_EQ(Log(), (Lines{"INFO   :  Processing floating pins", "INFO   :  Moving floating pins", neither,
                          neither, neither, "INFO   :  Regrouping connections into phase group P",
                          "INFO   :  Floated 2 Pins."}));
  EXPECT_EQ(PhaseLines("P"), (Lines{"50,51,W5,Y", "99,40,W5,Y", "98,41,W5,Y"}));
}

TEST_F(FloatingPins, RebuildKeepsChildrenOtherThanNetsAndText) {
  // The GroupInfo has no attributes here, unlike those from Phase, yet the rebuilt one below has
  // all three: nets are written afresh and not edited in place.
  Load("\n\t\t\t<Phase name=\"P\">\n\t\t\t\t<!-- keep -->\n\t\t\t\t<GroupInfo><![CDATA[3,40,W5,Y]]></GroupInfo>"
       "\n\t\t\t\t<Note a=\"1\"/>\n\t\t\t</Phase>");
  ASSERT_TRUE(Run({{"P", "W5", "J1", "PX"}}, {"P"}));
  // The comment and the Note keep their order and move ahead of the nets. Their old, deeper
  // indentation is replaced by that of the rebuild.
  EXPECT_EQ(qeltest::Xml(PhaseNamed("P")),
            "<Phase name=\"P\">\n\t\t\t<!-- keep -->\n\t\t\t<Note a=\"1\"/>"
            "\n\t\t\t<GroupInfo inst=\"\" sound=\"0\" link=\"\">\n\t\t\t"
            "<![CDATA[\n\t\t\t\t99,40,W5,Y\n\t\t\t]]>\n\t\t</GroupInfo>"
            "\n\t</Phase>");
}

TEST_F(FloatingPins, TableCellsAreTrimmedAndAnyLowerBoundsRead) {
  Load();
  // Rows run from 5 to 6 and columns from -2 to 1, holding phase, wire, fixture and pin. Row 5
  // stays unfilled and is skipped for its blank key.
  StringArray table = StringArray::Table(2, 4, /*rowLowerBound=*/5, /*columnLowerBound=*/-2);
  table.At(6, -2) = " P ";
  table.At(6, -1) = "\tW5 ";
  table.At(6, 0) = " J1";
  table.At(6, 1) = "PX\r\n";
  ASSERT_EQ(session->SetFloatingPins(&table), S_OK);
  // Wire W6 also has an end on J1, so a session that still looked at this table would float W6
  // instead of W5 and the final comparison would fail.
  table.At(6, -1) = "W6";  // the session holds its own copy
  SelectPhases({"P"});
  ASSERT_TRUE(qel::harness::LoadHarness(session->Context()) && qel::harness::ProcessFloatingPins(session->Context()));
  EXPECT_EQ(PhaseLines("P"), (Lines{"17,41,W6,Y", "99,40,W5,Y"}));
}

// One wire-name separator, with the lines of phase P and the last log line that must result from
// it.
struct SeparatorCase {
  const char* name;
  const char* separator;
  Lines after;
  const char* lastLine;
};

// Cut at the hyphen, W5-2 becomes W5 and matches the row; uncut it is a different wire and nothing
// floats. The cut serves the comparison only: the floated line still reads W5-2.
const SeparatorCase kSeparators[] = {
    {"CutAtTheSeparator", "-", {"99,40,W5-2,Y"}, "INFO   :  Floated 1 Pins."},
    {"NoSeparator", "", {"3,40,W5-2,Y"}, "INFO   :  Floated 0 Pins."},
};

// Joins the helpers of FloatingPins with a test parameter, so the parameterised tests use the same
// Load and Run.
class FloatingPinSeparator : public FloatingPins, public ::testing::WithParamInterface<SeparatorCase> {};

TEST_P(FloatingPinSeparator, WireNameMatchesTheTableAfterTheCut) {
  const SeparatorCase& c = GetParam();
  Load(Phase("P", {"3,40,W5-2,Y"}));
  // Has to follow Load, which creates the session that holds the option.
  session->m_Inputs.m_WireNameSeparator = c.separator;
  ASSERT_TRUE(Run({{"P", "W5", "J1", "PX"}}, {"P"}));
  EXPECT_EQ(PhaseLines("P"), c.after);
  EXPECT_EQ(Log().back(), c.lastLine);
}

INSTANTIATE_TEST_SUITE_P(Options, FloatingPinSeparator, ::testing::ValuesIn(kSeparators),
                         [](const auto& info) { return std::string(info.param.name); });

// ---- Alternate fixture names ----

TEST_F(FloatingPins, OptionATakesTheFixtureNameBehindAnAlternateName) {
  Load();
  session->m_Inputs.m_FavorAltFixtureNames = 1;
  ASSERT_TRUE(Run({{"P", "W5", "rEF1", "px"}}));
  EXPECT_EQ(PhaseLines("P"), (Lines{"17,41,W6,Y", "99,40,W5,Y"}));
  ASSERT_EQ(session->m_Model->m_PhaseFloatingPins.size(), 1u);
  EXPECT_EQ(session->m_Model->m_PhaseFloatingPins[0].second.at(0).m_Fixture, "J1");
  EXPECT_EQ(Log().back(), "INFO   :  Floated 1 Pins.");
}

// The row passes the lookup, which ignores case, but its entry keeps the spelling j1, and that
// equals neither J1 nor J2 when the ends are compared. Hence two warnings: one at the connection
// and one for the entry that was never applied. Nothing floated, so P is not rebuilt.
TEST_F(FloatingPins, WithoutOptionAAFixtureSpelledInAnotherCaseMatchesNoEnd) {
  Load();
  const std::string before = qeltest::Xml(PhaseNamed("P"));
  ASSERT_TRUE(Run({{"P", "W5", "j1", "PX"}}));
  EXPECT_EQ(Log(), (Lines{"INFO   :  Processing floating pins", "INFO   :  Moving floating pins",
                          "WARNING:  Connection 'W5' has a floating pin defined for fixture 'j1' but neither end "
                          "of the connection goes to this fixture.  Floating pin ignored.",
                          "WARNING:  Connection not found for floating pin.  Phase:  P, Wire:  W5, Fixture:  j1",
                          "INFO   :  Floated 0 Pins."}));
  EXPECT_EQ(qeltest::Xml(PhaseNamed("P")), before);
}

// The same row as in the test above. Only the second report turns into an error and fails the
// pass; the one about neither end keeps its level and does not stop anything. The closing count is
// not written after a failure.
TEST_F(FloatingPins, NeitherEndStaysAWarningUnderWarningsAsErrors) {
  Load();
  session->SetWarningsAsErrors(1);
  EXPECT_FALSE(Run({{"P", "W5", "j1", "PX"}}));
  EXPECT_EQ(Log(), (Lines{"INFO   :  Processing floating pins", "INFO   :  Moving floating pins",
                          "WARNING:  Connection 'W5' has a floating pin defined for fixture 'j1' but neither end "
                          "of the connection goes to this fixture.  Floating pin ignored.",
                          "**ERROR:  Connection not found for floating pin.  Phase:  P, Wire:  W5, Fixture:  j1"}));
}

// ---- Reported rows ----

struct ReportCase {
  const char* name;
  // Says whether the first cell of a row is a feature code or a phase name, for the reported row
  // as well as for the good one.
  bool featureMode;
  Rows rows;         // each case is followed by a good row in its mode
  std::string text;  // the reported text
  bool afterRebuild = false;  // reported once the phase of the good row is rebuilt
};

// Where a feature is known, the text uses the catalogue's spelling: fempty is reported as FEmpty
// and f1 as F1, while the unknown Nope stays as the row has it. A row without a fourth cell is
// reported with nothing after its pin label. The last case alone comes after a rebuild: a feature
// row can be judged only when all its phases are done, whereas a phase row is reported before its
// phase is rebuilt.
const ReportCase kReports[] = {
    {"MissingFixture", false, {{"P", "W5", "J9", "PX"}},
     "Fixture not found for floating pin.  Phase:  P, Wire:  W5, Fixture:  J9, Pin:  PX"},
    {"MissingPin", false, {{"P", "W5", "J1", "Nope"}},
     "Pin not found for floating pin.  Phase:  P, Wire:  W5, Fixture:  J1, Pin:  Nope"},
    {"NarrowTableReadsMissingCellsAsEmpty", false, {{"P", "W5", "J1"}},
     "Pin not found for floating pin.  Phase:  P, Wire:  W5, Fixture:  J1, Pin:  "},
    {"NeverApplied", false, {{"P", "W9", "J1", "PX"}},
     "Connection not found for floating pin.  Phase:  P, Wire:  W9, Fixture:  J1"},
    {"UnknownFeature", true, {{"Nope", "W7", "J1", "PX"}}, "Feature Code Nope not found for floating pin."},
    {"FeatureWithoutPhases", true, {{"fempty", "W7", "J1", "PX"}}, "No Phases found for Feature:  FEmpty"},
    {"MissingFixtureInFeatureMode", true, {{"f1", "W7", "J9", "PX"}},
     "Fixture not found for floating pin.  Feature:  F1, Wire:  W7, Fixture:  J9, Pin:  PX"},
    {"MissingPinInFeatureMode", true, {{"F1", "W7", "J1", "Nope"}},
     "Pin not found for floating pin.  Feature:  F1, Wire:  W7, Fixture:  J1, Pin:  Nope"},
    {"FeatureRowNeverApplied", true, {{"f1", "W9", "J1", "PX"}},
     "Connection not found for floating pin.  Feature:  F1, Wire:  W9, Fixture:  J1", true},
};

void PrintTo(const ReportCase& c, std::ostream* out) { *out << c.name; }

// The parameter pairs a report case with the warnings-as-errors switch, so nine cases make
// eighteen tests.
class FloatingPinReport : public FloatingPins,
                          public ::testing::WithParamInterface<std::tuple<ReportCase, bool>> {};

TEST_P(FloatingPinReport, WarnsOrFailsUnderWarningsAsErrors) {
  const ReportCase& c = std::get<0>(GetParam());
  const bool warningsAsErrors = std::get<1>(GetParam());
  Load();
  session->m_Inputs.m_FeatureNamesForFloatingPins = c.featureMode ? 1 : 0;
  session->SetWarningsAsErrors(warningsAsErrors ? 1 : 0);
  // Copied because the parameter is const and the good row has to be appended.
  Rows rows = c.rows;
  // A good row after the reported one: it floats unless the report ended the pass.
  rows.push_back(c.featureMode ? std::vector<std::string>{"F1", "W7", "J1", "PX"}
                               : std::vector<std::string>{"P", "W6", "J2", "PY"});
  // The phase that the good row changes. In feature mode W7 exists only in P2, where 17,40 becomes
  // 99,40; otherwise W6 in P goes from 17,41 to 17,77.
  const std::string phase = c.featureMode ? "P2" : "P";
  // Taken before the run, since a rebuild alters the document itself.
  const Lines before = PhaseLines(phase);
  const bool result = Run(rows);

  const Lines log = Log();
  EXPECT_EQ(result, !warningsAsErrors);
  if (warningsAsErrors) {
    // Guards the call to back, which is undefined on an empty vector.
    ASSERT_FALSE(log.empty());
    EXPECT_EQ(log.back(), "**ERROR:  " + c.text) << "the pass stops at the first report";
    // A report raised to an error no longer counts as a warning.
    EXPECT_EQ(session->WarningCount(), 0);
    // An error does not undo work already done. P2 stays rebuilt for the feature row that was
    // never applied, and in the other cases the pass ends before any rebuild.
    EXPECT_EQ(PhaseLines(phase) != before, c.afterRebuild) << "rebuilt phases stay rebuilt";
  } else {
    int reported = 0;
    // Each comparison adds 0 or 1, so the check that follows demands exactly one such line,
    // neither a missing nor a repeated report.
    for (const std::string& line : log) reported += line == "WARNING:  " + c.text;
    EXPECT_EQ(reported, 1);
    EXPECT_EQ(log.back(), "INFO   :  Floated 1 Pins.") << "the pass goes on with the next row";
    EXPECT_NE(PhaseLines(phase), before);
  }
}

INSTANTIATE_TEST_SUITE_P(Rows, FloatingPinReport, ::testing::Combine(::testing::ValuesIn(kReports), ::testing::Bool()),
                         [](const auto& info) {
                           // The suffix keeps the two variants of a case apart, as gtest requires
                           // distinct names.
                           return std::string(std::get<0>(info.param).name) +
                                  (std::get<1>(info.param) ? "_AsError" : "_AsWarning");
                         });

// A reported text is built only when its line is written; what the pass does must not
// depend on it: a dropped warning is not counted, a dropped error still fails the pass.
struct LevelCase {
  // One log level combined with the warnings-as-errors switch, and the result, log and warning
  // count that must follow.
  const char* name;
  int32_t level;
  bool warningsAsErrors;
  bool result;
  Lines log;
  int32_t warnings;
};

// All four cases run the same bad row. At LEVEL_ERROR the warning is neither written nor counted
// and the pass succeeds; at -1 even the error is left out, but the pass still fails. The first
// case also shows that LEVEL_WARNING suppresses the INFO lines, as its log has the warning alone.
const LevelCase kLevels[] = {
    {"WarningShown", LEVEL_WARNING, false, true,
     {"WARNING:  Fixture not found for floating pin.  Phase:  P, Wire:  W5, Fixture:  J9, Pin:  PX"}, 1},
    {"WarningDropped", LEVEL_ERROR, false, true, {}, 0},
    {"ErrorShown", LEVEL_ERROR, true, false,
     {"**ERROR:  Fixture not found for floating pin.  Phase:  P, Wire:  W5, Fixture:  J9, Pin:  PX"}, 0},
    {"ErrorDroppedStillFails", -1, true, false, {}, 0},
};

class FloatingPinLevel : public FloatingPins, public ::testing::WithParamInterface<LevelCase> {};

TEST_P(FloatingPinLevel, ReportsFollowTheLogLevel) {
  const LevelCase& c = GetParam();
  Load();
  session->SetLogLevel(c.level);
  session->SetWarningsAsErrors(c.warningsAsErrors ? 1 : 0);
  EXPECT_EQ(Run({{"P", "W5", "J9", "PX"}}), c.result);
  EXPECT_EQ(Log(), c.log);
  EXPECT_EQ(session->WarningCount(), c.warnings);
}

INSTANTIATE_TEST_SUITE_P(Levels, FloatingPinLevel, ::testing::ValuesIn(kLevels),
                         [](const auto& info) { return std::string(info.param.name); });

// Each phase gets one row: P fails on the fixture, P1 on the pin, and only P2 resolves. P2
// therefore stands at position 0, and code reading this list must go by the phase name and not
// assume that each selected phase is there.
TEST_F(FloatingPins, UnresolvedEntriesAreNotKept) {
  Load();
  ASSERT_TRUE(Run({{"P", "W5", "J9", "PX"}, {"P1", "W1", "J1", "Nope"}, {"P2", "W7", "J1", "PX"}}));
  ASSERT_EQ(session->m_Model->m_PhaseFloatingPins.size(), 1u) << "phases whose every entry failed have no array";
  EXPECT_EQ(session->m_Model->m_PhaseFloatingPins[0].first, "P2");
  ASSERT_EQ(session->m_Model->m_PhaseFloatingPins[0].second.size(), 1u);
  EXPECT_EQ(session->m_Model->m_PhaseFloatingPins[0].second[0].m_PinId, 99);
  // The entry is still kept after the pass and carries the mark that it was applied.
  EXPECT_TRUE(session->m_Model->m_PhaseFloatingPins[0].second[0].m_Floated);
}

// ---- Feature mode ----

TEST_F(FloatingPins, FeatureRowSpreadsOverItsSelectedPhasesAndIsSatisfiedByOne) {
  Load();
  session->m_Inputs.m_FeatureNamesForFloatingPins = 1;
  ASSERT_TRUE(Run({{"f1", "W7", "J1", "PX"}}));
  ASSERT_EQ(session->m_Model->m_PhaseFloatingPins.size(), 2u);
  EXPECT_EQ(session->m_Model->m_PhaseFloatingPins[0].first, "P1");
  EXPECT_EQ(session->m_Model->m_PhaseFloatingPins[1].first, "P2");
  EXPECT_EQ(session->m_Model->m_PhaseFloatingPins[0].second.at(0).m_Feature, "F1") << "the catalogue's spelling";
  ASSERT_EQ(session->m_Model->m_FeatureFloatingPins.size(), 1u);
  EXPECT_EQ(session->m_Model->m_FeatureFloatingPins[0].m_Feature, "F1");
  EXPECT_TRUE(session->m_Model->m_FeatureFloatingPins[0].m_Pin.m_Floated);
  EXPECT_EQ(PhaseLines("P2"), (Lines{"99,40,W7,Y"}));
  EXPECT_EQ(Log(), (Lines{"INFO   :  Processing floating pins", "INFO   :  Moving floating pins",
                          "INFO   :  Regrouping connections into phase group P2", "INFO   :  Floated 1 Pins."}))
      << "no 'Connection not found' for P1, where W7 is absent";
}

// FOther needs only P3, which Run does not select. The row is dropped without a warning, unlike
// one for a feature that lists no phases at all.
TEST_F(FloatingPins, FeatureRowWithoutSelectedPhasesGetsNoRecord) {
  Load();
  session->m_Inputs.m_FeatureNamesForFloatingPins = 1;
  ASSERT_TRUE(Run({{"FOther", "W5", "J1", "PX"}}));
  EXPECT_TRUE(session->m_Model->m_FeatureFloatingPins.empty());
  EXPECT_TRUE(session->m_Model->m_PhaseFloatingPins.empty());
  EXPECT_EQ(Log(), (Lines{"INFO   :  Processing floating pins", "INFO   :  Floated 0 Pins."}));
}

// The first row moves 17 to 99; the second asks for pin 98 on the same end and cannot have it. Its
// record still counts as satisfied, since the pin is not part of what is compared, and so the
// second choice is lost without a message.
TEST_F(FloatingPins, RepeatedFeatureRowsAreAllSatisfiedByOneFloat) {
  Load();
  session->m_Inputs.m_FeatureNamesForFloatingPins = 1;
  ASSERT_TRUE(Run({{"F1", "W7", "J1", "PX"}, {"F1", "W7", "J1", "PZ"}}));
  ASSERT_EQ(session->m_Model->m_FeatureFloatingPins.size(), 2u);
  EXPECT_TRUE(session->m_Model->m_FeatureFloatingPins[1].m_Pin.m_Floated)
      << "a record is satisfied by any float of its feature, fixture and wire";
  EXPECT_EQ(PhaseLines("P2"), (Lines{"99,40,W7,Y"}));
  int notFound = 0;
  // Counts the lines that contain the phrase, whichever wire or feature they name.
  for (const std::string& line : Log()) notFound += line.find("Connection not found") != std::string::npos;
  EXPECT_EQ(notFound, 0);
}

// ---- The table itself ----

TEST_F(FloatingPins, RefusedArgumentsKeepTheTableHeldBefore) {
  Load();
  StringArray held = StringArray::Table({{"P", "W5", "J1", "PX"}});
  ASSERT_EQ(session->SetFloatingPins(&held), S_OK);
  session->ClearLog();
  EXPECT_EQ(session->SetFloatingPins(nullptr), E_INVALIDARG);
  StringArray numbers = StringArray::NotStrings({{0, 1}, {0, 4}});
  EXPECT_EQ(session->SetFloatingPins(&numbers), E_INVALIDARG);
  ASSERT_NE(session->m_Inputs.m_FloatingPins, nullptr);
  // Compares the contents, because the session holds a copy and not the caller's object.
  EXPECT_EQ(*session->m_Inputs.m_FloatingPins, held);
  EXPECT_EQ(session->LogText(), "");
}

TEST_F(FloatingPins, TableThatIsNotTwoDimensionalIsDropped) {
  Load();
  // One dimension too few and one too many; both hold or could hold strings, so only the shape is
  // at fault.
  const StringArray shapes[] = {
      StringArray::List({"P", "W5", "J1", "PX"}),
      StringArray::Shaped({{0, 1}, {0, 1}, {0, 4}}),
  };
  for (const StringArray& shape : shapes) {
    // Set again on each round, because the refusal of the previous shape has emptied the session.
    StringArray held = StringArray::Table({{"P", "W5", "J1", "PX"}});
    ASSERT_EQ(session->SetFloatingPins(&held), S_OK);
    session->ClearLog();
    EXPECT_EQ(session->SetFloatingPins(&shape), E_FAIL);
    // This failure clears the earlier table, so a caller who gets E_FAIL must supply a valid one
    // before floating pins apply again.
    EXPECT_EQ(session->m_Inputs.m_FloatingPins, nullptr);
    EXPECT_EQ(session->LogText(), "**ERROR:  Floating Pin Array must be two-dimensional.\r\n");
  }
  // The pass then runs as without a table.
  SelectPhases({"P"});
  session->ClearLog();
  ASSERT_TRUE(qel::harness::LoadHarness(session->Context()) && qel::harness::ProcessFloatingPins(session->Context()));
  EXPECT_EQ(Log(), (Lines{"INFO   :  Floated 0 Pins."}));
}

// A table without rows is still a table: the processing line is written, which tells this run from
// one where no table was given.
TEST_F(FloatingPins, EmptyTableFloatsNothing) {
  Load();
  ASSERT_TRUE(Run(Rows{}));
  EXPECT_EQ(Log(), (Lines{"INFO   :  Processing floating pins", "INFO   :  Floated 0 Pins."}));
}

}  // namespace
