#include "Diagnostics.h"

#include <cstdio>
#include <cstdlib>
#include <iostream>
#include <stdexcept>

#include "System.h"
#include "qel/Text.h"

namespace qelc {

namespace {

struct NamedResult {
  uint32_t value;
  const char* name;
};

const NamedResult kResultNames[] = {
    {0x00000000u, "S_OK"},
    {0x00000001u, "S_FALSE"},
    {0x80004001u, "E_NOTIMPL"},
    {0x80004003u, "E_POINTER"},
    {0x80004005u, "E_FAIL"},
    {0x80070005u, "E_ACCESSDENIED"},
    {0x8007000Eu, "E_OUTOFMEMORY"},
    {0x80070057u, "E_INVALIDARG"},
    {0x80030002u, "STG_E_FILENOTFOUND"},
    {0x80030003u, "STG_E_PATHNOTFOUND"},
    {0x80030005u, "STG_E_ACCESSDENIED"},
    {0x8003001Du, "STG_E_WRITEFAULT"},
    {0x80030070u, "STG_E_MEDIUMFULL"},
    {0x800300FFu, "STG_E_INVALIDFLAG"},
    {0x80070002u, "ERROR_FILE_NOT_FOUND"},
    {0x80070003u, "ERROR_PATH_NOT_FOUND"},
    {0x80070020u, "ERROR_SHARING_VIOLATION"},
    {0x80070070u, "ERROR_DISK_FULL"},
    {0x800700CEu, "ERROR_FILENAME_EXCED_RANGE"},
    {0x800700DFu, "ERROR_FILE_TOO_LARGE"},
};

enum class ColourMode { Auto, Always, Never };
ColourMode g_ColourMode = ColourMode::Auto;

bool Coloured() {
  static const bool automatic = IsTerminal(stderr) && !EnvironmentSet("NO_COLOR") && EnableColourEscapes(stderr);
  switch (g_ColourMode) {
    case ColourMode::Always: return true;
    case ColourMode::Never: return false;
    case ColourMode::Auto: break;
  }
  return automatic;
}

void Print(const char* label, const char* colour, const std::string& prefix, const std::string& message) {
  std::cout.flush();
  // A name inside the message is the user's text: it cannot end the line or drive the
  // terminal.
  std::string line = qel::LineText(prefix);
  if (Coloured()) line += std::string(colour) + label + "\033[0m";
  else line += label;
  line += " " + qel::LineText(message) + "\n";
  std::cerr << line << std::flush;
}

const char kErrorPrefix[] = "**ERROR:  ";
const char kWarningPrefix[] = "WARNING:  ";

bool StartsEntry(const std::string& log, std::size_t at) {
  for (const char* prefix : {kErrorPrefix, kWarningPrefix, "INFO   :  "})
    if (log.compare(at, std::char_traits<char>::length(prefix), prefix) == 0) return true;
  return log.compare(at, 16, "Compile complete") == 0;
}

// The entry that starts at `at` (after its prefix), up to the next entry, its lines
// trimmed and joined with single spaces.
std::string EntryText(const std::string& log, std::size_t at) {
  std::string text;
  while (at < log.size()) {
    std::size_t end = log.find("\r\n", at);
    if (end == std::string::npos) end = log.size();
    std::string line = log.substr(at, end - at);
    while (!line.empty() && (line.back() == ' ' || line.back() == '\r')) line.pop_back();
    if (!line.empty()) text += (text.empty() ? "" : " ") + line;
    at = end + 2;
    if (at >= log.size() || StartsEntry(log, at)) break;
  }
  return text;
}

// Where each entry with `prefix` starts (just after the prefix), in order.
std::vector<std::size_t> Entries(const std::string& log, const char* prefix) {
  std::vector<std::size_t> found;
  const std::size_t length = std::char_traits<char>::length(prefix);
  for (std::size_t at = 0; at < log.size();) {
    if (log.compare(at, length, prefix) == 0) found.push_back(at + length);
    std::size_t end = log.find("\r\n", at);
    if (end == std::string::npos) break;
    at = end + 2;
  }
  return found;
}

}  // namespace

std::string DescribeResult(HRESULT result) {
  const uint32_t value = static_cast<uint32_t>(result);
  char hex[16];
  std::snprintf(hex, sizeof hex, "0x%08X", static_cast<unsigned>(value));
  for (const NamedResult& named : kResultNames)
    if (named.value == value) return std::string(named.name) + " " + hex;
  return hex;
}

void TakeColourOption(std::vector<std::string>& arguments) {
  std::vector<std::string> kept;
  for (std::size_t i = 0; i < arguments.size(); ++i) {
    std::string when;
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

std::string LastLogError(const std::string& log) {
  std::vector<std::size_t> errors = Entries(log, kErrorPrefix);
  return errors.empty() ? std::string() : EntryText(log, errors.back());
}

std::vector<std::string> LogErrors(const std::string& log, std::size_t limit) {
  std::vector<std::string> texts;
  for (std::size_t at : Entries(log, kErrorPrefix)) {
    if (texts.size() == limit) break;
    texts.push_back(EntryText(log, at));
  }
  return texts;
}

std::size_t LogWarnings(const std::string& log) { return Entries(log, kWarningPrefix).size(); }

bool SplitLocation(std::string& text, std::size_t& line, std::size_t& column) {
  static const char kOpen[] = " (line ";
  std::size_t open = text.rfind(kOpen);
  if (open == std::string::npos || text.empty() || text.back() != ')') return false;
  unsigned long long l = 0, c = 0;
  char close = 0;
  int consumed = 0;
  const std::string tail = text.substr(open + sizeof kOpen - 1);
  if (std::sscanf(tail.c_str(), "%llu, column %llu%c%n", &l, &c, &close, &consumed) != 3 || close != ')' ||
      static_cast<std::size_t>(consumed) != tail.size() || l == 0 || c == 0)
    return false;
  line = static_cast<std::size_t>(l);
  column = static_cast<std::size_t>(c);
  text.resize(open);
  return true;
}

}  // namespace qelc
