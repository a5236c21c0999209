#include <gtest/gtest.h>

#include "TestSupport.h"
#include "session/CQELCompilerBase.h"

using namespace qel;

namespace {

struct LogCase {
  int32_t sessionLevel;
  int32_t messageLevel;
  HRESULT errorResult;
  const char* expectedLog;
  HRESULT expectedReturn;
  int32_t expectedWarnings;
};

class LogFilter : public ::testing::TestWithParam<LogCase> {};

TEST_P(LogFilter, WritesPrefixFiltersAndCounts) {
  const LogCase& c = GetParam();
  CQELCompilerBase session;
  session.SetLogLevel(c.sessionLevel);
  HRESULT hr = session.LogMessage(c.messageLevel, "text", c.errorResult);
  EXPECT_EQ(session.LogText(), c.expectedLog);
  EXPECT_EQ(hr, c.expectedReturn);
  EXPECT_EQ(session.WarningCount(), c.expectedWarnings);
  // Callers skip building a text by this answer, so it must agree with the filter.
  EXPECT_EQ(session.Logs(c.messageLevel), std::string(c.expectedLog) != "");
}

INSTANTIATE_TEST_SUITE_P(
    Levels, LogFilter,
    ::testing::Values(
        // Default level: only errors, which return their result code.
        LogCase{0, 0, E_FAIL, "**ERROR:  text\r\n", E_FAIL, 0},
        LogCase{0, 1, E_FAIL, "", S_OK, 0}, LogCase{0, 2, E_FAIL, "", S_OK, 0},
        LogCase{1, 1, E_FAIL, "WARNING:  text\r\n", S_OK, 1}, LogCase{1, 2, S_OK, "", S_OK, 0},
        LogCase{2, 2, E_FAIL, "INFO   :  text\r\n", S_OK, 0},
        LogCase{3, 3, E_FAIL, "text\r\n", S_OK, 0},
        // Values outside the named levels carry no prefix and filter by the same rule.
        LogCase{9, 7, E_FAIL, "text\r\n", S_OK, 0}, LogCase{9, 10, E_FAIL, "", S_OK, 0},
        // A negative level drops errors too, and then nothing is returned but S_OK.
        LogCase{-1, 0, E_FAIL, "", S_OK, 0}, LogCase{0, -5, E_FAIL, "text\r\n", S_OK, 0},
        // An error carrying S_OK is still an error line.
        LogCase{0, 0, S_OK, "**ERROR:  text\r\n", S_OK, 0}));

TEST(Log, PrefixesAreTenCharacters) {
  CQELCompilerBase session;
  session.SetLogLevel(LEVEL_DEBUG);
  session.LogMessage(LEVEL_ERROR, "", E_FAIL);
  session.LogMessage(LEVEL_WARNING, "");
  session.LogMessage(LEVEL_ALL, "");
  for (const std::string& line : qeltest::LogLines(session)) EXPECT_EQ(line.size(), 10u) << line;
}

TEST(Log, SourceLocationAndMultiLineText) {
  CQELCompilerBase session;
  session.SetLogLevel(LEVEL_ALL);
  session.LogMessage(LEVEL_ALL, "one\r\ntwo", S_OK, "file.cpp", 42);
  EXPECT_EQ(session.LogText(), "INFO   :  one\r\ntwo (file.cpp:42)\r\n");
  session.LogMessage(LEVEL_ALL, "ends\r\n");
  EXPECT_EQ(session.LogText().substr(session.LogText().size() - 8), "ends\r\n\r\n");
}

TEST(Log, LevelThreeShowsWhatAllShows) {
  CQELCompilerBase all, debug;
  all.SetLogLevel(LEVEL_ALL);
  debug.SetLogLevel(LEVEL_DEBUG);
  for (CQELCompilerBase* s : {&all, &debug}) {
    s->LogMessage(LEVEL_ERROR, "e", E_FAIL);
    s->LogMessage(LEVEL_WARNING, "w");
    s->LogMessage(LEVEL_ALL, "i");
  }
  EXPECT_EQ(all.LogText(), debug.LogText());
}

TEST(Log, ClearLogEmptiesTextAndWarningCount) {
  CQELCompilerBase session;
  session.SetLogLevel(LEVEL_WARNING);
  session.LogMessage(LEVEL_WARNING, "w");
  session.LogMessage(LEVEL_WARNING, "w");
  ASSERT_EQ(session.WarningCount(), 2);
  EXPECT_EQ(session.ClearLog(), S_OK);
  std::string log = "untouched";
  EXPECT_EQ(session.get_Log(log), S_OK);
  EXPECT_EQ(log, "");
  EXPECT_EQ(session.WarningCount(), 0);
}

// "To report a text": a warning that lets the operation go on, or under
// WarningsAsErrors an error that stops it, whatever the level shows.
struct ReportCase {
  int warningsAsErrors;
  int32_t logLevel;
  const char* expectedLog;
  bool expectedGoOn;
  int32_t expectedWarnings;
};

class Report : public ::testing::TestWithParam<ReportCase> {};

TEST_P(Report, WarnsOrStops) {
  const ReportCase& c = GetParam();
  CQELCompilerBase session;
  session.SetWarningsAsErrors(c.warningsAsErrors);
  session.SetLogLevel(c.logLevel);
  EXPECT_EQ(session.ReportWarning("text"), c.expectedGoOn);
  EXPECT_EQ(session.LogText(), c.expectedLog);
  EXPECT_EQ(session.WarningCount(), c.expectedWarnings);
}

INSTANTIATE_TEST_SUITE_P(Switch, Report,
                         ::testing::Values(ReportCase{0, 1, "WARNING:  text\r\n", true, 1},
                                           ReportCase{0, 0, "", true, 0},
                                           ReportCase{1, 1, "**ERROR:  text\r\n", false, 0},
                                           ReportCase{1, -1, "", false, 0}));

TEST(Log, SummaryIsWrittenAtEveryLevelAndNotCounted) {
  CQELCompilerBase session;
  session.SetLogLevel(-1);
  session.LogSummary("Compile complete with no warnings or errors.");
  EXPECT_EQ(session.LogText(), "Compile complete with no warnings or errors.\r\n");
  EXPECT_EQ(session.WarningCount(), 0);
}

}  // namespace
