// The session's XML access operations: the free helpers of the document layer, plus
// the rule that the helpers which create nodes need a loaded document.
#include "document/DomError.h"
#include "document/XmlAccess.h"
#include "session/CQELCompilerBase.h"

namespace qel {

namespace {

// Guards the operations here that create nodes: with no document loaded it throws E_POINTER with
// the helper's name in the text, such as "SetCDataText: no document", which Guard turns into the
// host's result code and error line. It tests the session's document only, not whether the node
// passed in belongs to it.
void RequireDocument(const std::unique_ptr<pugi::xml_document>& doc, const char* helper) {
  if (!doc) ThrowDomError(E_POINTER, std::string(helper) + ": no document");
}

}  // namespace

// Without a document this is pugixml's empty handle, which tests false. The handle owns nothing,
// so it must not outlive a reset or replacement of m_Doc.
pugi::xml_node CQELCompilerBase::Root() const { return m_Doc ? pugi::xml_node(*m_Doc) : pugi::xml_node(); }

bool CQELCompilerBase::GetAttributeText(const pugi::xml_node& element, const char* name, std::string& text) const {
  return xml::GetAttributeText(element, name, text);
}

pugi::xml_node CQELCompilerBase::FindCDataChild(const pugi::xml_node& node) const {
  return xml::FindCDataChild(node);
}

bool CQELCompilerBase::GetCDataText(const pugi::xml_node& node, std::string& text) const {
  return xml::GetCDataText(node, text);
}

void CQELCompilerBase::AppendTextNode(const std::string& text, pugi::xml_node parent) {
  RequireDocument(m_Doc, "AppendTextNode");
  xml::AppendTextNode(text, parent);
}

bool CQELCompilerBase::SetAttributeValue(pugi::xml_node element, const char* name, const std::string& value) {
  RequireDocument(m_Doc, "SetAttributeValue");
  return xml::SetAttributeValue(element, name, value);
}

// A missing document throws, so a false result comes from the helper alone.
bool CQELCompilerBase::SetCDataText(pugi::xml_node element, const std::string& text) {
  RequireDocument(m_Doc, "SetCDataText");
  return xml::SetCDataText(element, text);
}

pugi::xml_node CQELCompilerBase::SelectSingleNode(const pugi::xml_node& context, const char* path) const {
  return xml::SelectSingleNode(context, path);
}

std::vector<pugi::xml_node> CQELCompilerBase::SelectNodes(const pugi::xml_node& context, const char* step) const {
  return xml::SelectNodes(context, step);
}

}  // namespace qel
