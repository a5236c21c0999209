// qelc check: the diagnostics of a master program, at their lines and columns; the
// floating-pin table and the variants against it; the three output forms.
#include <sys/wait.h>

#include <algorithm>
#include <cstdlib>
#include <string>
#include <tuple>
#include <vector>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "CheckCommand.h"
#include "TestSupport.h"
#include "qel/Check.h"

namespace {

using qel::CheckReport;
using qel::CheckRequest;
using qel::Diagnostic;
using qel::Severity;

const std::string kData = QEL_TEST_DATA_DIR;
const std::string kFaults = kData + "/check/faults.qel";
const std::string kFaultsCsv = kData + "/check/faults.csv";

// Goes through the command's own CSV reader, so the rows carry the lines that reader gives them
// and the positions tested below include its work.
std::vector<qel::CheckTableRow> TableRows(const std::string& csv) { return qelc::ReadTableRows(csv); }

// Only the master's name is set. Floating pins and variants have a flag of their own in the
// request, and a test that adds them sets the flag together with the file name and the content.
CheckRequest RequestFor(const std::string& master) {
  CheckRequest request;
  request.master = master;
  return request;
}

// The request with these variants, each a line of the variants file `file`.
CheckRequest WithVariants(CheckRequest request, const std::string& file,
                          const std::vector<std::pair<std::size_t, std::string>>& lines) {
  // Works on its own copy of the request and returns it. The number paired with each text is the
  // line that diagnostics give for the variant; it is taken as passed and need not match the
  // position in the list.
  request.hasVariants = true;
  request.variantsFile = file;
  for (const auto& [line, json] : lines) request.variants.push_back(qelc::ParseCheckVariant(json, line));
  return request;
}

// Checks text held in memory. The name labels the diagnostics and needs no file behind it.
CheckReport CheckText(const std::string& xml, const std::string& name = "inline.qel") {
  return qel::CheckMasterText(xml, RequestFor(name));
}

// file, line, column, severity, code: what a diagnostic must be, apart from its words.
using Expected = std::tuple<std::string, std::size_t, std::size_t, Severity, std::string>;

// Keeps the order of the report, so comparing two shapes compares the sequence of findings too.
// Messages are left out, which lets a test pin positions and codes while the wording stays free.
std::vector<Expected> Shape(const CheckReport& report) {
  std::vector<Expected> shape;
  for (const Diagnostic& d : report.diagnostics) shape.emplace_back(d.file, d.line, d.column, d.severity, d.code);
  return shape;
}

std::string Dump(const CheckReport& report) { return qelc::FormatText(report); }

// Gives the first finding with this code, or null. Where a report has several of the same code,
// only the first is seen. The pointer leads into the report, which must outlive it.
const Diagnostic* Find(const CheckReport& report, const std::string& code) {
  for (const Diagnostic& d : report.diagnostics)
    if (d.code == code) return &d;
  return nullptr;
}

// ---- One planted fault of each kind, each at its line ----

TEST(CheckPlantedFaults, EveryFaultOfTheFixtureAtItsLineAndNothingElse) {
  // The master and its table are checked in one request and the complete list is compared in
  // order. A finding that is missing, added or moved fails the test, so whoever edits the fixture
  // files or adds a check has to update the list below with it.
  CheckRequest request = RequestFor(kFaults);
  request.hasFloatingPins = true;
  request.floatingPinsFile = kFaultsCsv;
  request.floatingPins = TableRows(qeltest::ReadFile(kFaultsCsv));
  const CheckReport report = qel::CheckMaster(request);

  const std::string& m = kFaults;
  const std::string& t = kFaultsCsv;
  const Severity E = Severity::Error, W = Severity::Warning;
  const std::vector<Expected> expected = {
      // What a compile refuses, the catalogue, fixtures, phases and connections.
      {m, 2, 1, E, "audit-not-passed"},
      {m, 5, 3, W, "duplicate-feature"},
      {m, 7, 3, W, "ambiguous-feature"},
      {m, 10, 3, W, "ambiguous-feature"},
      {m, 11, 3, W, "empty-feature"},
      {m, 13, 3, W, "feature-without-name"},
      {m, 16, 4, E, "unknown-phase"},  // the name itself, inside the CDATA text
      {m, 23, 3, E, "fixture-without-name"},
      {m, 24, 3, E, "kelvin-fixture"},
      {m, 34, 3, W, "station-without-bin"},
      {m, 36, 5, W, "undeclared-pin"},
      {m, 37, 5, W, "bad-connection"},
      {m, 41, 3, W, "bin-without-station"},
      {m, 43, 3, E, "phase-without-name"},
      {m, 44, 3, W, "duplicate-phase"},
      {m, 44, 3, W, "unused-phase"},
      {m, 49, 2, E, "var-without-name"},
      {m, 50, 2, E, "var-without-val"},
      // The workflow.
      {m, 55, 2, E, "test-without-phase"},
      {m, 56, 2, E, "cell-without-number"},
      {m, 57, 2, W, "unknown-test-phase"},
      {m, 58, 2, E, "duplicate-cell-number"},
      {m, 58, 2, W, "unknown-group"},
      {m, 59, 2, W, "group-case-mismatch"},
      {m, 60, 2, E, "decide-without-name"},
      {m, 61, 2, E, "decide-without-branch"},
      {m, 62, 2, W, "unknown-decide-phase"},
      {m, 62, 33, E, "branch-without-opts"},  // at the Branch, not the cell
      {m, 63, 2, E, "link-without-next"},
      {m, 64, 19, E, "link-target-missing"},  // at the link element
      {m, 65, 2, E, "cell-out-of-order"},
      {m, 67, 2, W, "unreachable-cell"},
      {m, 68, 2, E, "last-cell-replaced"},
      // Then the table, row by row, whatever its path (row 1 is sound; row 7 spells
      // the fixture in another case).
      {t, 2, 1, E, "table-unknown-phase"},
      {t, 3, 1, E, "table-unknown-fixture"},
      {t, 4, 1, E, "table-unknown-pin"},
      {t, 5, 1, E, "table-unknown-wire"},
      {t, 6, 1, E, "table-wire-not-on-fixture"},
      {t, 7, 1, E, "table-wire-not-on-fixture"},
  };
  EXPECT_EQ(Shape(report), expected) << Dump(report);
  // The counters are kept apart from the list and checked on their own: 17 errors of the master
  // and 6 of the table make 23.
  EXPECT_EQ(report.errors, 23u);
  EXPECT_EQ(report.warnings, 16u);
}

// The words name the things involved, so a reader can act without the source open.
TEST(CheckPlantedFaults, MessagesNameWhatIsInvolved) {
  CheckRequest request = RequestFor(kFaults);
  const CheckReport report = qel::CheckMaster(request);
  struct Case {
    const char* code;
    std::vector<std::string> words;
  };
  const Case cases[] = {
      {"unknown-phase", {"'OPT'", "'pg'", "'PG'"}},
      {"duplicate-feature", {"'BASE'", "'base'", "line 6"}},
      {"ambiguous-feature", {"'LH*'", "'LHD'", "line 8"}},
      {"duplicate-phase", {"'PN'", "line 42"}},
      {"duplicate-cell-number", {"5", "line 57", "cell 6"}},
      {"link-target-missing", {"cell 12", "cell 40", "16 cells"}},
      {"group-case-mismatch", {"'g1'", "'G1'"}},
      {"last-cell-replaced", {"cell 16", "'PL'", "none of 'LH*'"}},
      {"undeclared-pin", {"'W3'", "'PB'", "99"}},
      {"bad-connection", {"'3;12,W4,Y'", "'PB'"}},
  };
  for (const Case& c : cases) {
    const Diagnostic* d = Find(report, c.code);
    ASSERT_NE(d, nullptr) << c.code;
    for (const std::string& word : c.words) EXPECT_NE(d->message.find(word), std::string::npos) << c.code << ": " << d->message;
  }
}

// ---- What a compile refuses before it reads anything else ----

struct RefusalCase {
  const char* name;
  const char* xml;
  std::vector<std::tuple<std::size_t, std::size_t, std::string>> expected;  // line, column, code
};

class CheckRefusals : public ::testing::TestWithParam<RefusalCase> {};

// Compares the complete list, so a document that is refused must not bring up follow-up findings
// about its contents, and whatever it does bring up must be an error.
TEST_P(CheckRefusals, GivesExactlyTheseErrors) {
  const RefusalCase& c = GetParam();
  const CheckReport report = CheckText(c.xml);
  std::vector<std::tuple<std::size_t, std::size_t, std::string>> got;
  for (const Diagnostic& d : report.diagnostics) {
    EXPECT_EQ(d.severity, Severity::Error) << d.code;
    got.emplace_back(d.line, d.column, d.code);
  }
  EXPECT_EQ(got, c.expected) << Dump(report);
}

// A sound rest of a document, from behind the root's start tag to the end. Whoever uses it puts an
// Editor start tag in front, which leaves the audit attribute open to choice.
const char kSkeletonTail[] =
    "<Harness><QELFeatureCodes/><Phases/></Harness><Variables/><Workflow/></Editor>";

INSTANTIATE_TEST_SUITE_P(
    Document, CheckRefusals,
    ::testing::Values(
        RefusalCase{"Unclosed", "<?xml version=\"1.0\"?>\n<Editor audit=\"1\">\n  <Harness>\n", {{4, 1, "not-well-formed"}}},
        RefusalCase{"BadAttribute", "<Editor audit=\"1\">\n\t<Var name=\"x\" val=oops/>\n</Editor>",
                    {{2, 20, "not-well-formed"}}},
        RefusalCase{"SecondRoot", "<Editor audit=\"1\"/>\n  <Editor/>", {{2, 3, "not-well-formed"}}},
        RefusalCase{"DuplicateAttribute", "<Editor audit=\"1\">\n <Harness a=\"1\" a=\"2\"/>\n</Editor>",
                    {{2, 17, "not-well-formed"}}},  // at the second of the two
        RefusalCase{"RootNotEditor", "<!-- header -->\n<Program audit=\"1\"/>", {{2, 1, "root-not-editor"}}},
        RefusalCase{"NoAudit", "<Editor>" "<Harness><QELFeatureCodes/><Phases/></Harness><Variables/><Workflow/></Editor>",
                    {{1, 1, "audit-not-passed"}}},
        RefusalCase{"AuditWithBlank", "<Editor audit=\"1 \">" "<Harness><QELFeatureCodes/><Phases/></Harness><Variables/><Workflow/></Editor>",
                    {{1, 1, "audit-not-passed"}}},
        RefusalCase{"NothingInside", "<Editor audit=\"1\"/>",
                    {{1, 1, "missing-harness"}, {1, 1, "missing-variables"}, {1, 1, "missing-workflow"}}},
        RefusalCase{"EmptyHarness", "<Editor audit=\"1\">\n<Harness/><Variables/><Workflow/></Editor>",
                    {{2, 1, "missing-phases"}, {2, 1, "missing-feature-catalogue"}}}),
    [](const ::testing::TestParamInfo<RefusalCase>& info) { return std::string(info.param.name); });

// The counterpart of the refusals: the same skeleton with audit="1" gives no finding, so the
// errors for the missing or padded audit value are due to that value alone.
TEST(CheckRefusals, ASoundSkeletonGivesNothing) {
  const CheckReport report = CheckText(std::string("<Editor audit=\"1\">") + kSkeletonTail);
  EXPECT_TRUE(report.diagnostics.empty()) << Dump(report);
}

// A NUL in the name would have the file cut short to another one, which then was
// checked under the name given; the session would not take the name either.
TEST(CheckRefusals, AMasterNameWithANulIsRefusedNotCutShort) {
  const CheckRequest request = RequestFor(kFaults + std::string("\0.bak", 5));
  const std::string text = qeltest::ReadFile(kFaults);
  // Both entry points get the same request. The second also has sound access to the text and still
  // must refuse, because the fault is in the name and not in reading the file.
  for (const CheckReport& report : {qel::CheckMaster(request), qel::CheckMasterText(text, request)}) {
    EXPECT_EQ(Shape(report), (std::vector<Expected>{{kFaults, 0, 0, Severity::Error, "nul-in-argument"}}))
        << Dump(report);
    EXPECT_EQ(report.errors, 1u);
  }
}

// ---- Group tests: which groups the phases have ----

TEST(CheckGroups, AGroupTestFindsThePhasesOfItsGroup) {
  struct Case {
    const char* testGroup;
    const char* phaseGroup;  // null: the phase has no group attribute
    const char* expected;    // the finding, or null for none
  };
  const Case cases[] = {
      {"G", "G", nullptr},
      {"g", "G", "group-case-mismatch"},
      {"H", "G", "unknown-group"},
      {"", nullptr, nullptr},  // an absent group reads as the empty one
      {"", "G", "unknown-group"},
  };
  for (const Case& c : cases) {
    // The catalogue lists P, and a Label follows the Test. That keeps the findings about an unused
    // phase and about the last cell out of the report, so the list of codes holds the group's
    // finding or nothing.
    const std::string phase = c.phaseGroup ? std::string("<Phase name=\"P\" group=\"") + c.phaseGroup + "\"/>"
                                           : std::string("<Phase name=\"P\"/>");
    const std::string xml =
        "<Editor audit=\"1\"><Harness><QELFeatureCodes><QELFeature name=\"F\"><![CDATA[P]]></QELFeature>"
        "</QELFeatureCodes><Phases>" + phase + "</Phases></Harness><Variables/><Workflow>"
        "<Test cell=\"1\" group=\"" + std::string(c.testGroup) + "\"/><Label cell=\"2\"/></Workflow></Editor>";
    const CheckReport report = CheckText(xml);
    std::vector<std::string> codes;
    for (const Diagnostic& d : report.diagnostics) codes.push_back(d.code);
    const std::vector<std::string> expected = c.expected ? std::vector<std::string>{c.expected} : std::vector<std::string>{};
    EXPECT_EQ(codes, expected) << "group '" << c.testGroup << "'\n" << Dump(report);
  }
}

// ---- The flow of the workflow: which cells a path from cell 1 reaches ----

TEST(CheckFlow, CellsThatNoPathReachesAreReportedOncePerRun) {
  struct Case {
    const char* name;
    const char* cells;
    std::vector<std::string> unreachable;  // the messages' first words
  };
  // The expected text names a run by its ends. In LoopBack cell 2 jumps back to 1, so neither 3
  // nor 4 is reached and one message covers both. In SecondLink cell 2 is jumped over at first but
  // reached from cell 3 by its second link, so nothing is reported.
  const Case cases[] = {
      {"JumpOverOne", "<Jump cell=\"1\" next=\"3\"/><Label cell=\"2\"/><Label cell=\"3\"/>", {"cell 2 is"}},
      {"JumpOverTwo", "<Jump cell=\"1\" next=\"4\"/><Label cell=\"2\"/><Label cell=\"3\"/><Label cell=\"4\"/>",
       {"cells 2 to 3 are"}},
      // A second link of a cell (OnKey beside OnCtrl) leads somewhere at run time too.
      {"SecondLink",
       "<Jump cell=\"1\" next=\"3\"/><Label cell=\"2\"/>"
       "<Set cell=\"3\"><OnCtrl next=\"4\"/><OnKey next=\"2\"/></Set><Label cell=\"4\"/>",
       {}},
      // Every other kind falls through to the next cell.
      {"FallThrough", "<Label cell=\"1\"/><Read cell=\"2\"/><Label cell=\"3\"/>", {}},
      {"LoopBack", "<Label cell=\"1\"/><Jump cell=\"2\" next=\"1\"/><Label cell=\"3\"/><Label cell=\"4\"/>",
       {"cells 3 to 4 are"}},
  };
  for (const Case& c : cases) {
    const std::string xml = std::string("<Editor audit=\"1\"><Harness><QELFeatureCodes/><Phases/></Harness><Variables/>") +
                            "<Workflow>" + c.cells + "</Workflow></Editor>";
    const CheckReport report = CheckText(xml);
    std::vector<std::string> got;
    for (const Diagnostic& d : report.diagnostics) {
      EXPECT_EQ(d.code, "unreachable-cell") << c.name << "\n" << Dump(report);
      // Keeps what stands before " reached": "cell 2 is reached by no path" becomes "cell 2 is". A
      // message without that word would be kept whole and fail the comparison.
      got.push_back(d.message.substr(0, d.message.find(" reached")));
    }
    EXPECT_EQ(got, c.unreachable) << c.name << "\n" << Dump(report);
  }
}

// ---- Clean masters ----

TEST(CheckCleanMasters, TheFullMasterAndTheExampleHaveNoErrors) {
  CheckReport full = qel::CheckMaster(RequestFor(kData + "/full-master.qel"));
  // Only errors are ruled out for the full master; unlike the example below, it may have warnings.
  EXPECT_EQ(full.errors, 0u) << Dump(full);

  CheckRequest example = RequestFor(std::string(QEL_SOURCE_DIR) + "/examples/harness.qel");
  example.hasFloatingPins = true;
  example.floatingPinsFile = "floating-pins.csv";
  example.floatingPins = TableRows(qeltest::ReadFile(std::string(QEL_SOURCE_DIR) + "/examples/floating-pins.csv"));
  // Under these options wire W5-1 goes by the name W5, which is how the table's rows write it. The
  // options therefore belong to the table, and the example is expected to be free of warnings with
  // both together.
  example.options = "as-";
  CheckReport report = qel::CheckMaster(example);
  EXPECT_EQ(report.errors, 0u) << Dump(report);
  EXPECT_EQ(report.warnings, 0u) << Dump(report);
}

// ---- Positions ----

std::string WithCrLf(const std::string& text) {
  // Expects text with bare line feeds; a line end that already had its carriage return would get a
  // second one.
  std::string out;
  for (char ch : text) {
    if (ch == '\n') out += '\r';
    out += ch;
  }
  return out;
}

TEST(CheckPositions, CrLfLineEndsGiveTheSamePositions) {
  const std::string text = qeltest::ReadFile(kFaults);
  const CheckReport lf = qel::CheckMasterText(text, RequestFor("faults.qel"));
  const CheckReport crlf = qel::CheckMasterText(WithCrLf(text), RequestFor("faults.qel"));
  // Two empty reports would be equal as well, so the comparison says something only once there are
  // findings.
  ASSERT_FALSE(lf.diagnostics.empty());
  EXPECT_EQ(Shape(crlf), Shape(lf)) << Dump(crlf);
}

TEST(CheckPositions, ColumnsCountCharactersNotBytes) {
  // "Ü" and "€" take two and three bytes: counted in bytes the columns would be 36 and 22.
  const std::string xml =
      "<Editor audit=\"1\"><Harness><QELFeatureCodes>\n"
      "<QELFeature name=\"F\"><![CDATA[\xC3\x9C\xE2\x82\xAC]]></QELFeature>\n"
      "<QELFeature name=\"G\"><![CDATA[\xE2\x82\xAC\t\t\xC3\x9C" "X]]></QELFeature>\n"
      "</QELFeatureCodes><Phases>\n"
      "<Phase name=\"\xC3\x9C\xE2\x82\xAC\"/><Phase name=\"\xC3\x9C\xE2\x82\xAC\"/>\n"
      "<Phase name=\"\xE2\x82\xAC\"/></Phases></Harness><Variables/><Workflow/></Editor>";
  const CheckReport report = CheckText(xml);
  std::vector<std::tuple<std::size_t, std::size_t, std::string>> got;
  for (const Diagnostic& d : report.diagnostics) got.emplace_back(d.line, d.column, d.code);
  // In the third line the start tag and the CDATA opening take 30 columns, then come the euro sign
  // at 31 and two tabs, so the unknown name starts at 34. In the fifth line the first Phase
  // element is 18 characters long, so its duplicate starts at 19.
  const std::vector<std::tuple<std::size_t, std::size_t, std::string>> expected = {
      {3, 34, "unknown-phase"},  // the name after the euro sign and two tabs
      {5, 19, "duplicate-phase"},
  };
  EXPECT_EQ(got, expected) << Dump(report);
}

// Puts the byte order mark FF FE in front and then writes each character low byte first: '<'
// becomes 3C 00. A byte above 7F would come out as the wrong character, so this is for ASCII text
// only.
std::string AsUtf16Le(const std::string& utf8) {
  // The fixture is ASCII, so each byte is one code unit.
  std::string out = "\xFF\xFE";
  for (char ch : utf8) {
    out += ch;
    out += '\0';
  }
  return out;
}

TEST(CheckPositions, OtherEncodingsGiveThePositionsOfTheirCharacters) {
  const std::string text = qeltest::ReadFile(kFaults);
  const CheckReport utf8 = qel::CheckMasterText(text, RequestFor("faults.qel"));
  std::string declaredUtf16 = text;
  // The declaration has to name the encoding the bytes will have. It gets one character longer,
  // which shifts columns in the first line only, and the fixture has no findings there. If the
  // text didn't contain "UTF-8", replace would throw.
  declaredUtf16.replace(declaredUtf16.find("UTF-8"), 5, "UTF-16");
  const CheckReport utf16 = qel::CheckMasterText(AsUtf16Le(declaredUtf16), RequestFor("faults.qel"));
  EXPECT_EQ(Shape(utf16), Shape(utf8)) << Dump(utf16);

  // In Latin-1 "\xC4" is one byte and one character; the parser holds it as two.
  const std::string latin1 =
      "<?xml version=\"1.0\" encoding=\"ISO-8859-1\"?>\n"
      "<Editor audit=\"1\"><Harness><QELFeatureCodes/><Phases><Phase name=\"\xC4\"/><Phase name=\"\xC4\"/>"
      "</Phases></Harness><Variables/><Workflow/></Editor>";
  const CheckReport report = CheckText(latin1);
  const Diagnostic* d = Find(report, "duplicate-phase");
  ASSERT_NE(d, nullptr) << Dump(report);
  EXPECT_EQ(d->line, 2u);
  // The tags before the first Phase take 53 columns and that element takes 17 with its
  // one-character name, so the second starts at 71. Counting the name as the two bytes it has in
  // UTF-8 would give 72.
  EXPECT_EQ(d->column, 71u);
  EXPECT_NE(d->message.find("'\xC3\x84'"), std::string::npos) << d->message;  // named in UTF-8
}

TEST(CheckPositions, ADocumentTypeDeclarationIsCheckedWithoutPositions) {
  // Such a document is built by the parser that applies the declarations, which
  // reports no positions: the check says so and still finds the faults.
  const CheckReport report = CheckText(
      "<?xml version=\"1.0\"?>\n<!DOCTYPE Editor [<!ENTITY a \"0\">]>\n<Editor audit=\"&a;\">"
      "<Harness><QELFeatureCodes/><Phases/></Harness><Variables/><Workflow/></Editor>");
  std::vector<std::tuple<std::size_t, std::size_t, std::string>> got;
  for (const Diagnostic& d : report.diagnostics) got.emplace_back(d.line, d.column, d.code);
  EXPECT_EQ(got, (std::vector<std::tuple<std::size_t, std::size_t, std::string>>{
                     {1, 1, "positions-unknown"}, {1, 1, "audit-not-passed"}}))
      << Dump(report);
  EXPECT_NE(Find(report, "audit-not-passed")->message.find("audit=\"0\""), std::string::npos);  // the entity expanded
}

// ---- Feature-mode tables and option 'a' ----

TEST(CheckFloatingPins, FeatureModeRowsAreCheckedAgainstTheCatalogue) {
  CheckRequest request = RequestFor(kData + "/full-master.qel");
  request.hasFloatingPins = true;
  request.floatingPinsFile = "pins.csv";
  // With option 'f' the first field is a feature code instead of a phase. NOPE is unknown; f_base
  // matches F_BASE in spite of its case, so row 2 is sound; row 3 has a good code and an unknown
  // wire.
  request.floatingPins = TableRows("NOPE,W5-1,J1,PX\nf_base,W5-1,J1,PX\nF_BASE,W99,J1,PX\n");
  request.options = "f";
  const CheckReport report = qel::CheckMaster(request);
  std::vector<std::tuple<std::string, std::size_t, std::string>> got;
  // Only findings about the table are collected, since the master may have some of its own.
  for (const Diagnostic& d : report.diagnostics)
    if (d.file == "pins.csv") got.emplace_back(d.file, d.line, d.code);
  const std::vector<std::tuple<std::string, std::size_t, std::string>> expected = {
      {"pins.csv", 1, "table-unknown-feature"},
      {"pins.csv", 3, "table-unknown-wire"},
  };
  EXPECT_EQ(got, expected) << Dump(report);

  // A feature code with no phase of the catalogue floats nothing; 'base' is BASE.
  CheckRequest faults = RequestFor(kFaults);
  faults.hasFloatingPins = true;
  faults.floatingPinsFile = "pins.csv";
  faults.floatingPins = TableRows("EMPTY,W1,J1,A\nbase,W1,J2,Z\n");
  faults.options = "f";
  const CheckReport second = qel::CheckMaster(faults);
  // The list is used again for the second report, and entries left from the first would be counted
  // with it.
  got.clear();
  for (const Diagnostic& d : second.diagnostics)
    if (d.file == "pins.csv") got.emplace_back(d.file, d.line, d.code);
  EXPECT_EQ(got, (std::vector<std::tuple<std::string, std::size_t, std::string>>{
                     {"pins.csv", 1, "table-feature-without-phases"}}))
      << Dump(second);
}

TEST(CheckFloatingPins, AlternateNamesCountOnlyUnderOptionA) {
  // The same row is checked without and with option 'a'. The name ref1 is known in both runs, so
  // it must never be called an unknown fixture; the difference is whether the row is told that it
  // uses an alternate name.
  for (const char* options : {"", "a"}) {
    CheckRequest request = RequestFor(kData + "/full-master.qel");
    request.hasFloatingPins = true;
    request.floatingPinsFile = "pins.csv";
    request.floatingPins = TableRows("PA,W6,ref1,PX\n");
    request.options = options;
    const CheckReport report = qel::CheckMaster(request);
    // Without option a the row is told that it names an alternate name.
    const Diagnostic* d = Find(report, "table-fixture-alternate-name");
    EXPECT_EQ(Find(report, "table-unknown-fixture"), nullptr) << Dump(report);
    if (std::string(options).empty()) {
      ASSERT_NE(d, nullptr) << Dump(report);
      // rfind with position 0 can match only at the start, so this tests what the message begins
      // with. The fixture's real name follows and is left open.
      EXPECT_EQ(d->message.rfind("'ref1' is the alternate name of fixture '", 0), 0u) << d->message;
      EXPECT_NE(d->message.find("': with option a (`--alt-fixture-names`) the row floats"), std::string::npos)
          << d->message;
    } else {
      EXPECT_EQ(d, nullptr) << Dump(report);
    }
  }
}

// A row is told every fault it has, not the first only, each with what was meant.
TEST(CheckFloatingPins, EveryFaultOfARowIsToldWithWhatWasMeant) {
  struct Case {
    const char* row;
    std::vector<std::string> codes;  // in order
    const char* part;                // of the messages
  };
  const Case cases[] = {
      {"PA,W_NONE,J1,NOPIN\n", {"table-unknown-pin", "table-unknown-wire"}, "pin 'NOPIN'"},
      {"P_NONE,W6,J_NONE,PX\n", {"table-unknown-phase", "table-unknown-fixture"}, "fixture 'J_NONE'"},
      {"PAA,W6,J1,PX\n", {"table-unknown-phase"}, "phase 'PAA', which the master program does not have (did you "
                                                  "mean 'PA'?)"},
      {"PA,W6,J11,PX\n", {"table-unknown-fixture"}, "(did you mean 'J1'?)"},
  };
  for (const Case& c : cases) {
    CheckRequest request = RequestFor(kData + "/full-master.qel");
    request.hasFloatingPins = true;
    request.floatingPinsFile = "pins.csv";
    request.floatingPins = TableRows(c.row);
    const CheckReport report = qel::CheckMaster(request);
    std::vector<std::string> codes;
    std::string messages;
    for (const Diagnostic& d : report.diagnostics) {
      if (d.file != "pins.csv") continue;
      codes.push_back(d.code);
      messages += d.message + "\n";
    }
    // Both lists are sorted before the comparison, so the test settles which faults a row is told
    // and how often, but not in which order.
    std::sort(codes.begin(), codes.end());
    std::vector<std::string> expected = c.codes;
    std::sort(expected.begin(), expected.end());
    EXPECT_EQ(codes, expected) << c.row << Dump(report);
    // The messages are joined, so the words may belong to either finding of a row. For 'PAA' and
    // 'J11' they include the nearest existing name, 'PA' and 'J1', as a suggestion.
    EXPECT_NE(messages.find(c.part), std::string::npos) << messages;
  }
}

TEST(CheckFloatingPins, RowsKeepTheLineTheyStartOn) {
  // The quoted field of the second record spans two lines.
  const auto rows = TableRows("PA,W1,J1,A\n\"P\nB\",W2,J1,B\r\nPC,W3,J1,C");
  ASSERT_EQ(rows.size(), 3u);
  EXPECT_EQ(rows[0].line, 1u);
  EXPECT_EQ(rows[1].line, 2u);
  EXPECT_EQ(rows[1].cells[0], "P\nB");
  EXPECT_EQ(rows[2].line, 4u);
}

// ---- Variants compiled in memory ----

// A variant that floats the checked table's rows through a table of its own uses
// them; one whose own table holds other rows does not.
TEST(CheckVariants, AVariantsOwnTableCountsForTheRowsItHolds) {
  const std::string master = std::string(QEL_SOURCE_DIR) + "/examples/harness.qel";
  const std::string csv = std::string(QEL_SOURCE_DIR) + "/examples/floating-pins.csv";
  struct Case {
    std::string line;
    bool covered;
  };
  // The first variant names the table's file, the second holds the same rows itself, and the third
  // has pin PY where the table has PX, which makes it another row. The file's path is pasted into
  // the JSON as it is, so it must not contain a quote or a backslash.
  const Case cases[] = {
      {R"({"features":["BASE","LHD"],"floating_pins":")" + csv + R"(","options":"as-"})", true},
      {R"({"features":["BASE","LHD"],"floating_pins":[["Continuity","W5","J1","PX"],)"
       R"(["Left Hand Speaker","W12","X-101","PY"]],"options":"as-"})",
       true},
      {R"({"features":["BASE","LHD"],"floating_pins":[["Continuity","W5","J1","PY"]],"options":"as-"})", false},
  };
  for (const Case& c : cases) {
    CheckRequest request = RequestFor(master);
    request.hasFloatingPins = true;
    request.floatingPinsFile = csv;
    request.floatingPins = TableRows(qeltest::ReadFile(csv));
    request.options = "as-";
    request = WithVariants(request, "v.jsonl", {{1, c.line}});
    const CheckReport report = qel::CheckMaster(request);
    // Stops here if the variant didn't compile. Coverage isn't reported when no variant compiles,
    // and the missing finding would then look just like a covered row.
    ASSERT_EQ(report.errors, 0u) << Dump(report);
    EXPECT_EQ(Find(report, "row-not-covered") == nullptr, c.covered) << c.line << "\n" << Dump(report);
  }
}

TEST(CheckVariants, MessagesGoToTheirRowOrVariantAndCoverageIsReported) {
  CheckRequest request = RequestFor(kData + "/full-master.qel");
  request.hasFloatingPins = true;
  request.floatingPinsFile = "pins.csv";
  // Row 2 names a wire of PB that does not end on J1; row 3 is sound but its phase
  // belongs to a feature code that no variant selects.
  request.floatingPins = TableRows("PA,W5-1,J1,PX\nPB,W20,J1,A\nPU,W5-1,J1,PX\n");
  // The first variant has an unknown code, the second is sound, and the third gives its features
  // as a string where an array is needed. One unreadable variant must not keep the others from
  // being compiled and counted.
  request = WithVariants(request, "variants.jsonl",
                         {{1, R"({"features":["F_BASE","NOPE"]})"},
                          {2, R"({"features":["F_BASE"],"output":"b.zrf"})"},
                          {3, R"({"features":"F_BASE"})"}});
  const CheckReport report = qel::CheckMaster(request);

  // Looks for one finding that matches in file, line and code and contains the words. Empty words
  // match every message, so those calls ask only whether the finding is there.
  auto has = [&](const std::string& file, std::size_t line, const std::string& code, const std::string& words) {
    for (const Diagnostic& d : report.diagnostics)
      if (d.file == file && d.line == line && d.code == code && d.message.find(words) != std::string::npos) return true;
    return false;
  };
  EXPECT_TRUE(has("variants.jsonl", 1, "variant-warning", "in the variant at line 1: Feature 'NOPE' not found")) << Dump(report);
  EXPECT_TRUE(has("variants.jsonl", 3, "bad-variant", "'features' must be an array")) << Dump(report);
  // Both variants that compile run into the same warning about row 2. It is reported once, at the
  // row, with the variants listed, instead of once for each of them.
  EXPECT_TRUE(has("pins.csv", 2, "variant-warning", "in 2 variants (lines 1 and 2): Connection 'W20'")) << Dump(report);
  EXPECT_TRUE(has("pins.csv", 2, "table-wire-not-on-fixture", "'W20'")) << Dump(report);
  EXPECT_TRUE(has("pins.csv", 3, "row-not-covered", "")) << Dump(report);
  EXPECT_FALSE(has("pins.csv", 1, "row-not-covered", "")) << Dump(report);
  EXPECT_TRUE(has(request.master, 11, "feature-not-covered", "'F_OPT'")) << Dump(report);
  EXPECT_FALSE(has(request.master, 6, "feature-not-covered", "")) << Dump(report);
  EXPECT_TRUE(has(request.master, 56, "phase-not-covered", "'PU'")) << Dump(report);
  // With option texts and coverage left aside, the two errors are the wire of row 2 and the third
  // variant; the unknown feature code stays a warning.
  EXPECT_EQ(report.errors, 2u) << Dump(report);  // the table row and the unreadable variant
}

TEST(CheckVariants, ASharedEndpointIsReportedAtTheJoiningWire) {
  // F_OPT combines the group GC, whose wires W10 (5-6) and W11 (6-7) share pin 6 of J2.
  // The warning names the wires as written, also when option 's' cuts the names that
  // the floating pins match ("s1" makes W11 the wire W1).
  for (const char* options : {"", "s1"}) {
    CheckRequest request =
        WithVariants(RequestFor(kData + "/full-master.qel"), "v.jsonl", {{1, R"({"features":["F_BASE","F_OPT"]})"}});
    request.options = options;
    const CheckReport report = qel::CheckMaster(request);
    // The first variant warning is taken, so the shared endpoint has to come before any other
    // warning a variant gives.
    const Diagnostic* d = Find(report, "variant-warning");
    ASSERT_NE(d, nullptr) << Dump(report);
    EXPECT_EQ(std::make_tuple(d->file, d->line, d->column), std::make_tuple(request.master, std::size_t{83}, std::size_t{5}))
        << options;
    EXPECT_NE(d->message.find("in the variant at line 1: Wire 'W10' and Wire 'W11' have a common endpoint: J2-P6."),
              std::string::npos)
        << d->message;
  }
}

TEST(CheckVariants, AFailingVariantIsAnErrorAtItsLine) {
  // The flag turns the unknown code from a warning into a failure. The request holds this one
  // variant but numbers it 4, which shows that the diagnostic uses the number given and not the
  // position in the list.
  const CheckRequest request = WithVariants(RequestFor(kData + "/full-master.qel"), "v.jsonl",
                                            {{4, R"({"features":["NOPE"],"warnings_as_errors":true})"}});
  const CheckReport report = qel::CheckMaster(request);
  const Diagnostic* d = Find(report, "variant-error");
  ASSERT_NE(d, nullptr) << Dump(report);
  EXPECT_EQ(d->file, "v.jsonl");
  EXPECT_EQ(d->line, 4u);
  EXPECT_NE(d->message.find("Feature 'NOPE' not found"), std::string::npos);
  // No variant compiled, so the set covers nothing and says nothing about coverage.
  EXPECT_EQ(Find(report, "feature-not-covered"), nullptr) << Dump(report);
}

TEST(CheckVariants, ACompileThatFailsAtTheLastCellPointsAtIt) {
  // The last cell tests PX, which only feature code X lists.
  const std::string xml =
      "<Editor audit=\"1\"><Harness><QELFeatureCodes>\n"
      "<QELFeature name=\"B\"><![CDATA[PB]]></QELFeature><QELFeature name=\"X\"><![CDATA[PX]]></QELFeature>\n"
      "</QELFeatureCodes><Phases><Phase name=\"PB\"/><Phase name=\"PX\"/></Phases></Harness><Variables/>\n"
      "<Workflow>\n"
      "\t<Test cell=\"1\" phase=\"PB\"/>\n"
      "\t<Test cell=\"2\" phase=\"PX\"/>\n"
      "</Workflow></Editor>";
  const CheckRequest request =
      WithVariants(RequestFor("m.qel"), "v.jsonl", {{1, R"({"features":["B"]})"}, {2, R"({"features":["B","X"]})"}});
  const CheckReport report = qel::CheckMasterText(xml, request);
  std::vector<std::tuple<std::string, std::size_t, std::size_t, std::string>> got;
  for (const Diagnostic& d : report.diagnostics) got.emplace_back(d.file, d.line, d.column, d.code);
  // The last cell is found by the check itself, without compiling. The variant with only B then
  // fails at that cell, which gives an error at the cell and one at the variant's line; the
  // variant with B and X compiles and adds nothing. The tab before the Test puts it at column 2.
  const std::vector<std::tuple<std::string, std::size_t, std::size_t, std::string>> expected = {
      {"m.qel", 6, 2, "last-cell-replaced"},
      {"m.qel", 6, 2, "variant-error"},    // only the variant without X: "Cell 2 has no following cell"
      {"v.jsonl", 1, 1, "variant-error"},  // and the driver's "Failed generate workflow"
  };
  EXPECT_EQ(got, expected) << Dump(report);
  // The first "variant-error" is the one at the master's cell. It has to say which variant failed,
  // since its position points into the master and not at the variant.
  const Diagnostic* d = Find(report, "variant-error");
  ASSERT_NE(d, nullptr);
  EXPECT_NE(d->message.find("in the variant at line 1:"), std::string::npos) << d->message;
  EXPECT_NE(Find(report, "last-cell-replaced")->message.find("none of 'X'"), std::string::npos);
}

// ---- Output forms ----

Diagnostic Made(std::string file, std::size_t line, std::size_t column, Severity severity, std::string code,
              std::string message) {
  // Members that aren't set here keep their defaults.
  Diagnostic d;
  d.file = std::move(file);
  d.line = line;
  d.column = column;
  d.severity = severity;
  d.code = std::move(code);
  d.message = std::move(message);
  return d;
}

// A report built by hand for the three output forms: the three severities, a path with blanks, and
// a finding with line and column 0, which has no position. The counters are plain members that
// nothing derives here, so they must be kept in step with the list.
CheckReport SmallReport() {
  CheckReport report;
  report.diagnostics = {
      Made("m.qel", 3, 7, Severity::Error, "unknown-phase", "feature code 'F' lists phase 'P'"),
      Made("m.qel", 9, 2, Severity::Warning, "unreachable-cell", "cell 4 is reached by no path from cell 1"),
      Made("dir with space/p.csv", 2, 1, Severity::Note, "row-not-covered", "no variant uses this row"),
      Made("m.qel", 0, 0, Severity::Error, "unreadable-file", "cannot read"),
  };
  report.errors = 2;
  report.warnings = 1;
  report.notes = 1;
  return report;
}

TEST(CheckOutput, TextFollowsTheCompilerConventionWithASummary) {
  EXPECT_EQ(qelc::FormatText(SmallReport()),
            "m.qel:3:7: error: feature code 'F' lists phase 'P' [unknown-phase]\n"
            "m.qel:9:2: warning: cell 4 is reached by no path from cell 1 [unreachable-cell]\n"
            "dir with space/p.csv:2:1: note: no variant uses this row [row-not-covered]\n"
            "m.qel: error: cannot read [unreadable-file]\n"
            "2 errors, 1 warning, 1 note\n");
  // With no notes the summary leaves them out, while errors and warnings are given even when they
  // are zero. The text above shows the singular: "1 warning".
  EXPECT_EQ(qel::CheckSummary(CheckReport{}), "0 errors, 0 warnings");
}

TEST(CheckOutput, JsonHoldsEveryFieldAndTheCounts) {
  // The output is parsed instead of compared as text, so the order of keys and the spacing are
  // free. Malformed output makes parse throw, which fails the test.
  const nlohmann::json j = nlohmann::json::parse(qelc::FormatJson(SmallReport()));
  ASSERT_EQ(j.at("diagnostics").size(), 4u);
  const auto& first = j.at("diagnostics").at(0);
  EXPECT_EQ(first.at("file"), "m.qel");
  EXPECT_EQ(first.at("line"), 3);
  EXPECT_EQ(first.at("column"), 7);
  EXPECT_EQ(first.at("severity"), "error");
  EXPECT_EQ(first.at("code"), "unknown-phase");
  EXPECT_EQ(first.at("message"), "feature code 'F' lists phase 'P'");
  EXPECT_EQ(j.at("errors"), 2);
  EXPECT_EQ(j.at("warnings"), 1);
}

TEST(CheckOutput, SarifHasTheRequiredFields) {
  const nlohmann::json s = nlohmann::json::parse(qelc::FormatSarif(SmallReport()));
  EXPECT_EQ(s.at("version"), "2.1.0");
  ASSERT_TRUE(s.at("runs").is_array());
  ASSERT_EQ(s.at("runs").size(), 1u);
  const auto& run = s.at("runs").at(0);
  EXPECT_EQ(run.at("tool").at("driver").at("name"), "qelc");
  const auto& rules = run.at("tool").at("driver").at("rules");
  const auto& results = run.at("results");
  ASSERT_EQ(results.size(), 4u);
  for (const auto& r : results) {
    EXPECT_TRUE(r.at("message").at("text").is_string());
    const std::string level = r.at("level");
    EXPECT_TRUE(level == "error" || level == "warning" || level == "note") << level;
    // A result names its rule twice, by index and by id, and the two must agree: the entry of the
    // rules list at ruleIndex has to carry the result's ruleId.
    EXPECT_EQ(rules.at(r.at("ruleIndex").get<std::size_t>()).at("id"), r.at("ruleId"));
    EXPECT_TRUE(r.at("locations").at(0).at("physicalLocation").at("artifactLocation").at("uri").is_string());
  }
  const auto& region = results.at(0).at("locations").at(0).at("physicalLocation").at("region");
  EXPECT_EQ(region.at("startLine"), 3);
  EXPECT_EQ(region.at("startColumn"), 7);
  // The artifact location is a URI, so the blanks of the path "dir with space/p.csv" must be
  // written as %20.
  EXPECT_EQ(results.at(2).at("locations").at(0).at("physicalLocation").at("artifactLocation").at("uri"),
            "dir%20with%20space/p.csv");
  // A diagnostic about the whole file has no region.
  EXPECT_FALSE(results.at(3).at("locations").at(0).at("physicalLocation").contains("region"));
}

// ---- The command ----

int RunQelcCheck(const std::string& arguments) {
  // The arguments go to the shell unquoted, so that one string can hold several of them; the paths
  // in it must therefore have no blanks or shell characters. The output is dropped, as only the
  // exit status counts here.
  const std::string command = std::string(QELC_PATH) + " check " + arguments + " >/dev/null 2>&1";
  const int status = std::system(command.c_str());
  // A command ended by a signal has no exit status and gives -1, which matches none of the
  // expected codes, so a crash fails the case.
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

TEST(CheckCommand, ExitCodesFollowErrorsWarningsAndUsage) {
  const std::string clean = qeltest::WriteTempFile(
      "clean.qel", std::string("<Editor audit=\"1\">") + kSkeletonTail);
  // The phase P is listed by no feature code, which gives a warning and no error. The same file
  // can thus show both outcomes: exit 0 normally and 1 with --werror.
  const std::string warned = qeltest::WriteTempFile(
      "warned.qel", "<Editor audit=\"1\"><Harness><QELFeatureCodes/><Phases><Phase name=\"P\"/></Phases></Harness>"
                    "<Variables/><Workflow/></Editor>");
  struct Case {
    std::string arguments;
    int exit;
  };
  // Exit 0 means no errors, 1 means that the check found errors, or warnings under --werror, and 2
  // means that it could not be done as asked: an unknown format, a missing master, or a table
  // whose quoted field is never closed.
  const Case cases[] = {
      {clean, 0},
      {warned, 0},
      {warned + " --werror", 1},
      {kFaults, 1},
      {kFaults + " --format json", 1},
      {clean + " --format xml", 2},
      {qeltest::TempDir() + "/missing.qel", 2},
      {clean + " --floating-pins " + qeltest::WriteTempFile("bad.csv", "a,\"b\n"), 2},
  };
  for (const Case& c : cases) EXPECT_EQ(RunQelcCheck(c.arguments), c.exit) << c.arguments;
}

}  // namespace
