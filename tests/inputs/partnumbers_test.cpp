// The part-number pass: one PartNumber element from the six part variables, appended
// after the master program's own part numbers with its exact whitespace.
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "TestSupport.h"
#include "document/DomError.h"
#include "inputs/InputPasses.h"
#include "session/CQELCompilerBase.h"

namespace {

using qel::CQELCompilerBase;
using qeltest::LoadSession;
using qeltest::LogContains;
using qeltest::Select;
using qeltest::Xml;

// The text before the container's end tag is a line feed and two tabs. A new block that starts
// with one tab therefore lands at three tabs, level with OLD-1. Changing this whitespace means
// changing kExistingPart as well.
const char* const kProgram =
    "<Editor audit=\"1\">\n"
    "\t<Variables>\n\t</Variables>\n"
    "\t<Harness>\n"
    "\t\t<PartNumbers>\n"
    "\t\t\t<PartNumber name=\"OLD-1\" rev=\"A\" IF6=\"x\">\n"
    "\t\t\t\t<PartVar name=\"$IF7\" val=\"old\"/>\n"
    "\t\t\t</PartNumber>\n"
    "\t\t</PartNumbers>\n"
    "\t</Harness>\n"
    "</Editor>\n";

// The container as the master program has it, without its end tag.
const std::string kExistingPart =
    "<PartNumbers>\n"
    "\t\t\t<PartNumber name=\"OLD-1\" rev=\"A\" IF6=\"x\">\n"
    "\t\t\t\t<PartVar name=\"$IF7\" val=\"old\"/>\n"
    "\t\t\t</PartNumber>\n"
    "\t\t";

// A variable left out of vars stays empty, and the block still carries its attribute or PartVar
// with an empty value.
struct PartCase {
  const char* label;
  std::vector<std::pair<std::string, std::string>> vars;  // SetProgramVar calls
  std::string appended;  // what follows the existing content, up to the end tag
};

class PartNumberBlockTest : public ::testing::TestWithParam<PartCase> {};

// The whole container is compared as serialized text, so a changed OLD-1 entry or a single
// different tab fails as surely as a wrong value.
TEST_P(PartNumberBlockTest, AppendsTheBlockByteForByte) {
  const PartCase& c = GetParam();
  auto s = LoadSession(kProgram);
  for (const auto& [name, value] : c.vars) ASSERT_EQ(s->SetProgramVar(name, value), S_OK);
  ASSERT_TRUE(qel::inputs::ProcessPartNumbers(s->Context()));
  EXPECT_EQ(Xml(Select(*s, "/Editor/Harness/PartNumbers")), kExistingPart + c.appended + "</PartNumbers>");
  EXPECT_TRUE(LogContains(*s, "INFO   :  Saved Part number fields.")) << s->LogText();
}

// AllSixFields sets the variables out of order, yet the block keeps its fixed order. In the last
// case the backslash and the tab were already turned into '?' when the variable was set, while &,
// < and the quote are stored as they are and escaped only in the XML. Its number equals one
// already in the container, and a second element is added all the same.
INSTANTIATE_TEST_SUITE_P(
    Blocks, PartNumberBlockTest,
    ::testing::Values(
        PartCase{"PartNumberOnly",
                 {{"$PRT", "P-100"}},
                 "\t<PartNumber name=\"P-100\" rev=\"\" IF6=\"\">"
                 "\n\t\t\t<PartVar name=\"$IF7\" val=\"\"/>"
                 "\n\t\t\t<PartVar name=\"$IF8\" val=\"\"/>"
                 "\n\t\t\t<PartVar name=\"$IF9\" val=\"\"/>"
                 "\n\t\t</PartNumber>\n\t"},
        PartCase{"AllSixFields",
                 {{"$IF9", "nine"}, {"$IF6", "six"}, {"$PRT", "P-200"}, {"$IF8", "eight"}, {"$REV", "C"},
                  {"$IF7", "seven"}},
                 "\t<PartNumber name=\"P-200\" rev=\"C\" IF6=\"six\">"
                 "\n\t\t\t<PartVar name=\"$IF7\" val=\"seven\"/>"
                 "\n\t\t\t<PartVar name=\"$IF8\" val=\"eight\"/>"
                 "\n\t\t\t<PartVar name=\"$IF9\" val=\"nine\"/>"
                 "\n\t\t</PartNumber>\n\t"},
        PartCase{"CleanedValuesAndAnExistingNumberAgain",
                 {{"$PRT", "OLD-1"}, {"$REV", "C:\\R\t1"}, {"$IF8", "a&b<c\""}},
                 "\t<PartNumber name=\"OLD-1\" rev=\"C:?R?1\" IF6=\"\">"
                 "\n\t\t\t<PartVar name=\"$IF7\" val=\"\"/>"
                 "\n\t\t\t<PartVar name=\"$IF8\" val=\"a&amp;b&lt;c&quot;\"/>"
                 "\n\t\t\t<PartVar name=\"$IF9\" val=\"\"/>"
                 "\n\t\t</PartNumber>\n\t"}),
    [](const ::testing::TestParamInfo<PartCase>& info) { return std::string(info.param.label); });

// $PRT alone decides whether a block is written. The other five hold values here, and the pass
// still succeeds without touching the container or logging the saved line.
TEST(ProcessPartNumbers, WithoutPartNumberWritesNothing) {
  auto s = LoadSession(kProgram);
  for (const char* name : {"$REV", "$IF6", "$IF7", "$IF8", "$IF9"}) ASSERT_EQ(s->SetProgramVar(name, "v"), S_OK);
  s->SetProgramVar("$PRT", "");  // the empty value is no part number
  const std::string before = Xml(Select(*s, "/Editor/Harness/PartNumbers"));
  ASSERT_TRUE(qel::inputs::ProcessPartNumbers(s->Context()));
  EXPECT_EQ(Xml(Select(*s, "/Editor/Harness/PartNumbers")), before);
  EXPECT_FALSE(LogContains(*s, "INFO   :  Saved Part number fields."));
}

// With no part number the absent container does not matter: the pass returns success here, where a
// set $PRT would make the same document throw.
TEST(ProcessPartNumbers, WithoutPartNumberNeedsNoContainer) {
  auto s = LoadSession("<Editor/>");
  s->SetProgramVar("$REV", "A");
  EXPECT_TRUE(qel::inputs::ProcessPartNumbers(s->Context()));
}

// A missing PartNumbers and a missing Harness end in the same status and message. The saved line
// must not be logged in either case.
TEST(ProcessPartNumbers, MissingContainerFailsWithEPointer) {
  for (const char* xml : {"<Editor><Harness/></Editor>", "<Editor/>"}) {
    auto s = LoadSession(xml);
    s->SetProgramVar("$PRT", "P-1");
    try {
      qel::inputs::ProcessPartNumbers(s->Context());
      // Reached only when the pass returns normally. Without it a pass that stopped throwing would
      // go unnoticed.
      ADD_FAILURE() << "no failure for " << xml;
    } catch (const qel::CDomError& e) {
      EXPECT_EQ(e.Status(), E_POINTER) << xml;
      EXPECT_STREQ(e.what(),
                   "cannot write part number 'P-1': the master program has no /Editor/Harness/PartNumbers element");
    }
    EXPECT_FALSE(LogContains(*s, "INFO   :  Saved Part number fields."));
  }
}

// A default-constructed pugi node is a null handle, on which pugixml calls quietly do nothing. The
// exception is what keeps a lost PartVar from passing silently.
TEST(AppendPartVar, EmptyElementFailsWithEPointer) {
  auto s = LoadSession(kProgram);
  try {
    qel::inputs::AppendPartVar(s->Context(), pugi::xml_node(), "$IF7", "v");
    ADD_FAILURE() << "no failure for an empty element";
  } catch (const qel::CDomError& e) {
    EXPECT_EQ(e.Status(), E_POINTER);
  }
}

// Loading replaces the document but keeps the part variables, so the values set once before the
// loop serve both rounds.
TEST(ProcessPartNumbers, PartVariablesSurviveLoadsAndEachLoadGetsOneNewBlock) {
  auto s = std::make_unique<CQELCompilerBase>();
  s->SetLogLevel(qel::LEVEL_ALL);
  s->SetProgramVar("$PRT", "P-9");
  s->SetProgramVar("$IF7", "seven");
  // Written once and loaded twice. A count of 1 in the second round also shows that the pass
  // changed the loaded tree and not the file.
  const std::string path = qeltest::WriteTempFile("partnumbers-reload.qel", kProgram);
  for (int round = 0; round < 2; ++round) {
    ASSERT_EQ(s->SetQELFileName(path), S_OK) << s->LogText();
    ASSERT_TRUE(qel::inputs::ProcessPartNumbers(s->Context()));
    int added = 0;
    for (pugi::xml_node part : Select(*s, "/Editor/Harness/PartNumbers").children("PartNumber"))
      if (std::string(part.attribute("name").value()) == "P-9") {
        ++added;
        // If the PartVar were missing, pugixml would hand back null handles whose value is an
        // empty string, so the comparison fails instead of crashing.
        EXPECT_STREQ(part.find_child_by_attribute("PartVar", "name", "$IF7").attribute("val").value(), "seven");
      }
    // Zero would mean that the load dropped $PRT, and two that the block of the round before was
    // still in the document.
    EXPECT_EQ(added, 1) << "round " << round;
  }
}

}  // namespace
