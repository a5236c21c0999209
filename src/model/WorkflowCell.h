// One cell of the workflow, read into a record that links to its jump target
// directly, so cells can be inserted and renumbered without losing their links.
#pragma once

#include <string>

#include <pugixml.hpp>

namespace qel {

struct CWorkflowCell {
  pugi::xml_node m_Element;
  std::string m_Kind;
  CWorkflowCell* m_NextCell = nullptr;  // not owned
  pugi::xml_node m_LinkElement;
  std::string m_Target;
  bool m_IsGroupTest = false;
  bool m_ShortHasE = false;
  bool m_BranchOnTrue = true;
  bool m_GroupEmpty = false;
  bool m_OptsPQU = false;
  std::string m_StationText;
};

}  // namespace qel
