// The phase catalogue: every Phase of the master program, and the phases that the
// selected feature codes call for, with the bins each station tests.
#include <cstring>

#include "document/QelDocument.h"
#include "session/CQELCompilerBase.h"

namespace qel {

namespace {

// Line ends and tabs separate the names of a phase list; blanks do not, since a
// phase name may hold spaces.
constexpr const char* kPhaseListSeparators = "\n\r\t";
constexpr const char* kWhiteSpace = " \t\n\r\v\f";

std::string TrimWhiteSpace(const std::string& text) {
  std::size_t first = text.find_first_not_of(kWhiteSpace);
  if (first == std::string::npos) return std::string();
  std::size_t last = text.find_last_not_of(kWhiteSpace);
  return text.substr(first, last - first + 1);
}

}  // namespace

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
  }

  std::string list;
  for (const auto& feature : m_SelectedFeatures) {
    list.clear();
    GetCDataText(feature.second, list);
    std::size_t start = list.find_first_not_of(kPhaseListSeparators);
    while (start != std::string::npos) {
      std::size_t end = list.find_first_of(kPhaseListSeparators, start);
      std::string phaseName =
          TrimWhiteSpace(list.substr(start, end == std::string::npos ? std::string::npos : end - start));
      if (m_SelectedPhases.find(phaseName) == m_SelectedPhases.end()) {
        auto found = m_AllPhases.find(phaseName);
        if (found == m_AllPhases.end()) return false;
        m_SelectedPhases.emplace(phaseName, found->second);
      }
      start = end == std::string::npos ? end : list.find_first_not_of(kPhaseListSeparators, end);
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
