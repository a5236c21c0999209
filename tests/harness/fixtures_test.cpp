// Loading fixtures and their pins from the master program, and finding a fixture by name.
#include <gtest/gtest.h>

#include <cstdint>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "TestSupport.h"
#include "harness/HarnessPasses.h"
#include "session/CQELCompilerBase.h"

using namespace qel;

namespace {

// A pin reduced to the two values these tests check. With its equality, gtest compares whole
// vectors of pins, so a missing, extra or misplaced pin fails as surely as a wrong one.
struct PinSeen {
  int32_t id;
  std::string name;
  bool operator==(const PinSeen& o) const { return id == o.id && name == o.name; }
};

// gtest finds this by argument-dependent lookup when a comparison fails. Pin 4 named P4 prints as
// 4:'P4', and the quotes make an empty name or a stray blank visible.
std::ostream& operator<<(std::ostream& out, const PinSeen& p) { return out << p.id << ":'" << p.name << "'"; }

// Builds the path /Editor/Harness/Fixtures that LoadAll selects. The argument goes in unescaped,
// so a caller passes well-formed XML and can mix in comments, foreign elements or CDATA sections.
std::string Master(const std::string& fixtures) {
  return "<Editor audit=\"1\">\n\t<Harness>\n\t\t<Fixtures>" + fixtures +
         "</Fixtures>\n\t</Harness>\n</Editor>\n";
}

std::vector<std::string> FixtureNames(const CQELCompilerBase& session) {
  std::vector<std::string> names;
  for (const auto& fixture : session.m_Model->m_Fixtures) names.push_back(fixture->GetName());
  return names;
}

// Copies the children in index order. The result is compared with the order of the pin list, so
// this also checks that loading keeps that order.
std::vector<PinSeen> Pins(const CZRFixture& fixture) {
  std::vector<PinSeen> pins;
  for (std::size_t i = 0; i < fixture.ChildCount(); ++i)
    pins.push_back({fixture.ChildAt(i)->GetId(), fixture.ChildAt(i)->GetName()});
  return pins;
}

// Runs the fixture loading alone, without the rest of the harness pass, and hands back its result.
// False means that a fixture was refused.
bool LoadAll(CQELCompilerBase& session) {
  return qel::harness::LoadFixtures(session.Context(), qeltest::Select(session, "/Editor/Harness/Fixtures"));
}

// ---- Which elements become fixtures ----

TEST(FixtureLoading, OnlyFixtureElementsLoadInDocumentOrder) {
  // Four decoys stand around J1 and J2: a comment, an element of another name, an element in lower
  // case and a processing instruction. Each carries a name that would show up in the result if the
  // filter let it through.
  auto session = qeltest::LoadSession(Master(
      "\n\t\t\t<!-- Fixture name=\"Comment\" -->"
      "\n\t\t\t<Fixture name=\"J1\" altname=\"Ref1\"/>"
      "\n\t\t\t<Other name=\"NotAFixture\"/>"
      "\n\t\t\t<fixture name=\"WrongCase\"/>"
      "\n\t\t\t<?Fixture name=\"Instruction\"?>"
      "\n\t\t\t<Fixture name=\"J2\"/>\n\t\t"));
  ASSERT_TRUE(LoadAll(*session));
  EXPECT_EQ(FixtureNames(*session), (std::vector<std::string>{"J1", "J2"}));
  EXPECT_EQ(session->m_Model->m_Fixtures[0]->GetAltName(), "Ref1");
  EXPECT_EQ(session->m_Model->m_Fixtures[1]->GetAltName(), "") << "altname is optional";
}

// A capital K anywhere in opts, here in the middle of xKy, skips just that element: loading goes
// on with J2 and still succeeds. A small k is handled quite differently, see kRefusals.
TEST(FixtureLoading, UpperCaseKPassesTheElementOverSilently) {
  auto session = qeltest::LoadSession(Master(
      "<Fixture name=\"J1\" opts=\"xKy\"><![CDATA[1,P1]]></Fixture>"
      "<Fixture name=\"J2\"><![CDATA[2,P2]]></Fixture>"));
  // Setting up the session may write to the log as well, so it is emptied here to leave only what
  // the fixture loading writes.
  session->ClearLog();
  ASSERT_TRUE(LoadAll(*session));
  EXPECT_EQ(FixtureNames(*session), (std::vector<std::string>{"J2"}));
  EXPECT_EQ(session->LookupPart(1), nullptr) << "a passed-over fixture registers no pins";
  EXPECT_EQ(session->LogText(), "");
}

// One fixture element that must make the loading fail. The test places it between the good
// fixtures J1 and J3.
struct RefusalCase {
  const char* name;
  const char* failing;  // the fixture element that stops the loading
  const char* log;      // the whole log the refusal writes
};

// The two refusals differ in what they report: the small k, found here behind other letters,
// writes an error, while a missing name attribute fails without a line. The nameless fixture
// carries pin 7 so that the test can look for it afterwards.
const RefusalCase kRefusals[] = {
    {"LowerCaseKelvin", "<Fixture name=\"JK\" opts=\"abk\"/>", "**ERROR:  Kelvin not supported\r\n"},
    {"NoName", "<Fixture altname=\"Ref\"><![CDATA[7,P7]]></Fixture>", ""},
};

class FixtureRefusal : public ::testing::TestWithParam<RefusalCase> {};

// J1 comes before the refused element and stays loaded; J3 comes after it and is never reached, so
// pin 3 stays unknown. The check on pin 7 has force only in the NoName case, the other element
// having no pins.
TEST_P(FixtureRefusal, StopsTheLoadingAndKeepsTheFixturesBefore) {
  const RefusalCase& c = GetParam();
  auto session = qeltest::LoadSession(Master(std::string("<Fixture name=\"J1\"><![CDATA[1,P1]]></Fixture>") +
                                             c.failing + "<Fixture name=\"J3\"><![CDATA[3,P3]]></Fixture>"));
  session->ClearLog();
  EXPECT_FALSE(LoadAll(*session));
  EXPECT_EQ(FixtureNames(*session), (std::vector<std::string>{"J1"}));
  EXPECT_EQ(session->LookupPart(7), nullptr) << "the refused fixture's pins are not registered";
  EXPECT_EQ(session->LookupPart(3), nullptr);
  EXPECT_EQ(session->LogText(), c.log);
}

// The case name becomes part of the test's name, so names must be unique within the table and use
// only characters gtest accepts there.
INSTANTIATE_TEST_SUITE_P(Fixtures, FixtureRefusal, ::testing::ValuesIn(kRefusals),
                         [](const auto& info) { return std::string(info.param.name); });

// The same refusal seen one level up: LoadHarness passes the failure on and adds no line of its
// own, since the whole log is compared.
TEST(FixtureLoading, KelvinFixtureFailsTheHarnessPass) {
  auto session = qeltest::LoadSession(Master("<Fixture name=\"JK\" opts=\"k\"/>"));
  session->ClearLog();
  EXPECT_FALSE(qel::harness::LoadHarness(session->Context()));
  EXPECT_EQ(qeltest::LogLines(*session), (std::vector<std::string>{"**ERROR:  Kelvin not supported"}));
}

// An empty name attribute differs from a missing one: this fixture loads, while the NoName case
// above is refused.
TEST(FixtureLoading, EmptyNameIsAccepted) {
  auto session = qeltest::LoadSession(Master("<Fixture name=\"\"><![CDATA[1,P1]]></Fixture>"));
  ASSERT_TRUE(LoadAll(*session));
  ASSERT_EQ(session->m_Model->m_Fixtures.size(), 1u);
  EXPECT_EQ(session->m_Model->m_Fixtures[0]->GetName(), "");
}

// ---- The pin list ----

struct PinListCase {
  const char* name;
  // Inserted as it stands, so each case brings its own CDATA markers. That is how
  // WhitespaceWithoutCData can show that plain text in the element yields no pins.
  const char* content;  // the Fixture element's content
  // The expected pins in list order; an empty list still expects the fixture itself to load.
  std::vector<PinSeen> pins;
};

// Blanks, tabs and line ends part the entries, commas part the fields. Empty fields do not count:
// 4,,P4 has the two fields 4 and P4, and 5,P5,,, is still a pin, while 5,P5,X has a real third
// field and is dropped. An id is read up to its first non-digit, so 17x gives 17 and x gives 0.
// Ids beyond 32 bits stick at the limit; the lowest is written as -2147483647 - 1 because
// 2147483648 does not fit an int.
const PinListCase kPinLists[] = {
    {"BlankLineFeedAndTabSeparate", "<![CDATA[1,P1 2,P2\n\t3,P3]]>", {{1, "P1"}, {2, "P2"}, {3, "P3"}}},
    {"RunsOfSeparatorsAreOne", "<![CDATA[\n\t\t\t\t1,P1  \n\n\t\t\t\t2,P2\n\t\t\t]]>", {{1, "P1"}, {2, "P2"}}},
    {"CarriageReturnsAreTrimmed", "<![CDATA[1,P1\r\n2,P2\r\n]]>", {{1, "P1"}, {2, "P2"}}},
    {"EmptyFieldIsSkipped", "<![CDATA[4,,P4]]>", {{4, "P4"}}},
    {"LeadingCommaIsSkipped", "<![CDATA[,6,P6]]>", {{6, "P6"}}},
    {"ThirdFieldMeansNoPin", "<![CDATA[5,P5,X 6,P6]]>", {{6, "P6"}}},
    {"EmptyThirdFieldIsStillAPin", "<![CDATA[5,P5,,,]]>", {{5, "P5"}}},
    {"SignedIds", "<![CDATA[+12,Plus -3,Minus]]>", {{12, "Plus"}, {-3, "Minus"}}},
    {"IdReadingStopsAtANonDigit", "<![CDATA[17x,A x,B]]>", {{17, "A"}, {0, "B"}}},
    {"OverflowingIdsSaturate",
     "<![CDATA[99999999999,Big -99999999999,Small]]>",
     {{2147483647, "Big"}, {-2147483647 - 1, "Small"}}},
    {"MissingNameIsEmpty", "<![CDATA[8]]>", {{8, ""}}},
    {"WhitespaceWithoutCData", "\n\t\t\t\t1,NotAPinList\n\t\t\t", {}},
    {"OnlyTheFirstCDataCounts", "<![CDATA[1,First]]><![CDATA[2,Second]]>", {{1, "First"}}},
    {"EmptyCData", "<![CDATA[]]>", {}},
};

// Lets gtest show a case by its name; it would otherwise print the raw bytes of the struct.
void PrintTo(const PinListCase& c, std::ostream* out) { *out << c.name; }

class PinList : public ::testing::TestWithParam<PinListCase> {};

// The size is asserted before the first fixture is dereferenced. It also shows that a fixture with
// no usable pins is loaded all the same.
TEST_P(PinList, GivesThesePins) {
  const PinListCase& c = GetParam();
  auto session = qeltest::LoadSession(Master(std::string("<Fixture name=\"J1\">") + c.content + "</Fixture>"));
  ASSERT_TRUE(LoadAll(*session));
  ASSERT_EQ(session->m_Model->m_Fixtures.size(), 1u);
  EXPECT_EQ(Pins(*session->m_Model->m_Fixtures[0]), c.pins);
}

INSTANTIATE_TEST_SUITE_P(Entries, PinList, ::testing::ValuesIn(kPinLists),
                         [](const auto& info) { return std::string(info.param.name); });

// Pin lists are counted sixteen bytes at a step before they are read: entries and
// separator runs that straddle those steps, at every offset, must all be found.
TEST(FixtureLoading, LongPinListsGiveEveryPinAtAnyOffset) {
  // Runs of one and of five characters alternate, so the entries drift against any fixed step
  // instead of falling into a regular pattern.
  const char* separators[] = {" ", "\n\t\t\t\t", "\t", "   \n ", "\n"};
  // Leading tabs push the whole list along. Shifts 0 to 17 cover each offset within sixteen bytes
  // and go a little past one full step.
  for (int shift = 0; shift < 18; ++shift) {
    std::string list(static_cast<std::size_t>(shift), '\t');
    std::vector<PinSeen> expected;
    for (int i = 0; i < 60; ++i) {
      // Zero to six letters in front of the number vary the entry length: i = 9 gives the name nn9
      // and the entry 10,nn9.
      const std::string name = std::string(static_cast<std::size_t>(i % 7), 'n') + std::to_string(i);
      // Hits i = 5, 16, 27, 38 and 49, which leaves 55 pins expected out of 60 entries. The
      // dropped ones share the id 900, so one that slips through is easy to spot.
      if (i % 11 == 5) list += "900,NotAPin,x";  // an entry with a third field
      else list += std::to_string(i + 1) + "," + name;
      if (i % 11 != 5) expected.push_back({i + 1, name});
      // A separator follows the last entry too, so each list ends in a separator run rather than
      // in a name.
      list += separators[i % 5];
    }
    auto session = qeltest::LoadSession(Master("<Fixture name=\"J1\"><![CDATA[" + list + "]]></Fixture>"));
    ASSERT_TRUE(LoadAll(*session));
    ASSERT_EQ(session->m_Model->m_Fixtures.size(), 1u);
    EXPECT_EQ(Pins(*session->m_Model->m_Fixtures[0]), expected) << "shifted by " << shift;
  }
}

// Id 2 occurs in both fixtures. The registry holds one part per id, so J2's pin C replaces J1's
// pin B in the lookup.
TEST(FixtureLoading, PinsAreRegisteredAndLeadBackToTheirFixture) {
  auto session = qeltest::LoadSession(Master("<Fixture name=\"J1\"><![CDATA[1,A 2,B]]></Fixture>"
                                             "<Fixture name=\"J2\"><![CDATA[2,C]]></Fixture>"));
  ASSERT_TRUE(LoadAll(*session));
  CZRPart* a = session->LookupPart(1);
  ASSERT_NE(a, nullptr);
  EXPECT_EQ(a->GetName(), "A");
  // A pin's parent is the very fixture object that the model owns, compared here by address.
  EXPECT_EQ(a->GetParent(), session->m_Model->m_Fixtures[0].get());
  CZRPart* shared = session->LookupPart(2);
  ASSERT_NE(shared, nullptr);
  EXPECT_EQ(shared->GetName(), "C") << "the pin loaded last owns a shared id";

  // Each compile starts from a new model; the old one goes with its fixtures, whose
  // pins leave its registry before the registry itself goes.
  session->m_Model = std::make_unique<qel::WorkingModel>();
  // The pointers a and shared went with the old model and must not be used from here on; only
  // fresh lookups are valid.
  EXPECT_EQ(session->LookupPart(1), nullptr);
  EXPECT_EQ(session->LookupPart(2), nullptr);
}

// Both sessions are alive at once, and the second loads after the first. A shared registry would
// show pin 1 in the second session, and a shared log would show the Kelvin error in the first.
TEST(FixtureLoading, SessionsKeepTheirOwnPinsAndLogs) {
  auto first = qeltest::LoadSession(Master("<Fixture name=\"J1\"><![CDATA[1,A]]></Fixture>"));
  auto second = qeltest::LoadSession(Master("<Fixture name=\"JK\" opts=\"k\"/>"));
  first->ClearLog();
  second->ClearLog();
  ASSERT_TRUE(LoadAll(*first));
  EXPECT_FALSE(LoadAll(*second));
  EXPECT_EQ(second->LookupPart(1), nullptr);
  EXPECT_NE(first->LookupPart(1), nullptr);
  EXPECT_EQ(first->LogText(), "");
  EXPECT_EQ(second->LogText(), "**ERROR:  Kelvin not supported\r\n");
}

// ---- Finding a fixture ----

struct FindCase {
  // One lookup against the five fixtures listed below.
  const char* name;
  // Becomes m_FavorAltFixtureNames, the option A of the case names.
  bool favorAlt;
  const char* lookup;
  int expected;  // position in m_Model->m_Fixtures, or -1 for none
};

// Fixtures, in order: 0 name J1 altname X; 1 name X; 2 name J3 altname Ref3; 3 name "";
// 4 name J5 altname j3.
const FindCase kFinds[] = {
    {"AltNameFirstUnderOptionA", true, "x", 0},
    {"NameOnlyWithoutOptionA", false, "x", 1},
    {"NameIgnoresCase", false, "j3", 2},
    {"NameIgnoresCaseUnderOptionA", true, "J3", 2},
    {"EarlierNameBeatsALaterAltName", true, "j3", 2},
    {"LaterAltNameFoundUnderOptionA", true, "J5", 4},
    {"AltNameIgnoresCase", true, "rEF3", 2},
    {"AltNameNeverConsultedWithoutOptionA", false, "Ref3", -1},
    {"UnknownName", true, "J9", -1},
    {"EmptyUnderOptionAMatchesTheFirstEmptyAltName", true, "", 1},
    {"EmptyWithoutOptionAMatchesTheEmptyName", false, "", 3},
};

class FindFixture : public ::testing::TestWithParam<FindCase> {};

// The fixtures are tried in order, and under option A each one's alternate name counts along with
// its name. So x finds fixture 0 through its altname X, but fixture 1 by name without the option.
// For j3 under option A, fixture 2 matches by name before fixture 4, whose altname is j3, is
// reached.
TEST_P(FindFixture, FindsTheFirstMatchingFixture) {
  const FindCase& c = GetParam();
  auto session = qeltest::LoadSession(Master("<Fixture name=\"J1\" altname=\"X\"/><Fixture name=\"X\"/>"
                                             "<Fixture name=\"J3\" altname=\"Ref3\"/><Fixture name=\"\"/>"
                                             "<Fixture name=\"J5\" altname=\"j3\"/>"));
  ASSERT_TRUE(LoadAll(*session));
  ASSERT_EQ(session->m_Model->m_Fixtures.size(), 5u);
  // Set after loading, which is enough: the option steers the lookup, not what is loaded.
  session->m_Inputs.m_FavorAltFixtureNames = c.favorAlt ? 1 : 0;
  // The -1 must be caught before it is used as an index; the lookup answers null for a name it
  // cannot find.
  CZRFixture* expected = c.expected < 0 ? nullptr : session->m_Model->m_Fixtures[c.expected].get();
  EXPECT_EQ(session->FindFixture(c.lookup), expected);
}

// The floating-pin pass looks its rows' fixtures and pins up through indexes of its
// own: a row must resolve to the pin of the fixture that FindFixture finds. Each
// fixture's only pin has the id 10 + its position.
std::unique_ptr<CQELCompilerBase> LoadForRows(const std::string& fixtures) {
  // Master has no place for phases, so this frame adds one, PH, without any connections: rows can
  // be resolved against it, but there is no wire to move.
  auto session = qeltest::LoadSession(
      "<Editor audit=\"1\">\n\t<Harness>\n\t\t<Fixtures>" + fixtures +
      "</Fixtures>\n\t\t<Phases>\n\t\t\t<Phase name=\"PH\"/>\n\t\t</Phases>\n\t</Harness>\n</Editor>\n");
  // Selected by hand, as rows for phases that are not selected are ignored by the pass.
  session->m_Model->m_SelectedPhases["PH"] = qeltest::Select(*session, "/Editor/Harness/Phases/Phase");
  return session;
}

// The entries the pass resolved for phase PH, as pin ids in row order.
std::vector<int32_t> ResolvedPins(CQELCompilerBase& session, const std::vector<std::vector<std::string>>& rows) {
  StringArray table = StringArray::Table(rows);
  EXPECT_EQ(session.SetFloatingPins(&table), S_OK);
  // The order matters: LoadHarness loads the fixtures in which the pass then looks up the rows.
  EXPECT_TRUE(qel::harness::LoadHarness(session.Context()) && qel::harness::ProcessFloatingPins(session.Context())) << session.LogText();
  // A row that could not be resolved leaves no entry, so it is simply absent here.
  std::vector<int32_t> ids;
  for (const auto& [phase, entries] : session.m_Model->m_PhaseFloatingPins)
    for (const CFloatingPin& entry : entries) ids.push_back(entry.m_PinId);
  return ids;
}

// Each fixture has one pin named p, asked for as P, so only the id tells which fixture was chosen:
// x under option A must give 10, and without it 11.
TEST_P(FindFixture, TheFloatingPinPassResolvesTheSameFixture) {
  const FindCase& c = GetParam();
  auto session = LoadForRows("<Fixture name=\"J1\" altname=\"X\"><![CDATA[10,p]]></Fixture>"
                             "<Fixture name=\"X\"><![CDATA[11,p]]></Fixture>"
                             "<Fixture name=\"J3\" altname=\"Ref3\"><![CDATA[12,p]]></Fixture>"
                             "<Fixture name=\"\"><![CDATA[13,p]]></Fixture>"
                             "<Fixture name=\"J5\" altname=\"j3\"><![CDATA[14,p]]></Fixture>");
  session->m_Inputs.m_FavorAltFixtureNames = c.favorAlt ? 1 : 0;
  const std::vector<int32_t> resolved = ResolvedPins(*session, {{"PH", "W1", c.lookup, "P"}});
  if (c.expected < 0) {
    EXPECT_TRUE(resolved.empty());
    // The warning repeats the lookup text as the row spelled it.
    EXPECT_TRUE(qeltest::LogContains(*session, std::string("WARNING:  Fixture not found for floating pin.  Phase:  PH, "
                                                           "Wire:  W1, Fixture:  ") +
                                                   c.lookup + ", Pin:  P"))
        << session->LogText();
  } else {
    EXPECT_EQ(resolved, (std::vector<int32_t>{10 + c.expected}));
  }
}

// Feeds both tests of the class, so the eleven cases run once against FindFixture and once against
// the pass.
INSTANTIATE_TEST_SUITE_P(Names, FindFixture, ::testing::ValuesIn(kFinds),
                         [](const auto& info) { return std::string(info.param.name); });

// Many rows on one fixture: past the first few, the pass finds the fixture's pins
// through an index, which must still give the first pin of a name in list order.
TEST(FixtureLookup, ManyRowsOnOneFixtureResolveTheFirstPinOfEachName) {
  // Pins 1 and 2 differ only in case, as do 3 and 4, so pins 2 and 4 can never be the answer.
  auto session = LoadForRows("<Fixture name=\"J1\"><![CDATA[1,pa 2,PA 3,Pb 4,pb]]></Fixture>");
  std::vector<std::vector<std::string>> rows;
  std::vector<int32_t> expected;
  const char* names[] = {"PA", "pa", "pA", "PB"};
  for (int row = 0; row < 20; ++row) {
    rows.push_back({"PH", "W" + std::to_string(row), "j1", names[row % 4]});
    // Only PB, at every fourth row, leads to pin 3; the other three spellings lead to pin 1.
    expected.push_back(row % 4 == 3 ? 3 : 1);
  }
  // P is also the start of all four pin names, so a match on a prefix would show up here.
  rows.push_back({"PH", "W99", "J1", "P"});  // no such pin, asked once the index is there
  EXPECT_EQ(ResolvedPins(*session, rows), expected);
  EXPECT_TRUE(qeltest::LogContains(*session, "WARNING:  Pin not found for floating pin.  Phase:  PH, Wire:  W99, "
                                             "Fixture:  J1, Pin:  P"))
      << session->LogText();
}

}  // namespace
