// The JSON report of whole variants against the kept expected files, and what the
// recording does and does not do to a compile.
#include <fstream>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "ReportFixtures.h"
#include "TestSupport.h"

namespace {

using nlohmann::json;
using qelreport::Report;
using qelreport::Variant;

// The master's path depends on the checkout; its file name does not.
json Normalised(const std::string& text) {
  json report = json::parse(text);
  std::string master = report.at("master");
  report["master"] = master.substr(master.find_last_of('/') + 1);
  return report;
}

class ExpectedReport : public ::testing::TestWithParam<Variant> {};

TEST_P(ExpectedReport, MatchesTheKeptFile) {
  const Variant& v = GetParam();
  const json actual = Normalised(Report(v, qel::ReportFormat::Json));
  const std::string expectedPath = qelreport::ExpectedDir() + "/" + v.name + ".json";
  const std::string expectedText = qeltest::ReadFile(expectedPath);
  const json expected = expectedText.empty() ? json() : json::parse(expectedText);
  EXPECT_FALSE(expectedText.empty()) << expectedPath;
  if (actual != expected) {
    // Left beside the build for a look at the difference.
    std::ofstream(std::string(QEL_BINARY_DIR) + "/" + v.name + ".actual.json") << actual.dump(2) << "\n";
    ADD_FAILURE() << "differences (JSON patch from expected to actual):\n"
                  << json::diff(expected, actual).dump(2);
  }
}

INSTANTIATE_TEST_SUITE_P(Variants, ExpectedReport, ::testing::ValuesIn(qelreport::Variants()),
                         [](const ::testing::TestParamInfo<Variant>& info) {
                           std::string name = info.param.name;
                           for (char& c : name)
                             if (c == '-') c = '_';
                           return name;
                         });

// The fields a reader relies on, checked by meaning so that a wrong expected file
// cannot hide them: the reason of every replaced cell, the group's tests, the moved pin.
TEST(ReportContent, ExampleVariantAExplainsItsDecisions) {
  const json r = Normalised(Report(qelreport::VariantNamed("example-a"), qel::ReportFormat::Json));
  EXPECT_EQ(r["result"], "0x00000000");
  EXPECT_EQ(r["features"][1]["code"], "LHD");
  EXPECT_EQ(r["features"][1]["matched"], "LH*");
  EXPECT_EQ(r["features"][2]["kit"], true);

  int replaced = 0;
  for (const json& cell : r["cells"]) {
    if (!cell.contains("was")) continue;
    ++replaced;
    EXPECT_EQ(cell["kind"], "Jump");
    EXPECT_FALSE(cell["reason"].get<std::string>().empty()) << cell.dump();
  }
  EXPECT_EQ(replaced, 3);

  // The group test of master cell 7 became cells 7 and 8, one per mirror phase.
  ASSERT_EQ(r["groups"].size(), 1u);
  EXPECT_EQ(r["groups"][0]["mode"], "expanded");
  EXPECT_EQ(r["groups"][0]["phases"], json({"Mirror Left", "Mirror Right"}));
  EXPECT_EQ(r["cells"][6]["source_cell"], 7);
  EXPECT_EQ(r["cells"][7]["source_cell"], 7);
  EXPECT_EQ(r["cells"][7]["group"], "Mirrors");
  // Every cell after the expansion keeps its master number one below its new one.
  EXPECT_EQ(r["cells"][8]["cell"], 9);
  EXPECT_EQ(r["cells"][8]["source_cell"], 8);

  EXPECT_EQ(r["floating_pins"][0]["moved"], true);
  EXPECT_EQ(r["floating_pins"][0]["from"], "J1-A3");
  EXPECT_EQ(r["floating_pins"][0]["to"], "J1-PX");

  for (const json& var : r["variables"])
    EXPECT_EQ(var["source"], var["name"] == "$CTN" ? "host" : "master") << var.dump();
}

TEST(ReportContent, FailedCompileReportsItsError) {
  HRESULT result = S_OK;
  const json r = Normalised(Report(qelreport::VariantNamed("example-failed"), qel::ReportFormat::Json, &result));
  EXPECT_NE(result, S_OK);
  EXPECT_EQ(r["result"], "0x80004005");
  ASSERT_FALSE(r["errors"].empty());
  EXPECT_EQ(r["status"], r["errors"].back());
  EXPECT_TRUE(r["cells"].empty());
}

TEST(Recording, IsOffUnlessAskedAndNeedsACompile) {
  std::unique_ptr<qel::IQELCompiler4> c = qel::CreateQELCompiler();
  std::string text = "untouched";
  EXPECT_EQ(qel::WriteReport(*c, qel::ReportFormat::Json, text), E_FAIL);
  ASSERT_EQ(qel::StartRecording(*c), S_OK);
  EXPECT_EQ(qel::WriteReport(*c, qel::ReportFormat::Json, text), E_FAIL);
  EXPECT_EQ(text, "untouched");
}

TEST(Recording, DryRunWritesNoProgram) {
  std::unique_ptr<qel::IQELCompiler4> c = qel::CreateQELCompiler();
  ASSERT_EQ(qel::SetDryRun(*c, true), S_OK);
  ASSERT_EQ(c->SetQELFileName(qelreport::ExampleMaster()), S_OK);
  qel::StringArray codes = qel::StringArray::List({"BASE"});
  ASSERT_EQ(c->SetFeatureList(&codes), S_OK);
  const std::string output = qeltest::TempDir() + "/dry.zrf";
  ASSERT_EQ(c->SetSaveFileName(output), S_OK);
  std::string status;
  EXPECT_EQ(c->CompileEx(status, ""), S_OK);
  EXPECT_EQ(status, "Compile complete with no warnings or errors.");
  EXPECT_FALSE(qeltest::FileExists(output));
}

// Recording must not change what is compiled: the same variant gives the same bytes.
TEST(Recording, LeavesTheCompiledProgramAsItWas) {
  std::string outputs[2];
  for (int recording = 0; recording < 2; ++recording) {
    std::unique_ptr<qel::IQELCompiler4> c = qel::CreateQELCompiler();
    if (recording) {
      ASSERT_EQ(qel::StartRecording(*c), S_OK);
    }
    ASSERT_EQ(c->SetQELFileName(qelreport::FullMaster()), S_OK);
    qel::StringArray codes = qel::StringArray::List({"f_base", "F_OPT"});
    ASSERT_EQ(c->SetFeatureList(&codes), S_OK);
    qel::StringArray pins = qel::StringArray::Table({{"PA", "W5", "ref1", "px"}}, 1, 1);
    ASSERT_EQ(c->SetFloatingPins(&pins), S_OK);
    const std::string path = qeltest::TempDir() + "/recorded" + std::to_string(recording) + ".zrf";
    ASSERT_EQ(c->SetSaveFileName(path), S_OK);
    std::string status;
    ASSERT_EQ(c->CompileEx(status, "as-"), S_OK);
    outputs[recording] = qeltest::ReadFile(path);
  }
  ASSERT_FALSE(outputs[0].empty());
  EXPECT_EQ(outputs[0], outputs[1]);
}

TEST(ReportFormats, ChosenByNameOrExtension) {
  struct Case {
    const char* path;
    qel::ReportFormat format;
  } cases[] = {{"a.json", qel::ReportFormat::Json}, {"A.HTML", qel::ReportFormat::Html},
               {"a.htm", qel::ReportFormat::Html}, {"a.txt", qel::ReportFormat::Text},
               {"json", qel::ReportFormat::Text}};
  for (const Case& c : cases) EXPECT_EQ(qel::ReportFormatForPath(c.path), c.format) << c.path;
  qel::ReportFormat format = qel::ReportFormat::Text;
  EXPECT_TRUE(qel::ParseReportFormat("html", format));
  EXPECT_EQ(format, qel::ReportFormat::Html);
  EXPECT_FALSE(qel::ParseReportFormat("HTML", format));
}

}  // namespace

