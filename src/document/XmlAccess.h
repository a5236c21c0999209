// The XML access helpers every pass shares, as free functions over node handles.
// An empty handle is a failure, never a silent no-op: it throws CDomError(E_POINTER),
// which ends the operation in progress. Absence (no such attribute, no CDATA section,
// no matching path) is not a failure: the caller decides what it means.
#pragma once

#include <string>
#include <vector>

#include <pugixml.hpp>

namespace qel::xml {

// Empties `text`, then fills it with the attribute's value; false when it is absent.
bool GetAttributeText(const pugi::xml_node& element, const char* name, std::string& text);
// The first CDATA child, or an empty handle.
pugi::xml_node FindCDataChild(const pugi::xml_node& node);
// The first CDATA child's text; `text` stays as passed when there is none. Always true.
bool GetCDataText(const pugi::xml_node& node, std::string& text);
// Appends a text node (an indentation, as a rule) as the last child of `parent`.
void AppendTextNode(const std::string& text, pugi::xml_node parent);
// Sets the attribute, appending it after the others when it is new. Always true.
bool SetAttributeValue(pugi::xml_node element, const char* name, const std::string& value);
// Appends the indentation "\n\t\t\t", then replaces the first CDATA child's text or
// appends a new CDATA child. Always true.
bool SetCDataText(pugi::xml_node element, const std::string& text);
// First node in document order that a child-step path selects ("/Editor/Harness"
// from the document, or one relative step like "Flow" from an element). Empty
// handle when nothing matches.
pugi::xml_node SelectSingleNode(const pugi::xml_node& context, const char* path);
// Every child element of `context` named `step`, in document order.
std::vector<pugi::xml_node> SelectNodes(const pugi::xml_node& context, const char* step);

// Takes `node` and its subtree out of the tree by moving it under a holder at the end
// of its document that no save writes. The subtree is then freed with the document,
// in whole pages, instead of node by node. The node must not be the document itself.
void DetachNode(pugi::xml_node node);
// Whether `node` is that holder: a top-level element whose name no parsed document can
// carry, so it never stands for a node of the program.
bool IsDetachedHolder(const pugi::xml_node& node);

}  // namespace qel::xml
