// The bundled example master program compiled for its variant A through the host's
// operations, compared byte for byte with the kept output. The variant drops the
// window motor phase, so its Test becomes a commented Jump and its QELDecide a Jump
// past it; the mirror group test is expanded into two tests; every cell is renumbered.
//
// The header comment names the master program's path, which lies in this test
// program's temporary directory and so varies from run to run: that one line is
// replaced by the bare file name before comparing. The CRC covers the content of
// Editor only, so the replacement touches nothing else that is checked.
#include <gtest/gtest.h>

#include <fstream>
#include <string>

#include "TestSupport.h"
#include "qel/StringArray.h"
#include "session/CQELCompilerBase.h"

namespace {

using qel::CQELCompilerBase;
using qel::StringArray;

bool NormaliseSourceLine(std::string& output, const std::string& path, const std::string& bareName) {
  const std::string line = "    Source File:  " + path + "\n";
  const std::size_t at = output.find(line);
  if (at == std::string::npos || output.find(line, at + 1) != std::string::npos) return false;
  output.replace(at, line.size(), "    Source File:  " + bareName + "\n");
  return true;
}

TEST(ExpectedOutput, ExampleVariantACompilesToTheKeptOutput) {
  const std::string master = qeltest::ReadFile(std::string(QEL_SOURCE_DIR) + "/examples/harness.qel");
  ASSERT_FALSE(master.empty());
  const std::string masterPath = qeltest::WriteTempFile("example/harness.qel", master);
  const std::string outputPath = qeltest::TempDir() + "/example/variant-a.zrf";

  CQELCompilerBase session;
  ASSERT_EQ(session.put_LogLevel(qel::LEVEL_ALL), S_OK);
  ASSERT_EQ(session.SetQELFileName(masterPath), S_OK) << session.LogText();
  StringArray kits = StringArray::List({"KIT-MIRROR"});
  ASSERT_EQ(session.SetFeatureKitList(&kits), S_OK) << session.LogText();
  // LHD is matched by the catalogue's LH* code.
  StringArray codes = StringArray::List({"BASE", "LHD", "KIT-MIRROR"});
  ASSERT_EQ(session.SetFeatureList(&codes), S_OK) << session.LogText();
  ASSERT_EQ(session.SetProgramVar("$CTN", "4711"), S_OK);
  ASSERT_EQ(session.SetProgramVar("$PRT", "DH-200-013"), S_OK);
  ASSERT_EQ(session.SetProgramVar("$REV", "C"), S_OK);
  StringArray pins =
      StringArray::Table({{"Continuity", "W5", "J1", "PX"}, {"Left Hand Speaker", "W12", "X-101", "PY"}});
  ASSERT_EQ(session.SetFloatingPins(&pins), S_OK) << session.LogText();
  ASSERT_EQ(session.SetSaveFileName(outputPath), S_OK);

  std::string status;
  ASSERT_EQ(session.CompileEx(status, "as-"), S_OK) << session.LogText();
  EXPECT_EQ(status, "Compile complete with no warnings or errors.") << session.LogText();

  // The workflow passes' own lines, in the order the driver runs them.
  for (const char* line : {"INFO   :  Processing Phases against selected features", "INFO   :  Reading Workflow items",
                           "INFO   :  Removing unused phases", "INFO   :  Generating Workflow"})
    EXPECT_TRUE(qeltest::LogContains(session, line)) << line;

  std::string output = qeltest::ReadFile(outputPath);
  ASSERT_TRUE(NormaliseSourceLine(output, masterPath, "harness.qel")) << output;
  const std::string expected = qeltest::ReadFile(std::string(QEL_TEST_DATA_DIR) + "/example-variant-a.zrf");
  if (output != expected) {
    const std::string actualPath = std::string(QEL_BINARY_DIR) + "/example-variant-a.actual.zrf";
    std::ofstream(actualPath, std::ios::binary) << output;
    ADD_FAILURE() << "the output differs from tests/data/example-variant-a.zrf; it was written to " << actualPath;
  }
}

}  // namespace
