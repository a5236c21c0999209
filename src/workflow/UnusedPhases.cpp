// Detaches the phases that no selected feature code needs; the compiled program
// carries only the variant's phases.
#include "workflow/WorkflowPasses.h"

#include "document/DomError.h"
#include "document/XmlAccess.h"
#include "model/PassContext.h"

namespace qel::workflow {

PassResult RemoveUnusedPhases(const PassContext& state) {
  state.LogMessage(LEVEL_ALL, "Removing unused phases");

  // By name only: a selected name keeps its element whichever element the
  // selection holds. The indentation text around a removed phase stays.
  for (const auto& entry : state.Model().m_AllPhases) {
    if (state.Model().m_SelectedPhases.find(entry.first) != state.Model().m_SelectedPhases.end()) continue;
    if (state.Explain()) state.Explain()->PhaseRemoved(entry.first);
    pugi::xml_node phase = entry.second;
    if (!phase.parent())
      ThrowDomError(E_POINTER, "cannot remove the unused phase '" + entry.first + "': it is not in the phase table");
    xml::DetachNode(phase);
  }

  state.Model().m_AllPhases.clear();
  state.Model().m_AllPhaseNames.clear();
  return true;
}

}  // namespace qel::workflow
