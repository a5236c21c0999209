// The part-number pass: the host's part number, revision and four further fields,
// written as one PartNumber element after the master program's own part numbers.
#include "document/DomError.h"
#include "document/QelDocument.h"
#include "session/CQELCompilerBase.h"

namespace qel {

bool CQELCompilerBase::ProcessPartNumbers() {
  // Without a part number there is nothing to write, whatever else was given.
  if (m_PartVarPRT.empty()) return true;

  pugi::xml_node partNumbers = SelectSingleNode(Root(), doc::kPartNumbersPath);
  // Throws E_POINTER when the master program has no PartNumbers element.
  AppendTextNode("\t", partNumbers);
  pugi::xml_node partNumber = partNumbers.append_child("PartNumber");
  if (!partNumber) ThrowDomError(E_FAIL, "ProcessPartNumbers: cannot append a PartNumber element");

  if (!SetAttributeValue(partNumber, "name", m_PartVarPRT)) return false;
  if (!SetAttributeValue(partNumber, "rev", m_PartVarREV)) return false;
  if (!SetAttributeValue(partNumber, "IF6", m_PartVarIF6)) return false;
  if (!AppendPartVar(partNumber, "$IF7", m_PartVarIF7)) return false;
  if (!AppendPartVar(partNumber, "$IF8", m_PartVarIF8)) return false;
  if (!AppendPartVar(partNumber, "$IF9", m_PartVarIF9)) return false;

  AppendTextNode("\n\t\t", partNumber);
  AppendTextNode("\n\t", partNumbers);
  LogMessage(LEVEL_ALL, "Saved Part number fields.");
  if (m_Explain) m_Explain->PartNumberWritten({{"$PRT", m_PartVarPRT}, {"$REV", m_PartVarREV}, {"$IF6", m_PartVarIF6}, {"$IF7", m_PartVarIF7}, {"$IF8", m_PartVarIF8}, {"$IF9", m_PartVarIF9}});
  return true;
}

bool CQELCompilerBase::AppendPartVar(pugi::xml_node element, const char* name, const std::string& value) {
  // Throws E_POINTER for an empty element, before anything is created.
  AppendTextNode("\n\t\t\t", element);
  pugi::xml_node partVar = element.append_child("PartVar");
  if (!partVar) ThrowDomError(E_FAIL, "AppendPartVar: cannot append a PartVar element");
  const bool nameSet = SetAttributeValue(partVar, "name", name);
  const bool valueSet = SetAttributeValue(partVar, "val", value);
  return nameSet && valueSet;
}

}  // namespace qel
