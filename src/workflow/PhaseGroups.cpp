// Test cells that name a group of phases: each is either repeated once per selected
// phase of the group (expansion), or pointed at one new phase that holds all of the
// group's connections regrouped into nets (combination). The pass runs in three
// steps: index the selected phases by group, then expand or combine each group test.
#include "workflow/WorkflowPasses.h"

#include <iterator>
#include <list>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "document/DomError.h"
#include "document/QelDocument.h"
#include "document/TextFormat.h"
#include "model/PassContext.h"
#include "nets/Nets.h"

namespace qel::workflow {

namespace {

using text::Folded;
using CellList = std::list<CWorkflowCell>;

// One selected phase as the walks over m_Model->m_SelectedPhaseNames meet it, with the
// attributes the steps read, read once (the pass never changes them).
struct GroupMember {
  const std::string* name;
  pugi::xml_node phase;
  bool hasGroup;  // the group attribute is present (combination skips phases without)
  std::string_view group;  // absent reads as empty
  // Handed on to the cells of an expansion, which read them when the workflow is written.
  xml::AttributeView station;
  xml::AttributeView bin;
};

// Every group test asks the same questions of the selected phases: they are indexed
// once instead of walking all selected phases per cell.
struct GroupIndex {
  // Folded group text (absent reads as empty) of every entry of m_Model->m_SelectedPhases,
  // counted; phases created by the pass are entered as they are made.
  std::unordered_map<std::string, int> groupsIgnoringCase;
  // Exact group text -> the phases in m_Model->m_SelectedPhaseNames order. The keys view the
  // documents' group values (or the state's phase names) and live as long as the pass.
  std::unordered_map<std::string_view, std::vector<GroupMember>> membersByGroup;

