// The phase catalogue: every Phase of the master program, and the phases that the
// selected feature codes call for, with the bins each station tests.
#include "workflow/WorkflowPasses.h"

#include <cstring>
#include <vector>

#include "document/Prefetch.h"
#include "document/QelDocument.h"
#include "document/TextFormat.h"
#include "model/PassContext.h"

namespace qel::workflow {

namespace {

// Where the `n`-th name of a phase list starts in it, as text::SplitPhaseList cuts it.
std::size_t PhaseListOffset(const std::string& list, std::size_t n) {
  constexpr std::string_view separators = "\n\r\t";
  const std::string_view text(list);
  std::size_t start = text.find_first_not_of(separators);
  for (std::size_t i = 0; i < n && start != std::string_view::npos; ++i) {
    std::size_t end = text.find_first_of(separators, start);
    start = end == std::string_view::npos ? end : text.find_first_not_of(separators, end);
  }
  if (start == std::string_view::npos) return 0;
  while (start < text.size() && text[start] == ' ') ++start;
  return start;
}

// The one walk of the phases: each phase's attributes are read here, once, into the
// table the later passes ask. The first attribute of a name counts, as a look-up by
// name would find it.
PassResult ReadPhaseTable(const PassContext& state, pugi::xml_node phases) {
  state.Model().m_PhaseTable.Clear();
  // The phases lie kilobytes apart, and their names and attribute values apart again
  // in the text: the elements are gathered first, with those asked for ahead, so that
  // reading them waits for memory once for many phases instead of once for each; and
  // the table and the list of names are sized once instead of growing phase by phase.
  std::vector<pugi::xml_node> elements;
  for (pugi::xml_node child = phases.first_child(); child; child = child.next_sibling()) {
    if (child.type() != pugi::node_element) continue;
    Prefetch(child.name());
    Prefetch(child.first_attribute().internal_object());
    elements.push_back(child);
  }
  state.Model().m_PhaseTable.Reserve(elements.size());
  state.Model().m_AllPhaseNames.reserve(state.Model().m_AllPhaseNames.size() + elements.size());
  for (const pugi::xml_node& child : elements) {
    if (std::strcmp(child.name(), "Phase") != 0) continue;
    CPhaseRecord record;
    record.m_Element = child;
    pugi::xml_attribute nameAttribute;
    for (pugi::xml_attribute attribute = child.first_attribute(); attribute; attribute = attribute.next_attribute()) {
      const char* attributeName = attribute.name();
      pugi::xml_attribute* slot = nullptr;
      if (std::strcmp(attributeName, "name") == 0)
        slot = &nameAttribute;
      else if (std::strcmp(attributeName, "station") == 0)
        slot = &record.m_StationAttribute;
      else if (std::strcmp(attributeName, "bin") == 0)
        slot = &record.m_BinAttribute;
      else if (std::strcmp(attributeName, "group") == 0)
        slot = &record.m_GroupAttribute;
      if (slot && !*slot) *slot = attribute;
    }
    if (!nameAttribute) return PassResult::Refused(Finding("phase-without-name", "'Phase' without a 'name' attribute").At(child));
    record.m_Station = xml::AttributeView(child, "station", record.m_StationAttribute);
    record.m_Bin = xml::AttributeView(child, "bin", record.m_BinAttribute);
    record.m_Group = xml::AttributeView(child, "group", record.m_GroupAttribute);
    state.Model().m_PhaseTable.Add(record);

    const std::string name(nameAttribute.value());
    // A later phase of the same name wins the map; the list keeps both.
    state.Model().m_AllPhases[name] = child;
    state.Model().m_AllPhaseNames.push_back(name);
    if (state.Explain())
      state.Explain()->PhaseListed(name, record.m_StationAttribute.value(), record.m_BinAttribute.value(),
                                   record.m_GroupAttribute.value());
  }

  state.Model().m_PhaseTable.Seal();
  return true;
}

}  // namespace

PassResult ParsePhaseLists(const PassContext& state) {
  if (!state.Document()) return PassResult::Refused(Finding("master-not-loaded", "QEL Source file not loaded"));

  // Each compile starts from nothing.
  state.Model().m_SelectedPhases.clear();
  state.Model().m_SelectedPhaseNames.clear();
  state.Model().m_AllPhases.clear();
  state.Model().m_AllPhaseNames.clear();
  state.Model().m_StationBins.clear();

  pugi::xml_node phases = state.SelectSingleNode(state.Root(), doc::kPhasesPath);
  if (!phases)
    return PassResult::Refused(
        Finding("missing-phases", "'Harness' has no 'Phases' element").At(state.SelectSingleNode(state.Root(), doc::kHarnessPath)));

  state.LogMessage(LEVEL_ALL, "Processing Phases against selected features");

  if (PassResult read = ReadPhaseTable(state, phases); !read) return read;

  std::string list;
  for (const auto& feature : state.Inputs().m_SelectedFeatures) {
    list.clear();
    state.GetCDataText(feature.second, list);
    const std::vector<std::string> names = text::SplitPhaseList(list);
    for (std::size_t n = 0; n < names.size(); ++n) {
      const std::string& phaseName = names[n];
      if (state.Explain()) state.Explain()->PhaseSelectedBy(phaseName, feature.first);
      if (state.Model().m_SelectedPhases.find(phaseName) != state.Model().m_SelectedPhases.end()) continue;
      auto found = state.Model().m_AllPhases.find(phaseName);
      if (found == state.Model().m_AllPhases.end()) {
        pugi::xml_node cdata = state.FindCDataChild(feature.second);
        return PassResult::Refused(
            Finding("unknown-phase", "feature code '" + feature.first + "' lists phase '" + phaseName +
                                         "', which the phase catalogue does not have")
                .At(cdata ? cdata : feature.second, cdata ? PhaseListOffset(list, n) : 0)
                .Feature(feature.first)
                .Phase(phaseName));
      }
      state.Model().m_SelectedPhases.emplace(phaseName, found->second);
    }
  }

  // A report says which code would bring back a phase the variant left out.
  if (state.Explain()) {
    for (const FeatureEntry& entry : state.Catalogue()) {
      if (state.Inputs().m_SelectedFeatures.count(entry.name)) continue;
      list.clear();
      state.GetCDataText(entry.element, list);
      for (const std::string& phaseName : text::SplitPhaseList(list))
        if (!state.Model().m_SelectedPhases.count(phaseName)) state.Explain()->PhaseSelectableBy(phaseName, entry.name);
    }
  }

  // The maps lose the catalogue's order; the selected names and the station bins
  // follow it, duplicates included.
  for (const std::string& phaseName : state.Model().m_AllPhaseNames) {
    auto selected = state.Model().m_SelectedPhases.find(phaseName);
    if (selected == state.Model().m_SelectedPhases.end()) continue;
    state.Model().m_SelectedPhaseNames.push_back(phaseName);
    // The selection holds the last phase of the name.
    const CPhaseRecord* record = state.Model().m_PhaseTable.Find(selected->second);
    if (!record) continue;
    const std::string_view station = record->m_Station.Value();
    const std::string_view bin = record->m_Bin.Value();
    if (!station.empty() && !bin.empty()) state.Model().m_StationBins[std::string(station)].emplace_back(bin);
  }
  return true;
}

}  // namespace qel::workflow
