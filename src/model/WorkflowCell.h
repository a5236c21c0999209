// One cell of the workflow, read into a record that links to its jump target
// directly, so cells can be inserted and renumbered without losing their links.
#pragma once

#include <string>

#include <pugixml.hpp>

#include "document/AttributeView.h"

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
  // What the station text of a retained test is made of; the text itself, as long as
  // the station's bin list, is built only when the workflow is written, so the
  // records never hold copies of what the document will hold. The views are of the
  // phase's attributes and live until the phase attributes are stripped.
  bool m_HasStationText = false;
  bool m_StationTextOfGroupMember = false;  // the rule of a test expanded from a group
  xml::AttributeView m_Station;
  xml::AttributeView m_Bin;
};

}  // namespace qel
