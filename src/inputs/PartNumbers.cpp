// The part-number pass: the host's part number, revision and four further fields,
// written as one PartNumber element after the master program's own part numbers.
#include "inputs/InputPasses.h"

#include "document/DomError.h"
#include "document/QelDocument.h"
#include "model/PassContext.h"

namespace qel::inputs {

PassResult ProcessPartNumbers(const PassContext& state) {
  // Without a part number there is nothing to write, whatever else was given.
  if (state.Inputs().m_PartVarPRT.empty()) return true;

  pugi::xml_node partNumbers = state.SelectSingleNode(state.Root(), doc::kPartNumbersPath);
  const std::string cannot = "cannot write part number '" + state.Inputs().m_PartVarPRT + "'";
  if (!partNumbers)
    ThrowDomError(E_POINTER, cannot + ": the master program has no " + std::string(doc::kPartNumbersPath) + " element");
  state.AppendTextNode("\t", partNumbers);
  pugi::xml_node partNumber = partNumbers.append_child("PartNumber");
  if (!partNumber) ThrowDomError(E_FAIL, cannot);

  // The helpers answer true or throw, so nothing here can refuse quietly.
  state.SetAttributeValue(partNumber, "name", state.Inputs().m_PartVarPRT);
  state.SetAttributeValue(partNumber, "rev", state.Inputs().m_PartVarREV);
  state.SetAttributeValue(partNumber, "IF6", state.Inputs().m_PartVarIF6);
  AppendPartVar(state, partNumber, "$IF7", state.Inputs().m_PartVarIF7);
  AppendPartVar(state, partNumber, "$IF8", state.Inputs().m_PartVarIF8);
  AppendPartVar(state, partNumber, "$IF9", state.Inputs().m_PartVarIF9);

  state.AppendTextNode("\n\t\t", partNumber);
  state.AppendTextNode("\n\t", partNumbers);
  state.LogMessage(LEVEL_ALL, "Saved Part number fields.");
  if (state.Explain()) state.Explain()->PartNumberWritten({{"$PRT", state.Inputs().m_PartVarPRT}, {"$REV", state.Inputs().m_PartVarREV}, {"$IF6", state.Inputs().m_PartVarIF6}, {"$IF7", state.Inputs().m_PartVarIF7}, {"$IF8", state.Inputs().m_PartVarIF8}, {"$IF9", state.Inputs().m_PartVarIF9}});
  return true;
}

bool AppendPartVar(const PassContext& state, pugi::xml_node element, const char* name, const std::string& value) {
  // Throws E_POINTER for an empty element, before anything is created.
  state.AppendTextNode("\n\t\t\t", element);
  pugi::xml_node partVar = element.append_child("PartVar");
  if (!partVar) ThrowDomError(E_FAIL, std::string("cannot write part-number variable '") + name + "'");
  const bool nameSet = state.SetAttributeValue(partVar, "name", name);
  const bool valueSet = state.SetAttributeValue(partVar, "val", value);
  return nameSet && valueSet;
}

}  // namespace qel::inputs
