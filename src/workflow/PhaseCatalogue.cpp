// The phase catalogue: every Phase of the master program, and the phases that the
// selected feature codes call for, with the bins each station tests.
#include "workflow/WorkflowPasses.h"

#include <cstring>

#include "document/QelDocument.h"
#include "document/TextFormat.h"
#include "model/CompileState.h"

namespace qel::workflow {

bool ParsePhaseLists(CCompileState& state) {
  if (!state.m_Doc) return false;

  // Each compile starts from nothing.
  state.m_SelectedPhases.clear();
  state.m_SelectedPhaseNames.clear();
  state.m_AllPhases.clear();
  state.m_AllPhaseNames.clear();
  state.m_StationBins.clear();

  pugi::xml_node phases = state.SelectSingleNode(state.Root(), doc::kPhasesPath);
  if (!phases) return false;

  state.LogMessage(LEVEL_ALL, "Processing Phases against selected features");

  std::string name;
  for (pugi::xml_node child = phases.first_child(); child; child = child.next_sibling()) {
    if (child.type() != pugi::node_element || std::strcmp(child.name(), "Phase") != 0) continue;
    if (!state.GetAttributeText(child, "name", name)) return false;
    // A later phase of the same name wins the map; the list keeps both.
    state.m_AllPhases[name] = child;
    state.m_AllPhaseNames.push_back(name);
    if (state.m_Explain) state.m_Explain->PhaseListed(name, child.attribute("station").value(), child.attribute("bin").value(), child.attribute("group").value());
  }

  std::string list;
  for (const auto& feature : state.m_SelectedFeatures) {
    list.clear();
    state.GetCDataText(feature.second, list);
    for (const std::string& phaseName : text::SplitPhaseList(list)) {
      if (state.m_Explain) state.m_Explain->PhaseSelectedBy(phaseName, feature.first);
      if (state.m_SelectedPhases.find(phaseName) != state.m_SelectedPhases.end()) continue;
      auto found = state.m_AllPhases.find(phaseName);
      if (found == state.m_AllPhases.end()) return false;
      state.m_SelectedPhases.emplace(phaseName, found->second);
    }
  }

  // The maps lose the catalogue's order; the selected names and the station bins
  // follow it, duplicates included.
  std::string station, bin;
  for (const std::string& phaseName : state.m_AllPhaseNames) {
    auto selected = state.m_SelectedPhases.find(phaseName);
    if (selected == state.m_SelectedPhases.end()) continue;
    state.m_SelectedPhaseNames.push_back(phaseName);
    state.GetAttributeText(selected->second, "station", station);
    state.GetAttributeText(selected->second, "bin", bin);
    if (!station.empty() && !bin.empty()) state.m_StationBins[station].push_back(bin);
  }
  return true;
}

}  // namespace qel::workflow
