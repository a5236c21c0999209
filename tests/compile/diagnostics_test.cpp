// Diagnostics as records: a compile that fails names its cause, with the code and
// the place in the master program where the cause stands, while the log keeps its
// exact lines; the places are found for a session's own parse and for a copy of a
// shared one.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <string>
#include <utility>
#include <vector>

#include "TestSupport.h"
#include "document/DocumentIO.h"
#include "document/ProgramDocument.h"
#include "document/SourceLines.h"
#include "qel/SharedMaster.h"
#include "session/CQELCompilerBase.h"

using namespace qel;

namespace {

// ---- Line and column of a node ----

struct PlaceCase {
  const char* label;
  const char* text;
  const char* element;  // name of the element to place
  std::size_t line, column;
};

class NodePlace : public ::testing::TestWithParam<PlaceCase> {};

pugi::xml_node FindElement(pugi::xml_node root, const char* name) {
  return root.find_node([&](pugi::xml_node n) { return std::string(n.name()) == name; });
}

TEST_P(NodePlace, CountsLinesAtEveryLineEndAndColumnsInCharacters) {
  const PlaceCase& c = GetParam();
  ProgramDocument loaded;
  std::string reason;
  ASSERT_TRUE(loaded.LoadBuffer(c.text, std::strlen(c.text), reason)) << reason;
  ASSERT_TRUE(loaded.Lines());
  NodePosition at = loaded.Lines()->Locate(FindElement(*loaded, c.element));
  EXPECT_EQ(at.line, c.line);
  EXPECT_EQ(at.column, c.column);
}

INSTANTIATE_TEST_SUITE_P(
    Texts, NodePlace,
    ::testing::Values(PlaceCase{"FirstByte", "<a/>", "a", 1, 1},
                      PlaceCase{"LineFeeds", "<a>\n\n  <b/></a>", "b", 3, 3},
                      PlaceCase{"CarriageReturnLineFeed", "<a>\r\n\r\n\t<b/></a>", "b", 3, 2},
                      PlaceCase{"LoneCarriageReturn", "<a>\r<b/>\r\r<c/></a>", "c", 4, 1},
                      // Two characters of two bytes each before the element.
                      PlaceCase{"ColumnsCountCharacters", "<a>\xC3\xA4\xC3\xB6<b/></a>", "b", 1, 6},
                      // Entities shorten the text in place; the line count still holds.
                      PlaceCase{"AfterEntities", "<a x=\"&amp;&lt;\n\">&#10;&#10;\n<b/></a>", "b", 3, 1},
                      PlaceCase{"AttributeWithLineBreaks", "<r><a x=\"1\n2\n3\"\n/><b/></r>", "b", 4, 3}),
    [](const ::testing::TestParamInfo<PlaceCase>& info) { return std::string(info.param.label); });

// Loads `text` and places each <e/> of its root, whose '<' stands at the offsets `at`
// in order, where counting the text's line ends by hand puts it: a line feed, a
// carriage return with a line feed after it, or one alone ends a line.
void ExpectElementsPlacedAsCounted(const std::string& text, const std::vector<std::size_t>& at) {
  ProgramDocument loaded;
  std::string reason;
  ASSERT_TRUE(loaded.LoadBuffer(text.data(), text.size(), reason)) << reason;
  ASSERT_TRUE(loaded.Lines());
  std::size_t n = 0, line = 1, lineStart = 0, counted = 0;
  for (pugi::xml_node e = loaded->document_element().child("e"); e; e = e.next_sibling("e"), ++n) {
    ASSERT_LT(n, at.size());
    for (; counted < at[n]; ++counted) {
      if (text[counted] == '\n' || (text[counted] == '\r' && text[counted + 1] != '\n')) {
        ++line;
        lineStart = counted + 1;
      }
    }
    const NodePosition place = loaded.Lines()->Locate(e);
    EXPECT_EQ(place.line, line) << "element " << n;
    EXPECT_EQ(place.column, at[n] - lineStart + 1) << "element " << n;
  }
  EXPECT_EQ(n, at.size());
}

// A master has far more lines than a handful: lines of every length (short ones, ones
// of exactly the lengths where the table changes how it keeps them, very long ones),
// line ends of all three kinds, and more lines than one stretch between two full
// offsets. Every element is placed where counting the text by hand puts it.
TEST(NodePlace, EveryElementOfALongTextIsPlacedAsCountingTheTextPlacesIt) {
  const std::size_t lengths[] = {0, 1, 30, 253, 254, 255, 256, 257, 511, 70000, 12, 3};
  const char* const ends[] = {"\n", "\r\n", "\r"};
  std::string text = "<r>";
  std::vector<std::size_t> at;  // byte offset of each element's '<'
  for (std::size_t i = 0; i < 400; ++i) {
    text += ends[i % 3];
    if (i % 7 == 3) continue;  // some lines hold no element
    text.append(lengths[i % (sizeof lengths / sizeof lengths[0])], ' ');
    at.push_back(text.size());
    text += "<e/>";
  }
  text += "\n</r>";

  ExpectElementsPlacedAsCounted(text, at);
}

// Line ends one after another, far more of them than a text of this size has lines
// ordinarily, the three kinds in turn so that a carriage return and its line feed fall
// on every side of a block the index reads at once: the elements after them are placed
// where counting by hand puts them.
TEST(NodePlace, ElementsAfterRunsOfBareLineEndsArePlacedAsCountingTheTextPlacesThem) {
  const char* const runs[] = {"\r\n", "\n", "\r", "\r\r\n", "\n\r"};
  std::string text = "<r>";
  std::vector<std::size_t> at;
  for (std::size_t i = 0; i < 300; ++i) {
    for (std::size_t k = 0; k < 1 + i % 37; ++k) text += runs[(i + k) % 5];
    if (i % 4 == 1) text += ' ';
    at.push_back(text.size());
    text += "<e/>";
  }
  text += "</r>";

  ExpectElementsPlacedAsCounted(text, at);
}

TEST(NodePlace, AnIndexIntoATextCountsItsLines) {
  const char text[] = "<a>\n  <f><![CDATA[\r\n    One\r\n    Two]]></f></a>";
  ProgramDocument loaded;
  std::string reason;
  ASSERT_TRUE(loaded.LoadBuffer(text, sizeof text - 1, reason)) << reason;
  pugi::xml_node cdata = FindElement(*loaded, "f").first_child();
  const std::string value = cdata.value();
  NodePosition two = loaded.Lines()->Locate(cdata, value.find("Two"));
  EXPECT_EQ(two.line, 4u);
  EXPECT_EQ(two.column, 5u);
  NodePosition start = loaded.Lines()->Locate(cdata, 0);
  EXPECT_EQ(start.line, 2u);
  EXPECT_EQ(start.column, 15u);
}

TEST(NodePlace, ACopyOfAKeptTextIsPlacedAsTheOriginalAndAMadeNodeNowhere) {
  const char text[] = "<a>\n  <b/>\n  <c><d/></c>\n</a>";
  ProgramDocument loaded;
  LoadFault fault;
  ASSERT_TRUE(loaded.LoadBuffer(text, sizeof text - 1, fault, ProgramDocument::Keep::kTextForCopies)) << fault.Text();
  // The text is kept instead of its parse.
  EXPECT_FALSE(loaded);
  EXPECT_TRUE(loaded.Copyable());
  ProgramDocument copied;
  copied.CopyOf(loaded);
  ASSERT_TRUE(copied);
  ASSERT_TRUE(copied.Lines());
  EXPECT_EQ(copied.Encoding(), loaded.Encoding());
  pugi::xml_document& copy = *copied;
  NodePosition d = copied.Lines()->Locate(FindElement(copy, "d"));
  EXPECT_EQ(d.line, 3u);
  EXPECT_EQ(d.column, 6u);

  pugi::xml_node made = FindElement(copy, "c").append_child("e");
  EXPECT_EQ(copied.Lines()->Locate(made).line, 0u);
  // Nodes put before it, or the node moved, leave a node where it was in the text.
  copy.document_element().prepend_child("z");
  NodePosition b = copied.Lines()->Locate(FindElement(copy, "b"));
  EXPECT_EQ(b.line, 2u);
  EXPECT_EQ(b.column, 3u);
  copy.document_element().append_move(FindElement(copy, "d"));
  EXPECT_EQ(copied.Lines()->Locate(FindElement(copy, "d")).line, 3u);
  // The next copy is the text as loaded, whatever was done to the last.
  ProgramDocument next;
  next.CopyOf(loaded);
  EXPECT_FALSE(FindElement(*next, "z"));
  EXPECT_EQ(next.Lines()->Locate(FindElement(*next, "b")).line, 2u);

  // A copy of a copy, or of a document that kept its parse, is made node by node and
  // has no places: its source may have changed since it was parsed.
  ProgramDocument again;
  again.CopyOf(copied);
  ASSERT_TRUE(again);
  EXPECT_TRUE(FindElement(*again, "z"));
  EXPECT_FALSE(again.Lines());
  ProgramDocument plain;
  ASSERT_TRUE(plain.LoadBuffer(text, sizeof text - 1, fault)) << fault.Text();
  ProgramDocument plainCopy;
  plainCopy.CopyOf(plain);
  EXPECT_TRUE(FindElement(*plainCopy, "d"));
  EXPECT_FALSE(plainCopy.Lines());
}

// ---- A compile that fails names its cause ----

// A small master program that compiles; each fault below replaces one of its lines.
std::vector<std::string> MasterLines() {
  return {
      "<?xml version=\"1.0\" encoding=\"UTF-8\"?>",                  // 1
      "<Editor audit=\"1\">",                                          // 2
      "\t<Harness>",                                                   // 3
      "\t\t<QELFeatureCodes>",                                         // 4
      "\t\t\t<QELFeature name=\"F\"><![CDATA[",                        // 5
      "\t\t\t\tP1",                                                    // 6
      "\t\t\t]]></QELFeature>",                                        // 7
      "\t\t\t<QELFeature name=\"G\"><![CDATA[",                        // 8
      "\t\t\t\tP2",                                                    // 9
      "\t\t\t]]></QELFeature>",                                        // 10
      "\t\t</QELFeatureCodes>",                                        // 11
      "\t\t<Phases>",                                                  // 12
      "\t\t\t<Phase name=\"P1\" station=\"S1\" bin=\"A\"/>",           // 13
      "\t\t\t<Phase name=\"P2\" station=\"S1\" bin=\"B\"/>",           // 14
      "\t\t</Phases>",                                                 // 15
      "\t\t<Fixtures/>",                                               // 16
      "\t</Harness>",                                                  // 17
      "\t<Variables>",                                                 // 18
      "\t\t<Var name=\"$CTN\" val=\"1\"/>",                            // 19
      "\t</Variables>",                                                // 20
      "\t<Workflow>",                                                  // 21
      "\t\t<Test cell=\"1\" phase=\"P1\"><OnAbort next=\"2\"/></Test>",  // 22
      "\t\t<Test cell=\"2\" phase=\"P1\"><OnAbort next=\"1\"/></Test>",  // 23
      "\t</Workflow>",                                                 // 24
      "</Editor>",                                                     // 25
  };
}

std::string Master(std::size_t line = 0, const std::string& replacement = std::string()) {
  std::vector<std::string> lines = MasterLines();
  if (line) lines[line - 1] = replacement;
  std::string text;
  for (const std::string& l : lines) text += l + "\r\n";
  return text;
}

struct Compiled {
  HRESULT result = S_OK;
  std::string log;
  std::vector<Diagnostic> records;
};

Compiled CompileSession(CQELCompilerBase& s) {
  StringArray codes = StringArray::List({"F"});
  EXPECT_EQ(s.SetFeatureList(&codes), S_OK) << s.LogText();
  s.SetSaveFileName(qeltest::TempDir() + "/diagnostics-out.zrf");
  s.ClearLog();
  std::string status;
  Compiled c;
  c.result = s.CompileEx(status, "");
  c.log = s.LogText();
  c.records = SessionDiagnostics(s);
  return c;
}

struct FaultCase {
  const char* label;
  std::size_t line;         // the master's line that is replaced, and where the cause is
  const char* replacement;  // the line's new text
  std::size_t column;
  const char* code;
  const char* message;
  const char* passLine;  // the log's line for the pass that failed
};

class CompileCause : public ::testing::TestWithParam<FaultCase> {};

void ExpectCause(const Compiled& c, const FaultCase& f, const std::string& file) {
  EXPECT_EQ(c.result, E_FAIL);
  // The log is what it was: the pass's own line and no line for the reason.
  EXPECT_EQ(c.log, std::string("**ERROR:  ") + f.passLine + "\r\n");
  ASSERT_EQ(c.records.size(), 2u) << c.log;
  const Diagnostic& cause = c.records[0];
  EXPECT_EQ(cause.code, f.code);
  EXPECT_EQ(cause.message, f.message);
  EXPECT_EQ(cause.severity, Severity::Error);
  EXPECT_EQ(cause.file, file);
  EXPECT_EQ(cause.line, f.line);
  EXPECT_EQ(cause.column, f.column);
  EXPECT_EQ(c.records[1].code, "pass-failed");
  EXPECT_EQ(c.records[1].message, f.passLine);
}

TEST_P(CompileCause, IsRecordedAtItsPlaceInTheSessionsOwnParse) {
  const FaultCase& f = GetParam();
  const std::string path = qeltest::WriteTempFile(std::string("cause/") + f.label + ".qel", Master(f.line, f.replacement));
  auto s = std::make_unique<CQELCompilerBase>();
  ASSERT_EQ(s->SetQELFileName(path), S_OK) << s->LogText();
  ExpectCause(CompileSession(*s), f, path);
}

TEST_P(CompileCause, IsRecordedAtItsPlaceInACopyOfASharedMaster) {
  const FaultCase& f = GetParam();
  const std::string text = Master(f.line, f.replacement);
  auto master = SharedMaster::FromBuffer("shared.qel", text.data(), text.size());
  ASSERT_TRUE(master && master->Loaded()) << (master ? master->Error() : "");
  auto s = std::make_unique<CQELCompilerBase>();
  ASSERT_EQ(LoadSharedMaster(*s, *master), S_OK) << s->LogText();
  ExpectCause(CompileSession(*s), f, "shared.qel");
}

INSTANTIATE_TEST_SUITE_P(
    Faults, CompileCause,
    ::testing::Values(
        FaultCase{"VarWithoutVal", 19, "\t\t<Var name=\"$CTN\"/>", 3, "var-without-val",
                  "variable '$CTN' has no 'val' attribute", "Failure processing the program variables"},
        FaultCase{"LinkToMissingCell", 23, "\t\t<Test cell=\"2\" phase=\"P1\"><OnAbort next=\"42\"/></Test>", 29,
                  "link-target-missing", "cell 2 links to cell 42, but the workflow has 2 cells",
                  "Failed to parse workflow from the QEL Master file"},
        FaultCase{"FeatureListsUnknownPhase", 6, "\t\t\t\tP9", 5, "unknown-phase",
                  "feature code 'F' lists phase 'P9', which the phase catalogue does not have",
                  "Failed to parse phase lists from QEL Master file"},
        FaultCase{"CellOutOfOrder", 23, "\t\t<Test cell=\"3\" phase=\"P1\"><OnAbort next=\"1\"/></Test>", 3,
                  "cell-out-of-order",
                  "'Test' at position 2 is numbered 3: cells are numbered 1, 2, 3, ... in document order",
                  "Failed to parse workflow from the QEL Master file"},
        FaultCase{"TestWithoutPhase", 22, "\t\t<Test cell=\"1\"><OnAbort next=\"2\"/></Test>", 3,
                  "test-without-phase", "cell 1 is a 'Test' with neither 'phase' nor 'group'",
                  "Failed to parse workflow from the QEL Master file"},
        FaultCase{"LinkWithoutNext", 22, "\t\t<Test cell=\"1\" phase=\"P1\"><OnAbort/></Test>", 29,
                  "link-without-next", "the link of cell 1 ('OnAbort') has no 'next'",
                  "Failed to parse workflow from the QEL Master file"}),
    [](const ::testing::TestParamInfo<FaultCase>& info) { return std::string(info.param.label); });

// The last cell tests a phase that only G selects: the variant F replaces it by a
// jump to a following cell that does not exist. That cause is a line of the log.
TEST(CompileCause, ALastCellTheVariantReplacesIsNamedAtItsCell) {
  const std::string path = qeltest::WriteTempFile(
      "cause/last-cell.qel", Master(23, "\t\t<Test cell=\"2\" phase=\"P2\"><OnAbort next=\"1\"/></Test>"));
  auto s = std::make_unique<CQELCompilerBase>();
  ASSERT_EQ(s->SetQELFileName(path), S_OK);
  Compiled c = CompileSession(*s);
  EXPECT_EQ(c.result, E_FAIL);
  EXPECT_EQ(c.log, "**ERROR:  Cell 2 has no following cell to jump to\r\n**ERROR:  Failed generate workflow\r\n");
  ASSERT_EQ(c.records.size(), 2u);
  EXPECT_EQ(c.records[0].code, "last-cell-replaced");
  EXPECT_EQ(c.records[0].cell, 2u);
  EXPECT_EQ(c.records[0].line, 23u);
  EXPECT_EQ(c.records[0].column, 3u);
  EXPECT_EQ(c.records[1].code, "pass-failed");
}

TEST(CompileCause, TheSameMasterWithoutAFaultCompilesWithNoRecords) {
  const std::string path = qeltest::WriteTempFile("cause/clean.qel", Master());
  auto s = std::make_unique<CQELCompilerBase>();
  ASSERT_EQ(s->SetQELFileName(path), S_OK);
  Compiled c = CompileSession(*s);
  EXPECT_EQ(c.result, S_OK) << c.log;
  EXPECT_TRUE(c.records.empty());
}

// ---- A copy of a shared master places its findings as the master's own parse ----

// 3 000 phases, each with one connection; a floating-pin table naming wires that three
// of them lack, late in the list and out of document order.
std::string LongPhaseList() {
  const int phases = 3000;
  std::string text = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<Editor audit=\"1\">\n<Harness>\n";
  text += "\t<QELFeatureCodes>\n\t\t<QELFeature name=\"F\"><![CDATA[\n";
  for (int i = 1; i <= phases; ++i) text += "\t\t\tP" + std::to_string(i) + "\n";
  text += "\t\t]]></QELFeature>\n\t</QELFeatureCodes>\n";
  text += "\t<Fixtures>\n\t\t<Fixture name=\"J1\"><![CDATA[\n";
  for (int pin = 1; pin < 10; ++pin) text += "\t\t\t" + std::to_string(pin) + ",P" + std::to_string(pin) + "\n";
  text += "\t\t]]></Fixture>\n\t</Fixtures>\n\t<Phases>\n";
  for (int i = 1; i <= phases; ++i) {
    text += "\t\t<Phase name=\"P" + std::to_string(i) + "\" station=\"S1\" bin=\"A\">\n";
    text += "\t\t\t<GroupInfo inst=\"\" sound=\"0\" link=\"\"><![CDATA[\n\t\t\t\t1,2,W" + std::to_string(i) +
            ",Y\n\t\t\t]]></GroupInfo>\n\t\t</Phase>\n";
  }
  text += "\t</Phases>\n</Harness>\n<Variables>\n\t<Var name=\"$CTN\" val=\"1\"/>\n</Variables>\n<Workflow>\n";
  text += "\t<Test cell=\"1\" phase=\"P1\"><OnAbort next=\"2\"/></Test>\n";
  text += "\t<Test cell=\"2\" phase=\"P1\"><OnAbort next=\"1\"/></Test>\n</Workflow>\n</Editor>\n";
  return text;
}

// The whole-compile master whose last cell tests a phase the variant leaves out: it is
// replaced by a jump past the end, after the groups' cells were put in before it.
std::string LastCellBehindGroups() {
  std::string text = qeltest::ReadFile(std::string(QEL_TEST_DATA_DIR) + "/full-master.qel");
  const std::size_t from = text.find("\t<Label cell=\"11\"");
  const std::size_t to = text.find("</Workflow>");
  text.replace(from, to - from, "\t<Test cell=\"11\" phase=\"PU\" opts=\"\">\n\t\t<OnAbort next=\"1\"/>\n\t</Test>\n");
  return text;
}

std::size_t LineOf(const std::string& text, const std::string& what) {
  const std::size_t at = text.find(what);
  return at == std::string::npos ? 0 : 1 + static_cast<std::size_t>(std::count(text.begin(), text.begin() + at, '\n'));
}

struct CopiedCase {
  const char* label;
  std::string (*master)();
  std::vector<std::string> features;
  std::vector<std::vector<std::string>> floatingPins;
  HRESULT result;
  // Each (code, the text of the line it stands on), in log order.
  std::vector<std::pair<const char*, const char*>> placed;
};

class CopiedPlaces : public ::testing::TestWithParam<CopiedCase> {};

std::vector<Diagnostic> CompileRecords(CQELCompilerBase& s, const CopiedCase& c) {
  EXPECT_EQ(s.put_LogLevel(LEVEL_WARNING), S_OK);
  StringArray codes = StringArray::List(c.features);
  EXPECT_EQ(s.SetFeatureList(&codes), S_OK) << s.LogText();
  if (!c.floatingPins.empty()) {
    StringArray table = StringArray::Table(c.floatingPins);
    EXPECT_EQ(s.SetFloatingPins(&table), S_OK) << s.LogText();
  }
  s.SetSaveFileName(qeltest::TempDir() + "/copied-places-out.zrf");
  std::string status;
  EXPECT_EQ(s.CompileEx(status, ""), c.result) << s.LogText();
  return SessionDiagnostics(s);
}

TEST_P(CopiedPlaces, AreThoseOfTheMastersOwnParse) {
  const CopiedCase& c = GetParam();
  const std::string text = c.master();
  const std::string path = qeltest::WriteTempFile(std::string("copied/") + c.label + ".qel", text);

  auto direct = std::make_unique<CQELCompilerBase>();
  ASSERT_EQ(direct->SetQELFileName(path), S_OK) << direct->LogText();
  const std::vector<Diagnostic> expected = CompileRecords(*direct, c);
  // The findings this case is about, where the text has them.
  std::vector<std::pair<std::string, std::size_t>> placed;
  for (const Diagnostic& d : expected)
    if (d.line && d.file == path) placed.emplace_back(d.code, d.line);
  ASSERT_EQ(placed.size(), c.placed.size());
  for (std::size_t i = 0; i < placed.size(); ++i) {
    EXPECT_EQ(placed[i].first, c.placed[i].first);
    EXPECT_EQ(placed[i].second, LineOf(text, c.placed[i].second)) << c.placed[i].second;
  }

  // Both ways a host shares a master; the same copy again, and a second one at once.
  for (auto master : {SharedMaster::Load(path), SharedMaster::FromBuffer(path, text.data(), text.size())}) {
    ASSERT_TRUE(master && master->Loaded());
    for (int round = 0; round < 2; ++round) {
      auto s = std::make_unique<CQELCompilerBase>();
      ASSERT_EQ(LoadSharedMaster(*s, *master), S_OK) << s->LogText();
      const std::vector<Diagnostic> copied = CompileRecords(*s, c);
      ASSERT_EQ(copied.size(), expected.size());
      for (std::size_t i = 0; i < copied.size(); ++i) {
        EXPECT_EQ(copied[i].code, expected[i].code) << i;
        EXPECT_EQ(copied[i].message, expected[i].message) << i;
        EXPECT_EQ(copied[i].file, expected[i].file) << i;
        EXPECT_EQ(copied[i].line, expected[i].line) << copied[i].code << ": " << copied[i].message;
        EXPECT_EQ(copied[i].column, expected[i].column) << copied[i].code << ": " << copied[i].message;
      }
    }
  }
}

INSTANTIATE_TEST_SUITE_P(
    Masters, CopiedPlaces,
    ::testing::Values(
        CopiedCase{"LateAndOutOfDocumentOrderInALongPhaseList",
                   LongPhaseList,
                   {"F"},
                   {{"P2990", "W9", "J1", "P4"}, {"P3", "W8", "J1", "P5"}, {"P2999", "W7", "J1", "P6"}},
                   S_OK,
                   {{"table-unknown-wire", "<Phase name=\"P2990\""},
                    {"table-unknown-wire", "<Phase name=\"P3\""},
                    {"table-unknown-wire", "<Phase name=\"P2999\""}}},
        CopiedCase{"ACellBehindTheCellsTheGroupsPutIn",
                   LastCellBehindGroups,
                   {"F_BASE", "F_OPT"},
                   {},
                   E_FAIL,
                   {{"last-cell-replaced", "<Test cell=\"11\""}}}),
    [](const ::testing::TestParamInfo<CopiedCase>& info) { return std::string(info.param.label); });

// ---- What the records hold beside the log ----

TEST(SessionRecords, FollowTheLevelAndClearWithTheLog) {
  const std::string path = qeltest::WriteTempFile("records/master.qel", Master());
  auto s = std::make_unique<CQELCompilerBase>();
  ASSERT_EQ(s->SetQELFileName(path), S_OK);
  s->SetLogLevel(LEVEL_ERROR);
  EXPECT_EQ(s->SetProgramVar("$NOPE", "1"), S_OK);  // a warning, dropped at this level
  EXPECT_TRUE(SessionDiagnostics(*s).empty());

  s->SetLogLevel(LEVEL_WARNING);
  EXPECT_EQ(s->SetProgramVar("$NOPE", "1"), S_OK);
  std::vector<Diagnostic> records = SessionDiagnostics(*s);
  ASSERT_EQ(records.size(), 1u);
  EXPECT_EQ(records[0].severity, Severity::Warning);
  EXPECT_EQ(records[0].code, "unknown-variable");
  EXPECT_EQ(records[0].variable, "$NOPE");
  EXPECT_EQ(records[0].message, "The variable '$NOPE' does not exist.  Variable ignored.");
  EXPECT_EQ(s->LogText(), "WARNING:  " + records[0].message + "\r\n");

  // Under warnings-as-errors the same finding is an error, in the log and the record.
  s->SetWarningsAsErrors(true);
  EXPECT_EQ(s->SetProgramVar("$NOPE", "1"), E_FAIL);
  records = SessionDiagnostics(*s);
  ASSERT_EQ(records.size(), 2u);
  EXPECT_EQ(records[1].severity, Severity::Error);
  EXPECT_EQ(records[1].code, "unknown-variable");

  s->ClearLog();
  EXPECT_TRUE(SessionDiagnostics(*s).empty());
}

TEST(SessionRecords, AFileThatDoesNotLoadIsNamedWithoutAPlace) {
  auto s = std::make_unique<CQELCompilerBase>();
  const std::string missing = qeltest::TempDir() + "/records/none.qel";
  EXPECT_EQ(s->SetQELFileName(missing), STG_E_FILENOTFOUND);
  std::vector<Diagnostic> records = SessionDiagnostics(*s);
  ASSERT_EQ(records.size(), 1u);
  EXPECT_EQ(records[0].code, "unreadable-file");
  EXPECT_EQ(records[0].file, missing);
  EXPECT_EQ(records[0].line, 0u);
  EXPECT_EQ(records[0].message, "QEL Source file not found");
}

// A text that is not well-formed is placed by the load itself: the same record, with
// the fault's line, column and own words, for the file, for a shared master and for
// each session given that master; the log line stays as it was.
TEST(SessionRecords, AParseErrorHasItsPlaceAsFields) {
  const std::string text = "<Editor audit=\"1\">\n\t<Harness>\n</Editor>\n";
  const std::string path = qeltest::WriteTempFile("records/broken.qel", text);
  const std::string line = "**ERROR:  QELCompiler.SetQELFileName:  XML parse error.  End tag '</Editor>' does not "
                           "match the start tag '<Harness>' (line 3, column 1)\r\n";
  auto expect = [](const Diagnostic& d, const std::string& file) {
    EXPECT_EQ(d.code, "not-well-formed");
    EXPECT_EQ(d.file, file);
    EXPECT_EQ(d.line, 3u);
    EXPECT_EQ(d.column, 1u);
    EXPECT_EQ(d.detail, "End tag '</Editor>' does not match the start tag '<Harness>'");
  };

  auto own = std::make_unique<CQELCompilerBase>();
  EXPECT_EQ(own->SetQELFileName(path), STG_E_FILENOTFOUND);
  EXPECT_EQ(own->LogText(), line);
  std::vector<Diagnostic> records = SessionDiagnostics(*own);
  ASSERT_EQ(records.size(), 1u);
  expect(records[0], path);

  for (auto master : {SharedMaster::Load(path), SharedMaster::FromBuffer("shared.qel", text.data(), text.size())}) {
    ASSERT_TRUE(master && !master->Loaded());
    expect(master->ErrorRecord(), master->Name());
    auto s = std::make_unique<CQELCompilerBase>();
    EXPECT_EQ(LoadSharedMaster(*s, *master), STG_E_FILENOTFOUND);
    EXPECT_EQ(s->LogText(), line);
    records = SessionDiagnostics(*s);
    ASSERT_EQ(records.size(), 1u);
    expect(records[0], master->Name());
  }
}

}  // namespace
