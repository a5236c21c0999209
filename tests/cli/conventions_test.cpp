// qelc as users of compilers expect it: the default log level, diagnostics that name
// the file and the cause, response files and code lists, standard input and output,
// option words, refusals that protect files, and the conventions of --version, -j,
// unknown commands and colour. A table of invocations, then the behaviours whose
// effect lies in files.
#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <set>
#include <string>
#include <vector>

#include "CliSupport.h"
#include "Diagnostics.h"
#include "TestSupport.h"

namespace {

namespace fs = std::filesystem;
using clitest::Contains;
using clitest::Outcome;
using clitest::Qelc;
using clitest::Write;

// The files every invocation of the table may use.
std::string Fixture() {
  // Built on the first call and shared by the whole table within one process. An invocation can
  // therefore see what earlier ones wrote, which is why the rows that compile name outputs of
  // their own (t1.zrf, t2.zrf and so on).
  static const std::string dir = [] {
    std::string d = clitest::Dir("conventions");
    Write(d + "/master.qel", clitest::kMaster);
    // A comment line, an empty line, leading blanks and a comment after a code: what remains is b
    // and A.
    Write(d + "/features.txt", "# the variant\nb\n\n  A   # the second phase\n");
    Write(d + "/kits.txt", "KIT-NONE\n");
    // The end tag that does not match stands at the start of the third line, hence the 3:1 that
    // the parse error rows expect.
    Write(d + "/broken.qel", "<Editor>\n  <a>\n</Editor>\n");
    // One word per line, with a CRLF ending, an empty line and a nested file mixed in. Together
    // with more.args it reads as compile master.qel -o from-args.zrf -f b.
    Write(d + "/variant.args", "compile\nmaster.qel\n-o\nfrom-args.zrf\r\n\n@more.args\n");
    Write(d + "/more.args", "-f\nb\n");
    Write(d + "/loop.args", "@loop.args\n");
    // A batch without variants, for the rows in which something other than a variant must cause
    // the refusal.
    Write(d + "/empty.jsonl", "");
    Write(d + "/to-stdout.jsonl", "{\"output\":\"-\",\"features\":[\"b\"]}\n");
    fs::create_directories(d + "/blocked.zrf");
    // Two more names for the master's own file. The hard link has a path of its own that leads to
    // no other name, so comparing paths, even resolved ones, would not reveal it. This call and
    // the next throw if the name already exists, so the directory must not hold them yet.
    fs::create_hard_link(d + "/master.qel", d + "/hard-link.qel");
    fs::create_symlink("master.qel", d + "/soft-link.qel");
    return d;
  }();
  return dir;
}

// One row of the table: a command line, its exit code and pieces of text to look for. The texts
// are matched as parts of the stream, not as the whole of it.
struct Invocation {
  const char* title;
  const char* args;
  int exit;
  const char* out;     // expected in stdout ("" checks nothing)
  const char* err;     // expected in stderr
  // Proves that something was left out, such as INFO lines at the default level or a colour
  // sequence in piped output.
  const char* absent;  // in neither stream ("" checks nothing)
};

// The exit codes follow one scheme: 0 when the work was done, even with warnings; 1 when it was
// tried and failed; 2 when the call itself was refused. With -q the same unknown kit counts as no
// warning, because the summary counts only what is logged. In the row with "fast", 'f' and 'a' are
// letters with a meaning and 's' takes the 't' after it as its separator. New rows that compile
// should use an output name not yet taken.
const Invocation kInvocations[] = {
    // The status is truthful by default: warnings are logged and counted.
    {"warnings by default", "compile master.qel -o t1.zrf -f b -f KIT-MIROR", 0,
     "Compile complete with 1 warning, no errors.\n", "WARNING:  Feature 'KIT-MIROR' not found", "INFO"},
    {"quiet logs errors only", "compile master.qel -o t2.zrf -f b -f KIT-MIROR -q", 0,
     "Compile complete with no warnings or errors.\n", "", "WARNING"},
    {"verbose logs everything", "compile master.qel -o t3.zrf -f b --verbose", 0, "", "INFO   :  QEL File '", ""},
    {"quiet and verbose exclude each other", "compile master.qel -o t4.zrf -f b -q -v", 2, "", "qelc: error: ",
     "INFO"},
    // Errors name the step in the user's terms, the file, the log's text and the code.
    // A missing input is a usage error for every subcommand.
    {"missing master", "compile nowhere.qel -o t5.zrf -f b", 2, "",
     "qelc: error: MASTER: File does not exist: nowhere.qel (see 'qelc compile --help')\n", "**ERROR"},
    {"missing master of features", "features nowhere.qel", 2, "", "File does not exist: nowhere.qel", ""},
    {"missing master of report", "report nowhere.qel -f b", 2, "", "File does not exist: nowhere.qel", ""},
    {"missing master of batch", "batch nowhere.qel --variants empty.jsonl", 2, "", "File does not exist: nowhere.qel", ""},
    {"missing master of check", "check nowhere.qel", 2, "", "File does not exist: nowhere.qel", ""},
    {"missing program of verify", "verify nowhere.zrf", 2, "", "File does not exist: nowhere.zrf", ""},
    // Unknown options are named with the one probably meant, in the order written.
    {"unknown option", "compile master.qel -o t30.zrf --feature-file codes.txt", 2, "",
     "qelc: error: 'compile' has no option '--feature-file'; did you mean '--features-file'? (see 'qelc compile "
     "--help')\n",
     "not expected"},
    {"unknown option with a value", "check master.qel --varaints=v.jsonl", 2, "",
     "'check' has no option '--varaints'; did you mean '--variants'?", ""},
    {"unknown short option", "compile master.qel -o t34.zrf -F b", 2, "",
     "qelc: error: 'compile' has no option '-F'; did you mean '-f'? (see 'qelc compile --help')\n", "not expected"},
    {"unknown short option with nothing near", "batch master.qel --variants empty.jsonl -x", 2, "",
     "qelc: error: 'batch' has no option '-x' (see 'qelc batch --help')\n", ""},
    // The word after an option that takes a value is its value, however it begins.
    {"value that begins with a dash", "compile master.qel -o t35.zrf -f b --log-level -1", 0, "", "", "qelc: error"},
    {"operands not taken, in the order written", "compile master.qel -o t36.zrf -f b extra more", 2, "",
     "qelc: error: The following arguments were not expected: extra more (see 'qelc compile --help')\n", ""},
    {"colour never", "--color=never compile nowhere.qel -o t31.zrf -f b", 2, "", "qelc: error:", "\033["},
    {"colour always", "compile nowhere.qel -o t32.zrf -f b --color always", 2, "", "\033[1;31merror:\033[0m", ""},
    {"colour of another kind", "compile master.qel -o t33.zrf -f b --color=sometimes", 2, "",
     "qelc: error: --color takes auto, always or never, not 'sometimes'\n", ""},
    {"feature not found", "compile master.qel -o t6.zrf -f Nowhere --no-feature-code-as-error", 1, "",
     "qelc: error: cannot select the features: Features Not Found in QEL master file: Nowhere (E_FAIL 0x80004005)",
     ""},
    {"output is a directory", "compile master.qel -o blocked.zrf -f b", 2, "",
     "qelc: error: the output 'blocked.zrf' is a directory; name the file to write\n", "Compile"},
    {"bad option separator", "compile master.qel -o t7.zrf -f b --options as", 1, "",
     "(STG_E_INVALIDFLAG 0x800300FF)", ""},
    {"parse error with its place", "compile broken.qel -o t21.zrf -f b", 1, "",
     "broken.qel:3:1: error: End tag '</Editor>' does not match the start tag '<a>'\nqelc: error: cannot load 'broken.qel': ", ""},
    {"parse error in a batch's master", "batch broken.qel --variants empty.jsonl", 1, "",
     "broken.qel:3:1: error: End tag '</Editor>' does not match the start tag '<a>'\nqelc: error: cannot load 'broken.qel': ", ""},
    // Long feature lists: response files and code-list files.
    {"response file", "@variant.args", 0, "Compile complete with no warnings or errors.\n", "", ""},
    {"response file naming itself", "@loop.args", 2, "", "qelc: error: response file 'loop.args' is nested too deep",
     ""},
    {"features file", "compile master.qel -o t8.zrf --features-file features.txt -v", 0, "",
     "INFO   :  Selecting features:", "not found"},
    {"kits file", "compile master.qel -o t20.zrf -f b -f KIT-NONE --kits-file kits.txt", 0,
     "Compile complete with 1 warning, no errors.\n", "WARNING:  Kit 'KIT-NONE' not found in QEL master file", ""},
    {"features file missing", "compile master.qel -o t9.zrf --features-file none.txt", 2, "",
     "qelc: error: --features-file: File does not exist: none.txt", "INFO"},
    // Options as words, and option letters that mean nothing.
    {"letters that mean nothing", "compile master.qel -o t10.zrf -f b --options xyz", 0, "",
     "qelc: warning: --options 'xyz': 'x', 'y', 'z' mean nothing", ""},
    {"a word taken for letters", "compile master.qel -o t11.zrf -f b --options fast", 0, "",
     "qelc: warning: --options 'fast': 's' takes the next character 't' as the wire separator", ""},
    {"option words", "compile master.qel -o t12.zrf -f b --alt-fixture-names --pins-by-feature --wire-separator - -v",
     0, "",
     "  Favor reference (alternate) fixture names ('a')\r\n"
     "  Use feature code names instead of phase names to map floating pins ('f')\r\n"
     "  Wire names will be truncated at the last '-' character ('s')\r\n",
     "qelc: warning"},
    {"separator of two characters", "compile master.qel -o t13.zrf -f b --wire-separator ab", 2, "",
     "--wire-separator takes one character", ""},
    {"two separators", "compile master.qel -o t14.zrf -f b --wire-separator - --options s_", 2, "",
     "give one of them", ""},
    // No slip destroys a file.
    {"output is the master", "compile master.qel -o ./master.qel -f b", 2, "",
     "qelc: error: the output './master.qel' is the master program itself", "INFO"},
    {"output is a hard link to the master", "compile master.qel -o hard-link.qel -f b", 2, "",
     "is the master program itself", ""},
    {"output is a symbolic link to the master", "compile master.qel -o soft-link.qel -f b", 2, "",
     "is the master program itself", ""},
    {"log is the master", "compile master.qel -o t15.zrf -f b --log master.qel", 2, "",
     "the log file 'master.qel' is the master program", ""},
    {"log is the output", "compile master.qel -o t16.zrf -f b --log ./t16.zrf", 2, "", "is the output", ""},
    {"log cannot be created", "compile master.qel -o t17.zrf -f b --log no/such/dir/x.log", 2, "",
     "qelc: error: cannot create the log file 'no/such/dir/x.log'", ""},
    {"standard input twice", "compile - -o t18.zrf -f b --floating-pins -", 2, "",
     "standard input ('-') can be read once only", ""},
    // Conventions.
    {"version", "--version", 0, "qelc 1.1.16.42 (compiler 1.1.16.40)\n", "", ""},
    {"unknown command", "compil master.qel", 2, "", "qelc: error: unknown command 'compil'; did you mean 'compile'?",
     ""},
    {"unknown command, nothing close", "frobnicate", 2, "", "unknown command 'frobnicate' (see", "did you mean"},
    {"batch output to standard output", "batch master.qel --variants to-stdout.jsonl", 1,
     "-\terror: line 1: 'output' must name a file: a batch cannot write to standard output\n", "", ""},
    {"no jobs", "batch master.qel --variants empty.jsonl -j 0", 2, "", "-j takes a number of jobs from 1",
     "1.79769"},
    {"no colour when piped", "compile nowhere.qel -o t19.zrf -f b", 2, "", "qelc: error:", "\033["},
    {"help of features", "features --help", 0, "in the catalogue's sorted order", "", ""},
    {"help of the feature-code switch", "compile --help", 0, "Fail the compile when a feature code", "", ""},
    {"help of standard output", "compile --help", 0, "'-': standard output", "", ""},
};

class QelcInvocation : public ::testing::TestWithParam<Invocation> {};

// Runs the row's command in the shared directory and checks the exit code first, printing both
// streams if it differs, as the reason may stand in either.
TEST_P(QelcInvocation, ExitCodeAndMessages) {
  const Invocation& c = GetParam();
  Outcome run = Qelc(c.args, Fixture());
  EXPECT_EQ(run.exit, c.exit) << run.out << run.err;
  EXPECT_TRUE(Contains(run.out, c.out)) << run.out;
  EXPECT_TRUE(Contains(run.err, c.err)) << run.err;
  // An empty text is found in any string, so without this condition the rows that leave the field
  // empty would fail.
  if (*c.absent) {
    EXPECT_FALSE(Contains(run.out, c.absent)) << run.out;
    EXPECT_FALSE(Contains(run.err, c.absent)) << run.err;
  }
}

// Test names may hold only letters, digits and underscores, so other characters of the title
// become '_': "unknown command, nothing close" turns into "unknown_command__nothing_close". Two
// titles that differ only in punctuation would give the same name, which GoogleTest does not
// accept.
INSTANTIATE_TEST_SUITE_P(Table, QelcInvocation, ::testing::ValuesIn(kInvocations),
                         [](const ::testing::TestParamInfo<Invocation>& info) {
                           std::string name;
                           // The cast in the loop is needed because isalnum is undefined for
                           // negative values, which a plain char can have.
                           for (const char* p = info.param.title; *p; ++p)
                             name += std::isalnum(static_cast<unsigned char>(*p)) ? *p : '_';
                           return name;
                         });

// ---------------------------------------------------------------------------

TEST(QelcInputs, FeaturesFileCodesComeFirstAndSelectTheirPhases) {
  std::string dir = clitest::Dir("features-file");
  Write(dir + "/master.qel", clitest::kMaster);
  // The A in the first line belongs to a comment and must not count; the code is the A of the
  // third line, without the comment behind it.
  Write(dir + "/codes.txt", "#only comments and A\n\nA # P2\n");
  // The selected codes are logged at INFO level, which the default leaves out, so -v is needed for
  // the order to be seen.
  Outcome run = Qelc("compile master.qel -o out.zrf --features-file codes.txt -f b -v", dir);
  ASSERT_EQ(run.exit, 0) << run.err;
  // The line ending is part of the search, so that only a line holding the code alone matches, not
  // a longer text that begins with the same letter.
  const std::size_t a = run.err.find("INFO   :  A\r\n"), b = run.err.find("INFO   :  b\r\n");
  EXPECT_NE(a, std::string::npos) << run.err;
  EXPECT_LT(a, b) << "the file's codes come before those of -f";
  const std::string output = qeltest::ReadFile(dir + "/out.zrf");
  // P1 comes from the b given with -f and P2 from the A in the file, so both sources have to be in
  // effect at once.
  EXPECT_TRUE(Contains(output, "name=\"P1\"")) << output;
  EXPECT_TRUE(Contains(output, "name=\"P2\"")) << output;
}

TEST(QelcInputs, StandardOutputGetsTheProgramThatAFileWouldGet) {
  std::string dir = clitest::Dir("stdout");
  Write(dir + "/master.qel", clitest::kMaster);
  // The reference run. Both runs read the same master by the same name, so the two programs can be
  // compared byte for byte.
  Outcome file = Qelc("compile master.qel -o out.zrf -f b", dir);
  ASSERT_EQ(file.exit, 0) << file.err;
  Outcome piped = Qelc("compile master.qel -o - -f b", dir);
  ASSERT_EQ(piped.exit, 0) << piped.err;
  EXPECT_EQ(piped.out, qeltest::ReadFile(dir + "/out.zrf"));
  EXPECT_FALSE(qeltest::FileExists(dir + "/-")) << "a file named '-' was written";
  // The summary goes to stderr here; on stdout it would end up inside the program.
  EXPECT_TRUE(Contains(piped.err, "Compile complete with no warnings or errors.")) << piped.err;
}

TEST(QelcInputs, MasterFromStandardInputCompilesLikeTheFile) {
  std::string dir = clitest::Dir("stdin");
  Write(dir + "/master.qel", clitest::kMaster);
  Outcome file = Qelc("compile master.qel -o file.zrf -f b", dir);
  ASSERT_EQ(file.exit, 0) << file.err;
  // The third argument is the file that qelc gets as its standard input.
  Outcome piped = Qelc("compile - -o piped.zrf -f b", dir, dir + "/master.qel");
  ASSERT_EQ(piped.exit, 0) << piped.err;
  std::string expected = qeltest::ReadFile(dir + "/file.zrf");
  // The program records the full path of its master. That is the one difference allowed between
  // the two outputs, so it is rewritten to <stdin> before the comparison.
  const std::string source = "Source File:  " + dir + "/master.qel";
  // Has to stop the test: replace would throw if the path were not found.
  ASSERT_TRUE(Contains(expected, source));
  expected.replace(expected.find(source), source.size(), "Source File:  <stdin>");
  EXPECT_EQ(qeltest::ReadFile(dir + "/piped.zrf"), expected);

  Outcome features = Qelc("features -", dir, dir + "/master.qel");
  EXPECT_EQ(features.exit, 0) << features.err;
  // The order is not that of the bytes, which would put 'A' (0x41) before '_' (0x5F).
  EXPECT_EQ(features.out, "_X\nA\nb\n");

  // The floating-pin table from standard input reaches the session like a file's.
  Write(dir + "/pins.csv", "P1,W1,J1,PX\r\n");
  // Both runs write pins.zrf, the second over the first. This is harmless because only their exit
  // codes and messages are compared.
  Outcome pins = Qelc("compile master.qel -o pins.zrf -f b --floating-pins - -v", dir, dir + "/pins.csv");
  Outcome pinsFile = Qelc("compile master.qel -o pins.zrf -f b --floating-pins pins.csv -v", dir);
  EXPECT_EQ(pins.exit, pinsFile.exit);
  // The same, but for the name of the table in qelc's word on its row.
  std::string fileErr = pinsFile.err;
  // The row of the table draws a warning that names its source and line. Only the name is
  // exchanged below; the ":1:" after it must be the same for both sources.
  const std::size_t named = fileErr.find("qelc: warning: pins.csv:1:");
  ASSERT_NE(named, std::string::npos) << fileErr;
  fileErr.replace(named, std::string("qelc: warning: pins.csv").size(), "qelc: warning: <stdin>");
  EXPECT_EQ(pins.err, fileErr);
  // Two runs that both ignored the table could also agree, so a value from its row has to show up
  // in the log.
  EXPECT_TRUE(Contains(pins.err, "J1")) << pins.err;

  Write(dir + "/broken.qel", "<Editor><Harness></Editor>");
  Outcome broken = Qelc("compile - -o broken.zrf -f b", dir, dir + "/broken.qel");
  EXPECT_EQ(broken.exit, 1);
  EXPECT_TRUE(Contains(broken.err, "qelc: error: cannot load '<stdin>': XML parse error, at <stdin>:1:18"))
      << broken.err;
}

// The table checks the message for this refusal; here it is the files that count. The log has to
// be tried before the output is opened for writing, or the earlier output would be lost to a
// compile that never ran.
TEST(QelcRefusals, NothingIsWrittenWhenTheLogFileCannotBeCreated) {
  std::string dir = clitest::Dir("log-refused");
  Write(dir + "/master.qel", clitest::kMaster);
  Write(dir + "/out.zrf", "earlier output");
  Outcome run = Qelc("compile master.qel -o out.zrf -f b --log missing/compile.log", dir);
  EXPECT_EQ(run.exit, 2) << run.err;
  EXPECT_EQ(qeltest::ReadFile(dir + "/out.zrf"), "earlier output");
  EXPECT_EQ(qeltest::ReadFile(dir + "/master.qel"), clitest::kMaster);
}

TEST(QelcRefusals, TheMasterSurvivesBeingNamedAsItsOwnOutput) {
  std::string dir = clitest::Dir("same-file");
  Write(dir + "/master.qel", clitest::kMaster);
  // Three spellings of one file, so comparing the names as text would catch only the first. The
  // last one goes through the parent directory and repeats the name given to Dir above; the two
  // must change together.
  for (const char* output : {"master.qel", "./master.qel", "../same-file/master.qel"}) {
    Outcome run = Qelc(std::string("compile master.qel -f b -o ") + output, dir);
    EXPECT_EQ(run.exit, 2) << output << "\n" << run.err;
    // Checked after each spelling, so that a failure tells which of them damaged the master.
    EXPECT_EQ(qeltest::ReadFile(dir + "/master.qel"), clitest::kMaster) << output;
  }
}

// Colour needs a terminal: script(1) gives qelc one.
TEST(QelcColour, OnATerminalUnlessNoColourIsSet) {
  if (std::system("command -v script >/dev/null 2>&1") != 0) GTEST_SKIP() << "script(1) is not installed";
  std::string dir = clitest::Dir("colour");
  // Runs a compile of a missing master under script and returns what the terminal showed. The
  // command is quoted twice: the inner quotes keep the program's path whole for the shell that
  // script starts, the outer ones keep the whole command as one argument for the shell used here.
  // The typescript goes to /dev/null, as the same text arrives on stdout.
  auto onTerminal = [&](const std::string& environment) {
    const std::string command = "cd " + clitest::Quote(dir) + " && " + environment + " script -qec " +
                                clitest::Quote(clitest::Quote(QELC_PATH) + " compile nowhere.qel -o x.zrf -f b") +
                                " /dev/null > transcript.txt 2>&1";
    // The status is not checked: the compile is meant to fail, and -e makes script pass that
    // failure on.
    std::system(command.c_str());
    return qeltest::ReadFile(dir + "/transcript.txt");
  };
  // NO_COLOR is removed first, because a value inherited from the environment of the test run
  // would turn the colour off.
  const std::string coloured = onTerminal("env -u NO_COLOR");
  EXPECT_TRUE(Contains(coloured, "\033[1;31merror:\033[0m MASTER: File does not exist: nowhere.qel")) << coloured;
  const std::string plain = onTerminal("NO_COLOR=1");
  EXPECT_TRUE(Contains(plain, "qelc: error: MASTER: File does not exist: nowhere.qel")) << plain;
  EXPECT_FALSE(Contains(plain, "\033[")) << plain;
}

// The man page and the completion are made from the built program's help.
TEST(QelcDocs, ManPageAndCompletionKnowEveryCommandAndOption) {
  const std::string built = fs::path(QELC_PATH).parent_path().string();
  const std::string man = qeltest::ReadFile(built + "/qelc.1");
  // In the page's source a hyphen of an option is written as \-, so --features-file has to be
  // looked for in that form.
  for (const char* part : {".SS \"qelc compile\"", ".SS \"qelc batch\"", "\\-\\-features\\-file", "NO_COLOR"})
    EXPECT_TRUE(Contains(man, part)) << part;
  // Does by hand what bash does on a Tab: it sets the words of the line and the index of the one
  // being completed, counted from 0, then calls the completion function. Index 2 is "--feat",
  // index 1 in the second line is "ba". The steps are joined by &&, so a failure in one of them
  // shows in the exit status.
  const std::string script = "source " + clitest::Quote(built + "/qelc.bash") +
                             " && COMP_WORDS=(qelc compile --feat) && COMP_CWORD=2 && _qelc &&"
                             " echo \"${COMPREPLY[*]}\" && COMP_WORDS=(qelc ba) && COMP_CWORD=1 && _qelc &&"
                             " echo \"${COMPREPLY[*]}\"";
  const std::string dir = clitest::Dir("completion");
  // The script needs bash for its arrays and for source, while std::system uses sh, so bash is
  // started by name.
  const int status = std::system(("bash -c " + clitest::Quote(script) + " > " + dir + "/words.txt").c_str());
  EXPECT_EQ(status, 0);
  EXPECT_EQ(qeltest::ReadFile(dir + "/words.txt"), "--feature --features-file\nbatch\n");
}

// The man page as man renders it at 80 columns: every subcommand with an example, no
// line wider than the page, no paragraph said twice.
TEST(QelcDocs, ManPageFitsEightyColumnsWithAnExampleOfEveryCommand) {
  if (std::system("command -v man >/dev/null 2>&1") != 0) GTEST_SKIP() << "man is not installed";
  const std::string built = fs::path(QELC_PATH).parent_path().string();
  const std::string dir = clitest::Dir("man_page");
  // col -b removes the overstrikes used for bold and underline, and -x turns tabs into blanks, so
  // that a line's length is what a reader sees.
  const std::string command = "MANWIDTH=80 MAN_KEEP_FORMATTING= man -l " + clitest::Quote(built + "/qelc.1") +
                              " 2>/dev/null | col -bx > " + clitest::Quote(dir + "/qelc.txt");
  ASSERT_EQ(std::system(command.c_str()), 0);
  const std::string page = qeltest::ReadFile(dir + "/qelc.txt");
  // The status of a pipe is that of its last command, here col. If man fails, the sign of it is an
  // empty page.
  ASSERT_FALSE(page.empty());
  // Starts with one empty paragraph, so that the first line of the page has something to be added
  // to.
  std::vector<std::string> paragraphs(1);
  std::size_t start = 0;
  for (std::size_t end; (end = page.find('\n', start)) != std::string::npos; start = end + 1) {
    const std::string line = page.substr(start, end - start);
    EXPECT_LE(line.size(), 80u) << line;
    // A request that reached the page as text: the help was escaped as a whole.
    for (const char* request : {".PP", ".TP", ".B ", "\\-"}) EXPECT_FALSE(Contains(line, request)) << line;
    // A blank line opens a new paragraph. Several in a row leave empty ones, which the length
    // limit below drops.
    if (line.find_first_not_of(' ') == std::string::npos) paragraphs.emplace_back();
    else paragraphs.back() += line + "\n";
  }
  std::set<std::string> seen;
  for (const std::string& paragraph : paragraphs) {
    // Short paragraphs (a heading, an option's name) may well recur.
    if (paragraph.size() < 60) continue;
    // insert reports false when an equal paragraph is already in the set. The text is compared
    // with its indentation and line breaks, so only exact repeats count.
    EXPECT_TRUE(seen.insert(paragraph).second) << "said twice:\n" << paragraph;
  }
  for (const char* example : {"qelc compile harness.qel", "qelc batch harness.qel", "qelc report harness.qel",
                              "qelc diff variant", "qelc check harness.qel", "qelc explain table", "qelc features",
                              "qelc verify", "qelc serve --root"})
    EXPECT_TRUE(Contains(page, example)) << example;
  // The footer of every subcommand's help, and the options that several subcommands
  // share, are said once on the page.
  for (const char* once : {"for the options of a command", "Write the compiler's log to this file",
                           "A feature code of the variant"}) {
    // Looks for a second mention after the first. A text that is absent passes as well, since this
    // loop is only about repeats.
    const std::size_t first = page.find(once);
    EXPECT_EQ(first == std::string::npos ? first : page.find(once, first + 1), std::string::npos) << once;
  }
  // Makes sure that at least this shared option is on the page, which the loop above does not
  // require.
  EXPECT_TRUE(Contains(page, "Write the compiler's log to this file")) << page;
}

// The completion offers each subcommand's output forms, feature codes of the master
// named on the line, and file names with blanks and other scripts whole.
TEST(QelcDocs, CompletionKnowsFormatsFeatureCodesAndFileNames) {
  const std::string built = fs::path(QELC_PATH).parent_path().string();
  const std::string dir = clitest::Dir("completion_words");
  clitest::Write(dir + "/m.qel", clitest::kMaster);
  clitest::Write(dir + "/Prüfung mit Leerzeichen.csv", "");
  struct Case {
    // Goes unquoted into a bash array, so '' stands for an empty last word, as when Tab is pressed
    // after a blank.
    std::string words;  // the line so far, the last word being completed
    std::string expected;
  };
  // With an empty word all choices are offered; with a beginning only those that match, so "h"
  // leaves html and "_" leaves _X. The feature codes are those of the m.qel named on the same
  // line.
  const Case cases[] = {
      {"qelc check m.qel --format ''", "text\njson\nsarif\n"},
      {"qelc report m.qel --format h", "html\n"},
      {"qelc compile m.qel -f ''", "_X\nA\nb\n"},
      {"qelc compile m.qel -o out.zrf -k _", "_X\n"},
      {"qelc compile m.qel --floating-pins Pr", "Prüfung mit Leerzeichen.csv\n"},
  };
  for (const Case& c : cases) {
    // The directory of the built program comes first in PATH, so that a qelc called by name is
    // that one, and cd makes the relative m.qel resolve. The last word is the one completed: "qelc
    // compile m.qel -f ''" has five words, so the index is 4. printf writes one candidate per
    // line, which shows that a file name with blanks stays a single candidate.
    const std::string script = "cd " + clitest::Quote(dir) + " && PATH=" + clitest::Quote(built) +
                               ":$PATH && source " + clitest::Quote(built + "/qelc.bash") + " && COMP_WORDS=(" +
                               c.words + ") && COMP_CWORD=$((${#COMP_WORDS[@]} - 1)) && _qelc && printf '%s\\n' "
                               "\"${COMPREPLY[@]}\"";
    const std::string out = dir + "/words.txt";
    const int status = std::system(("bash -c " + clitest::Quote(script) + " > " + clitest::Quote(out)).c_str());
    EXPECT_EQ(status, 0) << c.words;
    EXPECT_EQ(qeltest::ReadFile(out), c.expected) << c.words;
  }
}

// ---------------------------------------------------------------------------

TEST(RecordReading, ErrorsAreWholeMessagesOnOneLineAndWarningsAreCounted) {
  // Fills in only the severity and the message; the functions tested here are expected to need no
  // other field.
  auto record = [](qel::Severity severity, const char* message) {
    qel::Diagnostic d;
    d.severity = severity;
    d.message = message;
    return d;
  };
  // Errors and warnings are mixed, and the errors contain line breaks both after a blank and
  // directly between words.
  const std::vector<qel::Diagnostic> records = {
      record(qel::Severity::Warning, "Kit 'K' not found in QEL master file"),
      record(qel::Severity::Error, "Features Not Found in QEL master file: \r\nNowhere\r\nElsewhere"),
      record(qel::Severity::Warning, "second"),
      record(qel::Severity::Error, "QEL Master Program did not pass audit.  Open the program \r\nin the ZR Editor."),
  };
  // The last error counts, and its line break is folded: "program \r\nin" becomes "program in"
  // with one blank, while the two blanks after "audit." stay.
  EXPECT_EQ(qelc::LastError(records), "QEL Master Program did not pass audit.  Open the program in the ZR Editor.");
  // The second argument is an upper limit. Two errors fit within 5 and come in the order recorded,
  // without the warnings between them.
  EXPECT_EQ(qelc::Errors(records, 5),
            (std::vector<std::string>{"Features Not Found in QEL master file: Nowhere Elsewhere",
                                      "QEL Master Program did not pass audit.  Open the program in the ZR Editor."}));
  EXPECT_EQ(qelc::Errors(records, 1).size(), 1u);
  EXPECT_EQ(qelc::Warnings(records), 2u);
  // Without an error among the records the result is an empty string, not the text of a warning.
  EXPECT_EQ(qelc::LastError({record(qel::Severity::Warning, "nothing wrong")}), "");
}

TEST(ResultNames, KnownCodesAreNamedAndOthersShownInHex) {
  EXPECT_EQ(qelc::DescribeResult(STG_E_FILENOTFOUND), "STG_E_FILENOTFOUND 0x80030002");
  EXPECT_EQ(qelc::DescribeResult(E_ACCESSDENIED), "E_ACCESSDENIED 0x80070005");
  EXPECT_EQ(qelc::DescribeResult(E_OUTOFMEMORY), "E_OUTOFMEMORY 0x8007000E");
  // A code without a known name gives the bare number, with no blank or placeholder before it.
  EXPECT_EQ(qelc::DescribeResult(static_cast<HRESULT>(0x80071234u)), "0x80071234");
}

}  // namespace
