// The output stage, through whole compiles of a small master program.
#include <gtest/gtest.h>

#include <filesystem>

#include "TestSupport.h"
#include "compile/Crc32.h"
#include "document/DocumentIO.h"
#include "document/ProgramDocument.h"
#include "session/CQELCompilerBase.h"

using namespace qel;

namespace {

// Builds a complete master program around the shared body. Both arguments are pasted in as raw
// XML, so they must be well-formed. The default comment gives the output stage a top-level comment
// to turn into its header; an empty string leaves the program without one.
std::string Master(const std::string& topComments = "<!-- placeholder -->\n",
                   const std::string& editorAttributes = "audit=\"1\"") {
  return "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n" + topComments + "<Editor " + editorAttributes + ">\n" +
         qeltest::kSmallProgramBody + "</Editor>\n";
}

// Keeps the session alive next to the results, so that a test can still read the log or compile
// again after CompileMaster returns.
struct Compiled {
  std::unique_ptr<CQELCompilerBase> session;
  HRESULT result;
  std::string status;
  std::string output;
  std::string masterPath;
};

// Loads, configures and compiles in one go. outName names both the master (outName.qel) and the
// output, so each compile needs its own name or it overwrites another's files. The checks inside
// are EXPECT because gtest's ASSERT macros need a function returning void; callers therefore
// assert on result themselves.
Compiled CompileMaster(const std::string& xml, const std::string& outName, int32_t level = LEVEL_ALL,
                       int warnings = 0) {
  Compiled c;
  c.session = std::make_unique<CQELCompilerBase>();
  c.session->SetLogLevel(level);
  c.masterPath = qeltest::WriteTempFile("output/" + outName + ".qel", xml);
  EXPECT_EQ(c.session->SetQELFileName(c.masterPath), S_OK);
  StringArray codes = StringArray::List({"F1"});
  EXPECT_EQ(c.session->SetFeatureList(&codes), S_OK);
  // Repeating the same unknown name is not folded into one warning: three rounds give "3 warnings"
  // in SummaryForms.
  for (int i = 0; i < warnings; ++i) c.session->SetProgramVar("$NOPE", "x");  // one warning each
  c.output = qeltest::TempDir() + "/output/" + outName;
  c.session->SetSaveFileName(c.output);
  // A marker value, so that a compile which never writes the status can be told from one that
  // does.
  c.status = "untouched";
  c.result = c.session->CompileEx(c.status, "");
  return c;
}

TEST(Output, StampsHeaderCrcAndDropsTheCatalogue) {
  Compiled c = CompileMaster(Master(), "stamped.zrf");
  ASSERT_EQ(c.result, S_OK) << c.session->LogText();
  EXPECT_EQ(c.status, "Compile complete with no warnings or errors.");
  std::string out = qeltest::ReadFile(c.output);
  // rfind with position 0 can match only at the very start, so this is a prefix test. The prefix
  // stops after "0x" because the digits are computed and compared below; it also pins that the new
  // CRC attribute follows audit.
  EXPECT_EQ(out.rfind("<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<!--\n    QEL compiler 1.1.16.42 output file\n"
                      "    Source File:  " + c.masterPath + "\n-->\n<Editor audit=\"1\" CRC=\"0x",
                      0),
            0u)
      << out;
  EXPECT_EQ(out.find("QELFeatureCodes"), std::string::npos);

  ProgramDocument loaded;
  std::string reason;
  ASSERT_TRUE(loaded.LoadFile(c.output, reason)) << reason;
  pugi::xml_node editor = loaded->document_element();
  char expected[16];
  // The attribute is still on the node here, so the values agree only if the computation passes
  // over CRC. "0x", eight digits and the terminator take 11 of the 16 bytes.
  std::snprintf(expected, sizeof expected, "0x%08X", ComputeProgramCrc(editor));
  EXPECT_STREQ(editor.attribute("CRC").value(), expected);
}

TEST(Output, DriverLinesComeInOrder) {
  Compiled c = CompileMaster(Master(), "order.zrf");
  ASSERT_EQ(c.result, S_OK) << c.session->LogText();
  std::vector<std::string> expectedInOrder = {
      "INFO   :  \"Warnings As Errors\" flag set to FALSE",
      "INFO   :  \"Non-Kit Feature Codes - Errors versus Warnings\" flag set to WARNINGS",
      "INFO   :  Processing program-level variables",
      "INFO   :  Processing the Part Number variables",
      "INFO   :  Processing Phases against selected features",
      "INFO   :  Reading Workflow items",
      "INFO   :  Floated 0 Pins.",
      "INFO   :  Removing unused phases",
      "INFO   :  Processing named Phase Groups",
      "INFO   :  Generating Workflow",
      "Compile complete with no warnings or errors.",
  };
  auto lines = qeltest::LogLines(*c.session);
  std::size_t at = 0;
  // Searches forward for each line from where the last one was found, so other lines may stand in
  // between. A line that came too early is never revisited: the search runs to the end and the
  // assertion names it.
  for (const std::string& want : expectedInOrder) {
    while (at < lines.size() && lines[at] != want) ++at;
    ASSERT_LT(at, lines.size()) << "missing or out of order: " << want << "\n" << c.session->LogText();
  }
  // Nothing may be logged after the summary.
  EXPECT_EQ(lines.back(), "Compile complete with no warnings or errors.");
}

TEST(Output, CrcIgnoresAnEarlierCrcAttribute) {
  Compiled a = CompileMaster(Master(), "crc-a.zrf");
  Compiled b = CompileMaster(Master("<!-- placeholder -->\n", "audit=\"1\" CRC=\"0x12345678\""), "crc-b.zrf");
  ASSERT_EQ(a.result, S_OK);
  ASSERT_EQ(b.result, S_OK);
  ProgramDocument la, lb;
  std::string reason;
  ASSERT_TRUE(la.LoadFile(a.output, reason));
  ASSERT_TRUE(lb.LoadFile(b.output, reason));
  // The header comments of the two outputs name different source files, so equal values also show
  // that the CRC does not cover text outside Editor.
  EXPECT_STREQ(la->document_element().attribute("CRC").value(),
               lb->document_element().attribute("CRC").value());
  int crcAttributes = 0;
  for (pugi::xml_attribute at : lb->document_element().attributes()) crcAttributes += std::string(at.name()) == "CRC";
  // The earlier attribute is overwritten, not joined by a second one.
  EXPECT_EQ(crcAttributes, 1);
}

TEST(Output, HeaderGoesIntoTheFirstTopLevelCommentOnly) {
  Compiled none = CompileMaster(Master(""), "nocomment.zrf");
  ASSERT_EQ(none.result, S_OK);
  EXPECT_EQ(qeltest::ReadFile(none.output).find("<!--"), std::string::npos) << "no comment is added";

  Compiled two = CompileMaster(Master("<!-- one -->\n<!-- two -->\n"), "twocomments.zrf");
  ASSERT_EQ(two.result, S_OK);
  std::string out = qeltest::ReadFile(two.output);
  EXPECT_NE(out.find("output file\n    Source File:  "), std::string::npos);
  EXPECT_EQ(out.find("<!-- one -->"), std::string::npos);
  EXPECT_NE(out.find("<!-- two -->"), std::string::npos);
}

TEST(Output, SummaryForms) {
  // Summaries are compared whole, including punctuation: the plural form ends without the full
  // stop that the other two have.
  struct {
    int warnings;
    int32_t level;
    const char* summary;
  } cases[] = {
      {0, LEVEL_ALL, "Compile complete with no warnings or errors."},
      {1, LEVEL_WARNING, "Compile complete with 1 warning, no errors."},
      {3, LEVEL_WARNING, "Compile complete with 3 warnings, no errors"},
      // Warnings are neither written nor counted at the error level.
      {3, LEVEL_ERROR, "Compile complete with no warnings or errors."},
  };
  int n = 0;
  for (const auto& c : cases) {
    // The counter gives each case its own files, summary0.zrf to summary3.zrf.
    Compiled r = CompileMaster(Master(), "summary" + std::to_string(n++) + ".zrf", c.level, c.warnings);
    ASSERT_EQ(r.result, S_OK) << r.session->LogText();
    EXPECT_EQ(r.status, c.summary);
    auto lines = qeltest::LogLines(*r.session);
    EXPECT_EQ(lines.back(), c.summary) << "written at every level, without a prefix";
  }
}

TEST(Output, FailedSaveReportsTheCodeAndKeepsTheStatus) {
  // The directory goes away between naming the output and saving it.
  std::string dir = qeltest::TempDir() + "/output/vanishing";
  std::filesystem::create_directories(dir);
  auto s = std::make_unique<CQELCompilerBase>();
  ASSERT_EQ(s->SetQELFileName(qeltest::WriteTempFile("output/vanishing.qel", Master())), S_OK);
  StringArray codes = StringArray::List({"F1"});
  s->SetFeatureList(&codes);
  s->SetSaveFileName(dir + "/out.zrf");
  // Makes sure the name was accepted as given, so that the failure below comes from the save and
  // not from an earlier refusal of the path.
  ASSERT_EQ(s->m_Inputs.m_SaveFileName, dir + "/out.zrf");
  // Must come after SetSaveFileName and before CompileEx: the directory exists when the output is
  // named and is gone when it is written.
  std::filesystem::remove_all(dir);
  std::string status = "untouched";
  HRESULT hr = s->CompileEx(status, "");
  // The Win32 error "path not found" (3) as an HRESULT: 0x80070000 + 3.
  EXPECT_EQ(hr, static_cast<HRESULT>(0x80070003u));
  EXPECT_EQ(status, "untouched");
  auto lines = qeltest::LogLines(*s);
  ASSERT_FALSE(lines.empty());
  EXPECT_EQ(lines.back(), "**ERROR:  Unable to save output file '" + dir +
                              "/out.zrf'.  Save failed with result 0x80070003");
}

#if !defined(_WIN32)
// An output larger than a block is written on the writer thread. A write that fails
// there (the file outgrows the process's limit) ends the compile with the code and
// the line of any failed save, leaves the earlier output, and the program in memory
// is stamped all the same.
TEST(Output, AWriteThatFailsOnTheWriterThreadIsReportedAsAnyFailedSave) {
  // The padding alone is 2 MiB (2u << 20), twice the 1 MiB limit set below, so the output cannot
  // fit.
  const std::string master = "<?xml version=\"1.0\"?>\n<!-- placeholder -->\n<Editor audit=\"1\">\n\t<Pad>" +
                             std::string(2u << 20, 'x') + "</Pad>\n" + qeltest::kSmallProgramBody + "</Editor>\n";
  // Puts an earlier output in place, whose content must survive the failed save.
  const std::string output = qeltest::WriteTempFile("output/too-large.zrf", "old");
  auto s = std::make_unique<CQELCompilerBase>();
  ASSERT_EQ(s->SetQELFileName(qeltest::WriteTempFile("output/too-large.qel", master)), S_OK);
  StringArray codes = StringArray::List({"F1"});
  s->SetFeatureList(&codes);
  s->SetSaveFileName(output);

  std::string status = "untouched";
  HRESULT hr = S_OK;
  {
    // The limit starts only now because the master, itself over 2 MiB, had to be written first.
    // The block confines it to the compile.
    qeltest::FileSizeLimit limit(1u << 20);
    // Without a working limit the save would succeed and the checks below would fail for the wrong
    // reason.
    ASSERT_TRUE(limit.InForce());
    hr = s->CompileEx(status, "");
  }

  // The platform's "file too large", as for any other failed write.
  EXPECT_EQ(hr, static_cast<HRESULT>(0x800700DFu));
  EXPECT_EQ(status, "untouched");
  auto lines = qeltest::LogLines(*s);
  ASSERT_FALSE(lines.empty());
  EXPECT_EQ(lines.back(), "**ERROR:  Unable to save output file '" + output + "'.  Save failed with result 0x800700DF");
  EXPECT_EQ(qeltest::ReadFile(output), "old");
  EXPECT_TRUE(qeltest::StampMatchesProgram(s->m_Doc->child("Editor")));
}
#endif

TEST(Output, FailedSaveLeavesTheExistingTargetAlone) {
  // A directory stands where the file should go: the rename fails, nothing changes.
  std::string dir = qeltest::TempDir() + "/output/occupied";
  std::filesystem::create_directories(dir + "/out.zrf");
  // A file inside keeps the directory from being empty and shows afterwards whether its content
  // was touched.
  qeltest::WriteTempFile("output/occupied/out.zrf/keep.txt", "previous");
  auto s = std::make_unique<CQELCompilerBase>();
  ASSERT_EQ(s->SetQELFileName(qeltest::WriteTempFile("output/occupied.qel", Master())), S_OK);
  StringArray codes = StringArray::List({"F1"});
  s->SetFeatureList(&codes);
  s->SetSaveFileName(dir + "/out.zrf");
  std::string status = "untouched";
  // Only failure is pinned here, not a particular code.
  EXPECT_TRUE(FAILED(s->CompileEx(status, "")));
  EXPECT_EQ(status, "untouched");
  EXPECT_EQ(qeltest::ReadFile(dir + "/out.zrf/keep.txt"), "previous");
  int entries = 0;
  // The iterator does not descend, so keep.txt is not counted: the single entry is the out.zrf
  // directory itself.
  for (auto& e : std::filesystem::directory_iterator(dir)) {
    (void)e;
    ++entries;
  }
  EXPECT_EQ(entries, 1) << "no temporary file is left behind";
}

TEST(Output, SecondCompileWithoutReloadFailsCleanly) {
  Compiled c = CompileMaster(Master(), "twice.zrf");
  ASSERT_EQ(c.result, S_OK);
  std::string before = qeltest::ReadFile(c.output);
  std::string status = "kept";
  // Same session, with no SetQELFileName in between, so the compile meets the program the first
  // run already processed.
  HRESULT again = c.session->CompileEx(status, "");
  EXPECT_TRUE(FAILED(again));
  EXPECT_EQ(status, "kept");
  // Checks just the error prefix at the start of the last line, leaving the message's wording
  // free.
  EXPECT_EQ(qeltest::LogLines(*c.session).back().rfind("**ERROR:  ", 0), 0u);
  // The first compile's output must stay byte for byte as it was.
  EXPECT_EQ(qeltest::ReadFile(c.output), before);
}

}  // namespace
