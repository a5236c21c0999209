// Faults found by fuzzing whole compiles, each pinned by the smallest program that
// showed it. The check is the one a verifier makes: read the compiled file, take the
// CRC attribute off, compute the CRC again.
#include <gtest/gtest.h>

#include <cstdlib>
#include <string>

#include "TestSupport.h"
#include "compile/Crc32.h"
#include "document/DocumentIO.h"
#include "document/ProgramDocument.h"
#include "session/CQELCompilerBase.h"

using namespace qel;

namespace {

// One feature, one phase with a station and a bin, one test of it.
std::string Body(const std::string& station = "S") {
  return "<Harness><QELFeatureCodes><QELFeature name=\"F\"><![CDATA[P]]></QELFeature></QELFeatureCodes>"
         "<Phases><Phase name=\"P\" station=\"" + station + "\" bin=\"B\"><GroupInfo><![CDATA[1,2,W,x]]>"
         "</GroupInfo></Phase></Phases></Harness><Variables/>"
         "<Workflow><Test cell=\"1\" phase=\"P\"><OnAbort next=\"1\"/></Test></Workflow>";
}

struct Compiled {
  HRESULT result = E_FAIL;
  std::string log;
  std::string output;  // the compiled file's bytes
};

Compiled Compile(const std::string& xml, const std::string& name) {
  Compiled c;
  auto s = qeltest::LoadSession(xml, LEVEL_ALL, "regression/" + name + ".qel");
  StringArray codes = StringArray::List({"F"});
  EXPECT_EQ(s->SetFeatureList(&codes), S_OK) << s->LogText();
  const std::string out = qeltest::TempDir() + "/regression/" + name + ".zrf";
  s->SetSaveFileName(out);
  std::string status;
  c.result = s->CompileEx(status, "");
  c.log = s->LogText();
  c.output = qeltest::ReadFile(out);
  return c;
}

// The stamp as a verifier sees it: stored value, and the value computed from the file.
void ExpectStampVerifies(const std::string& bytes) {
  ProgramDocument loaded;
  std::string reason;
  ASSERT_TRUE(loaded.LoadBuffer(bytes.data(), bytes.size(), reason)) << reason;
  pugi::xml_node editor = loaded->child("Editor");
  pugi::xml_attribute crc = editor.attribute("CRC");
  ASSERT_TRUE(crc) << bytes;
  const uint32_t stored = static_cast<uint32_t>(std::strtoul(crc.value() + 2, nullptr, 16));
  editor.remove_attribute(crc);
  EXPECT_EQ(ComputeProgramCrc(editor), stored) << bytes;
  EXPECT_FALSE(editor.attribute("CRC")) << "a second CRC attribute: " << bytes;
}

struct StampCase {
  const char* name;
  std::string master;
};

class StampVerifiesFromTheFile : public ::testing::TestWithParam<StampCase> {};

TEST_P(StampVerifiesFromTheFile, AfterACompile) {
  const StampCase& c = GetParam();
  Compiled compiled = Compile(c.master, c.name);
  ASSERT_EQ(compiled.result, S_OK) << compiled.log;
  ExpectStampVerifies(compiled.output);
}

// A carriage return that the program holds in memory cannot be written where a reader
// keeps it (text, CDATA, comments): the reader sees a line feed instead, so the CRC
// must be computed over the line feed.
INSTANTIATE_TEST_SUITE_P(
    Cases, StampVerifiesFromTheFile,
    ::testing::Values(
        StampCase{"CarriageReturnInText", "<Editor audit=\"1\">" + Body() + "<Note>a&#13;b&#13;&#10;c</Note></Editor>"},
        StampCase{"CarriageReturnInIndentedText",
                  "<Editor audit=\"1\">\n\t" + Body() + "\n\t<Note>a&#xD;b</Note>\n</Editor>\n"},
        StampCase{"CarriageReturnFromAnAttributeIntoStationText", "<Editor audit=\"1\">" + Body("S&#13;1") + "</Editor>"},
        StampCase{"CarriageReturnsOfTheFileItself",
                  "<Editor audit=\"1\">\r\n\t" + Body() + "\r\n\t<Note>a\r\nb\rc</Note>\r\n</Editor>\r\n"}),
    [](const ::testing::TestParamInfo<StampCase>& info) { return std::string(info.param.name); });

}  // namespace
