// The passes over the phases and the workflow, in the order the driver runs them,
// and the connection reading and regrouping that the floating pins share. Each works
// on the compile state alone; the session's operations of the same names call them.
#pragma once

#include <vector>

#include <pugixml.hpp>

#include "model/CompileState.h"

namespace qel::workflow {

// Reads the Phases and m_SelectedFeatures; fills the four phase collections and m_StationBins.
bool ParsePhaseLists(CCompileState& state);
// Reads /Editor/Workflow, m_AllPhases and m_StationBins; fills m_WorkflowCells.
bool ParseWorkflow(CCompileState& state);
// Reads m_AllPhases and m_SelectedPhases; detaches the other phases, empties m_AllPhases*.
bool RemoveUnusedPhases(CCompileState& state);
// Reads m_WorkflowCells, m_SelectedPhases* and m_StationBins; expands or combines the
// group tests, appends the combined phases and fills m_GroupPhases.
bool ProcessPhaseGroups(CCompileState& state);
// Reads m_WorkflowCells and m_SelectedPhases; rewrites and renumbers every cell.
bool GenerateWorkflow(CCompileState& state);
// Reads m_SelectedPhases; removes the attributes only the compiler needed.
bool StripPhaseAttributes(CCompileState& state);

// Reads m_WireNameSeparator; appends the connections of every GroupInfo of `phase`.
// Always true.
bool CollectGroupInfo(CCompileState& state, pugi::xml_node phase, std::vector<CConnection>& connections);
// Reads the part registry; writes `connections` into `phase` as nets and empties the list.
bool RegroupConnections(CCompileState& state, std::vector<CConnection>& connections, pugi::xml_node phase);

}  // namespace qel::workflow
