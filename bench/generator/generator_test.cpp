// The generator's master programs: the same seed gives the same bytes, the size
// follows the request, every structure the compiler reads is there, and each
// program compiles for its variant without a message about a dangling name.
#include <gtest/gtest.h>

#include <set>
#include <string>

#include "Generator.h"
#include "TestSupport.h"
#include "compile/Crc32.h"
#include "document/DocumentIO.h"
#include "document/ProgramDocument.h"
#include "session/CQELCompilerBase.h"

namespace {

// Gathers the pieces that Generate hands to its sink, in the order they come, so the string holds
// the bytes a file would get. The counts, variant and floating-pin rows are copied to out only
// when the caller passes a pointer.
std::string GenerateText(const qelgen::Params& params, qelgen::Generated* out = nullptr) {
  std::string text;
  qelgen::Generated g = qelgen::Generate(params, [&](const char* data, std::size_t size) { text.append(data, size); });
  if (out) *out = g;
  return text;
}

// 120 phases keep a run short. By the rules in Generator.h that makes about 120 / 8 = 15 feature
// codes and 120 / 10 = 12 floating-pin rows. Tests that need other proportions change the returned
// copy.
qelgen::Params Small(uint64_t seed = 7) {
  qelgen::Params p;
  p.seed = seed;
  p.phases = 120;
  return p;
}

TEST(Generator, SameSeedSameBytesOtherSeedOtherBytes) {
  qelgen::Generated a;
  std::string first = GenerateText(Small(), &a);
  EXPECT_EQ(first, GenerateText(Small()));
  // The reported size must equal what really passed through the sink, because the size test below
  // relies on that figure without collecting any text.
  EXPECT_EQ(a.bytes, first.size());
  EXPECT_NE(first, GenerateText(Small(8)));
  EXPECT_EQ(qelgen::VariantFeatures(Small(), 3), qelgen::VariantFeatures(Small(), 3));
  // The variant seed alone must change the choice of codes here, as both calls describe the same
  // family.
  EXPECT_NE(qelgen::VariantFeatures(Small(), 3), qelgen::VariantFeatures(Small(), 4));
}

TEST(Generator, SizeFollowsTheRequest) {
  for (double mb : {0.1, 1.0, 5.0}) {
    qelgen::Params p = qelgen::SizedFor(mb, qelgen::Params());
    // Only the byte count is wanted, so the sink is an empty std::function. Calling one throws
    // std::bad_function_call, so Generate has to test the sink before using it.
    uint64_t bytes = qelgen::Generate(p, qelgen::Sink()).bytes;
    // The tolerance is 5 percent of the request: 5.0 MB accepts 4,750,000 to 5,250,000 bytes.
    EXPECT_NEAR(static_cast<double>(bytes), mb * 1e6, mb * 1e6 * 0.05) << mb << " MB asked";
  }
}

TEST(Generator, WritesEveryStructureTheCompilerReads) {
  qelgen::Params p = Small();
  // At the default rates 400 phases give about 400 x 0.05 = 20 QELDecide cells and 400 x 0.15 = 60
  // other cells, against 6 and 18 at 120 phases. The checks below need each kind and option to
  // turn up at least once.
  p.phases = 400;
  std::string text = GenerateText(p);
  qel::ProgramDocument loaded;
  std::string reason;
  ASSERT_TRUE(loaded.LoadBuffer(text.data(), text.size(), reason)) << reason;
  pugi::xml_document& doc = *loaded;
  // pugixml drops declarations and comments under its default parse options, so this check and the
  // next also depend on LoadBuffer keeping both.
  ASSERT_EQ(doc.first_child().type(), pugi::node_declaration);
  EXPECT_EQ(doc.first_child().next_sibling().type(), pugi::node_comment);
  pugi::xml_node editor = doc.child("Editor");
  EXPECT_STREQ(editor.attribute("audit").value(), "1");
  for (const char* path : {"/Editor/Harness/QELFeatureCodes", "/Editor/Harness/Phases", "/Editor/Harness/Fixtures",
                           "/Editor/Harness/PartNumbers", "/Editor/Variables", "/Editor/Workflow"})
    EXPECT_TRUE(doc.select_node(path)) << path;

  std::set<std::string> kinds;
  bool combinedByE = false, combinedByOpts = false, expanded = false, decideF = false, decideT = false;
  // Cell numbers must run 1, 2, 3 and so on in document order. A missing attribute reads as 0 and
  // therefore fails too.
  int expected = 1;
  for (pugi::xml_node cell : editor.child("Workflow").children()) {
    if (cell.type() != pugi::node_element) continue;
    EXPECT_EQ(cell.attribute("cell").as_int(), expected++);
    kinds.insert(cell.name());
    if (std::string(cell.name()) == "Test" && cell.attribute("group")) {
      std::string opts = cell.attribute("opts").value();
      bool e = std::string(cell.child("Short").attribute("opts").value()).find('e') != std::string::npos;
      // A group test counts as combined in one of two ways, and an 'e' on its Short child is
      // looked at first. Without it, the test's own opts must be exactly P, Q or U. Anything else
      // counts as expanded into one test per phase. A missing Short child reads as an empty string
      // and falls through to the second check.
      if (e) {
        combinedByE = true;
      } else if (opts == "P" || opts == "Q" || opts == "U") {
        combinedByOpts = true;
      } else {
        expanded = true;
      }
    }
    if (std::string(cell.name()) == "QELDecide") {
      // Only the first Branch is read, and opts without an 'F' count as the other form.
      std::string opts = cell.child("Branch").attribute("opts").value();
      (opts.find('F') != std::string::npos ? decideF : decideT) = true;
    }
  }
  for (const char* kind : {"Set", "Read", "Write", "Label", "Decide", "Question", "Jump", "Test", "QELDecide", "Message"})
    EXPECT_TRUE(kinds.count(kind)) << kind;
  EXPECT_TRUE(combinedByE && combinedByOpts && expanded);
  EXPECT_TRUE(decideF && decideT);
  EXPECT_TRUE(doc.select_node("/Editor/Harness/Fixtures/Fixture[@opts='K']"));
  EXPECT_TRUE(doc.select_node("/Editor/Harness/QELFeatureCodes/QELFeature[contains(@name,'*')]"));
  // One single phase must carry all three attributes; having them spread over different phases is
  // not enough.
  EXPECT_TRUE(doc.select_node("/Editor/Harness/Phases/Phase[@station and @bin and @group]"));
}

// adjust is a plain function pointer, so the lambdas in the table must not capture anything.
struct CompileCase {
  const char* name;
  void (*adjust)(qelgen::Params&);
};

const CompileCase kCompileCases[] = {
    {"defaults", [](qelgen::Params&) {}},
    {"no_groups_no_stations",
     [](qelgen::Params& p) {
       p.groupedFraction = 0;
       p.stations = 0;
     }},
    {"all_groups_combined",
     [](qelgen::Params& p) {
       p.groupedFraction = 0.6;
       p.combinedFraction = 1;
     }},
    {"wire_names_without_suffix", [](qelgen::Params& p) { p.wireSuffix = false; }},
    {"spliced_nets_many_decides",
     [](qelgen::Params& p) {
       // The exact value 0.5 matters: the test body compares against it to decide whether splice
       // warnings must appear. Change both together.
       p.spliceChance = 0.5;
       p.maxNetWires = 5;
       p.decidesPerPhase = 0.5;
       p.otherCellsPerPhase = 1;
     }},
    {"small_fixtures_many_floating_pins",
     [](qelgen::Params& p) {
       p.pinsPerFixture = 16;
       p.sparePinsPerFixture = 4;
       p.floatingPins = 60;
     }},
};

class GeneratedProgramCompiles : public ::testing::TestWithParam<CompileCase> {};

// Runs the whole path for one case: generate to a file, compile the generated variant in a
// session, then check both the log and the saved output.
TEST_P(GeneratedProgramCompiles, WithoutDanglingNames) {
  qelgen::Params p = Small(11);
  GetParam().adjust(p);
  qelgen::Generated g;
  // The case name is part of the path, so the cases do not overwrite each other's master or
  // output.
  std::string master = qeltest::WriteTempFile(std::string("gen/") + GetParam().name + ".qel", GenerateText(p, &g));
  std::string output = master + ".zrf";

  qel::CQELCompilerBase s;
  // The INFO line checked near the end has to reach the log, hence the most detailed level.
  s.SetLogLevel(qel::LEVEL_ALL);
  ASSERT_EQ(s.SetQELFileName(master), S_OK);
  qel::StringArray kits = qel::StringArray::List(g.kits);
  ASSERT_EQ(s.SetFeatureKitList(&kits), S_OK);
  qel::StringArray codes = qel::StringArray::List(g.selectedFeatures);
  ASSERT_EQ(s.SetFeatureList(&codes), S_OK);
  std::vector<std::vector<std::string>> rows;
  for (const auto& r : g.floatingPins) rows.push_back({r.begin(), r.end()});
  qel::StringArray table = qel::StringArray::Table(rows);
  ASSERT_EQ(s.SetFloatingPins(&table), S_OK);
  ASSERT_EQ(s.SetSaveFileName(output), S_OK);
  std::string status;
  // The generated options belong with the table set above: when wire names carry a suffix, the
  // table names the cut wire, and the options make the compiler cut it.
  ASSERT_EQ(s.CompileEx(status, g.options), S_OK) << s.LogText();

  // Only splices may warn (wires of one net share a pin); nothing may be missing.
  for (const std::string& line : qeltest::LogLines(s)) {
    if (line.rfind("WARNING", 0) == 0 || line.rfind("ERROR", 0) == 0) {
      EXPECT_NE(line.find("have a common endpoint"), std::string::npos) << line;
    }
  }
  if (p.spliceChance == 0.5) {
    EXPECT_GT(s.WarningCount(), 0);
  }

  // Every row whose phase the variant keeps was applied.
  qel::ProgramDocument out;
  std::string reason;
  ASSERT_TRUE(out.LoadFile(output, reason)) << reason;
  std::set<std::string> kept;
  for (pugi::xml_node phase : out->select_node("/Editor/Harness/Phases").node().children("Phase"))
    kept.insert(phase.attribute("name").value());
  int applicable = 0;
  for (const auto& row : g.floatingPins) applicable += kept.count(row[0]) ? 1 : 0;
  // Without this, a variant that keeps none of the listed phases would pass while testing no
  // floating pin at all.
  EXPECT_GT(applicable, 0);
  // Rows for dropped phases must not be counted: with 12 rows of which 5 name a kept phase, the
  // log has to say 5.
  EXPECT_TRUE(qeltest::LogContains(s, "INFO   :  Floated " + std::to_string(applicable) + " Pins.")) << s.LogText();
  EXPECT_FALSE(out->select_node("//QELDecide"));
}

// The case names become test name suffixes, where GoogleTest accepts only letters, digits and
// underscores, and they must be unique.
INSTANTIATE_TEST_SUITE_P(Variants, GeneratedProgramCompiles, ::testing::ValuesIn(kCompileCases),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
