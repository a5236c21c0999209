// The compile state's log door and XML access operations. The XML operations are the
// free helpers of the document layer, plus the rule that the helpers which create
// nodes need a loaded document.
#include "model/CompileState.h"

#include "document/DomError.h"
#include "document/XmlAccess.h"
#include "document/XmlText.h"

namespace qel {

namespace {

void RequireDocument(const ProgramDocument& doc, const char* action) {
  if (!doc) ThrowDomError(E_POINTER, std::string("cannot ") + action + ": no master program is loaded");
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
  RequireDocument(m_Doc, "add indentation text");
  xml::AppendTextNode(text, parent);
}

bool CCompileState::SetAttributeValue(pugi::xml_node element, const char* name, const std::string& value) {
  RequireDocument(m_Doc, "set an attribute");
  return xml::SetAttributeValue(element, name, value);
}

bool CCompileState::SetCDataText(pugi::xml_node element, const std::string& text) {
  RequireDocument(m_Doc, "set the CDATA text");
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
  return m_Diagnostics.Write(level, text, errorResult, sourceFile, sourceLine);
}

HRESULT CCompileState::LogMessage(int32_t level, const Finding& finding, HRESULT errorResult) {
  if (m_Explain) m_Explain->LogLine(level, finding.Record().message);
  return m_Diagnostics.Write(level, finding, errorResult);
}

HRESULT CCompileState::LogError(const std::string& text, HRESULT errorResult) {
  LogMessage(LEVEL_ERROR, text, errorResult);
  return errorResult;
}

HRESULT CCompileState::LogError(const Finding& finding, HRESULT errorResult) {
  LogMessage(LEVEL_ERROR, finding, errorResult);
  return errorResult;
}

bool CCompileState::ReportWarning(const std::string& text) {
  if (m_Diagnostics.WarningsAsErrors()) {
    LogError(text, E_FAIL);
    return false;
  }
  LogMessage(LEVEL_WARNING, text);
  return true;
}

bool CCompileState::ReportWarning(const Finding& finding) {
  if (m_Diagnostics.WarningsAsErrors()) {
    LogError(finding, E_FAIL);
    return false;
  }
  LogMessage(LEVEL_WARNING, finding);
  return true;
}

}  // namespace qel
