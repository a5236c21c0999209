// Detaches the phases that no selected feature code needs; the compiled program
// carries only the variant's phases.
#include "workflow/WorkflowPasses.h"

#include "document/DomError.h"
#include "document/XmlAccess.h"
#include "model/CompileState.h"

namespace qel::workflow {

PassResult RemoveUnusedPhases(CCompileState& state) {
  state.LogMessage(LEVEL_ALL, "Removing unused phases");

  // By name only: a selected name keeps its element whichever element the
  // selection holds. The indentation text around a removed phase stays.
  for (const auto& entry : state.m_Model->m_AllPhases) {
    if (state.m_Model->m_SelectedPhases.find(entry.first) != state.m_Model->m_SelectedPhases.end()) continue;
    if (state.m_Explain) state.m_Explain->PhaseRemoved(entry.first);
    pugi::xml_node phase = entry.second;
    if (!phase.parent())
      ThrowDomError(E_POINTER, "cannot remove the unused phase '" + entry.first + "': it is not in the phase table");
    xml::DetachNode(phase);
  }

  state.m_Model->m_AllPhases.clear();
  state.m_Model->m_AllPhaseNames.clear();
  return true;
}

}  // namespace qel::workflow
