// Reads the workflow into cell records that point at their jump targets directly,
// so later passes can insert and replace cells and renumber them afterwards.
#include "workflow/WorkflowPasses.h"

#include <climits>
#include <cstdint>
#include <cstring>
#include <vector>

#include "document/QelDocument.h"
#include "document/TextFormat.h"
#include "model/CompileState.h"

namespace qel::workflow {

namespace {

using text::ReadDecimal;

// The element whose `next` attribute holds the cell's jump link, by cell kind; an
// empty handle for kinds without a link or a missing link child.
pugi::xml_node FindLinkElement(CCompileState& state, const CWorkflowCell& cell) {
  const std::string& kind = cell.m_Kind;
  pugi::xml_node element = cell.m_Element;
  if (kind == "Set") {
    pugi::xml_node link = state.SelectSingleNode(element, "OnCtrl");
    return link ? link : state.SelectSingleNode(element, "OnKey");
  }
  if (kind == "Read" || kind == "Write" || kind == "Label") return state.SelectSingleNode(element, "OnTimeout");
  if (kind == "Decide" || kind == "Question" || kind == "QELDecide") return state.SelectSingleNode(element, "Branch");
  if (kind == "Jump") return element;
  if (kind == "Test") return state.SelectSingleNode(element, "OnAbort");
  return pugi::xml_node();
}

// What the station text of a test of `phaseName` is made of; none for a phase the
// catalogue lacks. The phase's attributes come from the table of the phase walk.
void NoteStationText(const CCompileState& state, CWorkflowCell& record) {
  auto listed = state.m_AllPhases.find(record.m_Target);
  if (listed == state.m_AllPhases.end()) return;
  const CPhaseRecord* phase = state.m_PhaseTable.Find(listed->second);
  if (!phase) return;
  record.m_HasStationText = true;
  record.m_StationTextOfGroupMember = false;
  record.m_Station = phase->m_Station;
  record.m_Bin = phase->m_Bin;
}

// What a test or a decision asks for: the phase or group it names, and the options
// that decide how later passes treat it. False for a cell that lacks what it needs.
bool ReadTarget(const CCompileState& state, CWorkflowCell& record,
                const pugi::xml_node& link) {
  const pugi::xml_node element = record.m_Element;
  std::string text;
  if (record.m_Kind == "Test") {
    pugi::xml_node shortChild = state.SelectSingleNode(element, "Short");
    if (shortChild && state.GetAttributeText(shortChild, "opts", text) && text.find('e') != std::string::npos)
      record.m_ShortHasE = true;
    if (state.GetAttributeText(element, "group", text)) {
      record.m_IsGroupTest = true;
      record.m_Target = text;
      return true;
    }
    if (!state.GetAttributeText(element, "phase", text)) return false;
    record.m_Target = text;
    NoteStationText(state, record);
  } else if (record.m_Kind == "QELDecide") {
    if (!state.GetAttributeText(element, "name", text)) return false;
    record.m_Target = text;
    // A decision without a Branch child is a failed DOM access, not a refusal:
    // it ends the compile with E_POINTER.
    if (!state.GetAttributeText(link, "opts", text)) return false;
    record.m_BranchOnTrue = text.find('F') == std::string::npos;
  }
  return true;
}

}  // namespace

bool ParseWorkflow(CCompileState& state) {
  if (!state.m_Doc) return false;
  pugi::xml_node workflow = state.SelectSingleNode(state.Root(), doc::kWorkflowPath);
  if (!workflow) return false;

  state.LogMessage(LEVEL_ALL, "Reading Workflow items");

  // First walk: one record per cell element, numbered 1, 2, 3, ... without a gap.
  // The index gives the second walk the n-th record of a link at once.
  std::vector<CWorkflowCell*> byNumber;
  std::string text;
  for (pugi::xml_node child = workflow.first_child(); child; child = child.next_sibling()) {
    if (child.type() != pugi::node_element) continue;
    if (!state.GetAttributeText(child, "cell", text)) return false;
    if (ReadDecimal(text) != static_cast<int64_t>(byNumber.size()) + 1) return false;
    state.GetAttributeText(child, "opts", text);
    CWorkflowCell record;
    record.m_Element = child;
    record.m_Kind = child.name();
    record.m_OptsPQU = text == "P" || text == "Q" || text == "U";
    state.m_WorkflowCells.push_back(std::move(record));
    byNumber.push_back(&state.m_WorkflowCells.back());
    if (state.m_Explain) state.m_Explain->CellRead(byNumber.back(), static_cast<int>(byNumber.size()));
  }

  // Second walk: link elements, targets and what the tests and decisions ask for.
  const int64_t cellCount = static_cast<int64_t>(byNumber.size());
  for (CWorkflowCell* record : byNumber) {
    pugi::xml_node link = FindLinkElement(state, *record);

    if (!ReadTarget(state, *record, link)) return false;

    if (link) {
      if (!state.GetAttributeText(link, "next", text)) return false;
      int64_t next = ReadDecimal(text);
      if (next < 1 || next > cellCount) return false;
      record->m_NextCell = byNumber[static_cast<std::size_t>(next - 1)];
      record->m_LinkElement = link;
    }
  }
  return true;
}

}  // namespace qel::workflow
