// What a compile decided, recorded by the passes at the moment they decide it, so a
// report can say which phases a variant kept and why, which tests became jumps,
// which group test became which tests, which pins floated and where each variable
// came from, without compiling twice or working anything out again afterwards.
//
// Plain data: the passes hand over names, texts and numbers; nothing here knows the
// document or the session. A session records only while it holds one of these.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <unordered_map>
#include <unordered_set>
#include <utility>
#include <vector>

namespace qel {

struct ExplainedFeature {
  std::string code;      // as the host gave it
  std::string matched;   // the catalogue name it matched; empty when none
  bool hasMatch = false;
  bool kit = false;      // the code was in the kit list of its SetFeatureList call
};

struct ExplainedPhase {
  std::string name;
  bool kept = true;
  std::vector<std::string> selectedBy;  // catalogue names of the features, in selection order
  // Of a phase the variant left out: the catalogue's codes that would select it, in
  // catalogue order, at most kMaxSelectableBy of them.
  std::vector<std::string> selectableBy;
  std::string station, bin, group;
  std::string createdForGroup;  // a phase made for a combined group test: the group
};

// A phase in many codes' lists names the first few: enough to choose one.
constexpr std::size_t kMaxSelectableBy = 8;

struct ExplainedGroup {
  std::string name;
  bool combined = false;
  int sourceCell = 0;
  std::vector<std::string> phases;  // the phases tested (expanded) or merged (combined)
  std::string phase;                // the created phase of a combined group
};

struct ExplainedLink {
  std::string element;  // the link element's name ("Flow", "OnAbort", "Jump", ...)
  int target = 0;       // the output cell it leads to
};

struct ExplainedCell {
  int cell = 0;
  int sourceCell = 0;  // the master's number; 0 for none
  std::string kind;
  std::string was;  // the master's kind of a replaced cell
  std::string phase;
  std::string group;
  std::string reason;  // comment text of a replaced cell
  std::vector<ExplainedLink> links;
};

struct ExplainedFloatingPin {
  int64_t row = 0;
  bool byFeature = false;
  std::string key;  // phase name, or feature code in feature mode, as in the table
  std::string wire, fixture, pin;
  bool moved = false;
  std::string from, to;  // fixture-pin of the wire end before and after
  std::string whyNot;
  int entries = 0;  // entries the row gave to the selected phases
};

struct ExplainedVariable {
  std::string name, value;
  bool fromHost = true;
};

class Explanation {
 public:
  // ---- Recording (one call per decision, from the passes) ----
  // A new master program: everything recorded so far belongs to the old one.
  void MasterLoaded(const std::string& path);
  void FeaturesCleared() { m_Features.clear(); }
  void FeatureGiven(const std::string& code, const std::string* matched, bool kit);
  // The start of a compile: the decisions of an earlier one are dropped.
  void CompileStarted();
  void CompileEnded(int32_t result, const std::string& status);
  void LogLine(int32_t level, const std::string& text);

  void VariableFromMaster(const std::string& name) { m_MasterVariables.insert(name); }
  void VariableWritten(const std::string& name, const std::string& value);
  void PartNumberWritten(std::vector<std::pair<std::string, std::string>> fields);

  void PhaseListed(const std::string& name, const char* station, const char* bin, const char* group);
  void PhaseSelectedBy(const std::string& phase, const std::string& feature);
  // `feature`, a code of the catalogue the variant did not choose, lists `phase`.
  void PhaseSelectableBy(const std::string& phase, const std::string& feature);
  void PhaseRemoved(const std::string& name);
  void PhaseCreated(const std::string& name, const std::string& group);

  // Cells are told apart by the address of the pass's record while the compile runs.
  void CellRead(const void* record, int sourceCell) { m_Origins[record].sourceCell = sourceCell; }
  void GroupExpanded(const void* record, const std::string& group);
  void GroupCombined(const void* record, const std::string& group, const std::string& phase);
  // `record` tests `phase` for the group test `groupRecord` (itself or a copy of it).
  void GroupMemberTested(const void* groupRecord, const void* record, const std::string& phase);
  void GroupMemberMerged(const void* groupRecord, const std::string& phase);
  void CellReplaced(const void* record, const std::string& kind, const std::string& reason);
  void CellWritten(const void* record, int cell, const std::string& kind, const std::string& phase);
  // A link of the cell being written; CellWritten closes the cell.
  void CellLink(const char* element, int target);

  void PinRow(int64_t row, const std::string& key, bool byFeature, const std::string& wire,
              const std::string& fixture, const std::string& pin);
  void PinNote(const std::string& text);
  void PinEntry(const std::string& phase);
  void PinPhase(const std::string& phase);
  void PinFloated(std::size_t entry, const std::string& fixture, const std::string& fromPin,
                  const std::string& toPin);

  // ---- What was recorded ----
  const std::string& Master() const { return m_Master; }
  const std::string& Status() const { return m_Status; }
  int32_t Result() const { return m_Result; }
  bool Compiled() const { return m_Compiled; }
  const std::vector<ExplainedFeature>& Features() const { return m_Features; }
  const std::vector<ExplainedPhase>& Phases() const { return m_Phases; }
  const std::vector<ExplainedGroup>& Groups() const { return m_Groups; }
  const std::vector<ExplainedCell>& Cells() const { return m_Cells; }
  const std::vector<ExplainedFloatingPin>& FloatingPins() const { return m_Pins; }
  const std::vector<ExplainedVariable>& Variables() const { return m_Variables; }
  // Empty when no part number was written.
  const std::vector<std::pair<std::string, std::string>>& PartNumber() const { return m_PartNumber; }
  const std::vector<std::string>& Warnings() const { return m_Warnings; }
  const std::vector<std::string>& Errors() const { return m_Errors; }

 private:
  struct CellOrigin {
    int sourceCell = 0;
    std::string group;
    std::string was, reason;
  };

  std::string m_Master, m_Status;
  int32_t m_Result = 0;
  bool m_Compiled = false;
  std::vector<ExplainedFeature> m_Features;
  std::vector<ExplainedPhase> m_Phases;
  std::unordered_map<std::string, std::vector<std::size_t>> m_PhaseIndex;  // name -> places in m_Phases
  std::vector<ExplainedGroup> m_Groups;
  std::unordered_map<const void*, std::size_t> m_GroupOfRecord;
  std::unordered_map<const void*, CellOrigin> m_Origins;
  std::vector<ExplainedCell> m_Cells;
  std::vector<ExplainedLink> m_PendingLinks;
  std::vector<ExplainedFloatingPin> m_Pins;
  bool m_PinsCollecting = false;
  // Per phase, the row of each of its entries, in the order the pass appended them.
  std::unordered_map<std::string, std::vector<std::size_t>> m_PinEntryRows;
  const std::vector<std::size_t>* m_PinPhaseRows = nullptr;
  std::string m_PinPhase;
  std::unordered_set<std::string> m_MasterVariables;
  std::vector<ExplainedVariable> m_Variables;
  std::vector<std::pair<std::string, std::string>> m_PartNumber;
  std::vector<std::string> m_Warnings, m_Errors;
};

}  // namespace qel