namespace {

// Feature-mode rows give entries in several phases; the row's outcome is that of all
// of them together.
TEST(ReportContent, FloatingPinRowsByFeatureCode) {
  qelreport::Variant v{"feature-pins", qelreport::ExampleMaster(), {"BASE", "KIT-MIRROR"}, {}, {},
                       {{"KIT-MIRROR", "W11", "J2", "5"},  // not in Mirror Left, floats in Mirror Right
                        {"BASE", "W7", "J3", "1"},         // W7 has no end on J3
                        {"NOPE", "W1", "J1", "A1"},        // no such feature code
                        {"PWRWIN", "W8", "J1", "A1"}},     // the feature's phase is not in the variant
                       0, "fs-", false};
  const json r = Normalised(Report(v, qel::ReportFormat::Json));
  struct Row {
    const char* feature;
    bool moved;
    const char* from;
    const char* to;
    const char* whyNot;
  } rows[] = {
      {"KIT-MIRROR", true, "J2-6", "J2-5", nullptr},
      {"BASE", false, nullptr, nullptr, "no connection of wire 'W7' has an end on fixture 'J3'"},
      {"NOPE", false, nullptr, nullptr, "Feature Code NOPE not found for floating pin."},
      {"PWRWIN", false, nullptr, nullptr, "none of the feature's phases is in the variant"},
  };
  ASSERT_EQ(r["floating_pins"].size(), std::size(rows)) << r["floating_pins"].dump(1);
  for (std::size_t i = 0; i < std::size(rows); ++i) {
    const json& pin = r["floating_pins"][i];
    SCOPED_TRACE(pin.dump());
    EXPECT_EQ(pin["row"], i);
    EXPECT_EQ(pin["feature"], rows[i].feature);
    EXPECT_FALSE(pin.contains("phase"));
    EXPECT_EQ(pin["moved"], rows[i].moved);
    EXPECT_EQ(pin["from"], rows[i].from ? json(rows[i].from) : json());
    EXPECT_EQ(pin["to"], rows[i].to ? json(rows[i].to) : json());
    EXPECT_EQ(pin["why_not"], rows[i].whyNot ? json(rows[i].whyNot) : json());
  }
}

}  // namespace

namespace {

// Two rows of one phase: each float is told to the row whose entry floated, the
// second row's wire being the first to float in the phase's connection order.
TEST(ReportContent, FloatingPinRowsOfOnePhase) {
  qelreport::Variant v{"phase-pins", qelreport::ExampleMaster(), {"BASE"}, {}, {},
                       {{"Continuity", "W6", "J1", "PY"}, {"Continuity", "W5", "J1", "PX"},
                        {"Continuity", "W9", "J1", "A1"}},
                       0, "s-", false};
  const json r = Normalised(Report(v, qel::ReportFormat::Json));
  ASSERT_EQ(r["floating_pins"].size(), 3u);
  EXPECT_EQ(r["floating_pins"][0]["from"], "J1-B1");
  EXPECT_EQ(r["floating_pins"][0]["to"], "J1-PY");
  EXPECT_EQ(r["floating_pins"][1]["from"], "J1-A3");
  EXPECT_EQ(r["floating_pins"][1]["to"], "J1-PX");
  EXPECT_EQ(r["floating_pins"][2]["moved"], false);
  EXPECT_EQ(r["floating_pins"][2]["why_not"], "no connection of wire 'W9' has an end on fixture 'J1'");
}

}  // namespace
