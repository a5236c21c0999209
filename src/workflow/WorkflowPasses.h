// The passes over the phases and the workflow, in the order the driver runs them.
// Each works on the compile state alone; the session's operations of the same names
// call them.
#pragma once

#include "model/PassContext.h"
#include "model/PassResult.h"

namespace qel::workflow {

// Reads the Phases and m_Inputs.m_SelectedFeatures; fills the four phase collections and m_Model->m_StationBins.
PassResult ParsePhaseLists(const PassContext& state);
// Reads /Editor/Workflow, m_Model->m_AllPhases and m_Model->m_StationBins; fills m_Model->m_WorkflowCells.
PassResult ParseWorkflow(const PassContext& state);
// Reads m_Model->m_AllPhases and m_Model->m_SelectedPhases; detaches the other phases, empties m_Model->m_AllPhases*.
PassResult RemoveUnusedPhases(const PassContext& state);
// Reads m_Model->m_WorkflowCells, m_Model->m_SelectedPhases* and m_Model->m_StationBins; expands or combines the
// group tests, appends the combined phases and fills m_Model->m_GroupPhases.
PassResult ProcessPhaseGroups(const PassContext& state);
// Reads m_Model->m_WorkflowCells and m_Model->m_SelectedPhases; rewrites and renumbers every cell.
PassResult GenerateWorkflow(const PassContext& state);
// Reads m_Model->m_SelectedPhases; removes the attributes only the compiler needed.
PassResult StripPhaseAttributes(const PassContext& state);

}  // namespace qel::workflow
