// Detaches the phases that no selected feature code needs; the compiled program
// carries only the variant's phases.
#include "document/DomError.h"
#include "document/XmlAccess.h"
#include "session/CQELCompilerBase.h"

namespace qel {

bool CQELCompilerBase::RemoveUnusedPhases() {
  LogMessage(LEVEL_ALL, "Removing unused phases");

  // By name only: a selected name keeps its element whichever element the
  // selection holds. The indentation text around a removed phase stays.
  for (const auto& entry : m_AllPhases) {
    if (m_SelectedPhases.find(entry.first) != m_SelectedPhases.end()) continue;
    if (m_Explain) m_Explain->PhaseRemoved(entry.first);
    pugi::xml_node phase = entry.second;
    if (!phase.parent()) ThrowDomError(E_POINTER, "RemoveUnusedPhases: phase '" + entry.first + "' has no parent");
    xml::DetachNode(phase);
  }

  m_AllPhases.clear();
  m_AllPhaseNames.clear();
  return true;
}

}  // namespace qel
