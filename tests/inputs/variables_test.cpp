// Program variables: the host's names and values, their cutting and cleaning, the
// merge with the master program's variables and the order the Var elements are
// written in.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <list>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "TestSupport.h"
#include "document/DomError.h"
#include "inputs/InputPasses.h"
#include "session/CQELCompilerBase.h"

namespace {

using qel::CompileInputs;
using qel::CQELCompilerBase;
using qeltest::LoadSession;
using qeltest::LogContains;
using qeltest::Select;
using qeltest::Xml;

using PartMember = std::string CompileInputs::*;

// Pointers to members let a test loop over the six fields and check that a value reached one of
// them and left the other five empty. A part field missing from this list would escape that check.
const PartMember kAllPartMembers[] = {&CompileInputs::m_PartVarPRT, &CompileInputs::m_PartVarREV,
                                      &CompileInputs::m_PartVarIF6, &CompileInputs::m_PartVarIF7,
                                      &CompileInputs::m_PartVarIF8, &CompileInputs::m_PartVarIF9};

// No program is loaded here, unlike with LoadSession. Logging everything is needed because many
// checks look for INFO lines.
std::unique_ptr<CQELCompilerBase> FreshSession() {
  auto session = std::make_unique<CQELCompilerBase>();
  session->SetLogLevel(qel::LEVEL_ALL);
  return session;
}

// The Var elements under /Editor/Variables as (name, val), in document order.
std::vector<std::pair<std::string, std::string>> WrittenVars(CQELCompilerBase& session) {
  std::vector<std::pair<std::string, std::string>> vars;
  // Text nodes have to be skipped because the pass writes line feeds and tabs between the
  // elements. The element name is not checked, so a leftover element of another name would show up
  // in the result too.
  for (pugi::xml_node child = Select(session, "/Editor/Variables").first_child(); child;
       child = child.next_sibling())
    if (child.type() == pugi::node_element)
      vars.emplace_back(child.attribute("name").value(), child.attribute("val").value());
  return vars;
}

// ---- Names ----

enum class Kind { Program, Part, Refused };

// member is null except for Kind::Part, and only that branch may apply it: using a null pointer to
// member is undefined behaviour.
struct NameCase {
  const char* name;
  Kind kind;
  PartMember member;  // for Kind::Part
};

class VariableNameTest : public ::testing::TestWithParam<NameCase> {};

// A refused name still returns S_OK as long as warnings are not errors. The warning in the log and
// the warning count are then the only signs that the value was dropped.
TEST_P(VariableNameTest, SortsNameIntoItsKind) {
  const NameCase& c = GetParam();
  auto s = FreshSession();
  ASSERT_EQ(s->SetProgramVar(c.name, "V1"), S_OK);

  switch (c.kind) {
    case Kind::Program:
      // Find answers with a pointer that is null for an unknown name, so this has to stop the test
      // before the next line dereferences it.
      ASSERT_NE(s->m_Inputs.m_ProgramVars.Find(c.name), nullptr);
      EXPECT_EQ(*s->m_Inputs.m_ProgramVars.Find(c.name), "V1");
      EXPECT_EQ(s->m_Inputs.m_ProgramVars.Size(), 1u);
      EXPECT_TRUE(LogContains(*s, std::string("INFO   :  Inputting Variable: ") + c.name + " - with value -  V1"))
          << s->LogText();
      for (PartMember m : kAllPartMembers) EXPECT_EQ((*s).m_Inputs.*m, "");
      break;
    case Kind::Part:
      EXPECT_EQ((*s).m_Inputs.*c.member, "V1");
      for (PartMember m : kAllPartMembers)
        if (m != c.member) {
          EXPECT_EQ((*s).m_Inputs.*m, "");
        }
      EXPECT_EQ(s->m_Inputs.m_ProgramVars.Size(), 0u);
      EXPECT_TRUE(
          LogContains(*s, std::string("INFO   :  Inputting Part Variable: ") + c.name + " - with value -  V1"))
          << s->LogText();
      break;
    case Kind::Refused:
      EXPECT_EQ(s->m_Inputs.m_ProgramVars.Size(), 0u);
      for (PartMember m : kAllPartMembers) EXPECT_EQ((*s).m_Inputs.*m, "");
      EXPECT_EQ(s->WarningCount(), 1);
      EXPECT_TRUE(LogContains(
          *s, std::string("WARNING:  The variable '") + c.name + "' does not exist.  Variable ignored."))
          << s->LogText();
      break;
  }
  // Repeats the count for Refused, but is the only check that the accepted kinds raise no warning.
  EXPECT_EQ(s->WarningCount(), c.kind == Kind::Refused ? 1 : 0);
}

// The refused names show that matching is exact: lower case, a missing dollar sign, a trailing
// space, the neighbours $IF0 and $IF10 and the empty name all fail. The digits split by kind, with
// $IF1 to $IF5 going to the program table and $IF6 to $IF9 to part fields.
INSTANTIATE_TEST_SUITE_P(
    Names, VariableNameTest,
    ::testing::Values(NameCase{"$CTN", Kind::Program, nullptr}, NameCase{"$CCD", Kind::Program, nullptr},
                      NameCase{"$CPN", Kind::Program, nullptr}, NameCase{"$CLO", Kind::Program, nullptr},
                      NameCase{"$CAU", Kind::Program, nullptr}, NameCase{"$CMA", Kind::Program, nullptr},
                      NameCase{"$IF1", Kind::Program, nullptr}, NameCase{"$IF2", Kind::Program, nullptr},
                      NameCase{"$IF3", Kind::Program, nullptr}, NameCase{"$IF4", Kind::Program, nullptr},
                      NameCase{"$IF5", Kind::Program, nullptr},
                      NameCase{"$PRT", Kind::Part, &CompileInputs::m_PartVarPRT},
                      NameCase{"$REV", Kind::Part, &CompileInputs::m_PartVarREV},
                      NameCase{"$IF6", Kind::Part, &CompileInputs::m_PartVarIF6},
                      NameCase{"$IF7", Kind::Part, &CompileInputs::m_PartVarIF7},
                      NameCase{"$IF8", Kind::Part, &CompileInputs::m_PartVarIF8},
                      NameCase{"$IF9", Kind::Part, &CompileInputs::m_PartVarIF9},
                      NameCase{"$ctn", Kind::Refused, nullptr}, NameCase{"$prt", Kind::Refused, nullptr},
                      NameCase{"CTN", Kind::Refused, nullptr}, NameCase{"$CTN ", Kind::Refused, nullptr},
                      NameCase{"$IF0", Kind::Refused, nullptr}, NameCase{"$IF10", Kind::Refused, nullptr},
                      NameCase{"$XYZ", Kind::Refused, nullptr}, NameCase{"", Kind::Refused, nullptr}));

// Under the switch the refusal changes in three ways: the call returns E_FAIL, the same text gets
// the error prefix, and the warning count stays at 0.
TEST(SetProgramVar, RefusedNameUnderWarningsAsErrorsIsAnError) {
  auto s = FreshSession();
  s->SetWarningsAsErrors(1);
  EXPECT_EQ(s->SetProgramVar("$ctn", "x"), E_FAIL);
  EXPECT_TRUE(LogContains(*s, "**ERROR:  The variable '$ctn' does not exist.  Variable ignored.")) << s->LogText();
  EXPECT_EQ(s->WarningCount(), 0);
  EXPECT_EQ(s->m_Inputs.m_ProgramVars.Size(), 0u);
  // Known names are not affected by the switch.
  EXPECT_EQ(s->SetProgramVar("$CTN", "x"), S_OK);
  EXPECT_EQ(s->SetProgramVar("$PRT", "x"), S_OK);
}

// The return value must come from the refusal itself and not from whether a line passed the log
// filter. Otherwise a quiet host would be told S_OK for a dropped variable.
TEST(SetProgramVar, RefusalIsAnErrorEvenWhenTheLogShowsNoErrors) {
  auto s = FreshSession();
  s->SetWarningsAsErrors(1);
  s->SetLogLevel(-1);  // nothing is written at all
  EXPECT_EQ(s->SetProgramVar("$XYZ", "x"), E_FAIL);
}

// Both kinds take the last value. For the program table the size matters as well: a repeated name
// must update its entry and not add a second one.
TEST(SetProgramVar, LaterValueReplacesEarlier) {
  auto s = FreshSession();
  s->SetProgramVar("$CTN", "first");
  s->SetProgramVar("$CTN", "second");
  s->SetProgramVar("$REV", "A");
  s->SetProgramVar("$REV", "B");
  EXPECT_EQ(*s->m_Inputs.m_ProgramVars.Find("$CTN"), "second");
  EXPECT_EQ(s->m_Inputs.m_ProgramVars.Size(), 1u);
  EXPECT_EQ(s->m_Inputs.m_PartVarREV, "B");
}

// ---- Cutting and cleaning ----

struct CutCase {
  // programVar must agree with the name, since it selects both the expected log line and the place
  // where the stored value is looked up.
  const char* name;
  std::size_t length;
  bool programVar;
};

class ValueCutTest : public ::testing::TestWithParam<CutCase> {};

TEST_P(ValueCutTest, KeepsAtMost255BytesAndLogsWhereTheKindSays) {
  const CutCase& c = GetParam();
  auto s = FreshSession();
  std::string value;
  // The running alphabet makes a cut at the wrong place visible: the last byte kept is at index
  // 254, and 254 % 26 is 20, so a long value must end in 'u'. Letters also pass the cleaning
  // unchanged, which leaves the cut as the only effect.
  for (std::size_t i = 0; i < c.length; ++i) value += static_cast<char>('a' + i % 26);
  ASSERT_EQ(s->SetProgramVar(c.name, value), S_OK);

  // substr returns the whole string when it is shorter than the limit, so the lengths 254 and 255
  // need no case of their own. A value of 300 or 256 bytes is stored as 255.
  const std::string stored = value.substr(0, 255);
  const std::string shown = c.programVar ? value : stored;  // program vars log the value as given
  const std::string prefix = c.programVar ? "INFO   :  Inputting Variable: " : "INFO   :  Inputting Part Variable: ";
  EXPECT_TRUE(LogContains(*s, prefix + c.name + " - with value -  " + shown)) << s->LogText();
  if (c.programVar) {
    ASSERT_NE(s->m_Inputs.m_ProgramVars.Find(c.name), nullptr);
    EXPECT_EQ(*s->m_Inputs.m_ProgramVars.Find(c.name), stored);
  } else {
    EXPECT_EQ(s->m_Inputs.m_PartVarPRT, stored);
  }
}

INSTANTIATE_TEST_SUITE_P(Lengths, ValueCutTest,
                         ::testing::Values(CutCase{"$CTN", 300, true}, CutCase{"$CTN", 256, true},
                                           CutCase{"$CTN", 255, true}, CutCase{"$CTN", 254, true},
                                           CutCase{"$PRT", 300, false}, CutCase{"$PRT", 256, false},
                                           CutCase{"$PRT", 255, false}),
                         [](const ::testing::TestParamInfo<CutCase>& info) {
                           // gtest allows only letters, digits and underscores in a test name, so
                           // the leading dollar sign is skipped: $CTN with 300 becomes CTN_300.
                           return std::string(info.param.name + 1) + "_" + std::to_string(info.param.length);
                         });

// The input is a std::string and not a char pointer because one case holds a zero byte, at which a
// plain C string would end.
struct SanitizeCase {
  std::string input;
  std::string expected;
};

TEST(SanitizeVariableValue, ReplacesEveryByteOutsideTheKeptSet) {
  // Each replaced byte gives exactly one '?', so the length never changes: the two bytes of an
  // accented letter become two marks. The literal with \x08 is split because the letters b and c
  // are hex digits and would otherwise be read as part of the escape before them.
  const SanitizeCase cases[] = {
      {"C:\\TEMP", "C:?TEMP"},
      {"a\tb", "a?b"},
      {"a\nb", "a?b"},
      {"a\rb", "a?b"},
      {"a\x08" "b\x10" "c\x13", "a?b?c?"},  // 8, 16 and 19 too: no XML document can hold them
      {"\x09\x0A\x0D", "???"},
      {std::string("a\0b", 3), "a?b"},
      {"\x01\x07\x11\x12\x14\x1F", "??????"},
      {"\x7F", "?"},
      {"\xC3\xA9t\xC3\xA9", "??t??"},  // each byte of a non-ASCII character
      {"\xE2\x82\xAC", "???"},
      {"\xFF\x80", "??"},
      {" ~!\"#$%&'()*+,-./09:;<=>?@AZ[]^_`az{|}", " ~!\"#$%&'()*+,-./09:;<=>?@AZ[]^_`az{|}"},
      {"", ""},
  };
  for (const SanitizeCase& c : cases) {
    // The function works in place, so a copy is cleaned and the input stays available for the
    // failure message.
    std::string value = c.input;
    qel::inputs::SanitizeVariableValue(value);
    EXPECT_EQ(value, c.expected) << "input of " << c.input.size() << " bytes";
  }
}

// The limit counts bytes and not characters. The value has 254 + 2 + 4 = 260 bytes and 255 are
// kept, so the lone first byte of the character becomes one '?' and the tail is gone.
TEST(SanitizeVariableValue, CutsBeforeCleaningAndMaySplitACharacter) {
  // 254 letters and then a two-byte character: the cut keeps its first byte only.
  std::string value = std::string(254, 'x') + "\xC3\xA9" + "tail";
  qel::inputs::SanitizeVariableValue(value);
  EXPECT_EQ(value, std::string(254, 'x') + "?");
}

// The two kinds log at different stages: the program line shows the backslash and the tab as the
// host gave them, the part line shows the question marks that were stored. Log text for program
// variables can therefore differ from what is written to the document.
TEST(SetProgramVar, CleansTheStoredValueButLogsProgramValuesAsGiven) {
  auto s = FreshSession();
  s->SetProgramVar("$CTN", "C:\\TEMP\tX");
  s->SetProgramVar("$PRT", "P\\1\t2");
  EXPECT_EQ(*s->m_Inputs.m_ProgramVars.Find("$CTN"), "C:?TEMP?X");
  EXPECT_EQ(s->m_Inputs.m_PartVarPRT, "P?1?2");
  EXPECT_TRUE(LogContains(*s, "INFO   :  Inputting Variable: $CTN - with value -  C:\\TEMP\tX")) << s->LogText();
  EXPECT_TRUE(LogContains(*s, "INFO   :  Inputting Part Variable: $PRT - with value -  P?1?2")) << s->LogText();
}

// ---- Loading ----

const char* const kSmallProgram =
    "<Editor audit=\"1\">\n\t<Variables>\n\t\t<Var name=\"$CCD\" val=\"M\"/>\n\t</Variables>\n"
    "\t<Harness>\n\t\t<PartNumbers>\n\t\t</PartNumbers>\n\t</Harness>\n</Editor>\n";

// A host must set program variables after loading, since those set before are dropped. Part
// variables may be set at either time.
TEST(ProgramVariableLifecycle, LoadingAProgramEmptiesProgramVariablesButNotPartVariables) {
  auto s = FreshSession();
  s->SetProgramVar("$CTN", "before");
  s->SetProgramVar("$PRT", "P-1");
  s->SetProgramVar("$IF9", "nine");
  const std::string path = qeltest::WriteTempFile("lifecycle.qel", kSmallProgram);
  ASSERT_EQ(s->SetQELFileName(path), S_OK) << s->LogText();
  EXPECT_EQ(s->m_Inputs.m_ProgramVars.Size(), 0u);
  EXPECT_EQ(s->m_Inputs.m_PartVarPRT, "P-1");
  EXPECT_EQ(s->m_Inputs.m_PartVarIF9, "nine");

  // Set after the load, so it has to reach the document next to the master program's own $CCD,
  // while the earlier $CTN must not come back.
  s->SetProgramVar("$CLO", "after");
  ASSERT_TRUE(qel::inputs::ProcessProgramVariables(s->Context()));
  auto vars = WrittenVars(*s);
  // Elements are written in hash table order and not in call order. Only the content matters here,
  // so sorting keeps the check independent of that order.
  std::sort(vars.begin(), vars.end());
  const std::vector<std::pair<std::string, std::string>> expected = {{"$CCD", "M"}, {"$CLO", "after"}};
  EXPECT_EQ(vars, expected);
}

// The table may be emptied only once the file is known to exist. A mistyped path then costs the
// host nothing: it can correct the name with its variables still in place.
TEST(ProgramVariableLifecycle, NamingAMissingFileKeepsProgramVariables) {
  auto s = FreshSession();
  s->SetProgramVar("$CTN", "kept");
  EXPECT_EQ(s->SetQELFileName(qeltest::TempDir() + "/no-such-program.qel"), STG_E_FILENOTFOUND);
  ASSERT_NE(s->m_Inputs.m_ProgramVars.Find("$CTN"), nullptr);
  EXPECT_EQ(*s->m_Inputs.m_ProgramVars.Find("$CTN"), "kept");
}

// ---- The pass: merging and rewriting ----

TEST(ProcessProgramVariables, MergesHostAndMasterValues) {
  // The tab in $CPN is written as a character reference because the parser would turn a literal
  // tab in an attribute into a space, and the check for uncleaned master values would lose its
  // point.
  auto s = LoadSession(
      "<Editor audit=\"1\">\n"
      "\t<Variables>\n"
      "\t\t<!-- defaults of the family -->\n"
      "\t\t<Var name=\"$CTN\" val=\"A\"/>\n"
      "\t\t<Var name=\"$CLO\" val=\"first\"/>\n"
      "\t\t<Note text=\"not a variable\"/>\n"
      "\t\t<Var name=\"$CLO\" val=\"second\"/>\n"
      "\t\t<Var name=\"$XYZ\" val=\"kept\"/>\n"
      "\t\t<Var name=\"$CPN\" val=\"C:\\TEMP&#9;\xC3\xA9\"/>\n"
      "\t\t<Var name=\"$CAU\" val=\"\"/>\n"
      "\t\t<?marker?>\n"
      "\t</Variables>\n"
      "</Editor>\n");
  ASSERT_EQ(s->SetProgramVar("$CTN", "B"), S_OK);
  ASSERT_EQ(s->SetProgramVar("$IF1", "host only"), S_OK);

  ASSERT_TRUE(qel::inputs::ProcessProgramVariables(s->Context()));

  auto vars = WrittenVars(*s);
  // Building the map drops repeated names, so a name written twice makes it smaller than the
  // vector. Comparing the maps alone would miss that.
  std::map<std::string, std::string> byName(vars.begin(), vars.end());
  EXPECT_EQ(byName.size(), vars.size()) << "a name written twice";
  const std::map<std::string, std::string> expected = {
      {"$CTN", "B"},                       // the host's value wins
      {"$CLO", "first"},                   // the first of duplicates
      {"$XYZ", "kept"},                    // a name the host could not give
      {"$CPN", "C:\\TEMP\t\xC3\xA9"},      // master values are not cleaned
      {"$CAU", ""},                        // an empty value is a value
      {"$IF1", "host only"}};
  EXPECT_EQ(byName, expected);

  // Nothing but the Var elements and their indentation is left.
  pugi::xml_node variables = Select(*s, "/Editor/Variables");
  for (pugi::xml_node child = variables.first_child(); child; child = child.next_sibling()) {
    if (child.type() == pugi::node_element) {
      EXPECT_STREQ(child.name(), "Var");
    } else {
      ASSERT_EQ(child.type(), pugi::node_pcdata) << "a comment or instruction survived";
      // Two texts are possible: a line feed with one tab before a Var, and a bare line feed before
      // the end tag. The two tabs of the source indentation must be gone.
      EXPECT_TRUE(std::strcmp(child.value(), "\n\t") == 0 || std::strcmp(child.value(), "\n") == 0)
          << "text '" << child.value() << "'";
    }
  }
  // The table now holds the master program's variables too.
  ASSERT_NE(s->m_Inputs.m_ProgramVars.Find("$XYZ"), nullptr);
  // Of the two $CLO elements the table keeps the value of the one that comes first in the
  // document.
  EXPECT_EQ(*s->m_Inputs.m_ProgramVars.Find("$CLO"), "first");
}

// The source has val before name, and the output has them the other way round, so the attribute
// order does not follow the input.
TEST(ProcessProgramVariables, WritesEachVarOnItsOwnLineWithNameThenVal) {
  auto s = LoadSession("<Editor>\n\t<Variables>\n\t\t<Var val=\"1\" name=\"$CTN\"/>\n\t</Variables>\n</Editor>");
  ASSERT_TRUE(qel::inputs::ProcessProgramVariables(s->Context()));
  EXPECT_EQ(Xml(Select(*s, "/Editor/Variables")), "<Variables>\n\t<Var name=\"$CTN\" val=\"1\"/>\n</Variables>");
  // The indentation is always one tab, whatever the depth of the element. White space outside
  // Variables stays as it was, which is why the tags no longer line up.
  EXPECT_EQ(Xml(Select(*s, "/Editor")), "<Editor>\n\t<Variables>\n\t<Var name=\"$CTN\" val=\"1\"/>\n</Variables>\n</Editor>");
}

// Every old child goes, whether comment, foreign element or text, and one line feed is left. Even
// an empty element that had no line feed gets one.
TEST(ProcessProgramVariables, WithoutVariablesLeavesJustALineFeed) {
  const char* const programs[] = {
      "<Editor><Variables/></Editor>",
      "<Editor><Variables>\n\t\t<!-- none -->\n\t</Variables></Editor>",
      "<Editor><Variables><Other/>text</Variables></Editor>",
  };
  for (const char* xml : programs) {
    auto s = LoadSession(xml);
    ASSERT_TRUE(qel::inputs::ProcessProgramVariables(s->Context())) << xml;
    EXPECT_EQ(Xml(Select(*s, "/Editor/Variables")), "<Variables>\n</Variables>") << xml;
  }
}

// A faulty Var is reported as a false result with a reason and not as an exception. An element
// lacking both attributes is reported for its name, and attribute names are case-sensitive, so
// Name does not count as name.
TEST(ProcessProgramVariables, VarWithoutNameOrValAnswersNo) {
  const struct {
    const char* var;
    const char* code;      // the reason the pass gives
    const char* variable;  // the variable it names
  } badVars[] = {{"<Var name=\"$CCD\"/>", "var-without-val", "$CCD"},
                 {"<Var val=\"1\"/>", "var-without-name", ""},
                 {"<Var/>", "var-without-name", ""},
                 {"<Var Name=\"$CCD\" val=\"1\"/>", "var-without-name", ""}};
  for (const auto& c : badVars) {
    const std::string bad = c.var;
    // One good Var stands before the faulty one, to show how far the pass got. The length of this
    // text also gives the expected position.
    const std::string head = "<Editor><Variables><Var name=\"$CTN\" val=\"A\"/>";
    auto s = LoadSession(head + bad + "<Var name=\"$CLO\" val=\"C\"/></Variables></Editor>");
    s->SetProgramVar("$IF1", "host");
    const qel::PassResult result = qel::inputs::ProcessProgramVariables(s->Context());
    EXPECT_FALSE(result) << bad;
    // Stops here on a null reason, because the checks below dereference it.
    ASSERT_NE(result.Reason(), nullptr) << bad;
    // Placed at the faulty Var, on the one line of the program.
    EXPECT_EQ(result.Reason()->Record().code, c.code) << bad;
    EXPECT_EQ(result.Reason()->Record().variable, c.variable) << bad;
    EXPECT_EQ(result.Reason()->Record().line, 1u) << bad;
    // Columns count from 1. The head is 8 + 11 + 26 = 45 characters long, so the faulty element
    // starts at column 46. The good $CTN before it has already been taken out of the tree, and the
    // host's $IF1 has not been written.
    EXPECT_EQ(result.Reason()->Record().column, head.size() + 1) << bad;
    // The pass stops where it is: the faulty Var and those after it are still there.
    EXPECT_EQ(Xml(Select(*s, "/Editor/Variables")),
              std::string("<Variables>") + bad + "<Var name=\"$CLO\" val=\"C\"/></Variables>")
        << bad;
  }
}

// A missing element throws, whereas a faulty Var gives a false result. Unlike the part-number
// pass, this one needs its element even when there is no variable to write.
TEST(ProcessProgramVariables, WithoutVariablesElementFailsWithEPointer) {
  auto withoutElement = LoadSession("<Editor><Harness/></Editor>");
  withoutElement->SetProgramVar("$CTN", "x");
  try {
    qel::inputs::ProcessProgramVariables(withoutElement->Context());
    ADD_FAILURE() << "no failure without /Editor/Variables";
  } catch (const qel::CDomError& e) {
    EXPECT_EQ(e.Status(), E_POINTER);
    EXPECT_STREQ(e.what(), "cannot write the program variables: the master program has no /Editor/Variables element");
  }

  // Also when there is nothing to write, and when no program is loaded at all.
  auto empty = LoadSession("<Editor/>");
  EXPECT_THROW(qel::inputs::ProcessProgramVariables(empty->Context()), qel::CDomError);
  auto noDocument = FreshSession();
  try {
    qel::inputs::ProcessProgramVariables(noDocument->Context());
    ADD_FAILURE() << "no failure without a document";
  } catch (const qel::CDomError& e) {
    EXPECT_EQ(e.Status(), E_POINTER);
  }
}

// ---- Writing order ----

// An independent model of the table the writing order comes from: 17 chained buckets,
// each new name pushed at the head of its chain.
uint32_t ReferenceHash(const std::string& name, bool signedBytes) {
  // Signed 64-bit arithmetic with an explicit modulo keeps this model apart from the wrapping of
  // 32-bit integers. h stays below 2^32 before each step, so h * 33 cannot overflow.
  int64_t h = 0;
  for (unsigned char byte : name) {
    // A byte from 0x80 up counts as itself minus 256 when taken as signed, so 0x80 becomes -128.
    int64_t b = signedBytes && byte >= 0x80 ? static_cast<int64_t>(byte) - 256 : byte;
    h = (h * 33 + b) % 4294967296LL;
    // The remainder of a negative number is negative in C++, so it is lifted back into range: -128
    // becomes 4294967168, which is 0xFFFFFF80.
    if (h < 0) h += 4294967296LL;
  }
  return static_cast<uint32_t>(h);
}

// A name already in its chain is ignored, so its first appearance fixes its place. Adding A, B, R,
// A shows the rule: A (65) and R (82) both fall in bucket 14 and B (66) in bucket 15, which gives
// the order R, A, B.
std::vector<std::string> ReferenceOrder(const std::vector<std::string>& namesInAddOrder) {
  std::vector<std::list<std::string>> chains(17);
  for (const std::string& name : namesInAddOrder) {
    auto& chain = chains[ReferenceHash(name, true) % 17];
    if (std::find(chain.begin(), chain.end(), name) == chain.end()) chain.push_front(name);
  }
  std::vector<std::string> order;
  for (const auto& chain : chains) order.insert(order.end(), chain.begin(), chain.end());
  return order;
}

// The value for 0x80 tells the signed reading from the unsigned one, which would give 0x80. The
// long name runs past 32 bits and so checks the wrapping.
TEST(ProgramVarTable, HashTakesBytesAsSigned) {
  EXPECT_EQ(qel::CProgramVarTable::Hash(""), 0u);
  EXPECT_EQ(qel::CProgramVarTable::Hash("ab"), 97u * 33u + 98u);
  EXPECT_EQ(qel::CProgramVarTable::Hash("\x80"), 0xFFFFFF80u);
  for (const char* name : {"$CTN", "$\xC3\x84" "BC", "a-much-longer-name-that-overflows-32-bits", "\xFF\xFE\x01"})
    EXPECT_EQ(qel::CProgramVarTable::Hash(name), ReferenceHash(name, true)) << name;
}

// Insert reports whether it added the name and leaves an existing value alone, while Set
// overwrites it. Swapping the two would reverse which value wins for a repeated name.
TEST(ProgramVarTable, InsertKeepsAndSetReplacesWithoutMoving) {
  qel::CProgramVarTable table;
  EXPECT_TRUE(table.Insert("$A", "1"));
  EXPECT_FALSE(table.Insert("$A", "2"));
  EXPECT_EQ(*table.Find("$A"), "1");
  table.Set("$A", "3");
  EXPECT_EQ(*table.Find("$A"), "3");
  EXPECT_EQ(table.Find("$a"), nullptr);  // names compare exactly
  EXPECT_EQ(table.Size(), 1u);
  table.Clear();
  EXPECT_EQ(table.Size(), 0u);
  EXPECT_TRUE(table.WriteOrder().empty());
}

TEST(ProgramVarTable, WriteOrderFollowsTheBucketsForManyNames) {
  // More names than the original table held before growing: the order stays that of
  // 17 buckets.
  qel::CProgramVarTable table;
  std::vector<std::string> added;
  for (int i = 0; i < 120; ++i) {
    // 7919 and 1000 share no factor, so the 120 numbers are all different and each pass of the
    // loop adds a new name. The second one, for example, is $V919.
    std::string name = "$V" + std::to_string(i * 7919 % 1000);
    // Gives every fifth name a byte that is negative when signed, so the order also depends on the
    // signed reading.
    if (i % 5 == 0) name += "\xE4";
    added.push_back(name);
    table.Set(name, "v" + std::to_string(i));
    // Index i / 2 is already in the table at this point; for i = 3 it is the second name. Moving
    // an entry when its value is replaced would break the order expected below.
    if (i % 3 == 0) table.Set(added[i / 2], "replaced");  // a replaced value does not move
  }
  std::vector<std::string> written;
  for (const auto& entry : table.WriteOrder()) written.push_back(entry.first);
  EXPECT_EQ(written, ReferenceOrder(added));
  EXPECT_EQ(written.size(), table.Size());
}

// The hosts' and the master's lists both hold repeats, and they share $CTN and $CLO. Such a name
// must keep the place of its first appearance.
TEST(ProcessProgramVariables, WritesVariablesInTheHashTableOrder) {
  // Host names first (in the order of their first call), then the master program's
  // new names in document order.
  const std::vector<std::string> hostCalls = {"$CTN", "$CCD", "$CPN", "$CTN", "$CLO", "$CAU", "$CMA",
                                              "$IF1", "$IF2", "$IF3", "$CCD", "$IF4", "$IF5"};
  const std::vector<std::string> masterNames = {"$CTN", "$XYZ", "$ABC", "$\xE2\x82\xAC", "$CLO",
                                                "Var1", "$LONG_NAME_OF_THE_FAMILY", "$Q", "$XYZ",
                                                "$Z9", "$aa"};
  // The test only discriminates if a signed byte changes a bucket and some bucket holds
  // more than one name.
  ASSERT_NE(ReferenceHash("$\xE2\x82\xAC", true) % 17, ReferenceHash("$\xE2\x82\xAC", false) % 17);

  std::string xml = "<Editor>\n\t<Variables>";
  // The prefixes h and m mark where a value came from, so the output shows for each name which
  // side won.
  for (const std::string& name : masterNames) xml += "\n\t\t<Var name=\"" + name + "\" val=\"m" + name + "\"/>";
  xml += "\n\t</Variables>\n</Editor>";
  auto s = LoadSession(xml);
  for (const std::string& name : hostCalls) ASSERT_EQ(s->SetProgramVar(name, "h" + name), S_OK);
  ASSERT_TRUE(qel::inputs::ProcessProgramVariables(s->Context()));

  std::vector<std::string> addOrder = hostCalls;
  // Repeats are left in because ReferenceOrder ignores them. The host names must come first, as
  // later additions go ahead of earlier ones in the same bucket.
  addOrder.insert(addOrder.end(), masterNames.begin(), masterNames.end());
  const std::vector<std::string> order = ReferenceOrder(addOrder);
  // There are 11 different host names and 8 new ones from the master, 19 in all. Spread over 17
  // buckets, two of them must meet, so the order within a chain is tested as well.
  ASSERT_GT(order.size(), 17u);  // so at least one bucket holds two names

  std::string expected = "<Variables>";
  for (const std::string& name : order) {
    // A name given by both sides counts as the host's, so $CTN is expected with h although the
    // master supplies an m value.
    bool fromHost = std::find(hostCalls.begin(), hostCalls.end(), name) != hostCalls.end();
    expected += "\n\t<Var name=\"" + name + "\" val=\"" + (fromHost ? "h" : "m") + name + "\"/>";
  }
  expected += "\n</Variables>";
  EXPECT_EQ(Xml(Select(*s, "/Editor/Variables")), expected);
}

// ---- Through the compile ----

const char* const kCompilable =
    "<Editor audit=\"1\">\n"
    "\t<Variables>\n\t\t<Var name=\"$CTN\" val=\"A\"/>\n%VARS%\t</Variables>\n"
    "\t<Harness>\n\t\t<QELFeatureCodes>\n\t\t\t<Feature name=\"F1\"/>\n\t\t</QELFeatureCodes>\n"
    "\t\t<PartNumbers>\n\t\t</PartNumbers>\n\t\t<Phases/>\n\t\t<Fixtures/>\n\t</Harness>\n"
    "\t<Workflow/>\n</Editor>\n";

// extraVars goes in after the $CTN element, before the XML is parsed, so it must be well-formed
// and bring its own indentation and line feed.
std::unique_ptr<CQELCompilerBase> CompilableSession(const std::string& extraVars) {
  std::string xml = kCompilable;
  // 6 is the length of the placeholder. If the placeholder were missing from the template, replace
  // would throw std::out_of_range.
  xml.replace(xml.find("%VARS%"), 6, extraVars);
  auto s = LoadSession(xml);
  // Select a feature directly, so these tests do not depend on the selection code.
  s->m_Inputs.m_SelectedFeatures["F1"] = Select(*s, "/Editor/Harness/QELFeatureCodes").first_child();
  // EXPECT and not ASSERT, because a fatal gtest assertion returns without a value and cannot be
  // used in a function that returns one.
  EXPECT_EQ(s->SetSaveFileName(qeltest::TempDir() + "/variables-out.zrf"), S_OK);
  return s;
}

// The false result of the pass surfaces as E_FAIL with a log line of its own, and the part-number
// pass is not started.
TEST(CompileProgramVariables, VarWithoutValStopsTheCompile) {
  auto s = CompilableSession("\t\t<Var name=\"$CCD\"/>\n");
  std::string status;
  EXPECT_EQ(s->CompileEx(status, ""), E_FAIL);
  const auto lines = qeltest::LogLines(*s);
  auto processing = std::find(lines.begin(), lines.end(), "INFO   :  Processing program-level variables");
  // The iterator must be valid before it is advanced, and the next check covers the case that the
  // processing line is the last one in the log.
  ASSERT_NE(processing, lines.end()) << s->LogText();
  ASSERT_NE(processing + 1, lines.end());
  EXPECT_EQ(*(processing + 1), "**ERROR:  Failure processing the program variables") << s->LogText();
  EXPECT_FALSE(LogContains(*s, "INFO   :  Processing the Part Number variables"));
}

// The exception's own status becomes the result of the compile, so a host can tell a missing
// element (E_POINTER) from a faulty Var (E_FAIL). The failure line belongs to the latter only.
TEST(CompileProgramVariables, MissingVariablesElementEndsTheCompileWithEPointer) {
  auto s = LoadSession("<Editor audit=\"1\"><Harness><QELFeatureCodes><Feature name=\"F1\"/></QELFeatureCodes>"
                       "</Harness></Editor>");
  s->m_Inputs.m_SelectedFeatures["F1"] = Select(*s, "/Editor/Harness/QELFeatureCodes").first_child();
  ASSERT_EQ(s->SetSaveFileName(qeltest::TempDir() + "/variables-out.zrf"), S_OK);
  std::string status;
  EXPECT_EQ(s->CompileEx(status, ""), E_POINTER);
  EXPECT_FALSE(LogContains(*s, "**ERROR:  Failure processing the program variables"));
}

TEST(CompileProgramVariables, RunsBothInputPassesBeforeThePhases) {
  auto s = CompilableSession("");
  s->SetProgramVar("$CTN", "B");
  // Needed for the third expected line, since the part-number pass logs that it saved something
  // only when $PRT has a value.
  s->SetProgramVar("$PRT", "P-7");
  std::string status;
  s->CompileEx(status, "");  // later passes decide the final result
  const auto lines = qeltest::LogLines(*s);
  const std::vector<std::string> expected = {"INFO   :  Processing program-level variables",
                                             "INFO   :  Processing the Part Number variables",
                                             "INFO   :  Saved Part number fields."};
  // std::search looks for the three lines as one unbroken run, so a different order or any log
  // line between them fails the test.
  auto first = std::search(lines.begin(), lines.end(), expected.begin(), expected.end());
  EXPECT_NE(first, lines.end()) << s->LogText();
}

}  // namespace
