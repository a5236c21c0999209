// Paths and values of the caller's reach the log and the output only in a form both
// can carry: valid UTF-8 in the log, well-formed XML in the program.
#include <gtest/gtest.h>

#include <filesystem>

#include "OutputCheck.h"
#include "TestSupport.h"
#include "document/XmlText.h"
#include "qel/StringArray.h"
#include "session/CQELCompilerBase.h"

using namespace qel;

namespace {

// A macro rather than a constant, so that it joins neighbouring string literals. The literal
// boundary also ends the last hex escape before any letter that follows.
#define FFFD "\xEF\xBF\xBD"

// Variables is empty, so a $CTN entry in the output can only come from the value the host set.
const char kMaster[] =
    "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<!-- placeholder -->\n<Editor audit=\"1\">\n"
    "\t<Harness>\n\t\t<QELFeatureCodes>\n\t\t\t<QELFeature name=\"F1\"><![CDATA[P1]]></QELFeature>\n"
    "\t\t</QELFeatureCodes>\n\t\t<Phases>\n\t\t\t<Phase name=\"P1\"/>\n\t\t</Phases>\n\t\t<PartNumbers/>\n"
    "\t</Harness>\n\t<Variables/>\n\t<Workflow/>\n</Editor>\n";

struct Compiled {
  HRESULT result;
  std::string log;
  std::string output;
};

// Compiles kMaster, stored as TempDir()/<directory>/master.qel, with $CTN set to `ctn`.
Compiled CompileFrom(const std::string& directory, const std::string& ctn = "plain") {
  const std::string master = qeltest::WriteTempFile(directory + "/master.qel", kMaster);
  CQELCompilerBase session;
  session.SetLogLevel(LEVEL_ALL);
  // EXPECT and not ASSERT, because a fatal assertion needs a function that returns void.
  EXPECT_EQ(session.SetQELFileName(master), S_OK) << session.LogText();
  StringArray codes = StringArray::List({"F1"});
  EXPECT_EQ(session.SetFeatureList(&codes), S_OK) << session.LogText();
  EXPECT_EQ(session.SetProgramVar("$CTN", ctn), S_OK);
  // The output sits beside the master, so the odd bytes of the directory name reach the log
  // through both paths.
  const std::string output = qeltest::TempDir() + "/" + directory + "/out.zrf";
  session.SetSaveFileName(output);
  std::string status;
  HRESULT hr = session.CompileEx(status, "");
  return Compiled{hr, session.LogText(), qeltest::ReadFile(output)};
}

// Returns the text between the key and the end of its line. The key is 18 characters long: found
// at offset 100 with the newline at 140, it gives 22 characters from offset 118. Without a header
// it returns a marker that matches no expected path.
std::string SourceLine(const std::string& output) {
  const std::string key = "    Source File:  ";
  std::size_t at = output.find(key);
  if (at == std::string::npos) return "(no header)";
  return output.substr(at + key.size(), output.find('\n', at) - at - key.size());
}

struct PathCase {
  const char* name;
  std::string directory;  // under TempDir()
  std::string shown;      // as the header's source line ends
};

TEST(ForeignText, TheMasterPathInTheHeaderKeepsTheProgramWellFormed) {
  // A byte sequence that isn't UTF-8 becomes one replacement character, even when two bytes of it
  // are present. A second hyphen in a row becomes a question mark, since XML forbids "--" inside a
  // comment, and so does a control byte. Valid UTF-8 passes unchanged. Its literal is split before
  // "fung" because f would be read as another hex digit.
  const PathCase cases[] = {
      {"Latin-1 byte", "caf\xE9", "caf" FFFD "/master.qel"},
      {"truncated sequence", "x\xE2\x82", "x" FFFD "/master.qel"},
      {"double hyphen", "a--b", "a-?b/master.qel"},
      {"control byte", "bell\x07", "bell?/master.qel"},
      {"valid UTF-8", "Pr\xC3\xBC" "fung", "Pr\xC3\xBC" "fung/master.qel"},
  };
  for (const PathCase& c : cases) {
    const Compiled compiled = CompileFrom(c.directory);
    ASSERT_EQ(compiled.result, S_OK) << c.name << "\n" << compiled.log;
    EXPECT_EQ(qeltest::CompiledProgramFault(compiled.output), "") << c.name;
    const std::string line = SourceLine(compiled.output);
    // Guards the subtraction below, which would wrap around if the line were shorter than the
    // expected ending.
    ASSERT_GE(line.size(), c.shown.size()) << c.name;
    // Only the ending is compared, because the temporary directory in front of it varies.
    EXPECT_EQ(line.substr(line.size() - c.shown.size()), c.shown) << c.name;
    EXPECT_TRUE(IsValidUtf8(compiled.log)) << c.name;
  }
}

TEST(ForeignText, TheLogShowsBytesThatAreNoUtf8AsReplacementCharacters) {
  // 0xFF never occurs in UTF-8, and 0xC0 0xAF is an overlong form. Each of those two bytes gets
  // its own replacement character, unlike the truncated sequence in the test above.
  const Compiled compiled = CompileFrom("log-\xFF", "value \xC0\xAF given");
  ASSERT_EQ(compiled.result, S_OK) << compiled.log;
  EXPECT_TRUE(IsValidUtf8(compiled.log));
  EXPECT_NE(compiled.log.find("QEL File '" + qeltest::TempDir() + "/log-" FFFD "/master.qel' successfully loaded"),
            std::string::npos)
      << compiled.log;
  // The line shows the value as the host gave it, as far as UTF-8 can.
  EXPECT_NE(compiled.log.find("Inputting Variable: $CTN - with value -  value " FFFD FFFD " given\r\n"),
            std::string::npos)
      << compiled.log;
  EXPECT_NE(compiled.log.find("Output file name set to '" + qeltest::TempDir() + "/log-" FFFD "/out.zrf'"),
            std::string::npos)
      << compiled.log;
}

TEST(ForeignText, ControlBytesOfAVariableValueReachNoAttribute) {
  // Backspace, 0x10 and 0x13 included: XML 1.0 cannot carry them even as references.
  const Compiled compiled = CompileFrom("control-value", "a\x08" "b\x10" "c\x13" "d\x01");
  ASSERT_EQ(compiled.result, S_OK) << compiled.log;
  EXPECT_EQ(qeltest::CompiledProgramFault(compiled.output), "");
  // One question mark stands for each control byte, so the length of the value is kept.
  EXPECT_NE(compiled.output.find("<Var name=\"$CTN\" val=\"a?b?c?d?\"/>"), std::string::npos) << compiled.output;
}

}  // namespace
