// The compile refuses an output that would destroy what it must not: the master
// program itself under any name, and a name that the file system would cut short.
#include <gtest/gtest.h>

#if defined(__linux__)

#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <string>

#include "TestSupport.h"
#include "session/CQELCompilerBase.h"

using namespace qel;
namespace fs = std::filesystem;

namespace {

// A complete master: feature F lists phase P, and P is declared, so selecting F succeeds and a
// refusal comes from the output name alone. The tests also compare the master file on disk with
// this text.
const char* kProgram =
    "<?xml version=\"1.0\"?>\n<!-- h -->\n<Editor audit=\"1\">\n\t<Harness>\n\t\t<QELFeatureCodes>\n\t\t\t"
    "<QELFeature name=\"F\"><![CDATA[P]]></QELFeature>\n\t\t</QELFeatureCodes>\n\t\t<Phases>\n\t\t\t"
    "<Phase name=\"P\"/>\n\t\t</Phases>\n\t</Harness>\n\t<Variables/>\n\t<Workflow/>\n</Editor>\n";

struct SameFile {
  // Serves as both the scratch directory and the test name suffix, so it must be unique and hold
  // only letters, digits or underscores.
  const char* name;
  // Makes another name for `master` in `dir` and gives it.
  std::string (*alias)(const std::string& dir, const std::string& master);
};

// The lambdas capture nothing, which lets them convert to the plain function pointer in `alias`.
const SameFile kSameFile[] = {
    {"SamePath", [](const std::string&, const std::string& master) { return master; }},
    {"OtherSpelling", [](const std::string& dir, const std::string&) { return dir + "/./sub/../master.qel"; }},
    {"SymbolicLink",
     [](const std::string& dir, const std::string& master) {
       std::string link = dir + "/link.zrf";
       EXPECT_EQ(symlink(master.c_str(), link.c_str()), 0);
       return link;
     }},
    {"HardLink",
     [](const std::string& dir, const std::string& master) {
       std::string link = dir + "/hard.qel";
       // The `::` is needed because the local string `link` hides the system call of that name.
       EXPECT_EQ(::link(master.c_str(), link.c_str()), 0);
       return link;
     }},
};

class OutputIsTheMaster : public ::testing::TestWithParam<SameFile> {};

TEST_P(OutputIsTheMaster, IsRefusedBeforeAnythingIsWritten) {
  const std::string dir = qeltest::TempDir() + "/same-file/" + GetParam().name;
  // Links left by an earlier run would make symlink() and link() fail with EEXIST.
  fs::remove_all(dir);
  // OtherSpelling passes through `sub/..`, which Linux resolves only if `sub` exists.
  fs::create_directories(dir + "/sub");
  const std::string master = dir + "/master.qel";
  qeltest::WriteTempFile("same-file/" + std::string(GetParam().name) + "/master.qel", kProgram);
  // Must follow the writing of the master, since a hard link can only be made to an existing file.
  const std::string output = GetParam().alias(dir, master);

  CQELCompilerBase s;
  ASSERT_EQ(s.SetQELFileName(master), S_OK) << s.LogText();
  StringArray codes = StringArray::List({"F"});
  ASSERT_EQ(s.SetFeatureList(&codes), S_OK);
  // The setter accepts an alias of the master; the refusal comes from CompileEx.
  ASSERT_EQ(s.SetSaveFileName(output), S_OK);
  std::string status = "untouched";
  EXPECT_EQ(s.CompileEx(status, ""), E_INVALIDARG);
  // The message quotes the output name as the caller spelled it, not the file it resolves to.
  EXPECT_TRUE(qeltest::LogContains(s, "**ERROR:  Output file '" + output + "' is the QEL master program '" +
                                          master + "':  choose another output file"))
      << s.LogText();
  EXPECT_EQ(status, "untouched");
  EXPECT_EQ(qeltest::ReadFile(master), kProgram);
  // The passes did not run: the document still holds its catalogue.
  EXPECT_TRUE(s.m_Doc->child("Editor").child("Harness").child("QELFeatureCodes"));
}

INSTANTIATE_TEST_SUITE_P(Aliases, OutputIsTheMaster, ::testing::ValuesIn(kSameFile),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(OutputName, ANulInTheOutputNameIsRefusedAndTheShorterNameIsLeftAlone) {
  const std::string master = qeltest::WriteTempFile("nul-name/master.qel", kProgram);
  const std::string victim = qeltest::WriteTempFile("nul-name/victim", "keep");
  CQELCompilerBase s;
  ASSERT_EQ(s.SetQELFileName(master), S_OK) << s.LogText();
  StringArray codes = StringArray::List({"F"});
  ASSERT_EQ(s.SetFeatureList(&codes), S_OK);
  // The explicit length 5 counts the NUL and the four characters of ".zrf"; without it the literal
  // would end at the NUL and append nothing.
  EXPECT_EQ(s.SetSaveFileName(victim + std::string("\0.zrf", 5)), E_INVALIDARG);
  EXPECT_TRUE(qeltest::LogContains(s, "**ERROR:  Output file name '" + victim + "' holds a NUL character")) << s.LogText();
  EXPECT_TRUE(s.m_Inputs.m_SaveFileName.empty());
  std::string status;
  // The refused name was not stored, so this compile fails for want of an output name, not for a
  // bad one.
  EXPECT_EQ(s.CompileEx(status, ""), STG_E_FILENOTFOUND);

  // A name put straight into the session is checked by the compile too.
  s.m_Inputs.m_SaveFileName = victim + std::string("\0.zrf", 5);
  EXPECT_EQ(s.CompileEx(status, ""), E_INVALIDARG);
  // A C file call stops at the first NUL, so an unchecked name would have opened `victim` itself.
  EXPECT_EQ(qeltest::ReadFile(victim), "keep");
}

TEST(OutputName, ANulInTheMasterNameIsRefused) {
  const std::string master = qeltest::WriteTempFile("nul-name/m.qel", kProgram);
  CQELCompilerBase s;
  // The part before the NUL names a loadable master, so only the NUL can cause the refusal.
  EXPECT_EQ(s.SetQELFileName(master + std::string("\0.other", 7)), E_INVALIDARG);
  EXPECT_TRUE(qeltest::LogContains(s, "**ERROR:  QEL Source file name '" + master + "' holds a NUL character"))
      << s.LogText();
  EXPECT_TRUE(s.m_Inputs.m_QELFileName.empty());
  EXPECT_FALSE(s.m_Doc);
}

}  // namespace

#endif  // __linux__
