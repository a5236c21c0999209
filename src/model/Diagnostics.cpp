#include "model/Diagnostics.h"

#include <algorithm>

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
  Diagnostic record;
  if (kept) {
    record = Resolve(finding, text, level == LEVEL_ERROR ? Severity::Error : Severity::Warning);
    if (m_Records.size() == m_Records.capacity()) m_Records.reserve(std::max<std::size_t>(16, 2 * m_Records.size()));
    m_Written.reserve(m_Records.capacity());
  }
  // The entry goes in whole or not at all: a log that cannot grow keeps its lines
  // whole, and a warning is counted (and kept) only when its line is there.
  m_Text += entry;
  if (kept) {
    m_Records.push_back(std::move(record));
    m_Written.push_back(true);
  }
  if (level == LEVEL_WARNING) ++m_WarningCount;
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
}

void Diagnostics::Clear() {
  m_Text.clear();
  m_Text.shrink_to_fit();
  m_Records.clear();
  m_Records.shrink_to_fit();
  m_Written.clear();
  m_Written.shrink_to_fit();
  m_WarningCount = 0;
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

}  // namespace qel
