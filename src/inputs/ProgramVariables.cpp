// Program variables: the host's values, sorted into the variable table or the six
// part variables, and the pass that merges them with the master program's variables
// and writes them back under /Editor/Variables.
#include <array>
#include <cstring>

#include "document/DomError.h"
#include "document/QelDocument.h"
#include "session/CQELCompilerBase.h"
#include "session/Guard.h"

namespace qel {

namespace {

// A host value is cut to this many bytes (255, not 256).
constexpr std::size_t kMaxVariableValueBytes = 255;

constexpr std::array<const char*, 11> kProgramVariableNames = {
    "$CTN", "$CCD", "$CPN", "$CLO", "$CAU", "$CMA", "$IF1", "$IF2", "$IF3", "$IF4", "$IF5"};

bool IsProgramVariableName(const std::string& name) {
  for (const char* known : kProgramVariableNames)
    if (name == known) return true;
  return false;
}

// The part-variable member of that exact name, or null.
std::string* PartVariableMember(CQELCompilerBase& session, const std::string& name) {
  if (name == "$PRT") return &session.m_PartVarPRT;
  if (name == "$REV") return &session.m_PartVarREV;
  if (name == "$IF6") return &session.m_PartVarIF6;
  if (name == "$IF7") return &session.m_PartVarIF7;
  if (name == "$IF8") return &session.m_PartVarIF8;
  if (name == "$IF9") return &session.m_PartVarIF9;
  return nullptr;
}

// Printable ASCII without the backslash. No control byte is kept, 0x08, 0x10 and 0x13
// included: the value is written into an attribute, and XML 1.0 has no way to carry
// those characters, not even as character references.
bool IsKeptVariableByte(unsigned char b) { return b >= 0x20 && b <= 0x7E && b != '\\'; }

}  // namespace

void CQELCompilerBase::SanitizeVariableValue(std::string& value) {
  if (value.size() > kMaxVariableValueBytes) value.resize(kMaxVariableValueBytes);
  for (char& c : value)
    if (!IsKeptVariableByte(static_cast<unsigned char>(c))) c = '?';
}

HRESULT CQELCompilerBase::SetProgramVar(const std::string& sVariable, const std::string& sValue) {
  return Guard("SetProgramVar", [&]() -> HRESULT {
    const std::string& name = sVariable;
    std::string value = sValue;

    if (IsProgramVariableName(name)) {
      // The line shows the value as the host gave it, before it is cut and cleaned.
      LogMessage(LEVEL_ALL, "Inputting Variable: " + name + " - with value -  " + value);
      SanitizeVariableValue(value);
      m_ProgramVars.Set(name, value);
      return S_OK;
    }

    if (std::string* member = PartVariableMember(*this, name)) {
      SanitizeVariableValue(value);
      LogMessage(LEVEL_ALL, "Inputting Part Variable: " + name + " - with value -  " + value);
      *member = value;
      return S_OK;
    }

    return ReportWarning("The variable '" + name + "' does not exist.  Variable ignored.") ? S_OK : E_FAIL;
  });
}

bool CQELCompilerBase::ProcessProgramVariables() {
  pugi::xml_node variables = SelectSingleNode(Root(), doc::kVariablesPath);
  if (!variables) ThrowDomError(E_POINTER, "ProcessProgramVariables: no /Editor/Variables element");

  // Take the master program's variables where the host gave no value, and empty the
  // element: whitespace, comments and foreign elements go with the Var elements.
  pugi::xml_node child = variables.first_child();
  while (child) {
    pugi::xml_node next = child.next_sibling();
    if (child.type() == pugi::node_element && std::strcmp(child.name(), "Var") == 0) {
      std::string name;
      std::string value;
      if (!GetAttributeText(child, "name", name)) return false;
      if (!GetAttributeText(child, "val", value)) return false;
      // A host value, or an earlier Var of the same name, wins.
      if (m_ProgramVars.Insert(name, value) && m_Explain) m_Explain->VariableFromMaster(name);
    }
    if (!variables.remove_child(child))
      ThrowDomError(E_FAIL, "ProcessProgramVariables: cannot remove a child of /Editor/Variables");
    child = next;
  }

  for (const auto& [name, value] : m_ProgramVars.WriteOrder()) {
    AppendTextNode("\n\t", variables);
    pugi::xml_node var = variables.append_child("Var");
    if (!var) ThrowDomError(E_FAIL, "ProcessProgramVariables: cannot append a Var element");
    SetAttributeValue(var, "name", name);
    SetAttributeValue(var, "val", value);
    if (m_Explain) m_Explain->VariableWritten(name, value);
  }
  AppendTextNode("\n", variables);
  return true;
}

}  // namespace qel
