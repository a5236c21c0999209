// One whole compile of a master program that exercises every pass together, driven
// through the host's operations and compared byte for byte with the kept output.
//
// The header comment of the output names the master program's path as the host gave
// it. The master is copied into this test program's temporary directory, whose name
// varies from run to run, so the test replaces that one path in the header line by the
// file's bare name before comparing. The header lies outside the CRC (which covers the
// content of Editor only), so the replacement touches nothing else that is checked.
#include <gtest/gtest.h>

#include <fstream>
#include <string>
#include <vector>

#include "TestSupport.h"
#include "session/CQELCompilerBase.h"

using namespace qel;

namespace {

const std::string kDataDir = QEL_TEST_DATA_DIR;

// The header line names `path`; it is replaced by the master's bare file name. Answers
// whether the line was found exactly once.
bool NormaliseSourceLine(std::string& output, const std::string& path) {
  const std::string line = "    Source File:  " + path + "\n";
  const std::size_t at = output.find(line);
  if (at == std::string::npos || output.find(line, at + 1) != std::string::npos) return false;
  output.replace(at, line.size(), "    Source File:  full-master.qel\n");
  return true;
}

TEST(FullCompile, MasterProgramCompilesToTheKeptOutput) {
  const std::string master = qeltest::ReadFile(kDataDir + "/full-master.qel");
  ASSERT_FALSE(master.empty());
  const std::string masterPath = qeltest::WriteTempFile("full/full-master.qel", master);
  const std::string outputPath = qeltest::TempDir() + "/full/full-master.zrf";

  CQELCompilerBase session;
  ASSERT_EQ(session.put_LogLevel(LEVEL_ALL), S_OK);
  ASSERT_EQ(session.SetQELFileName(masterPath), S_OK) << session.LogText();

  // The feature codes in the host's spelling; F_X (phase PU) is not selected.
  StringArray codes = StringArray::List({"f_base", "F_OPT"});
  ASSERT_EQ(session.SetFeatureList(&codes), S_OK) << session.LogText();

  ASSERT_EQ(session.SetProgramVar("$CTN", "host value"), S_OK);
  ASSERT_EQ(session.SetProgramVar("$CCD", "C:\\TEMP"), S_OK);
  ASSERT_EQ(session.SetProgramVar("$PRT", "PN-100"), S_OK);
  ASSERT_EQ(session.SetProgramVar("$REV", "C"), S_OK);
  ASSERT_EQ(session.SetProgramVar("$IF7", "seven"), S_OK);

  // A host's table indexed from 1: the wire named without its suffix (option s-), the
  // fixture by its alternate name in another letter case (option a). The row of the
  // unselected phase PU is ignored.
  StringArray pins = StringArray::Table({{"PA", "W5", "ref1", "px"}, {"PU", "W5", "J1", "PX"}}, 1, 1);
  ASSERT_EQ(session.SetFloatingPins(&pins), S_OK);
  ASSERT_EQ(session.SetSaveFileName(outputPath), S_OK);
  ASSERT_FALSE(session.m_Inputs.m_SaveFileName.empty()) << session.LogText();

  std::string status = "untouched";
  ASSERT_EQ(session.CompileEx(status, "as-"), S_OK) << session.LogText();
  // The one warning: wires W10 and W11 of the combined group share pin 6 of J2.
  EXPECT_EQ(status, "Compile complete with 1 warning, no errors.");
  EXPECT_TRUE(qeltest::LogContains(session, "WARNING:  Wire 'W10' and Wire 'W11' have a common endpoint: J2-P6."))
      << session.LogText();
  EXPECT_TRUE(qeltest::LogContains(session, "INFO   :  Floated 1 Pins.")) << session.LogText();

  std::string output = qeltest::ReadFile(outputPath);
  ASSERT_TRUE(NormaliseSourceLine(output, masterPath)) << output;
  const std::string expected = qeltest::ReadFile(kDataDir + "/full-master.expected.zrf");
  if (output != expected) {
    // Left beside the build for a look at the difference.
    const std::string actualPath = std::string(QEL_BINARY_DIR) + "/full-master.actual.zrf";
    std::ofstream(actualPath, std::ios::binary) << output;
    ADD_FAILURE() << "the output differs from tests/data/full-master.expected.zrf; it was written to "
                  << actualPath;
  }
}

}  // namespace
