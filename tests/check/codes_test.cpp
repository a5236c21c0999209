// The registry of diagnostic codes against what the check gives: every code the
// check's sources can give has an entry with the severity the check gives it, and the
// texts that `qelc explain` and SARIF take from it are there.
#include <sys/wait.h>

#include <cstdlib>
#include <filesystem>
#include <map>
#include <regex>
#include <set>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "CheckCommand.h"
#include "TestSupport.h"
#include "qel/Check.h"
#include "qel/DiagnosticCodes.h"

namespace {

// Every string literal of the check's sources that has the form of a code
// (lower-case words joined by '-'); the messages hold no such literal on their own.
std::set<std::string> CodesInCheckSources() {
  std::set<std::string> codes;
  const std::regex literal("\"([a-z]+(-[a-z0-9]+)+)\"");
  for (const auto& entry : std::filesystem::directory_iterator(std::string(QEL_SOURCE_DIR) + "/src/check")) {
    const std::string text = qeltest::ReadFile(entry.path().string());
    for (auto it = std::sregex_iterator(text.begin(), text.end(), literal); it != std::sregex_iterator(); ++it)
      codes.insert((*it)[1]);
  }
  return codes;
}

TEST(DiagnosticCodes, EveryCodeTheCheckCanGiveHasAnEntry) {
  const std::set<std::string> codes = CodesInCheckSources();
  // The scan itself must see the codes given in each of its ways: through At(),
  // through a table of required elements, a ternary and an assignment.
  for (const char* known : {"root-not-editor", "missing-harness", "ambiguous-feature", "variant-warning",
                            "unreadable-file"})
    EXPECT_TRUE(codes.count(known)) << known << " was not found by the scan";
  for (const std::string& code : codes) EXPECT_NE(qel::FindDiagnosticCode(code), nullptr) << code;
}

// Every code the compiler's own findings give: the literals a Finding is made with
// (directly, or as either side of a choice) and the codes a refusal is named by.
std::set<std::string> CodesInEngineSources() {
  std::set<std::string> codes;
  const std::regex finding("Finding\\((\"[a-z0-9-]+\"|[^,\"]*\\? \"[a-z0-9-]+\" : \"[a-z0-9-]+\")");
  const std::regex literal("\"([a-z]+(-[a-z0-9]+)+)\"");
  const std::regex refusal("return \"([a-z]+(-[a-z0-9]+)+)\";");
  std::vector<std::filesystem::directory_entry> files;
  // The command line's own findings about a variant are made the same way.
  for (const char* tree : {"/src", "/cli"})
    for (const auto& entry : std::filesystem::recursive_directory_iterator(std::string(QEL_SOURCE_DIR) + tree))
      files.push_back(entry);
  for (const auto& entry : files) {
    if (!entry.is_regular_file() || entry.path().parent_path().filename() == "check") continue;
    const std::string text = qeltest::ReadFile(entry.path().string());
    for (auto it = std::sregex_iterator(text.begin(), text.end(), finding); it != std::sregex_iterator(); ++it) {
      const std::string found = (*it)[1];
      for (auto l = std::sregex_iterator(found.begin(), found.end(), literal); l != std::sregex_iterator(); ++l)
        codes.insert((*l)[1]);
    }
    for (auto it = std::sregex_iterator(text.begin(), text.end(), refusal); it != std::sregex_iterator(); ++it)
      codes.insert((*it)[1]);
  }
  return codes;
}

TEST(DiagnosticCodes, EveryCodeTheCompilerCanGiveHasAnEntry) {
  const std::set<std::string> codes = CodesInEngineSources();
  for (const char* known : {"var-without-val", "unknown-kit", "unknown-feature", "test-without-phase", "pass-failed",
                            "kit-not-selected", "meaningless-option"})
    EXPECT_TRUE(codes.count(known)) << known << " was not found by the scan";
  for (const std::string& code : codes) EXPECT_NE(qel::FindDiagnosticCode(code), nullptr) << code;
}

TEST(DiagnosticCodes, EntriesAreCompleteAndUnique) {
  std::set<std::string> seen;
  for (const qel::DiagnosticCodeInfo* i = qel::DiagnosticCodesBegin(); i != qel::DiagnosticCodesEnd(); ++i) {
    const std::string code = i->code, summary = i->summary, description = i->description, example = i->example;
    EXPECT_TRUE(seen.insert(code).second) << code << " has two entries";
    EXPECT_TRUE(std::regex_match(code, std::regex("[a-z]+(-[a-z0-9]+)+"))) << code;
    EXPECT_FALSE(summary.empty()) << code;
    EXPECT_EQ(summary.find('\n'), std::string::npos) << code << ": the summary is one line";
    EXPECT_NE(summary.back(), '.') << code;
    // What it means, and a paragraph on what to do.
    EXPECT_NE(description.find("\n\n"), std::string::npos) << code << ": " << description;
    EXPECT_FALSE(example.empty()) << code;
    EXPECT_EQ(qel::FindDiagnosticCode(code), i);
  }
  EXPECT_EQ(qel::FindDiagnosticCode("no-such-code"), nullptr);
}

// The planted faults give most codes; each must carry the registry's severity.
TEST(DiagnosticCodes, TheCheckGivesEachCodeWithTheRegistrySeverity) {
  const std::string data = QEL_TEST_DATA_DIR;
  qel::CheckRequest request;
  request.master = data + "/check/faults.qel";
  request.hasFloatingPins = true;
  request.floatingPinsFile = data + "/check/faults.csv";
  request.floatingPins = qelc::ReadTableRows(qeltest::ReadFile(request.floatingPinsFile));
  const qel::CheckReport report = qel::CheckMaster(request);
  ASSERT_FALSE(report.diagnostics.empty());
  for (const qel::Diagnostic& d : report.diagnostics) {
    const qel::DiagnosticCodeInfo* info = qel::FindDiagnosticCode(d.code);
    ASSERT_NE(info, nullptr) << d.code;
    EXPECT_EQ(info->severity, d.severity) << d.code;
  }
}

struct QelcRun {
  int exit = -1;
  std::string out, err;
};

QelcRun Qelc(const std::string& arguments) {
  const std::string out = qeltest::TempDir() + "/explain.out", err = qeltest::TempDir() + "/explain.err";
  const std::string command = std::string(QELC_PATH) + " " + arguments + " >" + out + " 2>" + err;
  const int status = std::system(command.c_str());
  return QelcRun{WIFEXITED(status) ? WEXITSTATUS(status) : -1, qeltest::ReadFile(out), qeltest::ReadFile(err)};
}

TEST(Explain, PrintsTheEntryOfACode) {
  const QelcRun run = Qelc("explain table-unknown-pin");
  ASSERT_EQ(run.exit, 0) << run.err;
  EXPECT_EQ(run.out.rfind("table-unknown-pin (error): a floating-pin row names a pin its fixture", 0), 0u) << run.out;
  EXPECT_NE(run.out.find("Correct the pin name."), std::string::npos) << run.out;
  EXPECT_NE(run.out.find("\nExample:\n    P1,W1,J1,99\n"), std::string::npos) << run.out;
  std::size_t start = 0;
  for (std::size_t end; (end = run.out.find('\n', start)) != std::string::npos; start = end + 1)
    EXPECT_LE(end - start, 80u) << run.out.substr(start, end - start);
}

TEST(Explain, AnUnknownCodeIsAUsageErrorNamingIt) {
  struct Case {
    std::string code, error;
  };
  const Case cases[] = {
      {"unknown-phse", "qelc: error: no diagnostic has the code 'unknown-phse'; did you mean 'unknown-phase'?"},
      {"nothing-like-it-at-all", "qelc: error: no diagnostic has the code 'nothing-like-it-at-all' ("},
  };
  for (const Case& c : cases) {
    const QelcRun run = Qelc("explain " + c.code);
    EXPECT_EQ(run.exit, 2) << c.code;
    EXPECT_EQ(run.out, "");
    EXPECT_EQ(run.err.rfind(c.error, 0), 0u) << run.err;
  }
}

TEST(Explain, WithoutACodeListsEveryCode) {
  const QelcRun run = Qelc("explain");
  ASSERT_EQ(run.exit, 0) << run.err;
  for (const qel::DiagnosticCodeInfo* i = qel::DiagnosticCodesBegin(); i != qel::DiagnosticCodesEnd(); ++i)
    EXPECT_NE(run.out.find(std::string(i->code) + " "), std::string::npos) << i->code;
}

TEST(SarifRules, CarryTheRegistryTextsTheVersionAndTheInvocation) {
  qel::CheckReport report;
  qel::Diagnostic known;
  known.file = "m.qel";
  known.line = 3;
  known.column = 1;
  known.code = "unknown-phase";
  known.message = "feature code 'F' lists phase 'P'";
  report.diagnostics.push_back(known);
  report.errors = 1;
  nlohmann::json sarif = nlohmann::json::parse(qelc::FormatSarif(report));
  const auto& run = sarif.at("runs").at(0);
  EXPECT_EQ(run.at("tool").at("driver").at("version"), "1.1.16.42");
  const auto& rule = run.at("tool").at("driver").at("rules").at(0);
  const qel::DiagnosticCodeInfo* info = qel::FindDiagnosticCode("unknown-phase");
  EXPECT_EQ(rule.at("shortDescription").at("text"), info->summary);
  EXPECT_EQ(rule.at("fullDescription").at("text"), info->description);
  EXPECT_NE(rule.at("help").at("text").get<std::string>().find(info->example), std::string::npos);
  // Findings in the program do not make the run unsuccessful; a file it could not
  // read does.
  EXPECT_EQ(run.at("invocations").at(0).at("executionSuccessful"), true);
  qel::Diagnostic unreadable = known;
  unreadable.line = 0;
  unreadable.code = "unreadable-file";
  report.diagnostics = {unreadable};
  sarif = nlohmann::json::parse(qelc::FormatSarif(report));
  EXPECT_EQ(sarif.at("runs").at(0).at("invocations").at(0).at("executionSuccessful"), false);
}

}  // namespace
