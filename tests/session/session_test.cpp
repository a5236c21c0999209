/*
 * Exercises the parts of a compiler session that work without a loaded program: its defaults, the
 * log level, the warnings switch, the program name and the output name. The cases set a value,
 * then compare the returned HRESULT with what a getter, the session's inputs or the log text
 * shows. The output-name cases also prepare real files and directories, because the answer depends
 * on what is on disk. The last case goes through the factory and the interface instead of the
 * class, up to a compile that is refused.
 */
#include <gtest/gtest.h>

#include <filesystem>

#include "TestSupport.h"
#include "session/CQELCompilerBase.h"

using namespace qel;

namespace {

TEST(Session, NewSessionDefaults) {
  CQELCompilerBase session;
  // These three start with values other than the expected ones, so a getter that returned S_OK
  // without writing would be caught.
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
  // A value such as -1 must come back unchanged: the setter neither clamps nor rejects it.
  for (int32_t v : {7, -1, 3, 0}) {
    EXPECT_EQ(session.put_LogLevel(static_cast<QELLOGLEVEL>(v)), S_OK);
    QELLOGLEVEL back = LEVEL_ALL;
    session.get_LogLevel(&back);
    EXPECT_EQ(static_cast<int32_t>(back), v);
  }
}

TEST(Session, WarningsAsErrorsTakesOnlyAutomationTrue) {
  // VARIANT_TRUE is -1, not 1, so a caller passing 1 or 2 leaves the switch off.
  struct {
    VARIANT_BOOL written;
    VARIANT_BOOL read;
  } cases[] = {{1, VARIANT_FALSE}, {VARIANT_TRUE, VARIANT_TRUE}, {0, VARIANT_FALSE}, {2, VARIANT_FALSE}};
  for (const auto& c : cases) {
    CQELCompilerBase session;
    session.put_WarningsAsErrors(c.written);
    // 99 is neither VARIANT_TRUE nor VARIANT_FALSE, so an untouched output fails in every row.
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

// Every way a save name is taken or turned down: what the session keeps, what it logs
// and what the call answers (a missing directory is reported, not refused).
TEST(SaveFileName, KeptOrTurnedDownWithItsLine) {
  const std::string dir = qeltest::TempDir();
  const std::string missing = dir + "/no/such";
  const std::string plainFile = qeltest::WriteTempFile("plainfile", "x");
  qeltest::WriteTempFile("existing.zrf", "old");
  const std::string fresh = dir + "/new.zrf";
  // Clears what a repeated run in the same process could have left, so the check after the loop is
  // about this run. Removing an absent file is no error.
  std::filesystem::remove(std::filesystem::u8path(fresh));
  struct Case {
    const char* what;
    std::string name;
    // Rows at LEVEL_ALL expect the INFO line as well; rows at LEVEL_ERROR expect error lines
    // alone, so the accepted '/out.zrf' logs nothing.
    int32_t level;
    HRESULT result;
    std::string kept;
    std::string log;
  } cases[] = {
      {"a bare name lies in the working directory", "out.zrf", LEVEL_ALL, S_OK, "out.zrf",
       "INFO   :  Output file name set to 'out.zrf'\r\n"},
      {"an empty name is turned down", "", LEVEL_ALL, S_OK, "",
       "INFO   :  Output file name set to ''\r\n**ERROR:  Output directory '' not found\r\n"},
      {"a new file in an existing directory", fresh, LEVEL_ALL, S_OK, fresh,
       "INFO   :  Output file name set to '" + fresh + "'\r\n"},
      {"an existing file in an existing directory", dir + "/existing.zrf", LEVEL_ALL, S_OK, dir + "/existing.zrf",
       "INFO   :  Output file name set to '" + dir + "/existing.zrf'\r\n"},
      {"a missing directory is turned down, with success", missing + "/out.zrf", LEVEL_ERROR, S_OK, "",
       "**ERROR:  Output directory '" + missing + "' not found\r\n"},
      {"a file in the root keeps the root", "/out.zrf", LEVEL_ERROR, S_OK, "/out.zrf", ""},
      {"a file named as a directory is turned down", plainFile + "/out.zrf", LEVEL_ERROR, S_OK, "",
       "**ERROR:  Output directory '" + plainFile + "' not found\r\n"},
      {"a NUL in the name is refused", std::string("out\0.zrf", 8), LEVEL_ERROR, E_INVALIDARG, "",
       "**ERROR:  Output file name 'out' holds a NUL character\r\n"},
  };
  for (const Case& c : cases) {
    // A new session per row keeps the name and log of one row out of the next.
    CQELCompilerBase session;
    session.SetLogLevel(c.level);
    EXPECT_EQ(session.SetSaveFileName(c.name), c.result) << c.what;
    EXPECT_EQ(session.m_Inputs.m_SaveFileName, c.kept) << c.what;
    EXPECT_EQ(session.LogText(), c.log) << c.what;
  }
  EXPECT_FALSE(qeltest::FileExists(fresh)) << "naming the output creates nothing";
}

TEST(Session, SetProgramNameOnlyStores) {
  CQELCompilerBase session;
  // At the default LEVEL_ERROR an INFO line would be dropped, and an empty log would prove little.
  session.SetLogLevel(LEVEL_DEBUG);
  EXPECT_EQ(session.SetProgramName("Prog"), S_OK);
  EXPECT_EQ(session.m_Inputs.m_ProgramName, "Prog");
  EXPECT_EQ(session.LogText(), "");
}

TEST(Session, FactoryGivesAWorkingSession) {
  std::unique_ptr<IQELCompiler4> compiler = CreateQELCompiler();
  // Ends the test on a null pointer, which the calls below would dereference.
  ASSERT_TRUE(compiler);
  EXPECT_EQ(compiler->put_LogLevel(LEVEL_ALL), S_OK);
  std::string status = "kept";
  // Nothing loaded: the compile refuses, leaves the status alone and says why.
  EXPECT_EQ(compiler->Compile(status), STG_E_FILENOTFOUND);
  EXPECT_EQ(status, "kept");
  std::string log;
  compiler->get_Log(log);
  // Searches rather than compares, since other lines may stand in the log at LEVEL_ALL.
  EXPECT_NE(log.find("**ERROR:  QEL Source File not found\r\n"), std::string::npos);
}

}  // namespace
