/*
 * Builds the wording qelc shows for messages, result codes and diagnostic records, and writes
 * error and warning lines to stderr. The public print functions differ only in prefix, label and
 * colour; each goes through Print, which asks Coloured whether to add escape sequences. The colour
 * mode is one file-wide variable set by TakeColourOption, so that call has to come before the
 * first message it should govern. The functions that take records only read them and return text,
 * counts or JSON.
 */
#include "Diagnostics.h"

#include <cstdio>
#include <cstdlib>
#include <iostream>
#include <stdexcept>

#include "System.h"
#include "qel/Text.h"
#include "qel/qel.h"

namespace qelc {

namespace {

enum class ColourMode { Auto, Always, Never };
ColourMode g_ColourMode = ColourMode::Auto;

bool Coloured() {
  // Evaluated once, on the first call, whatever the mode is. The order of the tests matters:
  // EnableColourEscapes is reached only for a terminal without NO_COLOR.
  static const bool automatic = IsTerminal(stderr) && !EnvironmentSet("NO_COLOR") && EnableColourEscapes(stderr);
  switch (g_ColourMode) {
    case ColourMode::Always: return true;
    case ColourMode::Never: return false;
    case ColourMode::Auto: break;
  }
  return automatic;
}

void Print(const char* label, const char* colour, const std::string& prefix, const std::string& message) {
  // Pushes out pending standard output first, so that it comes before the message when both
  // streams go to the same place.
  std::cout.flush();
  // A name inside the message is the user's text: it cannot end the line or drive the
  // terminal.
  std::string line = qel::LineText(prefix);
  if (Coloured()) line += std::string(colour) + label + "\033[0m";
  else line += label;
  line += " " + qel::LineText(message) + "\n";
  std::cerr << line << std::flush;
}

}  // namespace

std::string DescribeResult(HRESULT result) {
  char hex[16];
  // HRESULT is signed; going through uint32_t prints its bit pattern as eight digits. Those, "0x"
  // and the terminating NUL take 11 of the 16 bytes.
  std::snprintf(hex, sizeof hex, "0x%08X", static_cast<unsigned>(static_cast<uint32_t>(result)));
  // A code without a name is named by its hexadecimal value: it is not said twice.
  const std::string name = qel::ResultName(result);
  return name == hex ? name : name + " " + hex;
}

void TakeColourOption(std::vector<std::string>& arguments) {
  std::vector<std::string> kept;
  for (std::size_t i = 0; i < arguments.size(); ++i) {
    std::string when;
    // The prefix is 8 characters long, hence substr(8). A bare "--color" as the last argument has
    // no value to take, so it is kept in the list like any other argument. When the option is
    // repeated, the last one wins.
    if (arguments[i].rfind("--color=", 0) == 0) {
      when = arguments[i].substr(8);
    } else if (arguments[i] == "--color" && i + 1 < arguments.size()) {
      when = arguments[++i];
    } else {
      kept.push_back(arguments[i]);
      continue;
    }
    if (when == "auto") g_ColourMode = ColourMode::Auto;
    else if (when == "always") g_ColourMode = ColourMode::Always;
    else if (when == "never") g_ColourMode = ColourMode::Never;
    else throw std::invalid_argument("--color takes auto, always or never, not '" + when + "'");
  }
  // Reached only when every WHEN was valid: after a throw the caller's list is unchanged.
  arguments.swap(kept);
}

void PrintError(const std::string& message) { Print("error:", "\033[1;31m", "qelc: ", message); }

void PrintWarning(const std::string& message) { Print("warning:", "\033[1;35m", "qelc: ", message); }

void PrintLocatedError(const std::string& path, std::size_t line, std::size_t column, const std::string& message) {
  Print("error:", "\033[1;31m", path + ":" + std::to_string(line) + ":" + std::to_string(column) + ": ", message);
}

void PrintLineError(const std::string& path, std::size_t line, const std::string& message) {
  Print("error:", "\033[1;31m", path + ":" + std::to_string(line) + ": ", message);
}

std::string ResultName(HRESULT result) {
  // The engine names a code without a name by its hexadecimal value.
  const std::string name = qel::ResultName(result);
  return name.rfind("0x", 0) == 0 ? std::string() : name;
}

std::string OneLine(const std::string& message) {
  std::string text;
  // Splits at CR LF and drops lines that are empty after trimming: "a \r\n\r\nb" gives "a",
  // nothing, then "b", joined as "a b". The last piece sets `at` beyond the size, which ends the
  // loop.
  for (std::size_t at = 0; at <= message.size();) {
    std::size_t end = message.find("\r\n", at);
    if (end == std::string::npos) end = message.size();
    std::string line = message.substr(at, end - at);
    while (!line.empty() && (line.back() == ' ' || line.back() == '\r')) line.pop_back();
    if (!line.empty()) text += (text.empty() ? "" : " ") + line;
    at = end + 2;
  }
  return text;
}

std::string LastError(const std::vector<qel::Diagnostic>& records) {
  for (auto it = records.rbegin(); it != records.rend(); ++it)
    if (it->severity == qel::Severity::Error) return OneLine(it->message);
  return std::string();
}

std::vector<std::string> Errors(const std::vector<qel::Diagnostic>& records, std::size_t limit) {
  std::vector<std::string> texts;
  for (const qel::Diagnostic& d : records) {
    // Tested before adding, so a limit of 0 gives an empty list.
    if (texts.size() == limit) break;
    if (d.severity == qel::Severity::Error) texts.push_back(OneLine(d.message));
  }
  return texts;
}

std::size_t Warnings(const std::vector<qel::Diagnostic>& records) {
  std::size_t n = 0;
  for (const qel::Diagnostic& d : records) n += d.severity == qel::Severity::Warning;
  return n;
}

nlohmann::ordered_json DiagnosticJson(const qel::Diagnostic& d) {
  nlohmann::ordered_json j = {{"file", d.file},
                              {"line", d.line},
                              {"column", d.column},
                              {"severity", qel::SeverityName(d.severity)},
                              {"code", d.code},
                              {"message", OneLine(d.message)}};
  const std::pair<const char*, const std::string*> subject[] = {
      {"phase", &d.phase}, {"group", &d.group},     {"fixture", &d.fixture},   {"pin", &d.pin},
      {"wire", &d.wire},   {"feature", &d.feature}, {"variable", &d.variable},
  };
  for (const auto& field : subject)
    if (!field.second->empty()) j[field.first] = *field.second;
  // Zero stands for "not set" in cell and row, so the key is left out, as for the empty strings
  // above.
  if (d.cell) j["cell"] = d.cell;
  if (d.row) j["row"] = d.row;
  return j;
}

}  // namespace qelc
