#include "model/Diagnostics.h"

#include <algorithm>
#include <cstring>
#include <map>
#include <set>
#include <string_view>

#include "document/XmlText.h"

namespace qel {

namespace {

// The log's prefix of each level, ten characters each; other levels have none.
const char* Prefix(int32_t level) {
  switch (level) {
    case LEVEL_ERROR: return "**ERROR:  ";
    case LEVEL_WARNING: return "WARNING:  ";
    case LEVEL_ALL: return "INFO   :  ";
    default: return "";
  }
}

}  // namespace

HRESULT Diagnostics::Write(int32_t level, const std::string& text, HRESULT errorResult, const char* sourceFile,
                           int32_t sourceLine) {
  return Append(level, text, sourceFile, sourceLine, nullptr, errorResult);
}

HRESULT Diagnostics::Write(int32_t level, const Finding& finding, HRESULT errorResult) {
  return Append(level, finding.m_Record.message, nullptr, 0, &finding, errorResult);
}

HRESULT Diagnostics::Append(int32_t level, const std::string& text, const char* sourceFile, int32_t sourceLine,
                            const Finding* finding, HRESULT errorResult) {
  if (!Writes(level)) return S_OK;
  // A host decodes the log as UTF-8, and a path or a value of the caller's may hold
  // any bytes: those that are no UTF-8 are written as U+FFFD.
  std::string entry = Prefix(level);
  entry += text;
  if (sourceFile) {
    entry += " (";
    entry += sourceFile;
    entry += ':';
    entry += std::to_string(sourceLine);
    entry += ')';
  }
  entry += "\r\n";
  if (!IsValidUtf8(entry)) entry = ToValidUtf8(entry);

  const bool kept = level == LEVEL_ERROR || level == LEVEL_WARNING;
  // Only an entry of one line can be folded on a terminal: its end is its only CRLF.
  const bool oneLine = level == LEVEL_WARNING && entry.find("\r\n") == entry.size() - 2;
  Diagnostic record;
  if (kept) {
    record = Resolve(finding, text, level == LEVEL_ERROR ? Severity::Error : Severity::Warning);
    if (m_Records.size() == m_Records.capacity()) m_Records.reserve(std::max<std::size_t>(16, 2 * m_Records.size()));
    m_Written.reserve(m_Records.capacity());
  }
  if (oneLine && m_WarningLines.size() == m_WarningLines.capacity())
    m_WarningLines.reserve(std::max<std::size_t>(16, 2 * m_WarningLines.size()));
  // The entry goes in whole or not at all: a log that cannot grow keeps its lines
  // whole, and a warning is counted (and kept) only when its line is there.
  const std::size_t at = m_Text.size();
  m_Text += entry;
  if (kept) {
    m_Records.push_back(std::move(record));
    m_Written.push_back(true);
  }
  if (oneLine) m_WarningLines.push_back(WarningLine{at, entry.size()});
  if (level == LEVEL_WARNING) ++m_WarningCount;
  if (level == LEVEL_ERROR) ++m_ErrorCount;
  m_EndsWithSummary = false;
  return level == LEVEL_ERROR ? errorResult : S_OK;
}

Diagnostic Diagnostics::Resolve(const Finding* finding, const std::string& text, Severity severity) const {
  Diagnostic record;
  if (finding) record = finding->m_Record;
  else record.message = text;
  // The records go to hosts as JSON too, which takes UTF-8 only.
  if (!IsValidUtf8(record.message)) record.message = ToValidUtf8(record.message);
  record.severity = severity;
  if (!finding || !finding->m_File) {
    record.file = m_SourceFile;
    if (finding && !finding->m_Placed && m_SourceLines) {
      NodePosition at = m_SourceLines->Locate(finding->m_Node, finding->m_Index);
      record.line = at.line;
      record.column = at.column;
    }
  }
  return record;
}

Finding Diagnostics::Placed(Finding finding) const {
  if (m_SourceLines && !finding.m_File) {
    NodePosition at = m_SourceLines->Locate(finding.m_Node, finding.m_Index);
    finding.m_Record.line = at.line;
    finding.m_Record.column = at.column;
  }
  finding.m_Placed = true;
  finding.m_Node = pugi::xml_node();
  return finding;
}

void Diagnostics::Keep(Severity severity, const Finding& finding) {
  if (!Writes(severity == Severity::Error ? LEVEL_ERROR : LEVEL_WARNING)) return;
  m_Records.push_back(Resolve(&finding, finding.m_Record.message, severity));
  m_Written.push_back(false);
}

void Diagnostics::Summary(const std::string& text) {
  m_Text += text;
  m_Text += "\r\n";
  m_EndsWithSummary = true;
}

void Diagnostics::Clear() {
  m_Text.clear();
  m_Text.shrink_to_fit();
  m_Records.clear();
  m_Records.shrink_to_fit();
  m_Written.clear();
  m_Written.shrink_to_fit();
  m_WarningLines.clear();
  m_WarningLines.shrink_to_fit();
  m_WarningCount = 0;
  m_ErrorCount = 0;
  m_EndsWithSummary = false;
}

void Diagnostics::Reserve(std::size_t extra) {
  const std::size_t size = m_Text.size() + extra;
  if (size > m_Text.capacity()) m_Text.reserve(std::max(size, 2 * m_Text.capacity()));
}

std::string Diagnostics::LastError() const {
  for (auto it = m_Records.rbegin(); it != m_Records.rend(); ++it)
    if (it->severity == Severity::Error) return it->message;
  return std::string();
}

std::string Diagnostics::TerminalText() const {
  // A large variant gives one warning for many of its nodes: a terminal shows it once.
  const std::string_view log(m_Text);
  std::map<std::string_view, std::size_t> times;
  for (const WarningLine& w : m_WarningLines) ++times[log.substr(w.at, w.size)];
  const char* prefix = Prefix(LEVEL_WARNING);
  const std::size_t prefixSize = std::strlen(prefix);
  auto textOf = [&](std::string_view line) { return line.substr(prefixSize, line.size() - prefixSize - 2); };

  // The phases the warning records of each folded text name, in record order, each once.
  struct Phases {
    std::vector<std::string_view> inOrder;
    std::set<std::string_view> seen;
  };
  std::map<std::string_view, Phases> phasesOf;
  for (const auto& [line, n] : times)
    if (n > 1) phasesOf[textOf(line)];
  if (phasesOf.empty()) return m_Text;
  for (const Diagnostic& d : m_Records) {
    if (d.severity != Severity::Warning || d.phase.empty()) continue;
    auto folded = phasesOf.find(d.message);
    if (folded != phasesOf.end() && folded->second.seen.insert(d.phase).second)
      folded->second.inOrder.push_back(d.phase);
  }

  std::string out;
  out.reserve(m_Text.size());
  std::set<std::string_view> shown;
  std::size_t from = 0;
  for (const WarningLine& w : m_WarningLines) {
    const std::string_view line = log.substr(w.at, w.size);
    const std::size_t n = times[line];
    if (n == 1) continue;  // copied as it is, with the entries around it
    out.append(log.substr(from, w.at - from));
    from = w.at + w.size;
    if (!shown.insert(line).second) continue;
    const std::string_view text = textOf(line);
    const std::vector<std::string_view>& phases = phasesOf[text].inOrder;
    out += prefix;
    out += text;
    out += " (" + std::to_string(n) + " times";
    for (std::size_t p = 0; p < phases.size() && p < 3; ++p) {
      out += p == 0 ? (phases.size() == 1 ? ", in phase '" : ", in phases '") : "', '";
      out += phases[p];
    }
    if (!phases.empty()) out += phases.size() > 3 ? "' and " + std::to_string(phases.size() - 3) + " more" : "'";
    out += ")\r\n";
  }
  out.append(log.substr(from));
  return out;
}

}  // namespace qel
