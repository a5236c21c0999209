// Resource limits: master programs far larger or deeper than any editor writes. The
// compiler either finishes (and its result is right) or refuses with a clear error,
// and never overflows the stack: the deep cases run on a thread with a 256 KB stack.
// How the time grows with such inputs is measured by the benchmarks, not here.
#include <gtest/gtest.h>
#include <pthread.h>

#include <algorithm>
#include <cstdlib>
#include <functional>
#include <string>
#include <vector>

#include "TestSupport.h"
#include "compile/Crc32.h"
#include "document/DocumentIO.h"
#include "document/DocumentSave.h"
#include "document/ProgramDocument.h"
#include "session/CQELCompilerBase.h"

using namespace qel;

namespace {

constexpr std::size_t kSmallStack = 256 * 1024;

void OnSmallStack(const std::function<void()>& body) {
  pthread_attr_t attributes;
  ASSERT_EQ(pthread_attr_init(&attributes), 0);
  ASSERT_EQ(pthread_attr_setstacksize(&attributes, kSmallStack), 0);
  pthread_t thread;
  auto run = [](void* p) -> void* {
    (*static_cast<const std::function<void()>*>(p))();
    return nullptr;
  };
  ASSERT_EQ(pthread_create(&thread, &attributes, run, const_cast<std::function<void()>*>(&body)), 0);
  pthread_join(thread, nullptr);
  pthread_attr_destroy(&attributes);
}

// Runs one workload at its full size; the workload checks its own result.
void RunAtScale(const char* what, std::size_t n, const std::function<void(std::size_t)>& work) {
  SCOPED_TRACE(std::string(what) + " at " + std::to_string(n));
  work(n);
}

struct Result {
  HRESULT load = E_FAIL, compile = E_FAIL;
  std::string log, output;
};

std::string Unique(const std::string& stem) {
  static int counter = 0;
  return "limits/" + stem + std::to_string(++counter);
}

// Loads, selects `codes`, sets the floating pins when given, and compiles.
Result Compile(const std::string& xml, const std::vector<std::string>& codes,
               const std::vector<std::vector<std::string>>& pins = {}, const std::string& options = "") {
  Result r;
  const std::string name = Unique("program");
  const std::string path = qeltest::WriteTempFile(name + ".qel", xml);
  const std::string out = qeltest::TempDir() + "/" + name + ".zrf";
  CQELCompilerBase s;
  s.SetLogLevel(LEVEL_WARNING);
  r.load = s.SetQELFileName(path);
  if (r.load == S_OK) {
    StringArray selection = StringArray::List(codes);
    s.SetFeatureList(&selection);
    StringArray table = StringArray::Table(pins);
    if (!pins.empty()) s.SetFloatingPins(&table);
    s.SetSaveFileName(out);
    std::string status;
    r.compile = s.CompileEx(status, options);
  }
  r.log = s.LogText();
  if (qeltest::FileExists(out)) r.output = qeltest::ReadFile(out);
  return r;
}

void ExpectVerifies(const std::string& bytes) {
  ProgramDocument loaded;
  std::string reason;
  ASSERT_TRUE(loaded.LoadBuffer(bytes.data(), bytes.size(), reason)) << reason;
  pugi::xml_node editor = loaded->child("Editor");
  pugi::xml_attribute crc = editor.attribute("CRC");
  ASSERT_TRUE(crc);
  const uint32_t stored = static_cast<uint32_t>(std::strtoul(crc.value() + 2, nullptr, 16));
  editor.remove_attribute(crc);
  EXPECT_EQ(ComputeProgramCrc(editor), stored);
}

// A master program: `phases` and `features` are the inner text of Phases and
// QELFeatureCodes, `workflow` the cells, `extra` goes after the workflow.
std::string Program(const std::string& phases, const std::string& features, const std::string& workflow,
                    const std::string& variables = "", const std::string& fixtures = "",
                    const std::string& extra = "") {
  std::string xml;
  xml.reserve(phases.size() + features.size() + workflow.size() + variables.size() + fixtures.size() +
              extra.size() + 512);
  xml += "<?xml version=\"1.0\"?>\n<!-- header -->\n<Editor audit=\"1\">\n\t<Harness>\n\t\t<QELFeatureCodes>";
  xml += features;
  xml += "\n\t\t</QELFeatureCodes>\n\t\t<Phases>";
  xml += phases;
  xml += "\n\t\t</Phases>\n\t\t<Fixtures>";
  xml += fixtures;
  xml += "\n\t\t</Fixtures>\n\t</Harness>\n\t<Variables>";
  xml += variables;
  xml += "\n\t</Variables>\n\t<Workflow>";
  xml += workflow;
  xml += "\n\t</Workflow>";
  xml += extra;
  xml += "\n</Editor>\n";
  return xml;
}

const char* kFeature = "\n\t\t\t<QELFeature name=\"F\"><![CDATA[P\nQ]]></QELFeature>";
const char* kPhases =
    "\n\t\t\t<Phase name=\"P\" station=\"S\" bin=\"1\">\n\t\t\t\t<GroupInfo><![CDATA[\n\t\t\t\t1,2,W1,x\n\t\t\t]]>"
    "</GroupInfo>\n\t\t\t</Phase>\n\t\t\t<Phase name=\"Q\"/>\n\t\t\t<Phase name=\"UNUSED\"/>";
const char* kWorkflow = "\n\t\t<Test cell=\"1\" phase=\"P\"><OnAbort next=\"1\"/></Test>";

std::string Nest(std::size_t depth) {
  std::string xml;
  xml.reserve(depth * 7 + 2);
  for (std::size_t i = 0; i < depth; ++i) xml += "<N>";
  xml += "x";
  for (std::size_t i = 0; i < depth; ++i) xml += "</N>";
  return xml;
}

// ---- Deep nesting ----

TEST(DeepNesting, TheXmlLibraryLoadsPrintsCopiesAndDestroysWithoutRecursion) {
  // The compiler relies on these four being iterative; removing a subtree is not
  // (which is why loading refuses deep documents), so it is not tried here.
  const std::string xml = "<E>" + Nest(1000000) + "</E>";
  OnSmallStack([&] {
    auto doc = std::make_unique<pugi::xml_document>();
    ASSERT_TRUE(doc->load_buffer(xml.data(), xml.size(), DocumentParseOptions()));
    EXPECT_EQ(SerializeNode(doc->document_element()).size(), xml.size());
    pugi::xml_document copy;
    copy.append_copy(doc->document_element());
    EXPECT_EQ(SerializeNode(copy.document_element()), xml);
    doc.reset();
  });
}

struct DeepPlace {
  const char* name;
  // The program with `nested` placed where this case puts it.
  std::string (*program)(const std::string& nested);
};

const DeepPlace kDeepPlaces[] = {
    {"AfterTheWorkflow", [](const std::string& n) { return Program(kPhases, kFeature, kWorkflow, "", "", "\n\t" + n); }},
    // The variables pass removes every child of Variables.
    {"InsideVariables", [](const std::string& n) { return Program(kPhases, kFeature, kWorkflow, "\n\t\t" + n); }},
    // Unused phases are removed.
    {"InsideAnUnselectedPhase",
     [](const std::string& n) {
       return Program(std::string(kPhases) + "\n\t\t\t<Phase name=\"DEEP\">" + n + "</Phase>", kFeature, kWorkflow);
     }},
    // The output stage removes the catalogue.
    {"InsideTheCatalogue",
     [](const std::string& n) { return Program(kPhases, std::string(kFeature) + "\n\t\t\t" + n, kWorkflow); }},
    // A test of an unselected phase becomes a jump, which replaces the cell.
    {"InsideACellThatBecomesAJump",
     [](const std::string& n) {
       return Program(kPhases, kFeature,
                      std::string(kWorkflow) + "\n\t\t<Test cell=\"2\" phase=\"UNUSED\"><OnAbort next=\"1\"/>" + n +
                          "</Test>\n\t\t<Label cell=\"3\"/>");
     }},
};

class DeepNesting : public ::testing::TestWithParam<DeepPlace> {};

TEST_P(DeepNesting, AMillionLevelsAreRefusedAtLoad) {
  const std::string xml = GetParam().program(Nest(1000000));
  OnSmallStack([&] {
    Result r = Compile(xml, {"F"});
    EXPECT_EQ(r.load, STG_E_FILENOTFOUND);
    EXPECT_NE(r.log.find("**ERROR:  QELCompiler.SetQELFileName:  XML parse error.  Elements nested more than 1000 "
                         "levels deep (line "),
              std::string::npos)
        << r.log.substr(0, 2000);
  });
}

TEST_P(DeepNesting, JustBelowTheLimitCompiles) {
  // The program's own levels (document, Editor, Harness, ...) count too.
  const std::string xml = GetParam().program(Nest(kMaxElementDepth - 10));
  OnSmallStack([&] {
    Result r = Compile(xml, {"F"});
    ASSERT_EQ(r.load, S_OK) << r.log;
    ASSERT_EQ(r.compile, S_OK) << r.log;
    ExpectVerifies(r.output);
  });
}

INSTANTIATE_TEST_SUITE_P(Places, DeepNesting, ::testing::ValuesIn(kDeepPlaces),
                         [](const ::testing::TestParamInfo<DeepPlace>& info) { return std::string(info.param.name); });

// ---- Long texts ----

TEST(LongTexts, AttributeValuesAndCDataTextsOfManyMegabytes) {
  RunAtScale("long texts", 16u << 20, [](std::size_t n) {
    const std::string big(n, 'v');
    const std::string wire(n / 2, 'w');
    // A long variable value, a long station (it goes into the test's station text), a
    // connection line with a long wire name and further fields, and a phase list with
    // a long run of blank lines.
    const std::string phases = "\n\t\t\t<Phase name=\"P\" station=\"" + big + "\" bin=\"1\">\n\t\t\t\t<GroupInfo><![CDATA[\n" +
                               "1,2," + wire + "," + big + "\n2,3,W2,x\n]]></GroupInfo>\n\t\t\t</Phase>";
    const std::string features = "\n\t\t\t<QELFeature name=\"F\"><![CDATA[" + std::string(n, '\n') + "P" +
                                 std::string(n, '\t') + "]]></QELFeature>";
    const std::string variables = "\n\t\t<Var name=\"$CTN\" val=\"" + big + "\"/>";
    const std::string fixture = "\n\t\t\t<Fixture name=\"J1\"><![CDATA[1,A 2,B 3,C]]></Fixture>";
    Result r = Compile(Program(phases, features, kWorkflow, variables, fixture), {"F"}, {{"P", wire, "J1", "C"}}, "s-");
    ASSERT_EQ(r.compile, S_OK) << r.log.substr(0, 2000);
    EXPECT_GT(r.output.size(), 3 * n);
  });
}

// ---- Many cells, connections and codes ----

TEST(Scale, AWorkflowOfAMillionCells) {
  RunAtScale("workflow cells", 1000000, [](std::size_t n) {
    std::string cells;
    cells.reserve(n * 64);
    for (std::size_t i = 1; i <= n; ++i) {
      const std::string number = std::to_string(i);
      const std::string back = std::to_string(1 + (i * 7919) % i);  // a link somewhere before
      switch (i % 5) {
        case 0: cells += "\n\t\t<Test cell=\"" + number + "\" phase=\"P\"><OnAbort next=\"" + back + "\"/></Test>"; break;
        case 1: cells += "\n\t\t<Test cell=\"" + number + "\" phase=\"UNUSED\"><OnAbort next=\"" + back + "\"/></Test>"; break;
        case 2: cells += "\n\t\t<QELDecide cell=\"" + number + "\" name=\"Q\"><Branch opts=\"F\" next=\"" + back + "\"/></QELDecide>"; break;
        case 3: cells += "\n\t\t<Label cell=\"" + number + "\"><OnTimeout next=\"" + std::to_string(n) + "\"/></Label>"; break;
        default: cells += "\n\t\t<Jump cell=\"" + number + "\" next=\"1\"/>"; break;
      }
    }
    Result r = Compile(Program(kPhases, kFeature, cells), {"F"});
    ASSERT_EQ(r.compile, S_OK) << r.log.substr(0, 2000);
  });
}

// One phase of n connections whose ends run through a fixture's pins; a floating pin
// re-points one of them, so the whole phase is regrouped into nets.
std::string ConnectionPhase(std::size_t n, const std::function<std::string(std::size_t)>& line) {
  std::string text = "\n\t\t\t<Phase name=\"P\">\n\t\t\t\t<GroupInfo><![CDATA[";
  text.reserve(n * 24);
  for (std::size_t i = 0; i < n; ++i) text += "\n\t\t\t\t" + line(i);
  text += "\n\t\t\t]]></GroupInfo>\n\t\t\t</Phase>\n\t\t\t<Phase name=\"Q\"/>";
  return text;
}

struct Topology {
  const char* name;
  std::string (*line)(std::size_t i);
};

const Topology kTopologies[] = {
    {"SeparateWires", [](std::size_t i) { return std::to_string(2 * i + 10) + "," + std::to_string(2 * i + 11) + ",W" + std::to_string(i) + ",x"; }},
    {"OneLongChain", [](std::size_t i) { return std::to_string(i + 10) + "," + std::to_string(i + 11) + ",W" + std::to_string(i) + ",x"; }},
    // Every wire ends on pin 1 of the fixture: one net, and a shared-endpoint warning
    // for every wire that joins it.
    {"AStarOnOnePin", [](std::size_t i) { return "1," + std::to_string(i + 10) + ",W" + std::to_string(i) + ",x"; }},
    {"PairedEnds", [](std::size_t i) { return std::to_string(81920 + (i % 1024)) + "," + std::to_string(i + 90000) + ",W" + std::to_string(i) + ",x"; }},
};

class Connections : public ::testing::TestWithParam<Topology> {};

TEST_P(Connections, APhaseOfAMillionConnectionsIsRegrouped) {
  RunAtScale(GetParam().name, 1000000, [&](std::size_t n) {
    const std::string fixture = "\n\t\t\t<Fixture name=\"J1\"><![CDATA[1,A 2,B 3,SPARE]]></Fixture>";
    Result r = Compile(Program(ConnectionPhase(n, GetParam().line), kFeature, kWorkflow, "", fixture), {"F"},
                       {{"P", "W0", "J1", "SPARE"}});
    ASSERT_EQ(r.compile, S_OK) << r.log.substr(0, 2000);
  });
}

INSTANTIATE_TEST_SUITE_P(Topologies, Connections, ::testing::ValuesIn(kTopologies),
                         [](const ::testing::TestParamInfo<Topology>& info) { return std::string(info.param.name); });

TEST(Scale, AGroupTestCombiningPhasesOfManyConnections) {
  RunAtScale("combined group", 400000, [](std::size_t n) {
    std::string phases;
    std::string list;
    const std::size_t phaseCount = 8;
    for (std::size_t p = 0; p < phaseCount; ++p) {
      std::string name = "G" + std::to_string(p);
      list += name + "\n";
      phases += "\n\t\t\t<Phase name=\"" + name + "\" group=\"GRP\"><GroupInfo><![CDATA[";
      for (std::size_t i = p; i < n; i += phaseCount)
        phases += "\n" + std::to_string(i + 10) + "," + std::to_string(i + 11) + ",W" + std::to_string(i) + ",x";
      phases += "]]></GroupInfo></Phase>";
    }
    const std::string feature = "\n\t\t\t<QELFeature name=\"F\"><![CDATA[" + list + "]]></QELFeature>";
    Result r = Compile(Program(phases, feature,
                               "\n\t\t<Test cell=\"1\" group=\"GRP\"><OnAbort next=\"1\"/><Short opts=\"e\"/></Test>"),
                       {"F"});
    ASSERT_EQ(r.compile, S_OK) << r.log.substr(0, 2000);
  });
}

struct CodeCase {
  const char* name;
  bool stars;       // every other catalogue name ends its significant part with '*'
  bool missing;     // half the host's codes are not in the catalogue
};

class FeatureCodes : public ::testing::TestWithParam<CodeCase> {};

TEST_P(FeatureCodes, AHundredThousandCodesAreListedAndSelected) {
  const CodeCase& c = GetParam();
  RunAtScale(c.name, 100000, [&](std::size_t n) {
    std::string features;
    features.reserve(n * 64);
    std::vector<std::string> codes;
    for (std::size_t i = 0; i < n; ++i) {
      const std::string name = "FC" + std::to_string(i * 7919 % n) + "X";
      features += "\n\t\t\t<QELFeature name=\"" + name + (c.stars && i % 2 ? "*" : "") + "\"><![CDATA[P]]></QELFeature>";
      codes.push_back(c.missing && i % 2 ? "NONE" + std::to_string(i) : name);
    }
    const std::string path = qeltest::WriteTempFile(Unique("codes") + ".qel", Program(kPhases, features, kWorkflow));
    CQELCompilerBase s;
    s.SetLogLevel(LEVEL_ALL);
    ASSERT_EQ(s.SetQELFileName(path), S_OK) << s.LogText();
    StringArray list;
    ASSERT_EQ(s.GetFeatureList(list), S_OK);
    EXPECT_EQ(list.Items().size(), n);
    StringArray selection = StringArray::List(codes);
    EXPECT_EQ(s.SetFeatureList(&selection), S_OK);
    EXPECT_EQ(s.m_Inputs.m_SelectedFeatures.size(), c.missing ? (n + 1) / 2 : n);
  });
}

INSTANTIATE_TEST_SUITE_P(Cases, FeatureCodes,
                         ::testing::Values(CodeCase{"PlainNames", false, false}, CodeCase{"StarNames", true, false},
                                           CodeCase{"HalfMissing", false, true}, CodeCase{"StarsAndMissing", true, true}),
                         [](const ::testing::TestParamInfo<CodeCase>& info) { return std::string(info.param.name); });

}  // namespace
