// On a terminal, a warning given many times is shown once with its count and the
// phases its records name; a log file keeps every line.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "CliSupport.h"
#include "Common.h"
#include "TestSupport.h"

namespace {

qel::Diagnostic Warning(const std::string& message, const std::string& phase) {
  qel::Diagnostic d;
  d.severity = qel::Severity::Warning;
  d.message = message;
  d.phase = phase;
  return d;
}

TEST(TerminalLog, FoldsRepeatedWarningsWithTheirCountAndPhases) {
  const std::string a = "Wire 'W1' and Wire 'W2' have a common endpoint: J1-3.";
  const std::string log = "INFO   :  start\r\nWARNING:  " + a + "\r\nWARNING:  other\r\nWARNING:  " + a +
                          "\r\nWARNING:  " + a + "\r\nCompile complete with 4 warnings, no errors\r\n";
  struct Case {
    std::vector<qel::Diagnostic> records;
    std::string expected;
  };
  const std::string tail = "\r\nWARNING:  other\r\nCompile complete with 4 warnings, no errors\r\n";
  const Case cases[] = {
      {{}, "INFO   :  start\r\nWARNING:  " + a + " (3 times)" + tail},
      {{Warning(a, "P1"), Warning(a, "P2"), Warning(a, "P1"), Warning("other", "P9")},
       "INFO   :  start\r\nWARNING:  " + a + " (3 times, in phases 'P1', 'P2')" + tail},
      {{Warning(a, "P1")}, "INFO   :  start\r\nWARNING:  " + a + " (3 times, in phase 'P1')" + tail},
      {{Warning(a, "P1"), Warning(a, "P2"), Warning(a, "P3"), Warning(a, "P4"), Warning(a, "P5")},
       "INFO   :  start\r\nWARNING:  " + a + " (3 times, in phases 'P1', 'P2', 'P3' and 2 more)" + tail},
  };
  for (const Case& c : cases) EXPECT_EQ(qelc::TerminalLog(log, c.records), c.expected);
  // Nothing repeated: the log as it is.
  const std::string plain = "WARNING:  one\r\nWARNING:  two\r\nCompile complete with 2 warnings, no errors\r\n";
  EXPECT_EQ(qelc::TerminalLog(plain, {}), plain);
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
