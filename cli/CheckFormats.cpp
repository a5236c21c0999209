#include "CheckFormats.h"

#include <cctype>
#include <vector>

#include <nlohmann/json.hpp>

#include "JsonText.h"
#include "qel/DiagnosticCodes.h"
#include "qel/Text.h"
#include "qel/Version.h"

namespace qelc {

namespace {

using Json = nlohmann::ordered_json;

// A path as a URI reference: relative paths stay relative, absolute ones become
// file: URIs; every byte outside the unreserved set and '/' is percent-encoded.
std::string FileUri(const std::string& path) {
  static const char hex[] = "0123456789ABCDEF";
  std::string uri = !path.empty() && path[0] == '/' ? "file://" : "";
  for (unsigned char ch : path) {
    if (std::isalnum(ch) || ch == '-' || ch == '.' || ch == '_' || ch == '~' || ch == '/') {
      uri += static_cast<char>(ch);
    } else {
      uri += '%';
      uri += hex[ch >> 4];
      uri += hex[ch & 15];
    }
  }
  return uri;
}

// A SARIF rule for `code` with the registry's texts: the summary, the full
// description, and as help the description with its example.
Json SarifRule(const std::string& code) {
  Json rule = {{"id", code}, {"name", code}};
  const qel::DiagnosticCodeInfo* info = qel::FindDiagnosticCode(code);
  if (!info) return rule;
  const std::string description = info->description;
  rule["shortDescription"] = {{"text", std::string(info->summary)}};
  rule["fullDescription"] = {{"text", description}};
  rule["help"] = {{"text", description + "\n\nExample:\n" + info->example + "\n\nRun 'qelc explain " + code +
                               "' for this text on a terminal."}};
  rule["defaultConfiguration"] = {{"level", qel::SeverityName(info->severity)}};
  return rule;
}

std::string Position(const qel::Diagnostic& d) {
  if (d.line == 0) return d.file;
  return d.file + ":" + std::to_string(d.line) + ":" + std::to_string(d.column);
}

}  // namespace

std::string FormatText(const qel::CheckReport& report) {
  std::string out;
  for (const qel::Diagnostic& d : report.diagnostics)
    out += qel::LineText(Position(d)) + ": " + qel::SeverityName(d.severity) + ": " + qel::LineText(d.message) +
           " [" + qel::LineText(d.code) + "]\n";
  return out + qel::CheckSummary(report) + "\n";
}

std::string FormatJson(const qel::CheckReport& report) {
  Json list = Json::array();
  for (const qel::Diagnostic& d : report.diagnostics)
    list.push_back(Json{{"file", d.file},
                        {"line", d.line},
                        {"column", d.column},
                        {"severity", qel::SeverityName(d.severity)},
                        {"code", d.code},
                        {"message", d.message}});
  Json out = {{"diagnostics", list}, {"errors", report.errors}, {"warnings", report.warnings}};
  return DumpJson(out, 2) + "\n";
}

std::string FormatSarif(const qel::CheckReport& report) {
  // One rule per code met, in the order of first use; results refer to them by index.
  Json rules = Json::array();
  std::vector<std::string> codes;
  Json results = Json::array();
  for (const qel::Diagnostic& d : report.diagnostics) {
    std::size_t index = 0;
    while (index < codes.size() && codes[index] != d.code) ++index;
    if (index == codes.size()) {
      codes.push_back(d.code);
      rules.push_back(SarifRule(d.code));
    }
    Json physical = {{"artifactLocation", {{"uri", FileUri(d.file)}}}};
    if (d.line > 0) physical["region"] = {{"startLine", d.line}, {"startColumn", d.column}};
    results.push_back(Json{{"ruleId", d.code},
                           {"ruleIndex", index},
                           {"level", qel::SeverityName(d.severity)},
                           {"message", {{"text", d.message}}},
                           {"locations", Json::array({Json{{"physicalLocation", physical}}})}});
  }
  // The check ran to its end unless it could not read the master program or stopped
  // early; findings in the program do not make the run unsuccessful.
  bool completed = true;
  for (const qel::Diagnostic& d : report.diagnostics)
    if (d.code == "check-failed" || d.code == "unreadable-file") completed = false;
  Json driver = {{"name", "qelc"},
                 {"version", qel::kVersionText},
                 {"rules", rules}};
  Json run = {{"tool", {{"driver", driver}}},
              {"invocations", Json::array({Json{{"executionSuccessful", completed}}})},
              {"columnKind", "unicodeCodePoints"},
              {"results", results}};
  Json sarif = {{"$schema", "https://json.schemastore.org/sarif-2.1.0.json"},
                {"version", "2.1.0"},
                {"runs", Json::array({run})}};
  return DumpJson(sarif, 2) + "\n";
}

}  // namespace qelc
