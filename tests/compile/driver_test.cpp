/*
 * Checks what a compile does before its passes: option parsing, the two switch lines in the log,
 * validation of the inputs and the audit gate. Tests take a prepared session, change or spoil
 * something in it, run a compile, and then read the result code, the session's inputs and its log.
 * No compile here gets past the audit gate, so the tests need neither a workflow nor an output
 * file. Where a test seeds the status text with "kept" and checks it afterwards, it shows that a
 * failed compile leaves the caller's string alone.
 */
#include <gtest/gtest.h>

#include <functional>

#include "TestSupport.h"
#include "session/CQELCompilerBase.h"

using namespace qel;

namespace {

const char* kInfoPrefix = "INFO   :  ";

// Sessions with everything a compile checks before its passes, ready to compile.
std::unique_ptr<CQELCompilerBase> Ready(const std::string& audit = "audit=\"1\"") {
  // The attribute text is spliced in whole, so a caller can also pass a misspelt attribute or none
  // at all.
  auto s = qeltest::LoadSession("<Editor " + audit + "><Harness><QELFeatureCodes/></Harness></Editor>",
                                LEVEL_ALL, "driver/master.qel");
  s->m_Inputs.m_SaveFileName = qeltest::TempDir() + "/driver-out.zrf";
  // The feature map only has to be non-empty to pass validation, so the root element will do as
  // the node.
  s->m_Inputs.m_SelectedFeatures["F"] = s->m_Doc->document_element();
  // Tests match the log from its first character or by line index, so lines written while loading
  // must be gone.
  s->ClearLog();
  return s;
}

struct OptionCase {
  // The options go to CompileEx as they stand; a and f are the values expected afterwards in
  // m_FavorAltFixtureNames and m_FeatureNamesForFloatingPins.
  const char* options;
  int a, f;
  const char* separator;
  const char* block;  // the options entry, or "" when none is logged
};

class OptionText : public ::testing::TestWithParam<OptionCase> {};

TEST_P(OptionText, SetsMembersAndLogsTheBlock) {
  const OptionCase& c = GetParam();
  auto s = Ready("audit=\"0\"");  // stop at the audit gate, after the options
  std::string status = "kept";
  s->CompileEx(status, c.options);
  EXPECT_EQ(s->m_Inputs.m_FavorAltFixtureNames, c.a);
  EXPECT_EQ(s->m_Inputs.m_FeatureNamesForFloatingPins, c.f);
  EXPECT_EQ(s->m_Inputs.m_WireNameSeparator, c.separator);
  // Without a recognised option the log must open with the warnings switch, which shows that no
  // empty options entry was written. Otherwise the block has to come first, in full.
  std::string expectedStart = std::string(c.block).empty()
                                  ? std::string(kInfoPrefix) + "\"Warnings As Errors\""
                                  : std::string(kInfoPrefix) + "Compiling with options:\r\n" + c.block + "\r\n";
  // Searching backwards from position 0 can only match at the start, so this is a prefix test and
  // later lines don't matter.
  EXPECT_EQ(s->LogText().rfind(expectedStart, 0), 0u) << s->LogText();
  EXPECT_EQ(status, "kept");
}

// The character after s becomes the separator and still counts as an option: "sa" gives separator
// a and also turns on alternate names. The first s decides, so "ss-" gives s and not a hyphen.
// Letters are case-sensitive, which is why "AF" sets nothing. The block keeps its own order: "fa"
// logs a before f.
INSTANTIATE_TEST_SUITE_P(
    Cases, OptionText,
    ::testing::Values(
        OptionCase{"", 0, 0, "", ""}, OptionCase{"xyz", 0, 0, "", ""},
        OptionCase{"as;", 1, 0, ";",
                   "  Favor reference (alternate) fixture names ('a')\r\n"
                   "  Wire names will be truncated at the last ';' character ('s')\r\n"},
        OptionCase{"sa", 1, 0, "a",
                   "  Favor reference (alternate) fixture names ('a')\r\n"
                   "  Wire names will be truncated at the last 'a' character ('s')\r\n"},
        OptionCase{"sf", 0, 1, "f",
                   "  Use feature code names instead of phase names to map floating pins ('f')\r\n"
                   "  Wire names will be truncated at the last 'f' character ('s')\r\n"},
        OptionCase{"ss-", 0, 0, "s", "  Wire names will be truncated at the last 's' character ('s')\r\n"},
        OptionCase{"AF", 0, 0, "", ""},
        OptionCase{"fa", 1, 1, "",
                   "  Favor reference (alternate) fixture names ('a')\r\n"
                   "  Use feature code names instead of phase names to map floating pins ('f')\r\n"}));

TEST(Options, TrailingSIsAnErrorThatKeepsTheSeparator) {
  auto s = Ready();
  // A value set beforehand shows that the failed parse doesn't touch the separator, while option a
  // of the same string has already taken effect.
  s->m_Inputs.m_WireNameSeparator = "-";
  std::string status = "kept";
  EXPECT_EQ(s->CompileEx(status, "as"), STG_E_INVALIDFLAG);
  EXPECT_EQ(s->m_Inputs.m_WireNameSeparator, "-");
  EXPECT_EQ(s->m_Inputs.m_FavorAltFixtureNames, 1);
  // A single line means the call returned before the switch lines were logged.
  ASSERT_EQ(qeltest::LogLines(*s).size(), 1u);
  EXPECT_EQ(s->LogText().rfind("**ERROR:  ", 0), 0u);
  EXPECT_EQ(status, "kept");
}

TEST(Options, CompileRunsWithEveryOptionOff) {
  auto s = Ready("audit=\"no\"");
  std::string status;
  // Turns all three options on first, so the checks below see Compile reset them rather than find
  // defaults.
  s->CompileEx(status, "afs-");
  s->ClearLog();
  s->Compile(status);
  EXPECT_EQ(s->m_Inputs.m_FavorAltFixtureNames, 0);
  EXPECT_EQ(s->m_Inputs.m_FeatureNamesForFloatingPins, 0);
  EXPECT_EQ(s->m_Inputs.m_WireNameSeparator, "");
  EXPECT_EQ(s->LogText().find("Compiling with options"), std::string::npos);
}

TEST(Switches, AreLoggedAsTwoLines) {
  auto s = Ready("audit=\"x\"");
  s->SetWarningsAsErrors(1);
  std::string status;
  s->Compile(status);
  auto lines = qeltest::LogLines(*s);
  ASSERT_GE(lines.size(), 2u);
  EXPECT_EQ(lines[0], "INFO   :  \"Warnings As Errors\" flag set to TRUE");
  EXPECT_EQ(lines[1], "INFO   :  \"Non-Kit Feature Codes - Errors versus Warnings\" flag set to WARNINGS");
  s->SetWarningsAsErrors(0);
  // Both switches now hold the opposite of the first run, so each is seen in both states.
  s->m_Inputs.m_NoFeatureCodeAsError = 1;
  s->ClearLog();
  s->Compile(status);
  lines = qeltest::LogLines(*s);
  EXPECT_EQ(lines[0], "INFO   :  \"Warnings As Errors\" flag set to FALSE");
  EXPECT_EQ(lines[1], "INFO   :  \"Non-Kit Feature Codes - Errors versus Warnings\" flag set to ERRORS");
}

// The first two cases also spoil the input checked next: "no master" clears the output path too,
// yet must report the source file. That pins the order master, output, features. The last two
// cases spoil one thing each.
TEST(Validation, FailuresInOrderWithTheirCodes) {
  struct {
    const char* what;
    std::function<void(CQELCompilerBase&)> spoil;
    const char* error;
    HRESULT result;
  } cases[] = {
      {"no master", [](CQELCompilerBase& s) { s.m_Inputs.m_QELFileName.clear(); s.m_Inputs.m_SaveFileName.clear(); },
       "QEL Source File not found", STG_E_FILENOTFOUND},
      {"no output", [](CQELCompilerBase& s) { s.m_Inputs.m_SaveFileName.clear(); s.m_Inputs.m_SelectedFeatures.clear(); },
       "Invalid output file path", STG_E_FILENOTFOUND},
      {"no features", [](CQELCompilerBase& s) { s.m_Inputs.m_SelectedFeatures.clear(); }, "Feature Code Array is empty",
       E_FAIL},
      {"no document", [](CQELCompilerBase& s) { s.m_Doc.Reset(); }, "QEL Source file not loaded", E_FAIL},
  };
  for (const auto& c : cases) {
    auto s = Ready();
    c.spoil(*s);
    std::string status = "kept";
    EXPECT_EQ(s->CompileEx(status, ""), c.result) << c.what;
    auto lines = qeltest::LogLines(*s);
    ASSERT_FALSE(lines.empty());
    // The error must be the last line, so nothing went on logging after the failed check.
    EXPECT_EQ(lines.back(), std::string("**ERROR:  ") + c.error) << c.what;
    EXPECT_EQ(status, "kept");
  }
}

TEST(Validation, FailureIsReportedEvenWhenTheLogLevelDropsErrors) {
  auto s = Ready();
  s->m_Inputs.m_SelectedFeatures.clear();
  // With errors filtered out the log stays empty, so the result code has to come from the check
  // itself and not from what was logged.
  s->SetLogLevel(-1);
  std::string status;
  EXPECT_EQ(s->CompileEx(status, ""), E_FAIL);
  EXPECT_EQ(s->LogText(), "");
}

TEST(AuditGate, OnlyTheExactTextOneOpensIt) {
  const std::string message =
      "**ERROR:  QEL Master Program did not pass audit.  Open the program \r\nin the ZR Editor and perform an "
      "audit to determine the problem.\r\n";
  // Covers a missing attribute, a trailing space, other spellings of true, an empty value and a
  // capital A, which XML treats as a different attribute.
  for (const char* audit : {"", "audit=\"1 \"", "audit=\"true\"", "audit=\"01\"", "audit=\"\"", "Audit=\"1\""}) {
    auto s = Ready(audit);
    // Keeps the info lines out, so the whole log can be compared with the one message.
    s->SetLogLevel(LEVEL_ERROR);
    std::string before = qeltest::Xml(s->m_Doc->document_element());
    std::string status = "kept";
    EXPECT_EQ(s->CompileEx(status, ""), E_FAIL) << audit;
    EXPECT_EQ(s->LogText(), message) << audit;
    EXPECT_EQ(qeltest::Xml(s->m_Doc->document_element()), before) << "the document is untouched";
  }
}

TEST(AuditGate, DocumentWithoutEditorFailsWithALogLine) {
  // The audit value is right but sits on a root that isn't Editor. The inputs are filled in by
  // hand so that validation passes and the gate is what fails.
  auto s = qeltest::LoadSession("<Other audit=\"1\"/>", LEVEL_ERROR, "driver/other.qel");
  s->m_Inputs.m_SaveFileName = qeltest::TempDir() + "/x.zrf";
  s->m_Inputs.m_SelectedFeatures["F"] = s->m_Doc->document_element();
  std::string status;
  EXPECT_EQ(s->CompileEx(status, ""), E_FAIL);
  EXPECT_NE(s->LogText().find("did not pass audit"), std::string::npos);
}

}  // namespace
