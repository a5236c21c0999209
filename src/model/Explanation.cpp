/*
 * Builds an account of a compile from calls made as it proceeds: which phases stay and through
 * which features, where a cell came from and which floating pin rows took effect. MasterLoaded
 * resets the whole object, CompileStarted only what a compile produces, and CompileEnded settles
 * what is still open. Facts about a cell gather under its record's address until CellWritten joins
 * them into the finished entry. Pin rows go through two stages: rows and their entries come first,
 * then PinPhase selects a phase and PinFloated marks the rows behind its entries.
 */
#include "model/Explanation.h"

namespace qel {

namespace {

// Log levels as the session numbers them.
constexpr int32_t kLevelError = 0;
constexpr int32_t kLevelWarning = 1;

}  // namespace

void Explanation::MasterLoaded(const std::string& path) {
  *this = Explanation();
  m_Master = path;
}

void Explanation::FeatureGiven(const std::string& code, const std::string* matched, bool kit) {
  ExplainedFeature feature;
  feature.code = code;
  // Keeps a null `matched` apart from an empty string, which would both leave `matched` empty.
  feature.hasMatch = matched != nullptr;
  if (matched) feature.matched = *matched;
  feature.kit = kit;
  m_Features.push_back(std::move(feature));
}

// The master's path, the features and the logged lines stay, so features given before the compile
// still show in its account. m_PinPhaseRows is reset along with m_PinEntryRows because it points
// to a list inside that map.
void Explanation::CompileStarted() {
  m_Status.clear();
  m_Result = 0;
  m_Compiled = false;
  m_Phases.clear();
  m_PhaseIndex.clear();
  m_Groups.clear();
  m_GroupOfRecord.clear();
  m_Origins.clear();
  m_Cells.clear();
  m_PendingLinks.clear();
  m_Pins.clear();
  m_PinsCollecting = false;
  m_PinEntryRows.clear();
  m_PinPhaseRows = nullptr;
  m_PinPhase.clear();
  m_MasterVariables.clear();
  m_Variables.clear();
  m_PartNumber.clear();
}

void Explanation::CompileEnded(int32_t result, const std::string& status) {
  m_Result = result;
  m_Compiled = true;
  m_Status = status;
  // On failure the last logged error replaces the caller's status, so that error has to reach
  // LogLine before this call.
  if (result != 0 && !m_Errors.empty()) m_Status = m_Errors.back();
  // The records' addresses mean nothing once the compile is over.
  m_Origins.clear();
  m_GroupOfRecord.clear();
  m_PinPhaseRows = nullptr;
  // A row that said nothing and moved nothing either named what this variant does not
  // test, or found no connection to re-point.
  for (ExplainedFloatingPin& pin : m_Pins) {
    if (pin.moved || !pin.whyNot.empty()) continue;
    if (pin.entries == 0)
      pin.whyNot = pin.byFeature ? "none of the feature's phases is in the variant"
                                 : "the phase is not in the variant";
    else
      pin.whyNot = "no connection of wire '" + pin.wire + "' has an end on fixture '" + pin.fixture + "'";
  }
}

void Explanation::LogLine(int32_t level, const std::string& text) {
  if (level == kLevelError)
    m_Errors.push_back(text);
  else if (level == kLevelWarning)
    m_Warnings.push_back(text);
}

// The last field is true for a name that m_MasterVariables does not hold.
void Explanation::VariableWritten(const std::string& name, const std::string& value) {
  m_Variables.push_back(ExplainedVariable{name, value, m_MasterVariables.count(name) == 0});
}

void Explanation::PartNumberWritten(std::vector<std::pair<std::string, std::string>> fields) {
  m_PartNumber = std::move(fields);
}

void Explanation::PhaseListed(const std::string& name, const char* station, const char* bin, const char* group) {
  // Every Phase element counts, a repeated name too.
  m_PhaseIndex[name].push_back(m_Phases.size());
  ExplainedPhase phase;
  phase.name = name;
  phase.kept = false;
  phase.station = station ? station : "";
  phase.bin = bin ? bin : "";
  phase.group = group ? group : "";
  m_Phases.push_back(std::move(phase));
}

// A repeated phase name marks all its elements: with "A" listed at 0 and 2, both are kept and both
// gain the feature. A name that was never listed is ignored.
void Explanation::PhaseSelectedBy(const std::string& phase, const std::string& feature) {
  auto found = m_PhaseIndex.find(phase);
  if (found == m_PhaseIndex.end()) return;
  for (std::size_t at : found->second) {
    m_Phases[at].kept = true;
    m_Phases[at].selectedBy.push_back(feature);
  }
}

void Explanation::PhaseSelectableBy(const std::string& phase, const std::string& feature) {
  auto found = m_PhaseIndex.find(phase);
  if (found == m_PhaseIndex.end()) return;
  for (std::size_t at : found->second) {
    std::vector<std::string>& codes = m_Phases[at].selectableBy;
    // Kept phases are passed over, so the selections must be reported before this for the list to
    // cover only phases left out.
    if (m_Phases[at].kept || codes.size() >= kMaxSelectableBy) continue;
    if (!codes.empty() && codes.back() == feature) continue;  // named twice in one list
    codes.push_back(feature);
  }
}

void Explanation::PhaseRemoved(const std::string& name) {
  auto found = m_PhaseIndex.find(name);
  if (found == m_PhaseIndex.end()) return;
  // selectedBy stays, so a phase dropped later still shows which features had chosen it.
  for (std::size_t at : found->second) m_Phases[at].kept = false;
}

void Explanation::PhaseCreated(const std::string& name, const std::string& group) {
  m_PhaseIndex[name].push_back(m_Phases.size());
  ExplainedPhase phase;
  phase.name = name;
  phase.createdForGroup = group;
  m_Phases.push_back(std::move(phase));
}

void Explanation::GroupExpanded(const void* record, const std::string& group) {
  // The size before the push is the index of the entry added below; members find their group
  // through it.
  m_GroupOfRecord[record] = m_Groups.size();
  ExplainedGroup entry;
  entry.name = group;
  entry.sourceCell = m_Origins[record].sourceCell;
  m_Groups.push_back(std::move(entry));
}

void Explanation::GroupCombined(const void* record, const std::string& group, const std::string& phase) {
  GroupExpanded(record, group);
  m_Groups.back().combined = true;
  m_Groups.back().phase = phase;
  // The combined record itself becomes a cell, so its own origin names the group for CellWritten.
  m_Origins[record].group = group;
}

void Explanation::GroupMemberTested(const void* groupRecord, const void* record, const std::string& phase) {
  auto group = m_GroupOfRecord.find(groupRecord);
  if (group == m_GroupOfRecord.end()) return;
  ExplainedGroup& entry = m_Groups[group->second];
  entry.phases.push_back(phase);
  CellOrigin& origin = m_Origins[record];
  // The member inherits the group's source cell. If that member is itself a group, GroupExpanded
  // reads this origin, so nested groups lead back to the same cell.
  origin.sourceCell = entry.sourceCell;
  origin.group = entry.name;
}

void Explanation::GroupMemberMerged(const void* groupRecord, const std::string& phase) {
  auto group = m_GroupOfRecord.find(groupRecord);
  if (group != m_GroupOfRecord.end()) m_Groups[group->second].phases.push_back(phase);
}

void Explanation::CellReplaced(const void* record, const std::string& kind, const std::string& reason) {
  // Only the former kind and the reason are set; a source cell and group noted earlier for this
  // record survive.
  CellOrigin& origin = m_Origins[record];
  origin.was = kind;
  origin.reason = reason;
}

void Explanation::CellWritten(const void* record, int cell, const std::string& kind, const std::string& phase) {
  ExplainedCell written;
  written.cell = cell;
  written.kind = kind;
  written.phase = phase;
  auto origin = m_Origins.find(record);
  if (origin != m_Origins.end()) {
    written.sourceCell = origin->second.sourceCell;
    written.group = origin->second.group;
    written.was = origin->second.was;
    written.reason = origin->second.reason;
  }
  // Links are reported before their cell. The swap hands them over and leaves the pending list
  // empty for the next cell.
  written.links.swap(m_PendingLinks);
  m_Cells.push_back(std::move(written));
}

void Explanation::CellLink(const char* element, int target) {
  m_PendingLinks.push_back(ExplainedLink{element ? element : "", target});
}

void Explanation::PinRow(int64_t row, const std::string& key, bool byFeature, const std::string& wire,
                         const std::string& fixture, const std::string& pin) {
  m_PinsCollecting = true;
  ExplainedFloatingPin entry;
  entry.row = row;
  entry.key = key;
  entry.byFeature = byFeature;
  entry.wire = wire;
  entry.fixture = fixture;
  entry.pin = pin;
  m_Pins.push_back(std::move(entry));
}

void Explanation::PinNote(const std::string& text) {
  // While rows are read a message concerns the row at hand; later ones are about
  // entries, whose rows the float records say.
  if (!m_PinsCollecting || m_Pins.empty() || !m_Pins.back().whyNot.empty()) return;
  // The first note of a row wins, and PinFloated erases it if the row moves after all.
  m_Pins.back().whyNot = text;
}

void Explanation::PinEntry(const std::string& phase) {
  if (m_Pins.empty()) return;
  // The position in a phase's list is the entry's number there. If rows 0 and 2 each add an entry
  // for phase "A", its list is {0, 2}, and PinFloated with entry 1 reaches row 2.
  m_PinEntryRows[phase].push_back(m_Pins.size() - 1);
  ++m_Pins.back().entries;
}

void Explanation::PinPhase(const std::string& phase) {
  // Ends the reading stage, so later messages are no longer pinned on the last row.
  m_PinsCollecting = false;
  auto found = m_PinEntryRows.find(phase);
  m_PinPhaseRows = found == m_PinEntryRows.end() ? nullptr : &found->second;
  m_PinPhase = phase;
}

void Explanation::PinFloated(std::size_t entry, const std::string& fixture, const std::string& fromPin,
                             const std::string& toPin) {
  if (!m_PinPhaseRows || entry >= m_PinPhaseRows->size()) return;
  ExplainedFloatingPin& row = m_Pins[(*m_PinPhaseRows)[entry]];
  if (row.moved) return;  // a feature row floats in the first of its phases that has the wire
  row.moved = true;
  row.whyNot.clear();
  row.from = fixture + "-" + fromPin;
  row.to = fixture + "-" + toPin;
}

}  // namespace qel
