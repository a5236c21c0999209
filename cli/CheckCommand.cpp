/*
 * Registers the check subcommand and runs it: setup_check binds the command line to a
 * CheckOptions, and its callback hands that to RunCheck. RunCheck gathers the pin table and the
 * variants into one qel::CheckRequest, has qel check the master program, prints the report in the
 * chosen format and turns its counts into the exit code. A variants file that cannot be read ends
 * the command as a usage error before the check starts, while a single bad variant line travels on
 * in the request with its error.
 */
#include "CheckCommand.h"

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <memory>
#include <set>
#include <sstream>

#include <nlohmann/json.hpp>

#include "Batch.h"
#include "Commands.h"
#include "Csv.h"
#include "PinTable.h"

namespace qelc {

namespace {

using Json = nlohmann::ordered_json;

// Holds the values as typed: an empty floatingPins or variants means the option was not given, and
// jobs stays 0 without -j, whose validator refuses 0.
struct CheckOptions {
  std::string master;
  std::string floatingPins;
  std::string variants;
  std::string options;
  std::string format = "text";
  bool werror = false;
  bool strict = false;
  unsigned jobs = 0;
};

std::string ReadWholeFile(const std::string& path, const char* what) {
  if (path == kStdio) {
    try {
      return ReadInput(kStdio);
    } catch (const std::exception& e) {
      UsageError(e.what());
    }
  }
  std::ifstream in(std::filesystem::u8path(path), std::ios::binary);
  std::ostringstream buffer;
  if (in) buffer << in.rdbuf();
  // An empty file passes and gives an empty string: copying nothing sets the fail bit on buffer,
  // not on in, so only in is tested.
  if (!in || in.bad()) UsageError(std::string("cannot read the ") + what + " '" + path + "'");
  return std::move(buffer).str();
}

int RunCheck(const CheckOptions& o) {
  int fromStdin = 0;
  // ReadInput keeps the bytes of standard input, so a second input named '-' would get the same
  // text again; the names are counted before anything is read.
  for (const std::string* input : {&o.master, &o.floatingPins, &o.variants}) fromStdin += *input == kStdio;
  if (fromStdin > 1) UsageError("standard input ('-') can be read once only, but two inputs name it");
  qel::CheckRequest request;
  request.master = o.master;
  request.options = o.options;
  request.jobs = o.jobs;
  request.strict = o.strict;
  // Findings name standard input as every other command does.
  auto shown = [](const std::string& path) { return path == kStdio ? std::string(kStdinName) : path; };
  if (!o.floatingPins.empty()) {
    request.hasFloatingPins = true;
    request.floatingPinsFile = shown(o.floatingPins);
    try {
      request.floatingPins = ReadPinTable(ReadWholeFile(o.floatingPins, "floating-pin table"));
    } catch (const PinTableError& e) {
      RefusePinTable(shown(o.floatingPins), e);
    }
  }
  if (!o.variants.empty()) {
    request.hasVariants = true;
    request.variantsFile = shown(o.variants);
    std::istringstream in(ReadWholeFile(o.variants, "variants file"));
    std::string text;
    for (std::size_t number = 1; std::getline(in, text); ++number) {
      if (!text.empty() && text.back() == '\r') text.pop_back();
      if (text.find_first_not_of(" \t") == std::string::npos) continue;
      request.variants.push_back(ParseCheckVariant(text, number));
    }
  }

  qel::CheckReport report;
  if (o.master == kStdio) {
    request.master = kStdinName;
    std::string text;
    try {
      text = ReadInput(kStdio);
    } catch (const std::exception& e) {
      UsageError(e.what());
    }
    report = qel::CheckMasterText(text, request);
  } else {
    report = qel::CheckMaster(request);
  }
  if (o.format == "json") std::cout << FormatJson(report);
  else if (o.format == "sarif") std::cout << FormatSarif(report);
  else std::cout << FormatText(report);
  std::cout << std::flush;
  if (report.errors > 0 || (o.werror && report.warnings > 0)) return kExitFailed;
  return kExitOk;
}

}  // namespace

std::vector<qel::CheckTableRow> ReadTableRows(std::string_view text) {
  CsvRows rows = ParseCsv(text);
  // The line each record starts on: records end at line ends outside quoted fields.
  std::vector<std::size_t> starts{1};
  std::size_t line = 1;
  bool quoted = false;
  for (char ch : text) {
    if (ch == '"') quoted = !quoted;
    if (ch != '\n') continue;
    ++line;
    if (!quoted) starts.push_back(line);
  }
  std::vector<qel::CheckTableRow> table;
  table.reserve(rows.size());
  for (std::size_t i = 0; i < rows.size(); ++i)
    table.push_back(qel::CheckTableRow{i < starts.size() ? starts[i] : line, std::move(rows[i])});
  return table;
}

qel::CheckVariant ParseCheckVariant(const std::string& json, std::size_t line) {
  qel::CheckVariant v;
  v.line = line;
  // The line is read as `qelc batch` reads it. Nothing is written here, so a line
  // needs no output: one is supplied where it is missing.
  std::string batchLine = json;
  try {
    Json parsed = Json::parse(json);
    // Only a line that parses and lacks the key is rewritten; a faulty one reaches the batch
    // reader unchanged, so the column it reports fits the file. ordered_json keeps the keys in
    // their written order through dump, which matters for variables.
    if (parsed.is_object() && !parsed.contains("output")) {
      parsed["output"] = "-";
      batchLine = parsed.dump();
    }
  } catch (const Json::exception&) {
    // The batch reader reports the same fault in its own words.
  }
  BatchVariant b = ParseBatchVariant(batchLine, line, std::string());
  v.error = b.error;
  // "not valid JSON at column N: what": the column goes into the place.
  static const char kAt[] = "not valid JSON at column ";
  if (v.error.rfind(kAt, 0) == 0) {
    // With "not valid JSON at column 7: X", digits is 25, strtoull reads 7 and stops at the colon,
    // and the error becomes "not valid JSON: X".
    const std::size_t digits = sizeof kAt - 1, colon = v.error.find(": ", digits);
    if (colon != std::string::npos) {
      v.errorColumn = static_cast<std::size_t>(std::strtoull(v.error.c_str() + digits, nullptr, 10));
      v.error = "not valid JSON: " + v.error.substr(colon + 2);
    }
  }
  const CompileOptions& o = b.options;
  v.features = o.features;
  v.kits = o.kits;
  for (const std::string& assignment : o.variables) {
    // The first '=' splits, so a value may hold more of them: "A=b=c" gives the name A and the
    // value "b=c".
    const std::size_t eq = assignment.find('=');
    v.variables.emplace_back(assignment.substr(0, eq), assignment.substr(eq + 1));
  }
  if (b.floatingPins) {
    v.hasFloatingPins = true;
    v.floatingPins = *b.floatingPins;
  }
  // A variant without an option text of its own is checked under --options.
  v.hasOptions = !o.options.empty();
  v.options = o.options;
  v.warningsAsErrors = o.warningsAsErrors;
  v.noFeatureCodeAsError = o.noFeatureCodeAsError;
  v.strict = o.strict;
  return v;
}

void setup_check(CLI::App& app) {
  // The options write into members of *o, and the callback runs after this function has returned;
  // the callback's copy of the shared_ptr keeps them alive until then.
  auto o = std::make_shared<CheckOptions>();
  CLI::App* cmd = app.add_subcommand(
      "check", "Report every fault of a master program that any variant would hit, at its line and column");
  cmd->add_option("MASTER", o->master, "The QEL master program ('-': read it from standard input)")
      ->required()
      ->check(ExistingFile());
  cmd->add_option("--floating-pins", o->floatingPins,
                  "CSV table of floating pins to check: phase (or feature code), wire, fixture, pin")
      ->check(ExistingFile());
  cmd->add_option("--variants", o->variants,
                  "JSON Lines file of variants (as for 'batch') to compile in memory, with the coverage of the set")
      ->check(ExistingFile());
  cmd->add_option("-j,--jobs", o->jobs, "Variants compiled at a time (default: the number of cores, at most 4)")
      ->check(CLI::PositiveNumber);
  cmd->add_option("--options", o->options,
                  "The compile option text the floating pins are checked under (letters a, f, s<separator>)");
  cmd->add_option("--format", o->format, "Output form: text, json or sarif")
      ->check(CLI::IsMember({"text", "json", "sarif"}));
  cmd->add_flag("--werror", o->werror, "Exit with 1 when there are warnings, as with errors");
  cmd->add_flag("--strict", o->strict,
                "Compile the --variants as 'batch --strict' does: what a variant asks for and the compile would "
                "not do fails it");
  cmd->callback([o] {
    int code = RunCheck(*o);
    if (code != kExitOk) Exit(code);
  });
}

}  // namespace qelc
