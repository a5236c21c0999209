#include "document/DocumentIO.h"

#include "document/AllocationHook.h"

#include <cstring>
#include <new>
#include <string>

namespace qel {

unsigned int DocumentParseOptions() {
  // Everything the editor wrote is kept: comments, declaration, processing
  // instructions, the document type and whitespace-only text between elements.
  // pugixml never fetches external entities and expands none but the predefined ones.
  return pugi::parse_default | pugi::parse_comments | pugi::parse_declaration | pugi::parse_pi |
         pugi::parse_doctype | pugi::parse_ws_pcdata;
}

namespace {

// The node after `node` in document order within the subtree of `root`, without
// recursion (the depth of the tree comes from the input); none after the last.
// `depth` follows the step: +1 into a child, -1 for each level climbed.
pugi::xml_node NextInDocumentOrder(pugi::xml_node node, const pugi::xml_node& root, long& depth) {
  if (pugi::xml_node child = node.first_child()) {
    ++depth;
    return child;
  }
  while (node && node != root && !node.next_sibling()) {
    node = node.parent();
    --depth;
  }
  return node && node != root ? node.next_sibling() : pugi::xml_node();
}

}  // namespace

void CopyDocument(const pugi::xml_document& from, pugi::xml_document& to) {
  const unsigned long failures = DocumentAllocationFailures();
  to.reset(from);
  if (DocumentAllocationFailures() == failures) return;
  to.reset();
  throw std::bad_alloc();
}

void NormalizeLineBreaks(pugi::xml_node root) {
  // Document order without recursion: the depth of the tree comes from the input.
  long depth = 0;
  for (pugi::xml_node node = root; node; node = NextInDocumentOrder(node, root, depth)) {
    switch (node.type()) {
      case pugi::node_cdata:
      case pugi::node_comment:
      case pugi::node_pi:
      case pugi::node_doctype:
        if (std::strchr(node.value(), '\r')) {
          std::string text;
          for (const char* p = node.value(); *p; ++p) {
            if (*p != '\r') text += *p;
            else if (p[1] != '\n') text += '\n';
          }
          node.set_value(text.c_str());
        }
        break;
      default:
        break;
    }
  }
}

}  // namespace qel
