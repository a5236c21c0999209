// The compile state's log door and XML access operations. The XML operations are the
// free helpers of the document layer, plus the rule that the helpers which create
// nodes need a loaded document.
#include "model/CompileState.h"

#include "document/DomError.h"
#include "document/XmlAccess.h"
#include "document/XmlText.h"

namespace qel {

namespace {

void RequireDocument(const std::unique_ptr<pugi::xml_document>& doc, const char* helper) {
  if (!doc) ThrowDomError(E_POINTER, std::string(helper) + ": no document");
}

}  // namespace

pugi::xml_node CCompileState::Root() const { return m_Doc ? pugi::xml_node(*m_Doc) : pugi::xml_node(); }

bool CCompileState::GetAttributeText(const pugi::xml_node& element, const char* name, std::string& text) const {
  return xml::GetAttributeText(element, name, text);
}

pugi::xml_node CCompileState::FindCDataChild(const pugi::xml_node& node) const {
  return xml::FindCDataChild(node);
}

bool CCompileState::GetCDataText(const pugi::xml_node& node, std::string& text) const {
  return xml::GetCDataText(node, text);
}

void CCompileState::AppendTextNode(const std::string& text, pugi::xml_node parent) {
  RequireDocument(m_Doc, "AppendTextNode");
  xml::AppendTextNode(text, parent);
}

bool CCompileState::SetAttributeValue(pugi::xml_node element, const char* name, const std::string& value) {
  RequireDocument(m_Doc, "SetAttributeValue");
  return xml::SetAttributeValue(element, name, value);
}

bool CCompileState::SetCDataText(pugi::xml_node element, const std::string& text) {
  RequireDocument(m_Doc, "SetCDataText");
  return xml::SetCDataText(element, text);
}

pugi::xml_node CCompileState::SelectSingleNode(const pugi::xml_node& context, const char* path) const {
  return xml::SelectSingleNode(context, path);
}

std::vector<pugi::xml_node> CCompileState::SelectNodes(const pugi::xml_node& context, const char* step) const {
  return xml::SelectNodes(context, step);
}

HRESULT CCompileState::LogMessage(int32_t level, const std::string& text, HRESULT errorResult,
                                     const char* sourceFile, int32_t sourceLine) {
  if (m_Explain) m_Explain->LogLine(level, text);
  if (level > m_LogLevel) return S_OK;
  const char* prefix = "";
  switch (level) {
    case LEVEL_ERROR: prefix = "**ERROR:  "; break;
    case LEVEL_WARNING: prefix = "WARNING:  "; break;
    case LEVEL_ALL: prefix = "INFO   :  "; break;
    default: break;
  }
  // A host decodes the log as UTF-8, and a path or a value of the caller's may hold
  // any bytes: those that are no UTF-8 are written as U+FFFD.
  std::string entry = prefix;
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
  // The entry goes in whole or not at all: a log that cannot grow keeps its lines
  // whole, and a warning is counted only when its line is there.
  m_Log += entry;
  if (level == LEVEL_WARNING) ++m_WarningCount;
  return level == LEVEL_ERROR ? errorResult : S_OK;
}

HRESULT CCompileState::LogError(const std::string& text, HRESULT errorResult) {
  LogMessage(LEVEL_ERROR, text, errorResult);
  return errorResult;
}

bool CCompileState::ReportWarning(const std::string& text) {
  if (m_WarningsAsErrors) {
    LogError(text, E_FAIL);
    return false;
  }
  LogMessage(LEVEL_WARNING, text);
  return true;
}

void CCompileState::LogSummary(const std::string& text) {
  m_Log += text;
  m_Log += "\r\n";
}

}  // namespace qel
