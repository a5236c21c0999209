// Reads the workflow into cell records that point at their jump targets directly,
// so later passes can insert and replace cells and renumber them afterwards.
#include "workflow/WorkflowPasses.h"

#include <climits>
#include <cstdint>
#include <cstring>
#include <vector>

#include "document/QelDocument.h"
#include "document/TextFormat.h"
#include "model/PassContext.h"

namespace qel::workflow {

namespace {

using text::ReadDecimal;

// The element whose `next` attribute holds the cell's jump link, by cell kind; an
// empty handle for kinds without a link or a missing link child.
pugi::xml_node FindLinkElement(const PassContext& state, const CWorkflowCell& cell) {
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
void NoteStationText(const PassContext& state, CWorkflowCell& record) {
  auto listed = state.Model().m_AllPhases.find(record.m_Target);
  if (listed == state.Model().m_AllPhases.end()) return;
  const CPhaseRecord* phase = state.Model().m_PhaseTable.Find(listed->second);
  if (!phase) return;
  record.m_HasStationText = true;
  record.m_StationTextOfGroupMember = false;
  record.m_Station = phase->m_Station;
  record.m_Bin = phase->m_Bin;
}

// What a test or a decision asks for: the phase or group it names, and the options
// that decide how later passes treat it. For a cell that lacks what it needs, the
// code of what it lacks; null when it has all.
const char* ReadTarget(const PassContext& state, CWorkflowCell& record,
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
      return nullptr;
    }
    if (!state.GetAttributeText(element, "phase", text)) return "test-without-phase";
    record.m_Target = text;
    NoteStationText(state, record);
  } else if (record.m_Kind == "QELDecide") {
    if (!state.GetAttributeText(element, "name", text)) return "decide-without-name";
    record.m_Target = text;
    // A decision without a Branch child is a failed DOM access, not a refusal:
    // it ends the compile with E_POINTER.
    if (!state.GetAttributeText(link, "opts", text)) return "branch-without-opts";
    record.m_BranchOnTrue = text.find('F') == std::string::npos;
  }
  return nullptr;
}

}  // namespace

PassResult ParseWorkflow(const PassContext& state) {
  if (!state.Document()) return PassResult::Refused(Finding("master-not-loaded", "QEL Source file not loaded"));
  pugi::xml_node workflow = state.SelectSingleNode(state.Root(), doc::kWorkflowPath);
  if (!workflow)
    return PassResult::Refused(
        Finding("missing-workflow", "'Editor' has no 'Workflow' element").At(state.SelectSingleNode(state.Root(), doc::kEditorPath)));

  state.LogMessage(LEVEL_ALL, "Reading Workflow items");

  // First walk: one record per cell element, numbered 1, 2, 3, ... without a gap.
  // The index gives the second walk the n-th record of a link at once.
  std::vector<CWorkflowCell*> byNumber;
  std::string text;
  for (pugi::xml_node child = workflow.first_child(); child; child = child.next_sibling()) {
    if (child.type() != pugi::node_element) continue;
    const std::size_t position = byNumber.size() + 1;
    if (!state.GetAttributeText(child, "cell", text))
      return PassResult::Refused(Finding("cell-without-number", "'" + std::string(child.name()) + "' at position " +
                                                                    std::to_string(position) +
                                                                    " of the workflow has no 'cell' number")
                                     .At(child)
                                     .Cell(position));
    if (ReadDecimal(text) != static_cast<int64_t>(position))
      return PassResult::Refused(Finding("cell-out-of-order", "'" + std::string(child.name()) + "' at position " +
                                                                  std::to_string(position) + " is numbered " + text +
                                                                  ": cells are numbered 1, 2, 3, ... in document order")
                                     .At(child)
                                     .Cell(position));
    state.GetAttributeText(child, "opts", text);
    CWorkflowCell record;
    record.m_Element = child;
    record.m_Kind = child.name();
    record.m_OptsPQU = text == "P" || text == "Q" || text == "U";
    state.Model().m_WorkflowCells.push_back(std::move(record));
    byNumber.push_back(&state.Model().m_WorkflowCells.back());
    if (state.Explain()) state.Explain()->CellRead(byNumber.back(), static_cast<int>(byNumber.size()));
  }

  // Second walk: link elements, targets and what the tests and decisions ask for.
  const int64_t cellCount = static_cast<int64_t>(byNumber.size());
  for (std::size_t n = 0; n < byNumber.size(); ++n) {
    CWorkflowCell* record = byNumber[n];
    const std::size_t number = n + 1;
    pugi::xml_node link = FindLinkElement(state, *record);

    if (const char* refusal = ReadTarget(state, *record, link)) {
      Finding reason(refusal, "");
      if (std::strcmp(refusal, "test-without-phase") == 0)
        reason = Finding(refusal, "cell " + std::to_string(number) + " is a 'Test' with neither 'phase' nor 'group'");
      else if (std::strcmp(refusal, "decide-without-name") == 0)
        reason = Finding(refusal, "cell " + std::to_string(number) + " is a 'QELDecide' without a 'name'");
      else
        reason = Finding(refusal, "the 'Branch' of cell " + std::to_string(number) + " has no 'opts'");
      return PassResult::Refused(reason.At(record->m_Element).Cell(number));
    }

    if (link) {
      if (!state.GetAttributeText(link, "next", text))
        return PassResult::Refused(Finding("link-without-next", "the link of cell " + std::to_string(number) + " ('" +
                                                                    link.name() + "') has no 'next'")
                                       .At(link)
                                       .Cell(number));
      int64_t next = ReadDecimal(text);
      if (next < 1 || next > cellCount)
        return PassResult::Refused(Finding("link-target-missing", "cell " + std::to_string(number) +
                                                                      " links to cell " + text +
                                                                      ", but the workflow has " +
                                                                      std::to_string(cellCount) + " cells")
                                       .At(link)
                                       .Cell(number));
      record->m_NextCell = byNumber[static_cast<std::size_t>(next - 1)];
      record->m_LinkElement = link;
    }
  }
  return true;
}

}  // namespace qel::workflow
