/*
 * Loads QEL files into a compiler session and checks what each outcome leaves behind in the result
 * code, log, document, file name and variables. A missing file empties the name but keeps the
 * earlier document and variables; a file that exists but does not parse keeps its name and drops
 * the document; a good file replaces the document and empties the program variables. Both failures
 * return the same code, so the log and the session's state tell them apart. The parse failures
 * also leave a diagnostic record, whose fields make up the log line.
 */
#include <gtest/gtest.h>

#include "TestSupport.h"
#include "session/CQELCompilerBase.h"

using namespace qel;

namespace {

// The smallest master used here for a good load. Loading asks for well-formed XML and not for a
// particular root, as RootOtherThanEditorLoads shows.
const char* kMinimal = "<?xml version=\"1.0\"?>\n<Editor audit=\"1\"><Variables/></Editor>\n";

TEST(Load, WellFormedFileLogsVersionThenFile) {
  std::string path = qeltest::WriteTempFile("load/ok.qel", kMinimal);
  CQELCompilerBase session;
  // Both expected lines are INFO lines, so the level must be raised before the load; at the
  // default level the same load logs nothing.
  session.SetLogLevel(LEVEL_ALL);
  EXPECT_EQ(session.SetQELFileName(path), S_OK);
  EXPECT_EQ(session.LogText(), "INFO   :  QEL Compiler Version: 1.1.16.40\r\nINFO   :  QEL File '" + path +
                               "' successfully loaded\r\n");
  EXPECT_TRUE(session.m_Doc);
  EXPECT_EQ(session.m_Inputs.m_QELFileName, path);
}

TEST(Load, DefaultLevelWritesNothing) {
  std::string path = qeltest::WriteTempFile("load/ok2.qel", kMinimal);
  CQELCompilerBase session;
  EXPECT_EQ(session.SetQELFileName(path), S_OK);
  EXPECT_EQ(session.LogText(), "");
}

TEST(Load, MissingFileKeepsEarlierDocumentAndEmptiesName) {
  std::string path = qeltest::WriteTempFile("load/first.qel", kMinimal);
  CQELCompilerBase session;
  ASSERT_EQ(session.SetQELFileName(path), S_OK);
  // Set after the first load, since a successful load empties the program variables and would take
  // this one with it.
  ASSERT_EQ(session.SetProgramVar("$CTN", "x"), S_OK);
  // The address is compared later, so the session must keep the very same document object and not
  // an equal one.
  pugi::xml_document* before = session.m_Doc.Get();
  EXPECT_EQ(session.SetQELFileName(qeltest::TempDir() + "/load/missing.qel"), STG_E_FILENOTFOUND);
  EXPECT_EQ(session.LogText(), "**ERROR:  QEL Source file not found\r\n");
  EXPECT_EQ(session.m_Inputs.m_QELFileName, "");
  EXPECT_EQ(session.m_Doc.Get(), before);
  EXPECT_TRUE(session.m_Inputs.m_ProgramVars.Contains("$CTN")) << "a missing file changes nothing else";
}

struct BadFile {
  const char* name;
  // A std::string and not a C string, because binary.qel starts with a zero byte: its length of 7
  // is given outright, and a C string would end at once and repeat the empty.qel case.
  std::string content;
  const char* reasonPart;  // part of the parser's description that must be quoted
  std::size_t line, column;  // where the fault stands
};

class LoadBadFile : public ::testing::TestWithParam<BadFile> {};

TEST_P(LoadBadFile, IsAParseErrorThatDropsTheDocument) {
  const BadFile& c = GetParam();
  std::string path = qeltest::WriteTempFile(std::string("load/") + c.name, c.content);
  CQELCompilerBase session;
  // A good document is loaded first so that there is one to drop; without it the empty m_Doc below
  // would prove nothing. The log is then cleared so the prefix can be looked for at its very
  // start.
  ASSERT_EQ(session.SetQELFileName(qeltest::WriteTempFile("load/good.qel", kMinimal)), S_OK);
  session.ClearLog();
  EXPECT_EQ(session.SetQELFileName(path), STG_E_FILENOTFOUND);
  const std::string prefix = "**ERROR:  QELCompiler.SetQELFileName:  XML parse error.  ";
  ASSERT_EQ(session.LogText().rfind(prefix, 0), 0u) << session.LogText();
  EXPECT_NE(session.LogText().find(c.reasonPart), std::string::npos) << session.LogText();
  EXPECT_FALSE(session.m_Doc);
  EXPECT_EQ(session.m_Inputs.m_QELFileName, path) << "the name stays set";
  // The record has the fault's place and its own words as fields; the log line is
  // made of them.
  const std::vector<Diagnostic>& records = session.m_Diagnostics.Records();
  ASSERT_EQ(records.size(), 1u);
  const Diagnostic& d = records[0];
  EXPECT_EQ(d.code, "not-well-formed");
  EXPECT_EQ(d.file, path);
  EXPECT_EQ(d.line, c.line);
  EXPECT_EQ(d.column, c.column);
  // The detail field holds the fault's words without the place, which the log line adds in
  // brackets.
  EXPECT_EQ(session.LogText(), prefix + d.detail + " (line " + std::to_string(c.line) + ", column " +
                                   std::to_string(c.column) + ")\r\n");
}

// Columns can be counted from the text: in unclosed.qel the start tags take 8 and 9 characters, so
// the end tag stands at 18. A missing document element is placed just past the end, column 17
// after a comment of 16 characters. An undefined entity is placed at its ampersand, but the
// external one just past its reference, which fills columns 9 to 11.
INSTANTIATE_TEST_SUITE_P(
    Inputs, LoadBadFile,
    ::testing::Values(BadFile{"notxml.qel", "this is not XML at all", "Text outside the root element (line 1, column 1)", 1, 1},
                      BadFile{"empty.qel", "", "No document element found (line 1, column 1)", 1, 1},
                      BadFile{"binary.qel", std::string("\x00\x01\xFF\xFE<\x00\x9C", 7), "(line 1, column 1)", 1, 1},
                      BadFile{"unclosed.qel", "<Editor><Harness></Editor>", "End tag '</Editor>' does not match the start tag '<Harness>' (line 1, column 18)", 1, 18},
                      BadFile{"commentonly.qel", "<!-- nothing -->", "No document element found (line 1, column 17)", 1, 17},
                      // Faults the XML library lets through, and one from the road of
                      // documents with a document type declaration.
                      BadFile{"undefined.qel", "<Editor audit=\"1\">&undefined;</Editor>",
                              "Reference to undefined entity 'undefined' (line 1, column 19)", 1, 19},
                      BadFile{"trailing.qel", "<Editor audit=\"1\"/>\ntrailing", "Text outside the root element (line 2, column 1)", 2, 1},
                      BadFile{"external.qel", "<!DOCTYPE Editor [<!ENTITY x SYSTEM \"x.txt\">]>\n<Editor>&x;</Editor>",
                              "Reference to the external entity 'x', which is never read (line 2, column 12)", 2, 12}),
    [](const auto& info) {
      // GoogleTest allows only letters, digits and underscores in these names, so the file name is
      // cut at its dot.
      std::string n = info.param.name;
      return n.substr(0, n.find('.'));
    });

// A folder passes the check for existence and fails on reading, so it is treated as a parse error:
// the name stays set, unlike after a missing file.
TEST(Load, DirectoryExistsButDoesNotLoad) {
  CQELCompilerBase session;
  EXPECT_EQ(session.SetQELFileName(qeltest::TempDir()), STG_E_FILENOTFOUND);
  EXPECT_EQ(session.LogText().rfind("**ERROR:  QELCompiler.SetQELFileName:  XML parse error.  ", 0), 0u);
  EXPECT_EQ(session.m_Inputs.m_QELFileName, qeltest::TempDir());
  // A file that cannot be read has no place in it.
  ASSERT_EQ(session.m_Diagnostics.Records().size(), 1u);
  EXPECT_EQ(session.m_Diagnostics.Records()[0].line, 0u);
  EXPECT_EQ(session.m_Diagnostics.Records()[0].detail, "Error reading from file/stream");
}

TEST(Load, RootOtherThanEditorLoads) {
  std::string path = qeltest::WriteTempFile("load/other.qel", "<Other/>");
  CQELCompilerBase session;
  EXPECT_EQ(session.SetQELFileName(path), S_OK);
  EXPECT_TRUE(session.m_Doc);
}

TEST(Load, ProgramVariablesAreEmptiedOnlyWhenTheFileExists) {
  std::string path = qeltest::WriteTempFile("load/vars.qel", kMinimal);
  CQELCompilerBase session;
  ASSERT_EQ(session.SetProgramVar("$CTN", "before"), S_OK);
  // $PRT is set through the same call as $CTN but is kept in a field of its own, outside
  // m_ProgramVars, which is why the load that empties those leaves it alone.
  ASSERT_EQ(session.SetProgramVar("$PRT", "P1"), S_OK);
  ASSERT_EQ(session.SetQELFileName(path), S_OK);
  EXPECT_FALSE(session.m_Inputs.m_ProgramVars.Contains("$CTN"));
  EXPECT_EQ(session.m_Inputs.m_PartVarPRT, "P1") << "part variables survive a load";
}

TEST(Load, LoadingTwiceGivesIndependentDocuments) {
  std::string path = qeltest::WriteTempFile("load/twice.qel", kMinimal);
  CQELCompilerBase session;
  ASSERT_EQ(session.SetQELFileName(path), S_OK);
  // The edit lives in memory only. If the second load reused the tree instead of parsing the file
  // again, the attribute would still be there.
  session.m_Doc->document_element().append_attribute("edited") = "yes";
  ASSERT_EQ(session.SetQELFileName(path), S_OK);
  EXPECT_FALSE(session.m_Doc->document_element().attribute("edited"));
}

}  // namespace
