#include <gtest/gtest.h>

#include <filesystem>

#include "TestSupport.h"
#include "session/CQELCompilerBase.h"

using namespace qel;

namespace {

TEST(Session, NewSessionDefaults) {
  CQELCompilerBase session;
  QELLOGLEVEL level = LEVEL_DEBUG;
  VARIANT_BOOL w = VARIANT_TRUE;
  std::string log = "x";
  EXPECT_EQ(session.get_LogLevel(&level), S_OK);
  EXPECT_EQ(level, LEVEL_ERROR);
  EXPECT_EQ(session.get_WarningsAsErrors(&w), S_OK);
  EXPECT_EQ(w, VARIANT_FALSE);
  EXPECT_EQ(session.get_Log(log), S_OK);
  EXPECT_EQ(log, "");
}

TEST(Session, LogLevelStoresAnyValue) {
  CQELCompilerBase session;
  for (int32_t v : {7, -1, 3, 0}) {
    EXPECT_EQ(session.put_LogLevel(static_cast<QELLOGLEVEL>(v)), S_OK);
    QELLOGLEVEL back = LEVEL_ALL;
    session.get_LogLevel(&back);
    EXPECT_EQ(static_cast<int32_t>(back), v);
  }
}

TEST(Session, WarningsAsErrorsTakesOnlyAutomationTrue) {
  struct {
    VARIANT_BOOL written;
    VARIANT_BOOL read;
  } cases[] = {{1, VARIANT_FALSE}, {VARIANT_TRUE, VARIANT_TRUE}, {0, VARIANT_FALSE}, {2, VARIANT_FALSE}};
  for (const auto& c : cases) {
    CQELCompilerBase session;
    session.put_WarningsAsErrors(c.written);
    VARIANT_BOOL back = 99;
    session.get_WarningsAsErrors(&back);
    EXPECT_EQ(back, c.read) << "written " << c.written;
    EXPECT_EQ(session.WarningsAsErrors(), c.read == VARIANT_TRUE);
    EXPECT_EQ(session.LogText(), "") << "the switch logs nothing";
  }
}

TEST(Session, NullOutPointersAreRefused) {
  CQELCompilerBase session;
  EXPECT_EQ(session.get_LogLevel(nullptr), E_POINTER);
  EXPECT_EQ(session.get_WarningsAsErrors(nullptr), E_POINTER);
}

TEST(SaveFileName, BareNameMeansTheWorkingDirectory) {
  CQELCompilerBase session;
  session.SetLogLevel(LEVEL_ALL);
  EXPECT_EQ(session.SetSaveFileName("out.zrf"), S_OK);
  EXPECT_EQ(session.m_SaveFileName, "out.zrf");
  EXPECT_EQ(session.LogText(), "INFO   :  Output file name set to 'out.zrf'\r\n");
}

TEST(SaveFileName, EmptyNameIsStillRejected) {
  CQELCompilerBase session;
  session.SetLogLevel(LEVEL_ALL);
  EXPECT_EQ(session.SetSaveFileName(""), S_OK);
  EXPECT_EQ(session.m_SaveFileName, "");
  EXPECT_EQ(session.LogText(), "INFO   :  Output file name set to ''\r\n**ERROR:  Output directory '' not found\r\n");
}

TEST(SaveFileName, ExistingDirectoryIsAccepted) {
  for (const char* file : {"new.zrf", "existing.zrf"}) {
    std::string dir = qeltest::TempDir();
    if (std::string(file) == "existing.zrf") qeltest::WriteTempFile(file, "old");
    std::string path = dir + "/" + file;
    CQELCompilerBase session;
    session.SetLogLevel(LEVEL_ALL);
    EXPECT_EQ(session.SetSaveFileName(path), S_OK);
    EXPECT_EQ(session.m_SaveFileName, path);
    EXPECT_EQ(session.LogText(), "INFO   :  Output file name set to '" + path + "'\r\n");
    EXPECT_FALSE(std::string(file) == "new.zrf" && qeltest::FileExists(path)) << "nothing is created";
  }
}

TEST(SaveFileName, MissingDirectoryIsRejectedWithSuccess) {
  CQELCompilerBase session;
  std::string missing = qeltest::TempDir() + "/no/such";
  EXPECT_EQ(session.SetSaveFileName(missing + "/out.zrf"), S_OK);
  EXPECT_EQ(session.m_SaveFileName, "");
  EXPECT_EQ(session.LogText(), "**ERROR:  Output directory '" + missing + "' not found\r\n");
}

TEST(SaveFileName, FileInRootDirectoryKeepsTheRoot) {
  CQELCompilerBase session;
  EXPECT_EQ(session.SetSaveFileName("/out.zrf"), S_OK);
  EXPECT_EQ(session.m_SaveFileName, "/out.zrf");
  EXPECT_EQ(session.LogText(), "");
}

TEST(SaveFileName, PathNamingAFileAsDirectoryIsRejected) {
  std::string file = qeltest::WriteTempFile("plainfile", "x");
  CQELCompilerBase session;
  session.SetSaveFileName(file + "/out.zrf");
  EXPECT_EQ(session.m_SaveFileName, "");
}

TEST(Session, SetProgramNameOnlyStores) {
  CQELCompilerBase session;
  session.SetLogLevel(LEVEL_DEBUG);
  EXPECT_EQ(session.SetProgramName("Prog"), S_OK);
  EXPECT_EQ(session.m_ProgramName, "Prog");
  EXPECT_EQ(session.LogText(), "");
}

TEST(Session, FactoryGivesAWorkingSession) {
  std::unique_ptr<IQELCompiler4> compiler = CreateQELCompiler();
  ASSERT_TRUE(compiler);
  EXPECT_EQ(compiler->put_LogLevel(LEVEL_ALL), S_OK);
  std::string status = "kept";
  // Nothing loaded: the compile refuses, leaves the status alone and says why.
  EXPECT_EQ(compiler->Compile(status), STG_E_FILENOTFOUND);
  EXPECT_EQ(status, "kept");
  std::string log;
  compiler->get_Log(log);
  EXPECT_NE(log.find("**ERROR:  QEL Source File not found\r\n"), std::string::npos);
}

}  // namespace
