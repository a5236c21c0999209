// qelc end to end: the built program run on temporary files, its exit codes, what it
// prints, the files it writes (and does not write), and its CRC check.
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "CliSupport.h"
#include "TestSupport.h"
#include "compile/Crc32.h"

namespace {

namespace fs = std::filesystem;
using qeltest::FileExists;
using qeltest::ReadFile;
using qeltest::WriteTempFile;

using clitest::Contains;
using clitest::kMaster;
using clitest::Outcome;
using clitest::Qelc;
using clitest::Quote;

// Tests also write into this directory with WriteTempFile("cli/<name>/..."), so the path given
// here and that spelling must stay the same place. Parameterised tests reuse one name, create a
// symbolic link in it and compare exact listings, so each call has to give them an empty
// directory.
std::string Dir(const std::string& name) { return clitest::Dir(name); }

// WriteTempFile takes a path below the temporary directory, so the absolute one is made relative
// first: <temp>/cli/usage becomes cli/usage/master.qel.
std::string WriteMaster(const std::string& dir, const std::string& content = kMaster) {
  return WriteTempFile(fs::relative(fs::path(dir) / "master.qel", qeltest::TempDir()).string(), content);
}

// The files of a directory, names only.
std::vector<std::string> Listing(const std::string& dir) {
  std::vector<std::string> names;
  for (const auto& entry : fs::directory_iterator(dir)) names.push_back(entry.path().filename().string());
  // A directory iterator gives entries in no specified order; sorting lets the tests compare with
  // a fixed list.
  std::sort(names.begin(), names.end());
  return names;
}

// ---------------------------------------------------------------------------

TEST(QelcCompile, CompilesWithRelativePathsAndWritesTheLogFile) {
  std::string dir = Dir("success");
  WriteMaster(dir);
  // The code is given as B although the catalogue lists b. A code that is not found gives a
  // warning, so the clean result below also shows that case is ignored.
  Outcome run = Qelc("compile master.qel -o out.zrf -f B --log-level all --log compile.log", dir);
  ASSERT_EQ(run.exit, 0) << run.err;
  EXPECT_EQ(run.out, "Compile complete with no warnings or errors.\n");
  EXPECT_EQ(run.err, "");

  std::string output = ReadFile(dir + "/out.zrf");
  EXPECT_FALSE(Contains(output, "QELFeatureCodes"));
  // The master was named by a relative path, yet the program and the log carry the absolute one.
  EXPECT_TRUE(Contains(output, "Source File:  " + dir + "/master.qel\n")) << output;
  EXPECT_TRUE(Contains(output, "QEL compiler 1.1.16.42 output file"));
  EXPECT_TRUE(Contains(output, "CRC=\"0x"));

  std::string log = ReadFile(dir + "/compile.log");
  EXPECT_TRUE(Contains(log, "INFO   :  QEL File '" + dir + "/master.qel' successfully loaded\r\n")) << log;
  EXPECT_TRUE(Contains(log, "INFO   :  Output file name set to '" + dir + "/out.zrf'\r\n")) << log;
  // The distance from the last occurrence of the line to the end equals the line's own length, so
  // nothing follows it in the log.
  EXPECT_EQ(log.size() - log.rfind("Compile complete with no warnings or errors.\r\n"),
            std::string("Compile complete with no warnings or errors.\r\n").size());

  Outcome verify = Qelc("verify out.zrf", dir);
  EXPECT_EQ(verify.exit, 0) << verify.err;
  // Both labels are nine characters long with their padding ("stored" and three spaces, "computed"
  // and one), so offset 9 lands on the value in each. The ten characters compared are 0x and eight
  // hex digits.
  std::size_t stored = verify.out.find("stored   0x");
  std::size_t computed = verify.out.find("computed 0x");
  ASSERT_NE(stored, std::string::npos) << verify.out;
  ASSERT_NE(computed, std::string::npos) << verify.out;
  EXPECT_EQ(verify.out.substr(stored + 9, 10), verify.out.substr(computed + 9, 10));
}

TEST(QelcCompile, NoSyncWritesTheSameProgram) {
  std::string dir = Dir("no-sync");
  WriteMaster(dir);
  ASSERT_EQ(Qelc("compile master.qel -o durable.zrf -f B", dir).exit, 0);
  Outcome run = Qelc("compile master.qel -o scratch.zrf -f B --no-sync", dir);
  ASSERT_EQ(run.exit, 0) << run.err;
  // Whole files are compared, so nothing in a program may depend on the name it is saved under.
  EXPECT_EQ(ReadFile(dir + "/scratch.zrf"), ReadFile(dir + "/durable.zrf"));
  EXPECT_EQ(Qelc("verify scratch.zrf", dir).exit, 0);
  // The exact listing also shows that neither way of saving leaves a temporary file behind.
  EXPECT_EQ(Listing(dir), (std::vector<std::string>{"durable.zrf", "master.qel", "scratch.zrf"}));
}

TEST(QelcCompile, WholeLogGoesToStderrWithoutLogFileAndShowsWarningsByDefault) {
  std::string dir = Dir("stderr-log");
  WriteMaster(dir);
  // Without --no-feature-code-as-error an unknown code is a warning and the compile goes on; with
  // the flag, as in the first-failure test below, it ends the run.
  Outcome run = Qelc("compile master.qel -o out.zrf -f b -f Missing", dir);
  ASSERT_EQ(run.exit, 0) << run.err;
  EXPECT_EQ(run.out, "Compile complete with 1 warning, no errors.\n");
  // Log lines end in CR LF even on stderr, while the summary on stdout ends in a plain line feed.
  // The information lines are missing because the default level starts at warnings.
  EXPECT_EQ(run.err,
            "WARNING:  Feature 'Missing' not found in QEL master file\r\n"
            "Compile complete with 1 warning, no errors.\r\n");
}

TEST(QelcCompile, MakesTheCallsInHostOrder) {
  std::string dir = Dir("call-order");
  WriteMaster(dir);
  // The single quotes keep the shell from expanding $CCD and $PRT. "$CCD=a=b" is split at its
  // first equals sign, giving the name $CCD and the value a=b. KIT is listed with -k as well as
  // -f, so its absence is a kit warning and not the error that the flag makes of an unknown
  // feature code.
  Outcome run = Qelc("compile master.qel -o out.zrf -k KIT -f b -f KIT --var '$CCD=a=b' --var '$PRT=PN-1' "
                 "--no-feature-code-as-error --program-name Door --options 'a' --log-level all",
                 dir);
  ASSERT_EQ(run.exit, 0) << run.err;
  const std::vector<std::string> inOrder = {
      "INFO   :  NoFeatureCodeAsError flag set to TRUE",
      "INFO   :  QEL File '" + dir + "/master.qel' successfully loaded",
      "INFO   :  Established list of Kit Feature Codes",
      "INFO   :  Selecting features:",
      "WARNING:  Kit 'KIT' not found in QEL master file",
      "INFO   :  Inputting Variable: $CCD - with value -  a=b",
      "INFO   :  Inputting Part Variable: $PRT - with value -  PN-1",
      "INFO   :  Output file name set to '" + dir + "/out.zrf'",
      "  Favor reference (alternate) fixture names ('a')",
      "\"Non-Kit Feature Codes - Errors versus Warnings\" flag set to ERRORS",
      "Compile complete with 1 warning, no errors."};
  // Each search starts just after the previous match, so the lines must come in this order, though
  // others may stand between them.
  std::size_t at = 0;
  for (const std::string& line : inOrder) {
    std::size_t found = run.err.find(line, at);
    ASSERT_NE(found, std::string::npos) << "missing or out of order: " << line << "\n" << run.err;
    at = found + line.size();
  }
  // The value of $PRT must reach the program as its part number, and not just the log.
  EXPECT_TRUE(Contains(ReadFile(dir + "/out.zrf"), "<PartNumber name=\"PN-1\""));
}

TEST(QelcCompile, StopsAtTheFirstFailedCallAndLeavesAnExistingOutputAlone) {
  std::string dir = Dir("first-failure");
  WriteMaster(dir);
  WriteTempFile("cli/first-failure/out.zrf", "earlier output");
  // The flag turns the unknown code Nowhere into a failure. The log level shows the information
  // lines, so the absence of the output-name line proves that the later call was not made.
  Outcome run = Qelc("compile master.qel -o out.zrf -f b -f Nowhere --no-feature-code-as-error --log-level all", dir);
  EXPECT_EQ(run.exit, 1);
  EXPECT_EQ(run.out, "");
  EXPECT_TRUE(Contains(run.err, "**ERROR:  Features Not Found in QEL master file: \r\nNowhere\r\n")) << run.err;
  EXPECT_FALSE(Contains(run.err, "Output file name set to")) << "calls after the failure ran";
  // The log entry above spreads the message over two lines; the final error line joins it into one
  // and adds the result code. The leading CR LF pins it to the start of a line, after the log.
  const std::string last =
      "\r\nqelc: error: cannot select the features: Features Not Found in QEL master file: Nowhere "
      "(E_FAIL 0x80004005)\n";
  // A shorter text would make the subtraction below wrap round and substr throw, so the test stops
  // here instead.
  ASSERT_GE(run.err.size(), last.size());
  EXPECT_EQ(run.err.substr(run.err.size() - last.size()), last) << "the failure line is not last";
  EXPECT_EQ(ReadFile(dir + "/out.zrf"), "earlier output");
}

TEST(QelcCompile, MissingMasterFails) {
  std::string dir = Dir("missing-master");
  Outcome run = Qelc("compile nowhere.qel -o out.zrf -f b", dir);
  // A master that does not exist is refused while the arguments are checked, hence 2 and the
  // pointer to the help. One that exists but cannot be loaded ends with 1, as in the next test.
  EXPECT_EQ(run.exit, 2);
  EXPECT_EQ(run.out, "");
  EXPECT_EQ(run.err, "qelc: error: MASTER: File does not exist: nowhere.qel (see 'qelc compile --help')\n");
  EXPECT_FALSE(FileExists(dir + "/out.zrf"));
}

TEST(QelcCompile, MasterThatIsNotXmlFails) {
  std::string dir = Dir("not-xml");
  WriteMaster(dir, "this is not <XML at all");
  Outcome run = Qelc("compile master.qel -o out.zrf -f b", dir);
  EXPECT_EQ(run.exit, 1);
  EXPECT_TRUE(Contains(run.err, "XML parse error")) << run.err;
  // The error line names the master as it was typed, with the line and column where parsing
  // stopped.
  EXPECT_TRUE(Contains(run.err, "qelc: error: cannot load 'master.qel': XML parse error, at master.qel:1:1")) << run.err;
  EXPECT_TRUE(Contains(run.err, "(STG_E_FILENOTFOUND 0x80030002)\n")) << run.err;
  // The listing holds the master alone: a failed load creates no output, not even an empty one.
  EXPECT_EQ(Listing(dir), std::vector<std::string>{"master.qel"});
}

TEST(QelcCompile, OutputDirectoryThatDoesNotExistFails) {
  std::string dir = Dir("no-output-dir");
  WriteMaster(dir);
  // Refused before anything is compiled: the directory is named.
  Outcome run = Qelc("compile master.qel -o missing/out.zrf -f b", dir);
  EXPECT_EQ(run.exit, 2);
  EXPECT_EQ(run.err, "qelc: error: the output 'missing/out.zrf': the directory '" + dir + "/missing' does not exist\n");
  EXPECT_EQ(Listing(dir), std::vector<std::string>{"master.qel"});
}

TEST(QelcCompile, AnOutputThatIsADirectoryIsRefusedBeforeCompiling) {
  std::string dir = Dir("failed-save");
  WriteMaster(dir);
  fs::create_directories(dir + "/out.zrf");  // a directory where the file should go
  Outcome run = Qelc("compile master.qel -o out.zrf -f b", dir);
  EXPECT_EQ(run.exit, 2);
  EXPECT_EQ(run.err, "qelc: error: the output 'out.zrf' is a directory; name the file to write\n");
  EXPECT_EQ(Listing(dir), (std::vector<std::string>{"master.qel", "out.zrf"}));
  // The directory's own content is checked too, since a save that treated it as a target folder
  // could have left a file inside.
  EXPECT_TRUE(fs::is_empty(dir + "/out.zrf"));
}

// Under a file-size limit the save fails as a save, naming the file, instead of qelc
// being killed by the signal the limit raises; the old output and the directory stay.
TEST(QelcCompile, AFileSizeLimitIsAFailedSaveNamingTheFile) {
  std::string dir = Dir("file-size-limit");
  std::string master = kMaster;
  // The comment is carried into the program, and its 300000 bytes exceed the limit under either
  // block size (65536 or 131072 bytes).
  master.insert(master.find("\t<Variables>"), "\t<!--" + std::string(300000, 'c') + "-->\n");
  WriteMaster(dir, master);
  WriteTempFile("cli/file-size-limit/out.zrf", "previous program");
  // 128 blocks: 64 kB where a block is 512 bytes, 128 kB where it is 1024.
  Outcome run = Qelc("compile master.qel -o out.zrf -f b", dir, "", "ulimit -f 128");
  EXPECT_EQ(run.exit, 1) << run.err;
  EXPECT_TRUE(Contains(run.err, "**ERROR:  Unable to save output file '" + dir +
                                    "/out.zrf'.  Save failed with result 0x800700DF"))
      << run.err;
  EXPECT_TRUE(Contains(run.err, "qelc: error: cannot write 'out.zrf': Unable to save output file")) << run.err;
  EXPECT_TRUE(Contains(run.err, "(ERROR_FILE_TOO_LARGE 0x800700DF)")) << run.err;
  // The old content must survive a save that fails part of the way, and the listing below shows
  // that no partial file stays beside it.
  EXPECT_EQ(ReadFile(dir + "/out.zrf"), "previous program");
  EXPECT_EQ(Listing(dir), (std::vector<std::string>{"master.qel", "out.zrf"}));
}

// A report beyond a file-size limit fails as a write, naming the file and why, and no
// cut report is left behind. The program is small (the unused phases go) and is saved.
struct ReportLimitCase {
  // The report path is given twice, inside the arguments and alone, because the error must name it
  // just as it was typed.
  const char* args;
  const char* report;
  const char* program;  // also written, or ""
};

// Each case runs a command whose report passes the limit; where a program is written too, that
// file must still come out whole.
class QelcReportFileSizeLimit : public ::testing::TestWithParam<ReportLimitCase> {};

TEST_P(QelcReportFileSizeLimit, FailsNamingTheFileAndLeavesNoCutReport) {
  const ReportLimitCase& c = GetParam();
  std::string dir = Dir("report-file-size-limit");
  std::string master = kMaster;
  std::string phases;
  // Feature b does not select these phases, so they swell the report, while the compile drops them
  // and keeps the program under the limit.
  for (int i = 0; i < 3000; ++i)
    phases += "\t\t\t<Phase name=\"Q" + std::to_string(i) + "\" station=\"S1\" bin=\"A\"><GroupInfo><![CDATA[5,6,W" +
              std::to_string(i) + ",x]]></GroupInfo></Phase>\n";
  master.insert(master.find("\t\t</Phases>"), phases);
  WriteMaster(dir, master);
  // 128 blocks: 64 kB or 128 kB; the report of 3000 phases is larger, the program not.
  Outcome run = Qelc(c.args, dir, "", "ulimit -f 128");
  EXPECT_EQ(run.exit, 1) << run.err;
  EXPECT_TRUE(Contains(run.err, std::string("qelc: error: cannot write '") + c.report + "': File too large"))
      << run.err;
  EXPECT_FALSE(FileExists(dir + "/" + c.report)) << "a cut report was left";
  // An empty name marks the report command, which writes no program.
  if (*c.program) {
    // The end tag of the root element is the last markup of the document, so finding it shows that
    // the program was not cut.
    const std::string program = ReadFile(dir + "/" + c.program);
    EXPECT_NE(program.find("</Editor>"), std::string::npos) << "the program was not written whole";
  }
}

INSTANTIATE_TEST_SUITE_P(
    Commands, QelcReportFileSizeLimit,
    ::testing::Values(ReportLimitCase{"compile master.qel -o out.zrf -f b --report r.json", "r.json", "out.zrf"},
                      ReportLimitCase{"compile master.qel -o out.zrf -f b --report r.txt", "r.txt", "out.zrf"},
                      ReportLimitCase{"report master.qel -f b -o r.html", "r.html", ""}));

// Standard output that cannot take what a command writes (here beyond a file-size
// limit) fails the command with one error line, never a cut output and exit 0. diff
// says it with 2, its error, since 1 means the programs differ.
struct StdoutLimitCase {
  // Each command writes its result to standard output, and its exit code and message are those of
  // the write that failed.
  const char* args;
  int exit;
  const char* error;
};

class QelcStandardOutputLimit : public ::testing::TestWithParam<StdoutLimitCase> {};

// A file-size limit binds regular files and not pipes, so the test depends on the child's standard
// output going to a file.
TEST_P(QelcStandardOutputLimit, IsAnErrorSaidOnce) {
  const StdoutLimitCase& c = GetParam();
  std::string dir = Dir("stdout-limit");
  std::string master = kMaster;
  // Phases and features are both added so that commands which print different parts of a master
  // all pass the limit. For the features command, the names F0 to F2999 with their line feeds
  // alone make 30 + 360 + 4500 + 12000 = 16890 bytes, against 4096 at most.
  std::string phases, features;
  for (int i = 0; i < 3000; ++i) {
    phases += "\t\t\t<Phase name=\"Q" + std::to_string(i) + "\" station=\"S1\" bin=\"A\"><GroupInfo><![CDATA[5,6,W" +
              std::to_string(i) + ",x]]></GroupInfo></Phase>\n";
    features += "\t\t\t<QELFeature name=\"F" + std::to_string(i) + "\"><![CDATA[P1]]></QELFeature>\n";
  }
  master.insert(master.find("\t\t</Phases>"), phases);
  master.insert(master.find("\t\t</QELFeatureCodes>"), features);
  WriteMaster(dir, master);
  // The unpadded master is the other side of the diff, which then has thousands of additions to
  // print.
  WriteTempFile("cli/stdout-limit/small.qel", kMaster);
  // 4 blocks: 2 kB or 4 kB; each output here is larger.
  Outcome run = Qelc(c.args, dir, "", "ulimit -f 4");
  EXPECT_EQ(run.exit, c.exit) << run.err;
  const std::string line = std::string("qelc: error: ") + c.error;
  const std::size_t at = run.err.find(line);
  EXPECT_NE(at, std::string::npos) << run.err;
  // If the line was not found, at + 1 would wrap to 0 and the search would take some other error
  // line for a repetition.
  if (at != std::string::npos) {
    EXPECT_EQ(run.err.find("qelc: error: ", at + 1), std::string::npos) << "said twice: " << run.err;
  }
}

INSTANTIATE_TEST_SUITE_P(
    Commands, QelcStandardOutputLimit,
    ::testing::Values(StdoutLimitCase{"check master.qel", 1, "cannot write to standard output"},
                      StdoutLimitCase{"check master.qel --format sarif", 1, "cannot write to standard output"},
                      StdoutLimitCase{"features master.qel", 1, "cannot write to standard output"},
                      StdoutLimitCase{"diff small.qel master.qel", 2, "cannot write to standard output"},
                      StdoutLimitCase{"explain", 1, "cannot write to standard output"},
                      StdoutLimitCase{"report master.qel -f b", 1, "cannot write 'stdout'"},
                      StdoutLimitCase{"compile master.qel -f b -o -", 1,
                                      "cannot write the program to standard output"}));

// Memory that runs out is reported as that, by every command, whatever it was doing:
// never as a fault of the master (not well-formed), a refused pass or a report of a
// compile that did not run. A master of some megabytes under a range of address-space
// limits (in the child's shell only); at some of them memory runs out.
TEST(QelcMemory, RunningOutIsSaidAsThatByEveryCommand) {
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
  // Sanitizers reserve a very large address range at start, so under these limits the program
  // would fail before reaching any code tested here.
  GTEST_SKIP() << "a sanitizer's shadow memory does not fit under an address-space limit";
#else
  std::string dir = Dir("memory-limit");
  std::string master = kMaster;
  std::string phases;
  // Each phase takes roughly 145 bytes, so the master comes to nearly 6 MB, and the parsed
  // document and the results built from it need memory on top of that.
  for (int i = 0; i < 40000; ++i)
    phases += "\t\t\t<Phase name=\"Q" + std::to_string(i) + "\" station=\"S1\" bin=\"A\">\n\t\t\t\t<GroupInfo inst=\"\" "
              "sound=\"0\" link=\"\"><![CDATA[\n\t\t\t\t5,6,W" + std::to_string(i) + ",x\n\t\t\t\t]]></GroupInfo>\n\t\t\t</Phase>\n";
  master.insert(master.find("\t\t</Phases>"), phases);
  WriteMaster(dir, master);
  WriteTempFile("cli/memory-limit/variants.jsonl", "{\"output\":\"a.zrf\",\"features\":[\"b\"]}\n"
                                                  "{\"output\":\"b.zrf\",\"features\":[\"A\"]}\n");
  // The commands take different roads to the same master; the batch compiles its two variants on
  // two workers, so memory can also run out away from the main thread.
  const char* commands[] = {"check master.qel", "report master.qel -f b --format json",
                            "batch master.qel --variants variants.jsonl -j 2", "compile master.qel -o c.zrf -f b"};
  // Wordings that would blame something else for the lack of memory. The last is E_FAIL, the
  // general failure code, which would hide the cause.
  const char* misreports[] = {"not-well-formed", "no compile ran", "Failed to", "XML parse error", "check-failed",
                              "0x80004005"};
  int outOfMemory = 0;
  for (const char* command : commands) {
    // The limits run from tight to roomy so that memory gives out at different stages. The exact
    // stage depends on the system, so no single limit is expected to fail.
    for (int megabytes : {48, 64, 96, 128, 192}) {
      // The shell's ulimit -v counts in kilobytes: 48 MB is passed as 49152.
      const Outcome run = Qelc(command, dir, "", "ulimit -v " + std::to_string(megabytes * 1024));
      const std::string where = std::string(command) + " under " + std::to_string(megabytes) + " MB";
      const std::string all = run.out + run.err;
      // Both streams are searched, since a batch reports its variants on standard output. The
      // message is cut at 2000 characters because a report of 40000 phases would flood the test
      // log.
      for (const char* wrong : misreports) EXPECT_FALSE(Contains(all, wrong)) << where << ": " << all.substr(0, 2000);
      // The commands word the condition differently, so any of the three spellings counts. A run
      // that fits its limit adds nothing, and its exit code is not checked.
      if (Contains(all, "E_OUTOFMEMORY 0x8007000E") || Contains(all, "out of memory") ||
          Contains(all, "0x8007000E"))
        ++outOfMemory;
    }
  }
  // The limits are low enough for memory to run out somewhere.
  EXPECT_GT(outOfMemory, 0);
#endif
}

TEST(QelcCompile, ReadOnlyOutputDirectoryFails) {
  if (geteuid() == 0) GTEST_SKIP() << "permissions do not bind the super-user";
  std::string dir = Dir("read-only");
  WriteMaster(dir);
  fs::create_directories(dir + "/locked");
  // Without write permission no file can be created in the directory; read and search stay, so it
  // can still be found and the checks made before compiling pass. The failure therefore comes from
  // the save, with exit code 1 and not 2.
  fs::permissions(dir + "/locked", fs::perms::owner_read | fs::perms::owner_exec);
  Outcome run = Qelc("compile master.qel -o locked/out.zrf -f b", dir);
  // The permissions are restored before the expectations, so that the directory can be removed
  // later whatever they find.
  fs::permissions(dir + "/locked", fs::perms::owner_all);
  EXPECT_EQ(run.exit, 1);
  EXPECT_TRUE(Contains(run.err, "Unable to save output file")) << run.err;
  EXPECT_TRUE(fs::is_empty(dir + "/locked"));
}

struct UsageCase {
  const char* title;
  const char* args;
};

// These faults lie in the command line or in the files it names, and each must be found before any
// compile begins.
class QelcUsage : public ::testing::TestWithParam<UsageCase> {};

TEST_P(QelcUsage, ExitsWithTwoAndWritesNothing) {
  std::string dir = Dir("usage");
  WriteMaster(dir);
  // The quote opened in the second row is never closed, which makes the table malformed for the
  // case that names it.
  WriteTempFile("cli/usage/bad.csv", "P1,W1,J1,PX\nP1,\"W2,J1,PY\n");
  Outcome run = Qelc(GetParam().args, dir);
  EXPECT_EQ(run.exit, 2) << GetParam().title << "\n" << run.err;
  EXPECT_EQ(run.out, "");
  EXPECT_FALSE(run.err.empty());
  // Both words are prefixes of the compile log, so their absence shows that the refusal came
  // before the compiler was called.
  EXPECT_FALSE(Contains(run.err, "INFO") || Contains(run.err, "**ERROR")) << "the session was driven";
  EXPECT_FALSE(FileExists(dir + "/out.zrf"));
}

INSTANTIATE_TEST_SUITE_P(
    Cases, QelcUsage,
    ::testing::Values(UsageCase{"unknown option", "compile master.qel -o out.zrf -f b --bogus"},
                      UsageCase{"no output", "compile master.qel -f b"},
                      UsageCase{"no master", "compile -o out.zrf -f b"},
                      UsageCase{"bad log level", "compile master.qel -o out.zrf -f b --log-level loud"},
                      UsageCase{"variable without =", "compile master.qel -o out.zrf -f b --var NOVALUE"},
                      UsageCase{"missing CSV", "compile master.qel -o out.zrf -f b --floating-pins none.csv"},
                      UsageCase{"malformed CSV", "compile master.qel -o out.zrf -f b --floating-pins bad.csv"},
                      UsageCase{"CSV that is a directory", "compile master.qel -o out.zrf -f b --floating-pins ."},
                      UsageCase{"missing variants file", "batch master.qel --variants none.jsonl"},
                      UsageCase{"unknown subcommand", "frobnicate master.qel"},
                      UsageCase{"no subcommand", ""}, UsageCase{"verify without file", "verify"}));

// Two outputs of one command that are one file under two spellings: the second write
// would replace the first; or an output that is a file the command reads (its table
// or a code list), which the write would lose. Each pair is refused before anything
// is compiled, and the file already there stays as it was.
struct OneFileCase {
  // The error text quotes the paths as typed, so each case also fixes which of the two files is
  // named first.
  const char* args;
  const char* error;
};

// The test makes ro/link a symbolic link to ro/out, so ro/link/p.zrf and ro/out/p.zrf are one
// file. ro/link/sub/../r.txt goes through the link to ro/out/sub and back up, and so is
// ro/out/r.txt. Neither p.log nor r.txt exists beforehand, so the comparison cannot rely on both
// files being there. Cases about a report or log against an input write their program to q.zrf,
// which keeps the output itself out of the clash.
const OneFileCase kOneFileCases[] = {
    {"compile master.qel -o ro/out/p.zrf -f b --report ro/link/p.zrf",
     "the report file 'ro/link/p.zrf' is the output"},
    {"compile master.qel -o ro/link/p.zrf -f b --log ro/out/p.zrf", "the log file 'ro/out/p.zrf' is the output"},
    {"compile master.qel -o ro/out/p.zrf -f b --log ro/out/p.log --report ro/link/p.log",
     "the report file 'ro/link/p.log' is the log file"},
    {"report master.qel -f b -o ro/out/r.txt --log ro/link/sub/../r.txt",
     "the report file 'ro/out/r.txt' is the log file"},
    {"compile master.qel -o ro/link/p.zrf -f b --floating-pins ro/out/p.zrf",
     "the output 'ro/link/p.zrf' is the floating-pin table"},
    {"compile master.qel -o ro/link/p.zrf --features-file ro/out/p.zrf",
     "the output 'ro/link/p.zrf' is the features file 'ro/out/p.zrf'"},
    {"compile master.qel -o ro/out/q.zrf -f b --kits-file ro/out/p.zrf --report ro/link/p.zrf",
     "the report file 'ro/link/p.zrf' is the kits file 'ro/out/p.zrf'"},
    {"compile master.qel -o ro/out/q.zrf --features-file ro/out/p.zrf --log ro/link/p.zrf",
     "the log file 'ro/link/p.zrf' is the features file 'ro/out/p.zrf'"},
    {"report master.qel -f b --floating-pins ro/out/p.zrf -o ro/link/sub/../p.zrf",
     "the report file 'ro/link/sub/../p.zrf' is the floating-pin table"},
};

class QelcOneFile : public ::testing::TestWithParam<OneFileCase> {};

TEST_P(QelcOneFile, TwoOutputsThatAreOneFileAreRefused) {
  std::string dir = Dir("one-file");
  WriteMaster(dir);
  // The folder sub must exist, because the system resolves "sub/.." by walking through it.
  fs::create_directories(dir + "/ro/out/sub");
  // A relative link target is taken from the link's own directory, so "out" here means ro/out.
  fs::create_directory_symlink("out", dir + "/ro/link");
  WriteTempFile("cli/one-file/ro/out/p.zrf", "previous program");
  Outcome run = Qelc(GetParam().args, dir);
  EXPECT_EQ(run.exit, 2) << run.err;
  EXPECT_TRUE(Contains(run.err, std::string("qelc: error: ") + GetParam().error)) << run.err;
  EXPECT_EQ(ReadFile(dir + "/ro/out/p.zrf"), "previous program");
  // The listing shows that no q.zrf, p.log or r.txt was created, so the refusal came before the
  // first write.
  EXPECT_EQ(Listing(dir + "/ro/out"), (std::vector<std::string>{"p.zrf", "sub"}));
}

INSTANTIATE_TEST_SUITE_P(Pairs, QelcOneFile, ::testing::ValuesIn(kOneFileCases));

TEST(QelcUsageMessages, MalformedCsvNamesTheLine) {
  std::string dir = Dir("bad-csv");
  WriteMaster(dir);
  WriteTempFile("cli/bad-csv/pins.csv", "P1,W1,J1,PX\r\nP1,W2\"x,J1,PY\r\n");
  Outcome run = Qelc("compile master.qel -o out.zrf -f b --floating-pins pins.csv", dir);
  EXPECT_EQ(run.exit, 2);
  EXPECT_TRUE(Contains(run.err, "pins.csv:2: error: quote inside an unquoted field")) << run.err;
}

TEST(QelcUsageMessages, InputFileChecksSayWhatIsWrong) {
  std::string dir = Dir("input-files");
  WriteMaster(dir);
  // The directory bears the name of a table, so the check has to look at the kind of the entry and
  // not just at whether it exists.
  fs::create_directories(dir + "/pins.csv");
  EXPECT_TRUE(Contains(Qelc("compile master.qel -o out.zrf -f b --floating-pins none.csv", dir).err,
                       "File does not exist: none.csv"));
  EXPECT_TRUE(Contains(Qelc("compile master.qel -o out.zrf -f b --floating-pins pins.csv", dir).err,
                       "File is actually a directory: pins.csv"));
}

// Names beyond ASCII and absolute paths reach the files: the file checks and the
// readers take UTF-8 names, as the Windows build does too.
TEST(QelcPaths, NamesBeyondAsciiWork) {
  std::string dir = Dir("Prüfung-測試");
  WriteMaster(dir);
  // Both paths are absolute and hold letters outside ASCII, so the name has to survive the shell,
  // the argument parser and the file functions unchanged.
  Outcome run = Qelc("compile " + Quote(dir + "/master.qel") + " -o " + Quote(dir + "/Ausgabe-ü.zrf") + " -f b", dir);
  EXPECT_EQ(run.exit, 0) << run.err;
  EXPECT_TRUE(FileExists(dir + "/Ausgabe-ü.zrf"));
  // The table is found and read: its second line is the one at fault.
  WriteTempFile("cli/Prüfung-測試/Stifte-ü.csv", "P1,W1,J1,PX\nP1,W2\"x,J1,PY\n");
  run = Qelc("compile master.qel -o out.zrf -f b --floating-pins " + Quote(dir + "/Stifte-ü.csv"), dir);
  EXPECT_EQ(run.exit, 2);
  EXPECT_TRUE(Contains(run.err, "Stifte-ü.csv:2: error: ")) << run.err;
}

TEST(QelcUsageMessages, HelpAndVersionGoToStdout) {
  std::string dir = Dir("help");
  Outcome version = Qelc("--version", dir);
  EXPECT_EQ(version.exit, 0);
  // One line; the load message's version stays in the log.
  EXPECT_EQ(version.out, "qelc 1.1.16.42 (compiler 1.1.16.40)\n");
  // Help that was asked for is a success on standard output, unlike the usage errors above, which
  // leave it empty and exit with 2.
  Outcome help = Qelc("compile --help", dir);
  EXPECT_EQ(help.exit, 0);
  EXPECT_TRUE(Contains(help.out, "--floating-pins")) << help.out;
  EXPECT_EQ(help.err, "");
}

// ---------------------------------------------------------------------------

TEST(QelcFeatures, ListsTheCatalogueInOrder) {
  std::string dir = Dir("features");
  WriteMaster(dir);
  Outcome run = Qelc("features master.qel", dir);
  EXPECT_EQ(run.exit, 0) << run.err;
  // This is not plain byte order, in which A (0x41) would come before the underscore (0x5F).
  EXPECT_EQ(run.out, "_X\nA\nb\n");
  EXPECT_EQ(run.err, "");

  Outcome missing = Qelc("features nowhere.qel", dir);
  EXPECT_EQ(missing.exit, 2);
  EXPECT_EQ(missing.out, "");
  EXPECT_TRUE(Contains(missing.err, "qelc: error: MASTER: File does not exist: nowhere.qel")) << missing.err;
}

// ---------------------------------------------------------------------------

class QelcVerify : public ::testing::Test {
 protected:
  // Must be called first in each test: it sets dir and compiled, which Rewrite and the tests use.
  // The directory takes the name of the running test, so tests of this fixture do not share files.
  // A failed ASSERT leaves this helper alone, and the calling test goes on.
  void Compile(const std::string& master) {
    dir = Dir(::testing::UnitTest::GetInstance()->current_test_info()->name());
    WriteMaster(dir, master);
    Outcome run = Qelc("compile master.qel -o out.zrf -f b", dir);
    ASSERT_EQ(run.exit, 0) << run.err;
    compiled = ReadFile(dir + "/out.zrf");
  }
  // Replaces the first occurrence of the text in the copy held in memory and writes the whole copy
  // over out.zrf. The change stays in that copy, so a second call builds on the first.
  void Rewrite(const std::string& from, const std::string& to) {
    std::size_t at = compiled.find(from);
    ASSERT_NE(at, std::string::npos) << from;
    compiled.replace(at, from.size(), to);
    // WriteTempFile needs the path below the temporary directory; the last part of dir is the
    // test's name under cli.
    WriteTempFile("cli/" + fs::path(dir).filename().string() + "/out.zrf", compiled);
  }
  std::string dir, compiled;
};

TEST_F(QelcVerify, TamperedContentIsAMismatch) {
  Compile(kMaster);
  // One wire name changes and the length stays the same, so the stamp alone can reveal the edit.
  Rewrite("1,2,W1,x", "1,2,W9,x");
  Outcome run = Qelc("verify out.zrf", dir);
  EXPECT_EQ(run.exit, 1);
  // Both values are printed on a mismatch too, so that they can be compared; the verdict goes to
  // stderr.
  EXPECT_TRUE(Contains(run.out, "stored   0x")) << run.out;
  EXPECT_TRUE(Contains(run.out, "computed 0x")) << run.out;
  EXPECT_TRUE(Contains(run.err, "CRC mismatch")) << run.err;
}

TEST_F(QelcVerify, ChangedStampIsAMismatch) {
  Compile(kMaster);
  std::size_t at = compiled.find("CRC=\"0x");
  ASSERT_NE(at, std::string::npos);
  // The offset 5 skips CRC=" and the ten characters are 0x and eight hex digits.
  std::string stamp = compiled.substr(at + 5, 10);
  std::string other = stamp;
  // Index 9 is the last digit. A 0 becomes 1 and any other digit becomes 0, so the new stamp
  // differs while staying well-formed: the failure is a mismatch and not a bad format.
  other[9] = other[9] == '0' ? '1' : '0';
  Rewrite(stamp, other);
  EXPECT_EQ(Qelc("verify out.zrf", dir).exit, 1);
}

TEST(QelcVerifyStamp, StartTagWithoutLineBreakIsCoveredWithoutItsStamp) {
  // A program whose Editor holds no line break: the covered text starts with the
  // start tag, as it was before the stamp was added to it.
  pugi::xml_document doc;
  ASSERT_TRUE(doc.load_string("<Editor audit=\"1\"><Harness><Phases/></Harness><Workflow/></Editor>"));
  pugi::xml_node editor = doc.child("Editor");
  char stamp[16];
  // The CRC is taken before the attribute is added, and verify must leave the stamp out again to
  // reach the same value. Eight padded upper-case digits after 0x need 11 bytes with the
  // terminator, so the buffer is large enough.
  std::snprintf(stamp, sizeof stamp, "0x%08X", qel::ComputeProgramCrc(editor));
  editor.append_attribute("CRC") = stamp;
  std::string dir = Dir("one-line");
  // Raw format adds no indentation or line breaks, which keeps the Editor element on one line as
  // this case needs.
  ASSERT_TRUE(doc.save_file((dir + "/out.zrf").c_str(), "", pugi::format_raw));

  Outcome run = Qelc("verify out.zrf", dir);
  EXPECT_EQ(run.exit, 0) << run.out << run.err;
  EXPECT_TRUE(Contains(run.out, std::string("stored   ") + stamp + "\ncomputed " + stamp + "\n")) << run.out;
}

TEST_F(QelcVerify, UnstampedUnreadableAndMalformedStampFail) {
  Compile(kMaster);
  // A master program is well-formed XML but was never stamped, so verify reads it and then fails
  // for want of a CRC, with 1 and not the 2 of a missing file.
  Outcome master = Qelc("verify master.qel", dir);
  EXPECT_EQ(master.exit, 1);
  EXPECT_TRUE(Contains(master.err, "no CRC")) << master.err;

  Outcome missing = Qelc("verify nowhere.zrf", dir);
  EXPECT_EQ(missing.exit, 2);
  EXPECT_TRUE(Contains(missing.err, "File does not exist: nowhere.zrf")) << missing.err;

  std::size_t at = compiled.find("CRC=\"0x");
  ASSERT_NE(at, std::string::npos);
  // The sixteen characters are CRC=" (5), the value (10) and the closing quote, so the whole
  // attribute is replaced and the document stays well-formed.
  Rewrite(compiled.substr(at, 16), "CRC=\"banana\"");
  Outcome malformed = Qelc("verify out.zrf", dir);
  EXPECT_EQ(malformed.exit, 1);
  // The message quotes the value, so the user can see that the stamp itself is unreadable and that
  // this is no ordinary mismatch.
  EXPECT_TRUE(Contains(malformed.err, "banana")) << malformed.err;
}

// ---------------------------------------------------------------------------

TEST(QelcExample, BundledVariantCompilesAndVerifies) {
  std::string dir = Dir("example");
  // The examples are read from the source tree, while the program is written to the test's own
  // directory.
  std::string examples = std::string(QEL_SOURCE_DIR) + "/examples";
  // The source path is quoted because it may hold spaces, and the variables because the shell
  // would expand their dollar signs. KIT-MIRROR is given both as a feature and as a kit. The
  // letter a among the options favors reference fixture names, which the W12 check below depends
  // on.
  Outcome run = Qelc("compile " + Quote(examples + "/harness.qel") + " -o variant-a.zrf -f BASE -f LHD -f KIT-MIRROR "
                 "-k KIT-MIRROR --var '$CTN=4711' --var '$PRT=DH-200-013' --floating-pins " +
                     Quote(examples + "/floating-pins.csv") + " --options 'as-' --log-level all",
                 dir);
  ASSERT_EQ(run.exit, 0) << run.err;
  EXPECT_EQ(run.out, "Compile complete with no warnings or errors.\n");
  // The count in the log must agree with the two re-pointed wires checked next, W5 and W12.
  EXPECT_TRUE(Contains(run.err, "INFO   :  Floated 2 Pins.\r\n")) << run.err;
  std::string output = ReadFile(dir + "/variant-a.zrf");
  EXPECT_TRUE(Contains(output, "99,40,W5-1,x")) << "W5 was not re-pointed to PX";
  EXPECT_TRUE(Contains(output, "98,62,W12-1,x")) << "W12 was not re-pointed to PY by the reference name";
  EXPECT_FALSE(Contains(output, "name=\"Right Hand Speaker\"")) << "the unselected phase stayed";
  // The stamp has to match after pins were floated and phases removed, so it must be computed on
  // the final content.
  EXPECT_EQ(Qelc("verify variant-a.zrf", dir).exit, 0);
}

}  // namespace
