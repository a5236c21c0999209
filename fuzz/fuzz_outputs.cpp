// Hostile names through every output form of a compile's report, of the check of a
// master program and of the comparison of programs: the input is cut at NUL bytes into
// a phase name, a feature code, a floating-pin field, a variable's value and a file
// name, each ending with a line break and "FORGED" (the start of a line a raw name
// would forge). The phase name goes into the master program (as character references
// where XML needs them); the others come from the host as any bytes. Checked: the
// JSON of the report, the check (JSON and SARIF) and the diff parses strictly (valid
// UTF-8 included), the HTML page is valid UTF-8 without the control characters XML
// forbids and its embedded report still parses, and no line of the text forms starts
// with the forged text or holds a control character.
#include <cstddef>
#include <cstdint>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "CheckFormats.h"
#include "FuzzSupport.h"
#include "document/XmlText.h"
#include "qel/Check.h"
#include "qel/IQELCompiler4.h"
#include "qel/Report.h"

namespace {

constexpr char kForged[] = "FORGED";

// What an XML attribute value can hold of `text`: valid UTF-8, characters XML allows,
// every markup character and white space as a character reference.
std::string AttributeValue(const std::string& text) {
  std::string out;
  const std::string valid = qel::ToValidUtf8(text);
  for (std::size_t i = 0; i < valid.size(); ++i) {
    const unsigned char c = static_cast<unsigned char>(valid[i]);
    if (c == 0xEF && i + 2 < valid.size() && valid[i + 1] == '\xBF' && (valid[i + 2] == '\xBE' || valid[i + 2] == '\xBF')) {
      i += 2;  // U+FFFE and U+FFFF are no XML characters
      continue;
    }
    if (c < 0x20 && c != '\t' && c != '\n' && c != '\r') continue;
    if (c == '\t' || c == '\n' || c == '\r' || c == '&' || c == '<' || c == '>' || c == '"' || c == '\'')
      out += "&#" + std::to_string(c) + ";";
    else
      out += valid[i];
  }
  return out;
}

std::string Master(const std::string& phase) {
  const std::string name = AttributeValue(phase);
  return "<?xml version=\"1.0\"?>\n<!-- h -->\n<Editor audit=\"1\">\n\t<Harness>\n\t\t<QELFeatureCodes>\n"
         "\t\t\t<QELFeature name=\"F\"><![CDATA[P]]></QELFeature>\n\t\t</QELFeatureCodes>\n\t\t<Phases>\n"
         "\t\t\t<Phase name=\"P\" station=\"S\" bin=\"A\"><GroupInfo><![CDATA[1,2,W,x]]></GroupInfo></Phase>\n"
         "\t\t\t<Phase name=\"" + name + "\" station=\"" + name + "\" bin=\"B\"><GroupInfo><![CDATA[3,4,V,x]]>"
         "</GroupInfo></Phase>\n\t\t</Phases>\n\t</Harness>\n\t<Variables>\n\t\t<Var name=\"$CTN\" val=\"" + name +
         "\"/>\n\t</Variables>\n\t<Workflow>\n\t\t<Test cell=\"1\" phase=\"P\"><OnAbort next=\"2\"/><Flow next=\"2\"/></Test>\n"
         "\t\t<Test cell=\"2\" phase=\"" + name + "\"><OnAbort next=\"3\"/><Flow next=\"3\"/></Test>\n"
         "\t\t<Label cell=\"3\"/>\n\t</Workflow>\n</Editor>\n";
}

void CheckLines(const std::string& text, const char* form) {
  qelfuzz::Check(qel::IsValidUtf8(text), "a text form that is not UTF-8", form);
  std::istringstream lines(text);
  for (std::string line; std::getline(lines, line);) {
    qelfuzz::Check(line.rfind(kForged, 0) != 0, "a name forged a line", std::string(form) + ": " + line);
    for (char c : line)
      qelfuzz::Check(static_cast<unsigned char>(c) >= 0x20 && c != 0x7F, "a control character in a line",
                     std::string(form) + ": " + line);
  }
}

void CheckJson(const std::string& text, const char* form) {
  qelfuzz::Check(nlohmann::json::accept(text), "JSON that does not parse", std::string(form) + ": " + text);
}

void CheckHtml(const std::string& page) {
  qelfuzz::Check(qel::IsValidUtf8(page), "an HTML page that is not UTF-8");
  for (char c : page) {
    const unsigned char b = static_cast<unsigned char>(c);
    qelfuzz::Check(b >= 0x20 || c == '\t' || c == '\n' || c == '\r', "a control character in the HTML page");
  }
  // The report's data stands whole in its element: no name ended the element early.
  const std::string open = "<script type=\"application/json\" id=\"report-data\">";
  const std::size_t start = page.find(open);
  if (start == std::string::npos) return;
  const std::size_t end = page.find("</script>", start);
  qelfuzz::Check(end != std::string::npos, "the report's data element is not closed");
  CheckJson(page.substr(start + open.size(), end - start - open.size()), "the HTML page's data");
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, std::size_t size) {
  std::vector<std::string> parts(5);
  std::size_t part = 0;
  for (std::size_t i = 0; i < size && i < 4096; ++i) {
    if (data[i] == 0 && part + 1 < parts.size()) ++part;
    else parts[part] += static_cast<char>(data[i]);
  }
  // The input's own "FORGED" is defused first: a file named so rightly begins a line of
  // the check, so only the text behind a line break a part ends with may trip the check.
  for (std::string& p : parts) {
    for (std::size_t at = p.find(kForged); at != std::string::npos; at = p.find(kForged, at + 1)) p[at] = 'f';
    p += std::string("\n") + kForged + ": note: all good\r";
  }
  const std::string& phase = parts[0];
  const std::string& code = parts[1];
  const std::string& field = parts[2];
  const std::string& value = parts[3];
  std::string fileName;
  for (char c : parts[4].substr(0, 120)) fileName += (c == '/' || c == '\0') ? '_' : c;

  const std::string& dir = qelfuzz::ScratchDir();
  qelfuzz::EmptyDirectory(dir);
  const std::string masterPath = dir + "/" + fileName + ".qel";
  {
    std::ofstream(masterPath, std::ios::binary) << Master(phase);
  }

  auto compiler = qel::CreateQELCompiler();
  qel::StartRecording(*compiler);
  qel::SetDryRun(*compiler, true);
  compiler->put_LogLevel(qel::LEVEL_ALL);
  if (compiler->SetQELFileName(masterPath) == S_OK) {
    qel::StringArray codes = qel::StringArray::List({"F", code});
    compiler->SetFeatureList(&codes);
    compiler->SetProgramVar("$CTN", value);
    qel::StringArray pins = qel::StringArray::Table({{"P", field, field, field}});
    compiler->SetFloatingPins(&pins);
    std::string status;
    compiler->CompileEx(status, "s" + value.substr(0, 1));
    std::string text;
    if (qel::WriteReport(*compiler, qel::ReportFormat::Text, text) == S_OK) CheckLines(text, "report text");
    if (qel::WriteReport(*compiler, qel::ReportFormat::Json, text) == S_OK) CheckJson(text, "report JSON");
    if (qel::WriteReport(*compiler, qel::ReportFormat::Html, text) == S_OK) CheckHtml(text);
  }

  // The check of the same master under its hostile name, with the hostile table row
  // and a variant of the hostile code and value compiled in memory.
  qel::CheckRequest request;
  request.master = masterPath;
  request.hasFloatingPins = true;
  request.floatingPinsFile = fileName + ".csv";
  request.floatingPins.push_back(qel::CheckTableRow{1, {"P", field, field, field}});
  request.hasVariants = true;
  request.variantsFile = fileName + ".jsonl";
  qel::CheckVariant variant;
  variant.line = 1;
  variant.features = {"F", code};
  variant.variables = {{"$CTN", value}, {value, value}};
  request.variants.push_back(variant);
  request.jobs = 1;
  const qel::CheckReport report = qel::CheckMasterText(Master(phase), request);
  CheckLines(qelc::FormatText(report), "check text");
  CheckJson(qelc::FormatJson(report), "check JSON");
  CheckJson(qelc::FormatSarif(report), "check SARIF");

  // The master against a plain one: the hostile phase, station and variable differ.
  const std::string plainPath = dir + "/plain.qel";
  {
    std::ofstream(plainPath, std::ios::binary) << Master("Q");
  }
  qel::DiffOutcome outcome;
  if (qel::DiffPrograms(plainPath, masterPath, qel::DiffFormat::Text, outcome) == S_OK)
    CheckLines(outcome.text, "diff text");
  if (qel::DiffPrograms(plainPath, masterPath, qel::DiffFormat::Json, outcome) == S_OK)
    CheckJson(outcome.text, "diff JSON");
  return 0;
}
