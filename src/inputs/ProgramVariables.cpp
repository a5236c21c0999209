// Program variables: the host's values, sorted into the variable table or the six
// part variables, and the pass that merges them with the master program's variables
// and writes them back under /Editor/Variables.
#include "inputs/InputPasses.h"

#include <array>
#include <cstring>
#include <optional>

#include "document/DomError.h"
#include "document/QelDocument.h"
#include "model/PassContext.h"

namespace qel::inputs {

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
std::string* PartVariableMember(const PassContext& state, const std::string& name) {
  if (name == "$PRT") return &state.Inputs().m_PartVarPRT;
  if (name == "$REV") return &state.Inputs().m_PartVarREV;
  if (name == "$IF6") return &state.Inputs().m_PartVarIF6;
  if (name == "$IF7") return &state.Inputs().m_PartVarIF7;
  if (name == "$IF8") return &state.Inputs().m_PartVarIF8;
  if (name == "$IF9") return &state.Inputs().m_PartVarIF9;
  return nullptr;
}

// Printable ASCII without the backslash. No control byte is kept, 0x08, 0x10 and 0x13
// included: the value is written into an attribute, and XML 1.0 has no way to carry
// those characters, not even as character references.
bool IsKeptVariableByte(unsigned char b) { return b >= 0x20 && b <= 0x7E && b != '\\'; }

}  // namespace

void SanitizeVariableValue(std::string& value) {
  if (value.size() > kMaxVariableValueBytes) value.resize(kMaxVariableValueBytes);
  for (char& c : value)
    if (!IsKeptVariableByte(static_cast<unsigned char>(c))) c = '?';
}

HRESULT SetProgramVar(const PassContext& state, const std::string& sVariable, const std::string& sValue) {
  const std::string& name = sVariable;
  std::string value = sValue;

  if (IsProgramVariableName(name)) {
    // The line shows the value as the host gave it, before it is cut and cleaned.
    state.LogMessage(LEVEL_ALL, "Inputting Variable: " + name + " - with value -  " + value);
    SanitizeVariableValue(value);
    state.Inputs().m_ProgramVars.Set(name, value);
    return S_OK;
  }

  if (std::string* member = PartVariableMember(state, name)) {
    SanitizeVariableValue(value);
    state.LogMessage(LEVEL_ALL, "Inputting Part Variable: " + name + " - with value -  " + value);
    *member = value;
    return S_OK;
  }

  return state.ReportWarning(
             Finding("unknown-variable", "The variable '" + name + "' does not exist.  Variable ignored.").Variable(name))
             ? S_OK
             : E_FAIL;
}

namespace {

// Why the pass refuses the first Var that lacks its name or its value, placed now.
std::optional<Finding> FirstRefusedVar(const PassContext& state, pugi::xml_node variables) {
  for (pugi::xml_node child = variables.first_child(); child; child = child.next_sibling()) {
    if (child.type() != pugi::node_element || std::strcmp(child.name(), "Var") != 0) continue;
    pugi::xml_attribute name = child.attribute("name");
    if (!name) return state.Diags().Placed(Finding("var-without-name", "'Var' without a 'name' attribute").At(child));
    if (!child.attribute("val"))
      return state.Diags().Placed(
          Finding("var-without-val", "variable '" + std::string(name.value()) + "' has no 'val' attribute")
              .At(child)
              .Variable(name.value()));
  }
  return std::nullopt;
}

}  // namespace

PassResult ProcessProgramVariables(const PassContext& state) {
  pugi::xml_node variables = state.SelectSingleNode(state.Root(), doc::kVariablesPath);
  if (!variables)
    ThrowDomError(E_POINTER, "cannot write the program variables: the master program has no " +
                                 std::string(doc::kVariablesPath) + " element");

  // The Var the pass would refuse is placed before the walk below removes the
  // children ahead of it: in a copied master program a node is placed by its path.
  std::optional<Finding> refusal = FirstRefusedVar(state, variables);

  // Take the master program's variables where the host gave no value, and empty the
  // element: whitespace, comments and foreign elements go with the Var elements.
  pugi::xml_node child = variables.first_child();
  while (child) {
    pugi::xml_node next = child.next_sibling();
    if (child.type() == pugi::node_element && std::strcmp(child.name(), "Var") == 0) {
      std::string name;
      std::string value;
      if (!state.GetAttributeText(child, "name", name) || !state.GetAttributeText(child, "val", value))
        return refusal ? PassResult::Refused(std::move(*refusal)) : PassResult(false);
      // A host value, or an earlier Var of the same name, wins.
      if (state.Inputs().m_ProgramVars.Insert(name, value) && state.Explain()) state.Explain()->VariableFromMaster(name);
    }
    if (!variables.remove_child(child))
      ThrowDomError(E_FAIL, "cannot write the program variables: " + std::string(doc::kVariablesPath) +
                                " cannot be emptied");
    child = next;
  }

  for (const auto& [name, value] : state.Inputs().m_ProgramVars.WriteOrder()) {
    state.AppendTextNode("\n\t", variables);
    pugi::xml_node var = variables.append_child("Var");
    if (!var) ThrowDomError(E_FAIL, "cannot write program variable '" + name + "'");
    state.SetAttributeValue(var, "name", name);
    state.SetAttributeValue(var, "val", value);
    if (state.Explain()) state.Explain()->VariableWritten(name, value);
  }
  state.AppendTextNode("\n", variables);
  return true;
}

}  // namespace qel::inputs
