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
  char hex[16];
  std::snprintf(hex, sizeof hex, "0x%08X", static_cast<unsigned>(static_cast<uint32_t>(result)));
  // A code without a name is named by its hexadecimal value: it is not said twice.
  const std::string name = qel::ResultName(result);
  return name == hex ? name : name + " " + hex;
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
