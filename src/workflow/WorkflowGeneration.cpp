// Rewrites the workflow for the variant: tests of absent phases and every
// compile-time decision become commented jumps, retained tests get their final
// phase, options and station text, and every cell is numbered afresh with every
// jump target written again from the records' links.
#include "workflow/WorkflowPasses.h"

#include <iterator>
#include <string>
#include <unordered_map>
#include <vector>

#include "document/DomError.h"
#include "document/Prefetch.h"
#include "model/PassContext.h"
#include "workflow/StationText.h"

namespace qel::workflow {

namespace {

std::string CellText(const char* format, const std::string& value) {
  std::string text = format;
  std::size_t at = text.find("%s");
  if (at != std::string::npos) text.replace(at, 2, value);
  return text;
}

// A retained test with a station text runs without the "c" option and with "x";
// an "x" that is already there leaves the options exactly as they were.
void ApplyStationOptions(const PassContext& state, pugi::xml_node element) {
  std::string opts;
  state.GetAttributeText(element, "opts", opts);
  std::string stripped;
  stripped.reserve(opts.size() + 1);
  for (char c : opts)
    if (c != 'c') stripped += c;
  if (stripped.find('x') != std::string::npos) return;
  stripped += 'x';
  state.SetAttributeValue(element, "opts", stripped);
}

// Puts a Jump element in the place of the cell's element and gives it the cell
// number and, when there is one, the comment that says why.
pugi::xml_node ReplaceByJump(const PassContext& state, CWorkflowCell& cell, int number,
                             const std::string& comment) {
  pugi::xml_node old = cell.m_Element;
  pugi::xml_node parent = old.parent();
  const std::string cannot = "cannot replace cell " + std::to_string(number) + " by a jump";
  if (!parent) ThrowDomError(E_POINTER, cannot + ": it is not in the workflow");
  pugi::xml_node jump = parent.insert_child_before(pugi::node_element, old);
  if (!jump || !jump.set_name("Jump")) ThrowDomError(E_FAIL, cannot);
  state.SetAttributeValue(jump, "cell", std::to_string(number));
  parent.remove_child(old);

  cell.m_Element = jump;
  cell.m_LinkElement = jump;
  cell.m_Kind = "Jump";

  if (!comment.empty()) {
    state.AppendTextNode("\n\t\t", jump);
    pugi::xml_node commentElement = jump.append_child("Comment");
    if (!commentElement) ThrowDomError(E_FAIL, cannot + ": its comment cannot be written");
    state.SetCDataText(commentElement, comment);
    state.AppendTextNode("\n\t\t", commentElement);
  }
  state.AppendTextNode("\n\t", jump);
  return jump;
}

// What becomes of one cell: kept (with its own link), or replaced by a jump either to
// the cell that follows it or along its link, with the comment that says why.
struct CellFate {
  bool replaced = false;
  bool toFollowing = false;  // a replaced cell falls through rather than branching
  std::string comment;
};

CellFate DecideCell(const PassContext& state, const CWorkflowCell& cell) {
  CellFate fate;
  const auto& selected = state.Model().m_SelectedPhases;
  if (cell.m_Kind == "Test") {
    if (cell.m_GroupEmpty) {
      fate = {true, true,
              CellText("TEST Cell replaced with jump because the group '%s' has no phases in the current QEL "
                       "feature set.",
                       cell.m_Target)};
    } else if (!cell.m_Target.empty() && selected.find(cell.m_Target) == selected.end()) {
      fate = {true, true,
              CellText("TEST Cell replaced with jump because the tested phase '%s' is not in the current QEL "
                       "feature set.",
                       cell.m_Target)};
    } else if (cell.m_Target.empty() && selected.empty()) {
      fate = {true, true,
              "TEST Cell replaced with jump because the selected feature set does not contain any phases."};
    }
  } else if (cell.m_Kind == "QELDecide") {
    const bool found = selected.find(cell.m_Target) != selected.end();
    fate = {true, found != cell.m_BranchOnTrue,
            "QEL DECIDE Cell -- phase " + cell.m_Target + (found ? " is" : " is not") +
                " in the current QEL feature set"};
  }
  return fate;
}

// A kept cell gets its number and the number of the cell after it; a kept test also
// its final phase and station text.
// `stationText` is the pass's one buffer for the station texts.
void WriteKeptCell(const PassContext& state, const StationTexts& texts, std::string& stationText, CWorkflowCell& cell,
                   int number) {
  if (cell.m_Kind == "Test") {
    pugi::xml_node element = cell.m_Element;
    element.remove_attribute("group");
    state.SetAttributeValue(element, "phase", cell.m_Target);
    // Built here, straight before the document takes its copy.
    StationTextOf(texts, cell, stationText);
    if (!stationText.empty()) {
      ApplyStationOptions(state, element);
      state.SetCDataText(element, stationText);
    }
  }
  state.SetAttributeValue(cell.m_Element, "cell", std::to_string(number));
  if (pugi::xml_node flow = state.SelectSingleNode(cell.m_Element, "Flow")) {
    state.SetAttributeValue(flow, "next", std::to_string(number + 1));
    if (state.Explain()) state.Explain()->CellLink("Flow", number + 1);
  }
}

}  // namespace

PassResult GenerateWorkflow(const PassContext& state) {
  state.LogMessage(LEVEL_ALL, "Generating Workflow");

  // One numbering walk first, so writing a link target is a look-up, not a walk.
  std::unordered_map<const CWorkflowCell*, int> positions;
  positions.reserve(state.Model().m_WorkflowCells.size());
  int position = 0;
  for (const CWorkflowCell& cell : state.Model().m_WorkflowCells) positions.emplace(&cell, ++position);

  const StationTexts texts(state.Model().m_StationBins);
  std::string stationText;
  int n = 0;
  for (auto it = state.Model().m_WorkflowCells.begin(); it != state.Model().m_WorkflowCells.end(); ++it) {
    ++n;
    CWorkflowCell& cell = *it;
    auto after = std::next(it);
    const CWorkflowCell* following = after == state.Model().m_WorkflowCells.end() ? nullptr : &*after;

    const CellFate fate = DecideCell(state, cell);
    const CWorkflowCell* target = cell.m_NextCell;
    if (fate.replaced) {
      // A jump to nowhere would send the tester off the end of its program.
      target = fate.toFollowing ? following : cell.m_NextCell;
      if (!target) {
        state.LogError(Finding("last-cell-replaced", "Cell " + std::to_string(n) + " has no following cell to jump to")
                           .At(cell.m_Element)
                           .Cell(static_cast<std::size_t>(n)),
                       E_FAIL);
        return false;
      }
      if (state.Explain()) state.Explain()->CellReplaced(&cell, cell.m_Kind, fate.comment);
      ReplaceByJump(state, cell, n, fate.comment);
    } else {
      WriteKeptCell(state, texts, stationText, cell, n);
    }

    if (target) {
      auto found = positions.find(target);
      if (found == positions.end()) {
        state.LogError(Finding("link-target-missing", "Cell " + std::to_string(n) + " jumps to a cell outside the workflow")
                           .At(cell.m_Element)
                           .Cell(static_cast<std::size_t>(n)),
                       E_FAIL);
        return false;
      }
      state.SetAttributeValue(cell.m_LinkElement, "next", std::to_string(found->second));
      if (state.Explain()) state.Explain()->CellLink(cell.m_LinkElement.name(), found->second);
    }
    if (state.Explain()) state.Explain()->CellWritten(&cell, n, cell.m_Kind, cell.m_Target);
  }
  return true;
}

PassResult StripPhaseAttributes(const PassContext& state) {
  // Only the compiler needed these; the tester never sees them. A phase of the walk's
  // table gives up the attributes it recorded by handle, without reading any name; any
  // other phase is asked by name.
  //
  // The phases lie pages apart, so each removal would wait for its element and its
  // attributes to come from memory: the phases are listed first, in the same order,
  // and the ones a few places ahead are asked for while one is stripped.
  struct Strip {
    pugi::xml_node phase;
    const CPhaseRecord* record;
  };
  std::vector<Strip> strips;
  strips.reserve(state.Model().m_SelectedPhases.size());
  for (const auto& entry : state.Model().m_SelectedPhases)
    strips.push_back({entry.second, state.Model().m_PhaseTable.Find(entry.second)});
  constexpr std::size_t kAhead = 8;
  for (std::size_t i = 0; i < strips.size(); ++i) {
    if (i + kAhead < strips.size()) {
      const Strip& next = strips[i + kAhead];
      Prefetch(next.phase.internal_object());
      if (next.record) {
        Prefetch(next.record->m_GroupAttribute.internal_object());
        Prefetch(next.record->m_StationAttribute.internal_object());
        Prefetch(next.record->m_BinAttribute.internal_object());
      }
    }
    pugi::xml_node phase = strips[i].phase;
    if (const CPhaseRecord* record = strips[i].record) {
      if (record->m_GroupAttribute) phase.remove_attribute(record->m_GroupAttribute);
      if (record->m_StationAttribute) phase.remove_attribute(record->m_StationAttribute);
      if (record->m_BinAttribute) phase.remove_attribute(record->m_BinAttribute);
      continue;
    }
    phase.remove_attribute("group");
    phase.remove_attribute("station");
    phase.remove_attribute("bin");
  }
  // The table's views of these attributes are gone with them.
  state.Model().m_PhaseTable.Clear();
  return true;
}

}  // namespace qel::workflow
