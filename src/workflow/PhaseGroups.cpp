// Test cells that name a group of phases: each is either repeated once per selected
// phase of the group (expansion), or pointed at one new phase that holds all of the
// group's connections regrouped into nets (combination).
#include <iterator>
#include <unordered_map>
#include <vector>

#include "document/DomError.h"
#include "document/QelDocument.h"
#include "document/TextFormat.h"
#include "session/CQELCompilerBase.h"

namespace qel {

namespace {

using text::Folded;

// One selected phase as the walks over m_SelectedPhaseNames meet it.
struct GroupMember {
  const std::string* name;
  pugi::xml_node phase;
  bool hasGroup;  // the group attribute is present (combination skips phases without)
};

}  // namespace

bool CQELCompilerBase::ProcessPhaseGroups() {
  m_GroupPhases.clear();
  LogMessage(LEVEL_ALL, "Processing named Phase Groups");

  // Every group test asks the same questions of the selected phases, whose group
  // attributes this pass never changes: index them once instead of walking all
  // selected phases per cell.
  //   groupsIgnoringCase: folded group text (absent reads as empty) of every entry of
  //     m_SelectedPhases, counted; phases created below are entered as they are made.
  //   membersByGroup: exact group text -> the phases in m_SelectedPhaseNames order.
  std::unordered_map<std::string, int> groupsIgnoringCase;
  std::unordered_map<std::string, std::vector<GroupMember>> membersByGroup;
  {
    std::string value;
    for (const auto& entry : m_SelectedPhases) {
      GetAttributeText(entry.second, "group", value);
      ++groupsIgnoringCase[Folded(value)];
    }
    for (const std::string& name : m_SelectedPhaseNames) {
      auto found = m_SelectedPhases.find(name);
      if (found == m_SelectedPhases.end()) continue;
      bool has = GetAttributeText(found->second, "group", value);
      membersByGroup[value].push_back({&name, found->second, has});
    }
  }
  const std::vector<GroupMember> noMembers;

  for (auto it = m_WorkflowCells.begin(); it != m_WorkflowCells.end();) {
    // Clones go in before `following`, so they come after C and its earlier clones
    // and the walk never visits them. A list keeps every record's address.
    const auto following = std::next(it);
    CWorkflowCell& cell = *it;
    it = following;
    if (!cell.m_IsGroupTest) continue;
    const std::string group = cell.m_Target;

    // Does any selected phase belong to the group at all? Here letter case does not matter.
    bool exists = groupsIgnoringCase.count(Folded(group)) != 0;
    auto membersFound = membersByGroup.find(group);
    const std::vector<GroupMember>& members = membersFound == membersByGroup.end() ? noMembers : membersFound->second;
    if (!exists) {
      if (m_Explain) m_Explain->GroupExpanded(&cell, group);
      cell.m_GroupEmpty = true;
      cell.m_IsGroupTest = false;
      continue;
    }

    if (!cell.m_ShortHasE && !cell.m_OptsPQU) {
      // ---- Expansion: one Test cell per selected phase of the group ----
      if (m_Explain) m_Explain->GroupExpanded(&cell, group);
      std::string opts;
      GetAttributeText(cell.m_Element, "opts", opts);
      SetAttributeValue(cell.m_Element, "opts", opts + "X");
      // No record names a group after this pass, even when no phase matches exactly
      // (the cell then keeps the group name as its target).
      cell.m_IsGroupTest = false;

      pugi::xml_node parent = cell.m_Element.parent();
      pugi::xml_node before = following == m_WorkflowCells.end() ? pugi::xml_node() : following->m_Element;
      bool first = true;
      // The selected phases whose group (absent reads as empty) is exactly the group.
      for (const GroupMember& member : members) {
        const std::string& name = *member.name;
        const pugi::xml_node phase = member.phase;

        CWorkflowCell* target = &cell;
        if (!first) {
          // A deep copy of C as it stands now (with its "X" and the first phase).
          if (!parent) ThrowDomError(E_POINTER, "ProcessPhaseGroups: the cell has no parent element");
          pugi::xml_node copy = before ? parent.insert_copy_before(cell.m_Element, before)
                                       : parent.append_copy(cell.m_Element);
          if (!copy) ThrowDomError(E_FAIL, "ProcessPhaseGroups: cannot insert the copied cell");
          CWorkflowCell clone;
          clone.m_Element = copy;
          clone.m_Kind = cell.m_Kind;
          if (cell.m_NextCell) {
            clone.m_NextCell = cell.m_NextCell;
            clone.m_LinkElement = SelectSingleNode(copy, "OnAbort");
          }
          target = &*m_WorkflowCells.insert(following, std::move(clone));
        }
        first = false;

        target->m_Target = name;
        if (m_Explain) m_Explain->GroupMemberTested(&cell, target, name);
        SetAttributeValue(target->m_Element, "phase", name);

        std::string station, bin;
        GetAttributeText(phase, "station", station);
        GetAttributeText(phase, "bin", bin);
        target->m_StationText = station;
        if (!station.empty() && !bin.empty()) {
          // The station, a colon, and the phase's bin with every bin that follows it
          // at that station, each followed by one space.
          target->m_StationText += ":";
          auto bins = m_StationBins.find(station);
          if (bins != m_StationBins.end()) {
            const std::vector<std::string>& list = bins->second;
            std::size_t i = 0;
            while (i < list.size() && list[i] != bin) ++i;
            for (; i < list.size(); ++i) target->m_StationText += list[i] + " ";
          }
        } else {
          target->m_StationText += bin;
        }
      }
      continue;
    }

    // ---- Combination: one phase made for the whole group ----
    auto made = m_GroupPhases.find(group);
    if (made != m_GroupPhases.end()) {
      GetAttributeText(made->second, "name", cell.m_Target);
      if (m_Explain) m_Explain->GroupCombined(&cell, group, cell.m_Target);
      cell.m_IsGroupTest = false;
      continue;
    }

    pugi::xml_node phases = SelectSingleNode(Root(), doc::kPhasesPath);
    AppendTextNode(doc::kTab, phases);
    pugi::xml_node created = phases.append_child("Phase");
    if (!created) ThrowDomError(E_FAIL, "ProcessPhaseGroups: cannot append a Phase element");
    AppendTextNode(doc::kIndent1, phases);

    std::string name = group;
    while (m_SelectedPhases.count(name)) name += "6";
    SetAttributeValue(created, "name", name);
    if (m_Explain) m_Explain->PhaseCreated(name, group);
    if (m_Explain) m_Explain->GroupCombined(&cell, group, name);
    m_SelectedPhases[name] = created;
    ++groupsIgnoringCase[std::string()];  // the new phase has no group attribute
    SetAttributeValue(cell.m_Element, "phase", name);

    std::vector<CConnection> connections;
    for (const GroupMember& member : members) {
      // Phases without a group attribute are no member of any group here.
      if (!member.hasGroup) continue;
      if (m_Explain) m_Explain->GroupMemberMerged(&cell, *member.name);
      if (!CollectGroupInfo(member.phase, connections)) return false;
    }
    if (!RegroupConnections(connections, created)) return false;

    m_GroupPhases[group] = created;
    AppendTextNode(doc::kIndent2, created);
    cell.m_Target = name;
    cell.m_IsGroupTest = false;
  }
  return true;
}

}  // namespace qel