  const std::vector<GroupMember>& Members(const std::string& group) const {
    static const std::vector<GroupMember> none;
    auto found = membersByGroup.find(group);
    return found == membersByGroup.end() ? none : found->second;
  }
};

// The attributes the steps read of one selected phase: from the phase walk's table
// when it holds the element, else from the element itself (a phase the table does
// not know).
GroupMember MemberOf(const PassContext& state, const std::string& name, const pugi::xml_node& phase) {
  if (const CPhaseRecord* record = state.Model().m_PhaseTable.Find(phase))
    return {&name, phase, record->HasGroup(), record->m_Group.Value(), record->m_Station, record->m_Bin};
  std::string checked;  // fails on a handle that is no element, as every attribute read does
  state.GetAttributeText(phase, "group", checked);
  const pugi::xml_attribute group = phase.attribute("group");
  return {&name, phase, static_cast<bool>(group), group.value(), xml::AttributeView::Of(phase, "station"),
          xml::AttributeView::Of(phase, "bin")};
}

GroupIndex IndexGroups(const PassContext& state) {
  GroupIndex index;
  for (const auto& entry : state.Model().m_SelectedPhases)
    ++index.groupsIgnoringCase[Folded(MemberOf(state, entry.first, entry.second).group)];
  for (const std::string& name : state.Model().m_SelectedPhaseNames) {
    auto found = state.Model().m_SelectedPhases.find(name);
    if (found == state.Model().m_SelectedPhases.end()) continue;
    const GroupMember member = MemberOf(state, name, found->second);
    index.membersByGroup[member.group].push_back(member);
  }
  return index;
}

bool AnyGroupTest(const CellList& cells) {
  for (const CWorkflowCell& cell : cells)
    if (cell.m_IsGroupTest) return true;
  return false;
}

// A deep copy of the cell as it stands, inserted before `following` in the document
// and in the cell list, with the same link target.
CWorkflowCell& CloneCell(const PassContext& state, CWorkflowCell& cell, CellList::iterator following) {
  pugi::xml_node parent = cell.m_Element.parent();
  auto cannot = [&cell](const char* why) {
    return "cannot copy cell " + std::string(cell.m_Element.attribute("cell").value()) +
           " for each phase of its group" + why;
  };
  if (!parent) ThrowDomError(E_POINTER, cannot(": it is not in the workflow"));
  pugi::xml_node before = following == state.Model().m_WorkflowCells.end() ? pugi::xml_node() : following->m_Element;
  pugi::xml_node copy = before ? parent.insert_copy_before(cell.m_Element, before) : parent.append_copy(cell.m_Element);
  if (!copy) ThrowDomError(E_FAIL, cannot(""));
  CWorkflowCell clone;
  clone.m_Element = copy;
  clone.m_Kind = cell.m_Kind;
  if (cell.m_NextCell) {
    clone.m_NextCell = cell.m_NextCell;
    clone.m_LinkElement = state.SelectSingleNode(copy, "OnAbort");
  }
  return *state.Model().m_WorkflowCells.insert(following, std::move(clone));
}

// Expansion: the cell tests the first selected phase whose group (absent reads as
// empty) is exactly the group, and a copy of it each further one. Clones go in before
// `following`, so they come after the cell and its earlier clones.
void ExpandGroupTest(const PassContext& state, CWorkflowCell& cell,
                     CellList::iterator following, const std::vector<GroupMember>& members) {
  if (state.Explain()) state.Explain()->GroupExpanded(&cell, cell.m_Target);
  std::string opts;
  state.GetAttributeText(cell.m_Element, "opts", opts);
  state.SetAttributeValue(cell.m_Element, "opts", opts + "X");
  // No record names a group after this pass, even when no phase matches exactly
  // (the cell then keeps the group name as its target).
  cell.m_IsGroupTest = false;

  bool first = true;
  for (const GroupMember& member : members) {
    // Each copy is taken of the cell as it stands then (with its "X" and the first phase).
    CWorkflowCell& target = first ? cell : CloneCell(state, cell, following);
    first = false;
    target.m_Target = *member.name;
    if (state.Explain()) state.Explain()->GroupMemberTested(&cell, &target, *member.name);
    state.SetAttributeValue(target.m_Element, "phase", *member.name);

    target.m_HasStationText = true;
    target.m_StationTextOfGroupMember = true;
    target.m_Station = member.station;
    target.m_Bin = member.bin;
  }
}

// Combination: one phase made for the whole group, holding the connections of every
// member that has a group attribute; a later test of the group reuses it.
// `connections` is the pass's one working list, empty between calls; its storage is
// kept from one combination to the next.
void CombineGroupTest(const PassContext& state, CWorkflowCell& cell, const std::string& group,
                      const std::vector<GroupMember>& members, GroupIndex& index,
                      std::vector<CConnection>& connections) {
  cell.m_IsGroupTest = false;
  auto made = state.Model().m_GroupPhases.find(group);
  if (made != state.Model().m_GroupPhases.end()) {
    state.GetAttributeText(made->second, "name", cell.m_Target);
    if (state.Explain()) state.Explain()->GroupCombined(&cell, group, cell.m_Target);
    return;
  }

  pugi::xml_node phases = state.SelectSingleNode(state.Root(), doc::kPhasesPath);
  state.AppendTextNode(doc::kTab, phases);
  pugi::xml_node created = phases.append_child("Phase");
  if (!created) ThrowDomError(E_FAIL, "cannot add the phase of group '" + group + "' to the phase table");
  state.AppendTextNode(doc::kIndent1, phases);

  std::string name = group;
  while (state.Model().m_SelectedPhases.count(name)) name += "6";
  state.SetAttributeValue(created, "name", name);
  if (state.Explain()) state.Explain()->PhaseCreated(name, group);
  if (state.Explain()) state.Explain()->GroupCombined(&cell, group, name);
  state.Model().m_SelectedPhases[name] = created;
  ++index.groupsIgnoringCase[std::string()];  // the new phase has no group attribute
  state.SetAttributeValue(cell.m_Element, "phase", name);

  for (const GroupMember& member : members) {
    if (!member.hasGroup) continue;
    if (state.Explain()) state.Explain()->GroupMemberMerged(&cell, *member.name);
    nets::CollectGroupInfo(state, member.phase, connections);
  }
  // Nothing reads the new phase's nets again before the save: they are kept as a run.
  nets::RegroupConnections(state, connections, created, nullptr, nets::NetsAs::Run);

  state.Model().m_GroupPhases[group] = created;
  state.AppendTextNode(doc::kIndent2, created);
  cell.m_Target = name;
}

}  // namespace

PassResult ProcessPhaseGroups(const PassContext& state) {
  state.Model().m_GroupPhases.clear();
  state.LogMessage(LEVEL_ALL, "Processing named Phase Groups");
  if (!AnyGroupTest(state.Model().m_WorkflowCells)) return true;

  GroupIndex index = IndexGroups(state);
  std::vector<CConnection> connections;
  for (auto it = state.Model().m_WorkflowCells.begin(); it != state.Model().m_WorkflowCells.end();) {
    // The walk moves on before the cell is handled, so it never visits the clones an
    // expansion inserts. A list keeps every record's address.
    const auto following = std::next(it);
    CWorkflowCell& cell = *it;
    it = following;
    if (!cell.m_IsGroupTest) continue;
    const std::string group = cell.m_Target;

    // Does any selected phase belong to the group at all? Here letter case does not matter.
    if (index.groupsIgnoringCase.count(Folded(group)) == 0) {
      if (state.Explain()) state.Explain()->GroupExpanded(&cell, group);
      cell.m_GroupEmpty = true;
      cell.m_IsGroupTest = false;
      continue;
    }
    if (!cell.m_ShortHasE && !cell.m_OptsPQU)
      ExpandGroupTest(state, cell, following, index.Members(group));
    else
      CombineGroupTest(state, cell, group, index.Members(group), index, connections);
  }
  return true;
}

}  // namespace qel::workflow
