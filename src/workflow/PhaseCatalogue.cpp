// The phase catalogue: every Phase of the master program, and the phases that the
// selected feature codes call for, with the bins each station tests.
#include <cstring>

#include "document/QelDocument.h"
#include "document/TextFormat.h"
#include "session/CQELCompilerBase.h"

namespace qel {

bool CQELCompilerBase::ParsePhaseLists() {
  if (!m_Doc) return false;

  // Each compile starts from nothing.
  m_SelectedPhases.clear();
  m_SelectedPhaseNames.clear();
  m_AllPhases.clear();
  m_AllPhaseNames.clear();
  m_StationBins.clear();

  pugi::xml_node phases = SelectSingleNode(Root(), doc::kPhasesPath);
  if (!phases) return false;

  LogMessage(LEVEL_ALL, "Processing Phases against selected features");

  std::string name;
  for (pugi::xml_node child = phases.first_child(); child; child = child.next_sibling()) {
    if (child.type() != pugi::node_element || std::strcmp(child.name(), "Phase") != 0) continue;
    if (!GetAttributeText(child, "name", name)) return false;
    // A later phase of the same name wins the map; the list keeps both.
    m_AllPhases[name] = child;
    m_AllPhaseNames.push_back(name);
    if (m_Explain) m_Explain->PhaseListed(name, child.attribute("station").value(), child.attribute("bin").value(), child.attribute("group").value());
  }

  std::string list;
  for (const auto& feature : m_SelectedFeatures) {
    list.clear();
    GetCDataText(feature.second, list);
    for (const std::string& phaseName : text::SplitPhaseList(list)) {
      if (m_Explain) m_Explain->PhaseSelectedBy(phaseName, feature.first);
      if (m_SelectedPhases.find(phaseName) != m_SelectedPhases.end()) continue;
      auto found = m_AllPhases.find(phaseName);
      if (found == m_AllPhases.end()) return false;
      m_SelectedPhases.emplace(phaseName, found->second);
    }
  }

  // The maps lose the catalogue's order; the selected names and the station bins
  // follow it, duplicates included.
  std::string station, bin;
  for (const std::string& phaseName : m_AllPhaseNames) {
    auto selected = m_SelectedPhases.find(phaseName);
    if (selected == m_SelectedPhases.end()) continue;
    m_SelectedPhaseNames.push_back(phaseName);
    GetAttributeText(selected->second, "station", station);
    GetAttributeText(selected->second, "bin", bin);
    if (!station.empty() && !bin.empty()) m_StationBins[station].push_back(bin);
  }
  return true;
}

}  // namespace qel
