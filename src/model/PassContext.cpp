// A pass's log door and XML access operations. The XML operations are the free
// helpers of the document layer, plus the rule that the helpers which create nodes
// need a loaded document.
#include "model/PassContext.h"

#include "document/DomError.h"
#include "document/XmlAccess.h"
#include "document/XmlText.h"

namespace qel {

namespace {

// The action is spliced in after "cannot ", so pass a bare verb phrase: "set an attribute" reads
// "cannot set an attribute: no master program is loaded".
void RequireDocument(const ProgramDocument& doc, const char* action) {
  if (!doc) ThrowDomError(E_POINTER, std::string("cannot ") + action + ": no master program is loaded");
}

}  // namespace

// The first star reaches the ProgramDocument and the second what it holds, so the test has to come
// before the second. An empty pugixml handle answers lookups with more empty handles, so callers
// can search from it without a check of their own.
pugi::xml_node PassContext::Root() const { return *m_Document ? pugi::xml_node(**m_Document) : pugi::xml_node(); }

bool PassContext::GetAttributeText(const pugi::xml_node& element, const char* name, std::string& text) const {
  return xml::GetAttributeText(element, name, text);
}

pugi::xml_node PassContext::FindCDataChild(const pugi::xml_node& node) const {
  return xml::FindCDataChild(node);
}

bool PassContext::GetCDataText(const pugi::xml_node& node, std::string& text) const {
  return xml::GetCDataText(node, text);
}

void PassContext::AppendTextNode(const std::string& text, pugi::xml_node parent) const {
  RequireDocument(*m_Document, "add indentation text");
  xml::AppendTextNode(text, parent);
}

bool PassContext::SetAttributeValue(pugi::xml_node element, const char* name, const std::string& value) const {
  RequireDocument(*m_Document, "set an attribute");
  return xml::SetAttributeValue(element, name, value);
}

bool PassContext::SetCDataText(pugi::xml_node element, const std::string& text) const {
  RequireDocument(*m_Document, "set the CDATA text");
  return xml::SetCDataText(element, text);
}

pugi::xml_node PassContext::SelectSingleNode(const pugi::xml_node& context, const char* path) const {
  return xml::SelectSingleNode(context, path);
}

std::vector<pugi::xml_node> PassContext::SelectNodes(const pugi::xml_node& context, const char* step) const {
  return xml::SelectNodes(context, step);
}

HRESULT PassContext::LogMessage(int32_t level, const std::string& text, HRESULT errorResult,
                                const char* sourceFile, int32_t sourceLine) const {
  // The recorder is told before the level filter in Write has its say, so it also keeps lines the
  // log drops. It is null when no report is wanted.
  if (m_Explain) m_Explain->LogLine(level, text);
  return m_Diagnostics->Write(level, text, errorResult, sourceFile, sourceLine);
}

// The recorder takes plain text only, so it gets the message of the finding's record, while Write
// receives the whole finding.
HRESULT PassContext::LogMessage(int32_t level, const Finding& finding, HRESULT errorResult) const {
  if (m_Explain) m_Explain->LogLine(level, finding.Record().message);
  return m_Diagnostics->Write(level, finding, errorResult);
}

// The code comes back exactly as given and the answer of LogMessage is ignored, so pass a failing
// code: S_OK would come back as success.
HRESULT PassContext::LogError(const std::string& text, HRESULT errorResult) const {
  LogMessage(LEVEL_ERROR, text, errorResult);
  return errorResult;
}

HRESULT PassContext::LogError(const Finding& finding, HRESULT errorResult) const {
  LogMessage(LEVEL_ERROR, finding, errorResult);
  return errorResult;
}

// One call gives one line, an error or a warning, and the recorder hears it at that same level. On
// false the line is already logged, so the caller only has to stop and should not report it again.
bool PassContext::ReportWarning(const std::string& text) const {
  if (m_Diagnostics->WarningsAsErrors()) {
    LogError(text, E_FAIL);
    return false;
  }
  LogMessage(LEVEL_WARNING, text);
  return true;
}

bool PassContext::ReportWarning(const Finding& finding) const {
  if (m_Diagnostics->WarningsAsErrors()) {
    LogError(finding, E_FAIL);
    return false;
  }
  LogMessage(LEVEL_WARNING, finding);
  return true;
}

}  // namespace qel
