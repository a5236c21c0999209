// The compile state lends its parts to the passes as a PassContext; its own log door
// and XML access operations, which the host-facing operations use, are the context's.
#include "model/CompileState.h"

#include "document/XmlAccess.h"

namespace qel {

// Each call builds a new context from the current members. One made before m_Model or m_Explain is
// replaced was given the old objects, so take another afterwards. m_Model must not be null here,
// because it is dereferenced; m_Explain may be, and passes test it before use.
PassContext CCompileState::Context() {
  return PassContext(m_Doc, m_Diagnostics, m_Inputs, CatalogueParts{m_FeatureCatalogue, m_CatalogueStarPositions},
                     *m_Model, m_Explain.get());
}

// The result is a pugixml handle, not a copy of the tree: edits through it change m_Doc, and it
// must not outlive that document.
pugi::xml_node CCompileState::Root() const { return m_Doc ? pugi::xml_node(*m_Doc) : pugi::xml_node(); }

// The const readers call the xml helpers directly, since Context() is not const.
bool CCompileState::GetAttributeText(const pugi::xml_node& element, const char* name, std::string& text) const {
  return xml::GetAttributeText(element, name, text);
}

pugi::xml_node CCompileState::FindCDataChild(const pugi::xml_node& node) const { return xml::FindCDataChild(node); }

bool CCompileState::GetCDataText(const pugi::xml_node& node, std::string& text) const {
  return xml::GetCDataText(node, text);
}

void CCompileState::AppendTextNode(const std::string& text, pugi::xml_node parent) {
  Context().AppendTextNode(text, parent);
}

bool CCompileState::SetAttributeValue(pugi::xml_node element, const char* name, const std::string& value) {
  return Context().SetAttributeValue(element, name, value);
}

bool CCompileState::SetCDataText(pugi::xml_node element, const std::string& text) {
  return Context().SetCDataText(element, text);
}

pugi::xml_node CCompileState::SelectSingleNode(const pugi::xml_node& context, const char* path) const {
  return xml::SelectSingleNode(context, path);
}

std::vector<pugi::xml_node> CCompileState::SelectNodes(const pugi::xml_node& context, const char* step) const {
  return xml::SelectNodes(context, step);
}

// Going through the context, not straight to m_Diagnostics as LogSummary does, takes m_Explain
// along with the log.
HRESULT CCompileState::LogMessage(int32_t level, const std::string& text, HRESULT errorResult,
                                  const char* sourceFile, int32_t sourceLine) {
  return Context().LogMessage(level, text, errorResult, sourceFile, sourceLine);
}

HRESULT CCompileState::LogMessage(int32_t level, const Finding& finding, HRESULT errorResult) {
  return Context().LogMessage(level, finding, errorResult);
}

HRESULT CCompileState::LogError(const std::string& text, HRESULT errorResult) {
  return Context().LogError(text, errorResult);
}

HRESULT CCompileState::LogError(const Finding& finding, HRESULT errorResult) {
  return Context().LogError(finding, errorResult);
}

bool CCompileState::ReportWarning(const std::string& text) { return Context().ReportWarning(text); }

// The answer is a go-on flag, not an HRESULT: returned as one, false would become 0, which is
// S_OK.
bool CCompileState::ReportWarning(const Finding& finding) { return Context().ReportWarning(finding); }

}  // namespace qel
