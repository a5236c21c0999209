// Master programs with a hostile document type declaration, loaded and compiled the
// way a host does it: an external entity naming a local file is never opened (watched
// with inotify), and a document that needs it is refused; entities that would expand
// far beyond the document's size are refused too, so they cannot blow up memory.
#include <gtest/gtest.h>

#include <string>

#include "TestSupport.h"
#include "session/CQELCompilerBase.h"

#if defined(__linux__)
#include <sys/inotify.h>
#include <unistd.h>
#endif

using namespace qel;

namespace {

// Refers to entity e in two attribute values and in the text of Note, but doesn't declare it; each
// test puts its own document type declaration in front. Two tests search for the text "&e; and
// &e;" and replace its 11 characters, so that wording must occur once and stay as it is.
const char* kBody =
    "\n<Editor audit=\"1\">\n\t<Harness>\n\t\t<QELFeatureCodes>\n\t\t\t<QELFeature name=\"F\"><![CDATA[P]]>"
    "</QELFeature>\n\t\t</QELFeatureCodes>\n\t\t<Phases>\n\t\t\t<Phase name=\"P\"><GroupInfo><![CDATA[1,2,W,x]]>"
    "</GroupInfo></Phase>\n\t\t</Phases>\n\t</Harness>\n\t<Variables>\n\t\t<Var name=\"$CTN\" val=\"&e;\"/>\n\t"
    "</Variables>\n\t<Workflow>\n\t\t<Test cell=\"1\" phase=\"P\"><OnAbort next=\"1\"/></Test>\n\t</Workflow>\n\t"
    "<Note a=\"&e;\">&e; and &e;</Note>\n</Editor>\n";

struct Compiled {
  // Both start as failures, so compile still reads E_FAIL when loading was refused and no compile
  // was tried.
  HRESULT load = E_FAIL, compile = E_FAIL;
  std::string log, output, value;  // value: the Var's val as loaded
};

// Goes through the host's calls in order: load, select feature F, set the output path, compile.
// The steps after loading run only if it succeeded, while the log is collected either way because
// the reason for a refusal stands there.
Compiled LoadAndCompile(const std::string& xml, const std::string& name) {
  Compiled c;
  const std::string master = qeltest::WriteTempFile("hostile/" + name + ".qel", xml);
  const std::string output = qeltest::TempDir() + "/hostile/" + name + ".zrf";
  CQELCompilerBase s;
  s.SetLogLevel(LEVEL_ALL);
  c.load = s.SetQELFileName(master);
  if (c.load == S_OK) {
    // pugixml returns empty handles for missing nodes, so a document without this path gives an
    // empty string here and no crash.
    c.value = s.m_Doc->child("Editor").child("Variables").child("Var").attribute("val").value();
    StringArray codes = StringArray::List({"F"});
    s.SetFeatureList(&codes);
    s.SetSaveFileName(output);
    std::string status;
    c.compile = s.CompileEx(status, "");
  }
  c.log = s.LogText();
  // After a refusal there is normally no file, and output then stays empty, which the tests check.
  if (qeltest::FileExists(output)) c.output = qeltest::ReadFile(output);
  return c;
}

struct ExternalCase {
  const char* name;
  const char* declaration;  // %s stands for the secret file's path
  const char* reason;       // the parse error, without its position
};

class ExternalEntity : public ::testing::TestWithParam<ExternalCase> {};

TEST_P(ExternalEntity, IsNeverOpened) {
  // Written before the watch is set up, so that the test's own opening of the file isn't counted.
  const std::string secret = qeltest::WriteTempFile("hostile/secret.txt", "TOPSECRET-CONTENT");
  std::string declaration = GetParam().declaration;
  // Puts the real path in place of the two characters of the marker.
  declaration.replace(declaration.find("%s"), 2, secret);
  const std::string xml = "<?xml version=\"1.0\"?>\n<!DOCTYPE Editor [\n" + declaration + "\n]>" + kBody;

#if defined(__linux__)
  // Non-blocking, so that the read after the compile returns at once with an error when no event
  // is waiting, instead of hanging the test.
  int watch = inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
  ASSERT_GE(watch, 0);
  // Has to be in place before the load. Opening the file is enough to raise an event, even if
  // nothing is read from it.
  ASSERT_GE(inotify_add_watch(watch, secret.c_str(), IN_OPEN | IN_ACCESS), 0);
#endif
  Compiled c = LoadAndCompile(xml, GetParam().name);
#if defined(__linux__)
  char buffer[4096];
  // A positive count means at least one event arrived; -1 for an empty queue is the expected
  // result.
  EXPECT_LE(read(watch, buffer, sizeof buffer), 0) << "the secret file was opened";
  close(watch);
#endif
  EXPECT_EQ(c.load, STG_E_FILENOTFOUND) << c.log;
  // The text after the reason pins where it ends, so a longer or different message doesn't match.
  EXPECT_NE(c.log.find(std::string("XML parse error.  ") + GetParam().reason + " (line "), std::string::npos) << c.log;
  EXPECT_EQ(c.log.find("TOPSECRET"), std::string::npos);
  EXPECT_TRUE(c.output.empty());
}

INSTANTIATE_TEST_SUITE_P(
    Declarations, ExternalEntity,
    ::testing::Values(
        ExternalCase{"SystemFileUrl", "<!ENTITY e SYSTEM \"file://%s\">", "Reference to the external entity 'e', which is never read"},
        ExternalCase{"SystemPath", "<!ENTITY e SYSTEM \"%s\">", "Reference to the external entity 'e', which is never read"},
        ExternalCase{"Public", "<!ENTITY e PUBLIC \"-//X//EN\" \"%s\">", "Reference to the external entity 'e', which is never read"},
        // After a parameter entity that is not read, XML applies no further
        // declaration, so e stays undeclared.
        ExternalCase{"ParameterEntity", "<!ENTITY % p SYSTEM \"%s\">\n%p;\n<!ENTITY e \"x\">",
                     "Reference to entity 'e', which is declared nowhere the compiler reads (external declarations are "
                     "never read)"}),
    [](const ::testing::TestParamInfo<ExternalCase>& info) { return std::string(info.param.name); });

TEST(ExternalEntity, AnExternalSubsetIsNeverOpened) {
  // The subset does declare e, so reading it would let the document load. The refusal below
  // therefore shows that its content was not used, in addition to what the watch reports.
  const std::string secret = qeltest::WriteTempFile("hostile/subset.dtd", "<!ENTITY e \"TOPSECRET\">");
  const std::string xml = "<?xml version=\"1.0\"?>\n<!DOCTYPE Editor SYSTEM \"" + secret + "\">" + kBody;
#if defined(__linux__)
  int watch = inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
  ASSERT_GE(watch, 0);
  ASSERT_GE(inotify_add_watch(watch, secret.c_str(), IN_OPEN | IN_ACCESS), 0);
#endif
  Compiled c = LoadAndCompile(xml, "subset");
#if defined(__linux__)
  char buffer[4096];
  EXPECT_LE(read(watch, buffer, sizeof buffer), 0) << "the external subset was opened";
  close(watch);
#endif
  EXPECT_EQ(c.load, STG_E_FILENOTFOUND) << c.log;
  EXPECT_NE(c.log.find("Reference to entity 'e', which is declared nowhere the compiler reads"), std::string::npos)
      << c.log;
  EXPECT_EQ(c.log.find("TOPSECRET"), std::string::npos);
}

TEST(NestedEntities, AreRefusedBeforeTheyBlowUp) {
  // Ten levels of ten references each: expanded, &e; would be 10^10 copies of "lol".
  std::string declarations = "<!ENTITY l0 \"lol\">";
  // Each level holds ten references to the one before: l1 stands for 30 characters, l2 for 300 and
  // l10 for 3 * 10^10, while every declaration stays short.
  for (int level = 1; level <= 10; ++level) {
    std::string value;
    for (int i = 0; i < 10; ++i) value += "&l" + std::to_string(level - 1) + ";";
    declarations += "\n<!ENTITY l" + std::to_string(level) + " \"" + value + "\">";
  }
  // The body refers to e, so this declaration is what ties the chain to the document.
  declarations += "\n<!ENTITY e \"&l10;&l10;\">";
  // And the quadratic form: one large entity referenced many times.
  std::string body = kBody;
  std::string many;
  for (int i = 0; i < 10000; ++i) many += "&big;";
  // 11 is the length of the text being replaced; the references to e in the attributes remain.
  body.replace(body.find("&e; and &e;"), 11, many);
  declarations += "\n<!ENTITY big \"" + std::string(100000, 'x') + "\">";
  const std::string xml = "<?xml version=\"1.0\"?>\n<!DOCTYPE Editor [\n" + declarations + "\n]>" + body;

  Compiled c = LoadAndCompile(xml, "laughs");
  EXPECT_EQ(c.load, STG_E_FILENOTFOUND) << c.log;
  EXPECT_NE(c.log.find("XML parse error.  Entity expansion refused"), std::string::npos) << c.log;
  // The document itself is over 100,000 characters long, so this bound shows that the message
  // quotes neither it nor an expansion.
  EXPECT_LT(c.log.size(), 4096u);
}

TEST(NestedEntities, OneLargeEntityUsedManyTimesIsRefused) {
  // No nesting: 10 000 references to one entity of 100 000 characters, a gigabyte.
  std::string body = kBody;
  std::string many;
  for (int i = 0; i < 10000; ++i) many += "&big;";
  body.replace(body.find("&e; and &e;"), 11, many);
  // Here e is a single harmless character, so only the repeated use of the large entity can cause
  // the refusal.
  const std::string xml = "<?xml version=\"1.0\"?>\n<!DOCTYPE Editor [\n<!ENTITY e \"x\">\n<!ENTITY big \"" +
                          std::string(100000, 'x') + "\">\n]>" + body;
  Compiled c = LoadAndCompile(xml, "quadratic");
  EXPECT_EQ(c.load, STG_E_FILENOTFOUND) << c.log;
  EXPECT_NE(c.log.find("XML parse error.  Entity expansion"), std::string::npos) << c.log;
}

TEST(NestedEntities, AModestExpansionLoadsAndCompiles) {
  // The counterpart to the refusals: entities as such are accepted, even one that refers to
  // another. Here e expands through w to "wire-wire".
  const std::string xml = "<?xml version=\"1.0\"?>\n<!DOCTYPE Editor [\n<!ENTITY w \"wire\">\n<!ENTITY e \"&w;-&w;\">\n]>" +
                          std::string(kBody);
  Compiled c = LoadAndCompile(xml, "modest");
  ASSERT_EQ(c.load, S_OK) << c.log;
  EXPECT_EQ(c.compile, S_OK) << c.log;
  EXPECT_EQ(c.value, "wire-wire");
  // The output carries the expanded text in both the attribute and the element, with no reference
  // left in either.
  EXPECT_NE(c.output.find("<Note a=\"wire-wire\">wire-wire and wire-wire</Note>"), std::string::npos) << c.output;
}

}  // namespace
