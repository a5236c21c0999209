// The XML access helpers every pass shares.
#include "document/XmlAccess.h"

#include <cstring>

#include "document/DomError.h"
#include "document/QelDocument.h"

namespace qel::xml {

namespace {

// '#' can start no XML name, so the parser never makes an element of this name.
constexpr const char* kDetachedHolderName = "#detached";

// A helper given no node: a fault of the compiler, said as what it was to do
// ("read attribute 'phase'"), since that is all a reader of the log can act on.
void RequireNode(const pugi::xml_node& node, const char* action, const char* name = nullptr) {
  if (node) return;
  std::string what = std::string("cannot ") + action;
  if (name) what += std::string(" '") + name + "'";
  ThrowDomError(E_POINTER, what + ": no node was given");
}

// " of element 'NAME'", for the message of a change the library refused.
std::string OfElement(const pugi::xml_node& node) {
  return std::string(" of element '") + node.name() + "'";
}

// Every first match in document order along a path of child steps.
pugi::xml_node FirstMatch(pugi::xml_node context, const char* steps) {
  while (*steps == '/') ++steps;
  // Used-up steps select the context itself, so "/" yields the document and a trailing slash
  // changes nothing.
  if (*steps == '\0') return context;
  const char* end = std::strchr(steps, '/');
  // The step is not null-terminated when more follow: for "a/b", end points at "/b" and length is
  // 1. Comparing lengths first keeps "ab" from matching the step "a".
  std::size_t length = end ? static_cast<std::size_t>(end - steps) : std::strlen(steps);
  for (pugi::xml_node child = context.first_child(); child; child = child.next_sibling()) {
    if (child.type() != pugi::node_element) continue;
    const char* name = child.name();
    if (std::strlen(name) != length || std::memcmp(name, steps, length) != 0) continue;
    if (!end) return child;
    // Deeper steps: the first match below this child precedes any below its siblings.
    if (pugi::xml_node found = FirstMatch(child, end)) return found;
  }
  // An empty handle sends the caller's loop on to its next sibling: with "a/b", a first a without
  // b does not end the search.
  return pugi::xml_node();
}

}  // namespace

bool GetAttributeText(const pugi::xml_node& element, const char* name, std::string& text) {
  text.clear();
  RequireNode(element, "read attribute", name);
  if (element.type() != pugi::node_element && element.type() != pugi::node_declaration)
    ThrowDomError(E_POINTER, std::string("cannot read attribute '") + name + "' of a node that is not an element");
  pugi::xml_attribute attribute = element.attribute(name);
  if (!attribute) return false;
  text = attribute.value();
  return true;
}

pugi::xml_node FindCDataChild(const pugi::xml_node& node) {
  RequireNode(node, "read the CDATA text");
  for (pugi::xml_node child = node.first_child(); child; child = child.next_sibling())
    if (child.type() == pugi::node_cdata) return child;
  return pugi::xml_node();
}

// The result is true with or without a CDATA child. Text is assigned only when one is found and
// otherwise keeps what the caller had in it.
bool GetCDataText(const pugi::xml_node& node, std::string& text) {
  if (pugi::xml_node cdata = FindCDataChild(node)) text = cdata.value();
  return true;
}

void AppendTextNode(const std::string& text, pugi::xml_node parent) {
  RequireNode(parent, "add indentation text");
  pugi::xml_node node = parent.append_child(pugi::node_pcdata);
  if (!node || !node.set_value(text.c_str()))
    ThrowDomError(E_FAIL, "cannot add indentation text" + OfElement(parent));
}

bool SetAttributeValue(pugi::xml_node element, const char* name, const std::string& value) {
  RequireNode(element, "set attribute", name);
  pugi::xml_attribute attribute = element.attribute(name);
  if (!attribute) attribute = element.append_attribute(name);
  if (!attribute || !attribute.set_value(value.c_str()))
    ThrowDomError(E_FAIL, std::string("cannot set attribute '") + name + "'" + OfElement(element));
  return true;
}

bool SetCDataText(pugi::xml_node element, const std::string& text) {
  RequireNode(element, "set the CDATA text");
  AppendTextNode(doc::kIndent3, element);
  pugi::xml_node cdata = FindCDataChild(element);
  if (!cdata) cdata = element.append_child(pugi::node_cdata);
  if (!cdata || !cdata.set_value(text.c_str()))
    ThrowDomError(E_FAIL, "cannot set the CDATA text" + OfElement(element));
  return true;
}

pugi::xml_node SelectSingleNode(const pugi::xml_node& context, const char* path) {
  RequireNode(context, "look up", path);
  // An absolute path starts at the document, whatever the context.
  return FirstMatch(path[0] == '/' ? context.root() : context, path);
}

std::vector<pugi::xml_node> SelectNodes(const pugi::xml_node& context, const char* step) {
  RequireNode(context, "look up", step);
  std::vector<pugi::xml_node> nodes;
  for (pugi::xml_node child = context.first_child(); child; child = child.next_sibling())
    if (child.type() == pugi::node_element && std::strcmp(child.name(), step) == 0) nodes.push_back(child);
  return nodes;
}

// An empty handle gives false here instead of throwing, which DetachNode relies on when the
// document has no children.
bool IsDetachedHolder(const pugi::xml_node& node) {
  return node.type() == pugi::node_element && node.parent().type() == pugi::node_document &&
         std::strcmp(node.name(), kDetachedHolderName) == 0;
}

void DetachNode(pugi::xml_node node) {
  RequireNode(node, "take out a node");
  pugi::xml_node document = node.root();
  pugi::xml_node holder = document.last_child();
  if (!IsDetachedHolder(holder)) {
    holder = document.append_child(kDetachedHolderName);
    if (!holder) ThrowDomError(E_FAIL, std::string("cannot take out element '") + node.name() + "': no room to keep it");
  }
  if (!holder.append_move(node))
    ThrowDomError(E_POINTER, std::string("cannot take out element '") + node.name() + "' of the document");
}

}  // namespace qel::xml
