// On a terminal, a warning given many times is shown once with its count and the
// phases its records name; a log file keeps every line.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "CliSupport.h"
#include "TestSupport.h"
#include "qel/SharedMaster.h"
#include "session/CQELCompilerBase.h"

namespace {

struct Entry {
  int32_t level;
  std::string message;
  std::string phase;
};

struct FoldCase {
  const char* label;
  std::vector<Entry> entries;  // written in this order, then the closing line
  std::string expected;        // the terminal's text
};

const std::string kA = "Wire 'W1' and Wire 'W2' have a common endpoint: J1-3.";
const std::string kEnd = "Compile complete with 4 warnings, no errors\r\n";

// The log of a session that wrote `entries` and closed with kEnd, as a terminal shows it.
std::string TerminalText(const std::vector<Entry>& entries) {
  qel::CQELCompilerBase session;
  session.SetLogLevel(qel::LEVEL_ALL);
  for (const Entry& e : entries) {
    qel::Finding finding("some-code", e.message);
    if (!e.phase.empty()) finding.Phase(e.phase);
    session.LogMessage(e.level, finding);
  }
  session.LogSummary(kEnd.substr(0, kEnd.size() - 2));
  std::string text;
  EXPECT_TRUE(qel::SessionTerminalLog(session, text));
  return text;
}

TEST(TerminalLog, FoldsRepeatedWarningsOfOneLineWithTheirCountAndPhases) {
  using qel::LEVEL_ALL;
  using qel::LEVEL_ERROR;
  using qel::LEVEL_WARNING;
  const std::string w = "WARNING:  ";
  const FoldCase cases[] = {
      {"NoPhases",
       {{LEVEL_ALL, "start", ""}, {LEVEL_WARNING, kA, ""}, {LEVEL_WARNING, "other", ""}, {LEVEL_WARNING, kA, ""},
        {LEVEL_WARNING, kA, ""}},
       "INFO   :  start\r\n" + w + kA + " (3 times)\r\n" + w + "other\r\n" + kEnd},
      {"TwoPhasesEachOnce",
       {{LEVEL_WARNING, kA, "P1"}, {LEVEL_WARNING, kA, "P2"}, {LEVEL_WARNING, "other", "P9"}, {LEVEL_WARNING, kA, "P1"}},
       w + kA + " (3 times, in phases 'P1', 'P2')\r\n" + w + "other\r\n" + kEnd},
      {"OnePhase",
       {{LEVEL_WARNING, kA, ""}, {LEVEL_WARNING, kA, "P1"}, {LEVEL_WARNING, kA, ""}},
       w + kA + " (3 times, in phase 'P1')\r\n" + kEnd},
      {"ThreePhasesNamedAtMost",
       {{LEVEL_WARNING, kA, "P1"}, {LEVEL_WARNING, kA, "P2"}, {LEVEL_WARNING, kA, "P3"}, {LEVEL_WARNING, kA, "P4"},
        {LEVEL_WARNING, kA, "P5"}},
       w + kA + " (5 times, in phases 'P1', 'P2', 'P3' and 2 more)\r\n" + kEnd},
      {"NothingRepeated",
       {{LEVEL_WARNING, "one", ""}, {LEVEL_WARNING, "two", ""}},
       w + "one\r\n" + w + "two\r\n" + kEnd},
      // Errors stay, and so does a warning of two lines: only a one-line warning folds.
      {"ErrorsAndWarningsOfTwoLinesStay",
       {{LEVEL_ERROR, "bad", ""}, {LEVEL_WARNING, "two\r\nlines", ""}, {LEVEL_ERROR, "bad", ""},
        {LEVEL_WARNING, "two\r\nlines", ""}},
       "**ERROR:  bad\r\n" + w + "two\r\nlines\r\n**ERROR:  bad\r\n" + w + "two\r\nlines\r\n" + kEnd},
      // A warning with the text of a repeated one in its first line is another warning.
      {"FirstLineOfALongerWarningIsNotCounted",
       {{LEVEL_WARNING, kA, ""}, {LEVEL_WARNING, kA + "\r\nmore", ""}, {LEVEL_WARNING, kA, ""}},
       w + kA + " (2 times)\r\n" + w + kA + "\r\nmore\r\n" + kEnd},
  };
  for (const FoldCase& c : cases) EXPECT_EQ(TerminalText(c.entries), c.expected) << c.label;
}

TEST(TerminalLog, OnATerminalOnlyAndTheLogFileKeepsEveryLine) {
  if (std::system("command -v script >/dev/null 2>&1") != 0) GTEST_SKIP() << "script(1) is not installed";
  const std::string dir = clitest::Dir("terminal_log");
  clitest::Write(dir + "/m.qel", clitest::kMaster);
  const std::string args = " compile m.qel -o out.zrf -f b -f NOPE -f NOPE";
  const std::string command = "cd " + clitest::Quote(dir) + " && script -qec " +
                              clitest::Quote(clitest::Quote(QELC_PATH) + args) + " /dev/null > transcript.txt 2>&1";
  ASSERT_EQ(std::system(command.c_str()), 0);
  const std::string transcript = qeltest::ReadFile(dir + "/transcript.txt");
  const std::string line = "WARNING:  Feature 'NOPE' not found in QEL master file";
  EXPECT_TRUE(clitest::Contains(transcript, line + " (2 times)")) << transcript;
  EXPECT_EQ(transcript.find(line, transcript.find(line) + 1), std::string::npos) << transcript;
  // Piped, and in a log file, every line stays.
  const clitest::Outcome piped = clitest::Qelc(args.substr(1) + " --log all.log", dir);
  EXPECT_EQ(piped.exit, 0) << piped.err;
  const std::string logged = qeltest::ReadFile(dir + "/all.log");
  EXPECT_EQ(logged.find(line + "\r\n" + line + "\r\n") != std::string::npos, true) << logged;
  EXPECT_FALSE(clitest::Contains(logged, "times)")) << logged;
}

}  // namespace
