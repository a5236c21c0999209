// What one compile builds from the master program and consumes again: the phase
// index and the table of phases, the workflow cells, the fixtures with the registry
// of their parts, and the floating-pin records. Every compile starts from a new one,
// so nothing of an earlier compile leaks into the next; it stays after the compile
// for the hosts that look at what it built (the check, the tests).
#pragma once

#include <list>
#include <memory>
#include <string>
#include <unordered_map>
#include <utility>
#include <vector>

#include <pugixml.hpp>

#include "model/FloatingPin.h"
#include "model/PhaseTable.h"
#include "model/WorkflowCell.h"
#include "model/ZRPart.h"

namespace qel {

struct WorkingModel {
  WorkingModel() = default;
  // The fixtures hold the address of the registry: the model stays where it was made.
  WorkingModel(const WorkingModel&) = delete;
  WorkingModel& operator=(const WorkingModel&) = delete;

  std::unordered_map<std::string, pugi::xml_node> m_SelectedPhases;
  std::vector<std::string> m_SelectedPhaseNames;
  std::unordered_map<std::string, pugi::xml_node> m_AllPhases;
  std::vector<std::string> m_AllPhaseNames;
  // A list, so records keep their addresses while cells are inserted.
  std::list<CWorkflowCell> m_WorkflowCells;
  std::unordered_map<std::string, pugi::xml_node> m_GroupPhases;
  std::unordered_map<std::string, std::vector<std::string>> m_StationBins;
  // Every Phase element with the attributes the passes read, from ParsePhaseLists's
  // one walk of the phases to StripPhaseAttributes, which empties it.
  CPhaseTable m_PhaseTable;
  // Phases in the order their first floating pin was collected, so the pass's log
  // lines come out in a stable order.
  std::vector<std::pair<std::string, std::vector<CFloatingPin>>> m_PhaseFloatingPins;
  std::vector<CFeatureFloatingPin> m_FeatureFloatingPins;
  CPartRegistry m_PartRegistry;  // declared before m_Fixtures: pins unregister on destruction
  std::vector<std::unique_ptr<CZRFixture>> m_Fixtures;
};

}  // namespace qel
