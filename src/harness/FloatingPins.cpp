// Floating pins: the host's table of wire ends whose pin is decided per variant, and
// the pass that re-points the matching connection ends of the selected phases.
#include "harness/HarnessPasses.h"

#include <cstdint>
#include <cstring>
#include <iterator>
#include <memory>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <vector>

#include "document/DomError.h"
#include "document/QelDocument.h"
#include "document/TextFormat.h"
#include "inputs/InputPasses.h"
#include "nets/Nets.h"

namespace qel::harness {

namespace {

using text::Trim;

// One trimmed cell of the table; a column the table does not have reads as empty text,
// so a narrow table never fails the pass.
std::string Cell(const StringArray& table, int64_t row, uint32_t column) {
  if (column >= table.Dimension(1).count) return std::string();
  return Trim(table.At(row, static_cast<int64_t>(table.LowerBound(1)) + column));
}

// The key under which feature-mode records are found: feature, fixture and wire,
// each with its length so that no two different triples give the same key.
std::string RecordKey(const std::string& feature, const std::string& fixture, const std::string& wire) {
  std::string key;
  key.reserve(feature.size() + fixture.size() + wire.size() + 24);
  for (const std::string* part : {&feature, &fixture, &wire}) {
    key += std::to_string(part->size());
    key += ':';
    key += *part;
  }
  return key;
}

// Whether the pin that an endpoint id names lies on the fixture of that exact name.
bool EndOnFixture(const PassContext& state, int32_t id, const std::string& fixture) {
  const CZRPart* part = state.LookupPart(id);
  const CZRPart* parent = part ? part->GetParent() : nullptr;
  return parent && parent->GetName() == fixture;
}

// The name of the pin an endpoint id names, or the id itself when no pin has it.
std::string PinName(const PassContext& state, int32_t id) {
  const CZRPart* part = state.LookupPart(id);
  return part ? part->GetName() : std::to_string(id);
}

// "To report a text" (see ReportWarning), noted in the explanation too. The text is
// built only when its line is written: a dropped warning is not counted and a
// dropped error still stops the pass, so nothing else depends on it.
template <typename BuildFinding>
bool ReportPinText(const PassContext& state, BuildFinding&& buildFinding) {
  if (!state.ReportWrites()) return state.ReportGoesOn();
  const Finding finding = buildFinding();
  if (state.Explain()) state.Explain()->PinNote(finding.Record().message);
  return state.ReportWarning(finding);
}

// Fixture and pin names compare without regard to case (A-Z only), so the indexes
// below hash and compare them folded.
struct FoldedHash {
  std::size_t operator()(std::string_view name) const {
    uint64_t hash = 14695981039346656037ull;
    for (char c : name) hash = (hash ^ static_cast<unsigned char>(text::FoldAscii(c))) * 1099511628211ull;
    return static_cast<std::size_t>(hash);
  }
};
struct FoldedEqual {
  bool operator()(std::string_view a, std::string_view b) const { return text::EqualsIgnoreCase(a, b); }
};
// Name → first position with that name. The names are views of the parts' own
// names, which stay as they are for the whole pass.
using FoldedIndex = std::unordered_map<std::string_view, std::size_t, FoldedHash, FoldedEqual>;

// The lookups of the table's rows: each row names a fixture and a pin, and one scan of
// every fixture (and of every pin of the fixture) per row would grow with the rows
// times the harness. The fixtures are indexed once; a fixture's pins once rows have
// asked it often enough that the scans would cost more than the index.
class HarnessIndex {
 public:
  explicit HarnessIndex(const PassContext& state) : m_State(state) {
    const auto& fixtures = state.Model().m_Fixtures;
    for (std::size_t f = 0; f < fixtures.size(); ++f) {
      if (!fixtures[f]) continue;
      m_ByName.emplace(fixtures[f]->GetName(), f);
      if (state.Inputs().m_FavorAltFixtureNames) m_ByAltName.emplace(fixtures[f]->GetAltName(), f);
    }
  }

  // As FindFixture: with option 'a', the first fixture whose alternate name or name
  // matches; otherwise the first whose name matches.
  CZRFixture* FindFixture(const std::string& name) const {
    std::size_t first = m_State.Model().m_Fixtures.size();
    if (auto found = m_ByName.find(name); found != m_ByName.end()) first = found->second;
    if (auto found = m_ByAltName.find(name); found != m_ByAltName.end() && found->second < first)
      first = found->second;
    return first < m_State.Model().m_Fixtures.size() ? m_State.Model().m_Fixtures[first].get() : nullptr;
  }

  // As fixture.FindChild(name).
  CZRPart* FindPin(const CZRFixture& fixture, const std::string& name) {
    Pins& pins = m_Pins[&fixture];
    if (!pins.indexed && ++pins.lookups > kScansBeforeIndex) {
      for (std::size_t i = 0; i < fixture.ChildCount(); ++i)
        if (const CZRPart* child = fixture.ChildAt(i)) pins.byName.emplace(child->GetName(), i);
      pins.indexed = true;
    }
    if (!pins.indexed) return fixture.FindChild(name);
    auto found = pins.byName.find(name);
    return found == pins.byName.end() ? nullptr : fixture.ChildAt(found->second);
  }

 private:
  // Building a fixture's index costs about as much as this many scans of it.
  static constexpr int kScansBeforeIndex = 8;
  struct Pins {
    int lookups = 0;
    bool indexed = false;
    FoldedIndex byName;
  };

  const PassContext& m_State;
  FoldedIndex m_ByName, m_ByAltName;
  std::unordered_map<const CZRFixture*, Pins> m_Pins;
};

// Builds the entries of the floating-pin table, phase by phase.
class PinCollector {
 public:
  explicit PinCollector(const PassContext& state) : m_State(state), m_Harness(state) {}

  template <typename BuildFinding>
  bool Report(BuildFinding&& buildFinding) {
    return ReportPinText(m_State, std::forward<BuildFinding>(buildFinding));
  }

  // Resolves the fixture and pin of a new entry. Answers the missing item ("Fixture"
  // or "Pin"), or empty text when both were found.
  std::string Resolve(CFloatingPin& entry, const std::string& pinName) {
    CZRFixture* fixture = m_Harness.FindFixture(entry.m_Fixture);
    if (!fixture) return "Fixture";
    // A table may name fixtures by their alternate names; connection ends carry the
    // fixture's own name.
    if (m_State.Inputs().m_FavorAltFixtureNames) entry.m_Fixture = fixture->GetName();
    CZRPart* pin = m_Harness.FindPin(*fixture, pinName);
    if (!pin) return "Pin";
    entry.m_PinId = pin->GetId();
    return std::string();
  }

  // Appends a resolved entry to the array of its phase, creating the array when the
  // phase has none yet. An entry that does not resolve is never appended, so no phase
  // is left with an empty array.
  void Append(const std::string& phase, const CFloatingPin& entry) {
    auto found = m_Index.find(phase);
    if (found == m_Index.end()) {
      found = m_Index.emplace(phase, m_State.Model().m_PhaseFloatingPins.size()).first;
      m_State.Model().m_PhaseFloatingPins.emplace_back(phase, std::vector<CFloatingPin>());
    }
    m_State.Model().m_PhaseFloatingPins[found->second].second.push_back(entry);
    if (m_State.Explain()) m_State.Explain()->PinEntry(phase);
  }

  bool PhaseRow(const std::string& phase, const std::string& wire, const std::string& fixture,
                const std::string& pinName) {
    // Floating pins of phases the selected features do not use are normal.
    if (m_State.Model().m_SelectedPhases.find(phase) == m_State.Model().m_SelectedPhases.end()) return true;
    CFloatingPin entry;
    entry.m_Wire = wire;
    entry.m_Fixture = fixture;
    const std::string missing = Resolve(entry, pinName);
    if (!missing.empty())
      return Report([&] {
        return Finding(missing == "Pin" ? "table-unknown-pin" : "table-unknown-fixture",
                       missing + " not found for floating pin.  Phase:  " + phase + ", Wire:  " + entry.m_Wire +
                           ", Fixture:  " + entry.m_Fixture + ", Pin:  " + pinName)
            .Phase(phase)
            .Wire(entry.m_Wire)
            .Fixture(entry.m_Fixture)
            .Pin(pinName);
      });
    Append(phase, entry);
    return true;
  }

  bool FeatureRow(const std::string& code, const std::string& wire, const std::string& fixture,
                  const std::string& pinName) {
    const FeatureEntry* feature = inputs::FindFeatureCode(m_State, code);
    if (!feature)
      return Report([&] {
        return Finding("table-unknown-feature", "Feature Code " + code + " not found for floating pin.").Feature(code);
      });
    const std::string name = feature->name;  // the master program's spelling

    std::string list;
    m_State.GetCDataText(feature->element, list);
    if (list.empty())
      return Report([&] {
        return Finding("table-feature-without-phases", "No Phases found for Feature:  " + name)
            .At(feature->element)
            .Feature(name);
      });

    CFloatingPin last;
    bool appended = false;
    for (const std::string& phase : text::SplitPhaseList(list)) {
      if (m_State.Model().m_SelectedPhases.find(phase) == m_State.Model().m_SelectedPhases.end()) continue;

      CFloatingPin entry;
      entry.m_Wire = wire;
      entry.m_Fixture = fixture;
      entry.m_Feature = name;
      const std::string missing = Resolve(entry, pinName);
      if (!missing.empty()) {
        // The rest of the row is dropped, and the row gets no record.
        return Report([&] {
          return Finding(missing == "Pin" ? "table-unknown-pin" : "table-unknown-fixture",
                         missing + " not found for floating pin.  Feature:  " + name + ", Wire:  " + entry.m_Wire +
                             ", Fixture:  " + entry.m_Fixture + ", Pin:  " + pinName)
              .Feature(name)
              .Wire(entry.m_Wire)
              .Fixture(entry.m_Fixture)
              .Pin(pinName);
        });
      }
      Append(phase, entry);
      last = entry;
      appended = true;
    }
    // A row none of whose phases is selected has nothing to float and so no record.
    if (appended) m_State.Model().m_FeatureFloatingPins.push_back(CFeatureFloatingPin{name, last});
    return true;
  }

 private:
  const PassContext& m_State;
  HarnessIndex m_Harness;
  std::unordered_map<std::string, std::size_t> m_Index;  // phase name → its place
};

// The feature-mode records by feature, fixture and wire, so that a float marks its
// records without a scan. Built once the table is collected; the records do not
// change after that.
using RecordIndex = std::unordered_map<std::string, std::vector<std::size_t>>;

RecordIndex IndexFeatureRecords(const std::vector<CFeatureFloatingPin>& records) {
  RecordIndex index;
  for (std::size_t r = 0; r < records.size(); ++r)
    index[RecordKey(records[r].m_Feature, records[r].m_Pin.m_Fixture, records[r].m_Pin.m_Wire)].push_back(r);
  return index;
}

// Every feature-mode record of the entry's feature, fixture and wire is satisfied.
// Without an index the records are scanned.
void MarkFeatureRecords(std::vector<CFeatureFloatingPin>& records, const CFloatingPin& entry,
                        const RecordIndex* index) {
  if (entry.m_Feature.empty() || records.empty()) return;
  if (!index) {
    for (CFeatureFloatingPin& record : records)
      if (record.m_Feature == entry.m_Feature && record.m_Pin.m_Fixture == entry.m_Fixture &&
          record.m_Pin.m_Wire == entry.m_Wire)
        record.m_Pin.m_Floated = true;
    return;
  }
  auto found = index->find(RecordKey(entry.m_Feature, entry.m_Fixture, entry.m_Wire));
  if (found == index->end()) return;
  for (std::size_t r : found->second) records[r].m_Pin.m_Floated = true;
}

// Applies the entries of one phase to one connection; true when it changed.
bool FloatWithIndex(const PassContext& state, CConnection& connection, std::vector<CFloatingPin>& pins,
                    const RecordIndex* index) {
  bool changed = false;
  for (CFloatingPin& entry : pins) {
    if (entry.m_Floated || connection.m_Wire != entry.m_Wire) continue;

    // End A first: when both ends lie on the fixture, end A floats. A connection takes
    // one floating pin per fixture at most.
    const bool free = !connection.HasFloatedFixture(entry.m_Fixture);
    const bool floatsA = free && EndOnFixture(state, connection.m_EndA, entry.m_Fixture);
    const bool floatsB = free && !floatsA && EndOnFixture(state, connection.m_EndB, entry.m_Fixture);
    if (!floatsA && !floatsB) {
      // Always a warning: the entry stays for later connections of the wire.
      if (state.Logs(LEVEL_WARNING))
        state.LogWarning(Finding("table-wire-not-on-fixture",
                                 "Connection '" + entry.m_Wire + "' has a floating pin defined for fixture '" +
                                     entry.m_Fixture +
                                     "' but neither end of the connection goes to this fixture.  Floating pin "
                                     "ignored.")
                             .Wire(entry.m_Wire)
                             .Fixture(entry.m_Fixture));
      continue;
    }

    if (state.Explain())
      state.Explain()->PinFloated(&entry - pins.data(), entry.m_Fixture,
                                    PinName(state, floatsA ? connection.m_EndA : connection.m_EndB),
                                    PinName(state, entry.m_PinId));
    connection.AddFloatedFixture(entry.m_Fixture);
    if (floatsA)
      connection.SetEnds(entry.m_PinId, connection.m_EndB);
    else
      connection.SetEnds(connection.m_EndA, entry.m_PinId);
    entry.m_Floated = true;
    changed = true;
    MarkFeatureRecords(state.Model().m_FeatureFloatingPins, entry, index);
  }
  return changed;
}

// Collect: the table's rows, as entries of the selected phases they name.
bool CollectFloatingPins(const PassContext& state) {
  const bool featureMode = state.Inputs().m_FeatureNamesForFloatingPins != 0;
  const StringArray& table = *state.Inputs().m_FloatingPins;
  PinCollector collector(state);
  for (int64_t row = table.LowerBound(0); row <= table.UpperBound(0); ++row) {
    const std::string key = Cell(table, row, 0);
    if (key.empty()) continue;
    const std::string wire = Cell(table, row, 1);
    const std::string fixture = Cell(table, row, 2);
    const std::string pin = Cell(table, row, 3);
    if (state.Explain()) state.Explain()->PinRow(row, key, featureMode, wire, fixture, pin);
    const bool goOn = featureMode ? collector.FeatureRow(key, wire, fixture, pin)
                                  : collector.PhaseRow(key, wire, fixture, pin);
    if (!goOn) return false;
  }
  return true;
}

// Move: each phase with entries gets its matching connection ends re-pointed and,
// when any changed, its content rebuilt. `floated` counts the changed connections.
bool MoveFloatingPins(const PassContext& state, int& floated) {
  const bool featureMode = state.Inputs().m_FeatureNamesForFloatingPins != 0;
  const RecordIndex index = IndexFeatureRecords(state.Model().m_FeatureFloatingPins);
  // One set of lists for every phase: their room is kept from phase to phase.
  std::vector<CConnection> connections, moved;
  std::vector<pugi::xml_node> kept;
  nets::ReusableNodes reusable;
  for (auto& phaseEntries : state.Model().m_PhaseFloatingPins) {
    // Named, not bound: the reports below capture the name.
    const std::string& phaseName = phaseEntries.first;
    std::vector<CFloatingPin>& pins = phaseEntries.second;
    // Only selected phases collect entries, so the phase is always found.
    pugi::xml_node phase = state.Model().m_SelectedPhases.at(phaseName);
    if (state.Explain()) state.Explain()->PinPhase(phaseName);

    connections.clear();
    moved.clear();
    nets::CollectGroupInfo(state, phase, connections);

    // Changed connections go behind the others, in the order they changed; the others
    // close up in place.
    std::size_t unchanged = 0;
    for (std::size_t c = 0; c < connections.size(); ++c) {
      if (FloatWithIndex(state, connections[c], pins, &index)) {
        moved.push_back(std::move(connections[c]));
        ++floated;
        continue;
      }
      if (unchanged != c) connections[unchanged] = std::move(connections[c]);
      ++unchanged;
    }

    if (!featureMode) {
      for (const CFloatingPin& entry : pins) {
        if (entry.m_Floated) continue;
        if (!ReportPinText(state, [&] {
              return Finding("table-unknown-wire", "Connection not found for floating pin.  Phase:  " + phaseName +
                                                       ", Wire:  " + entry.m_Wire + ", Fixture:  " + entry.m_Fixture)
                  .At(phase)
                  .Phase(phaseName)
                  .Wire(entry.m_Wire)
                  .Fixture(entry.m_Fixture);
            }))
          return false;
      }
    }

    if (moved.empty()) continue;
    connections.erase(connections.begin() + static_cast<std::ptrdiff_t>(unchanged), connections.end());
    connections.insert(connections.end(), std::make_move_iterator(moved.begin()), std::make_move_iterator(moved.end()));
    // The old nets and text are rewritten into the new ones where they fit: a net made
    // anew would cost its memory a second time, the old one's being lost to the document.
    nets::TakeNetsApart(phase, kept, reusable);
    nets::RegroupConnections(state, connections, phase, &reusable);
  }
  return true;
}

// Report: the feature-mode rows that floated nowhere.
bool ReportUnfloatedFeaturePins(const PassContext& state) {
  // A feature-mode row is satisfied once its pin floated in any of its phases.
  for (const CFeatureFloatingPin& record : state.Model().m_FeatureFloatingPins) {
    if (record.m_Pin.m_Floated) continue;
    if (!ReportPinText(state, [&] {
          return Finding("table-unknown-wire", "Connection not found for floating pin.  Feature:  " +
                                                   record.m_Feature + ", Wire:  " + record.m_Pin.m_Wire +
                                                   ", Fixture:  " + record.m_Pin.m_Fixture)
              .Feature(record.m_Feature)
              .Wire(record.m_Pin.m_Wire)
              .Fixture(record.m_Pin.m_Fixture);
        }))
      return false;
  }
  return true;
}

}  // namespace

HRESULT SetFloatingPins(const PassContext& state, const StringArray* arrFloatingPinData) {
  // The table held before stays when the argument is refused outright.
  if (!arrFloatingPinData || !arrFloatingPinData->HoldsStrings()) return E_INVALIDARG;
  state.Inputs().m_FloatingPins.reset();
  auto copy = std::make_unique<StringArray>(*arrFloatingPinData);
  // The pass reads rows and columns, so nothing else is kept.
  if (copy->Dimensions() != 2)
    return state.LogError(Finding("bad-floating-pin-table", "Floating Pin Array must be two-dimensional."), E_FAIL);
  state.Inputs().m_FloatingPins = std::move(copy);
  return S_OK;
}

PassResult LoadHarness(const PassContext& state) {
  // The harness model is loaded whether or not pins float: the duplicate-endpoint
  // warning of the regrouping relies on it later in the compile. A master program
  // without fixtures simply has none.
  pugi::xml_node fixtures = state.SelectSingleNode(state.Root(), doc::kFixturesPath);
  return !fixtures || LoadFixtures(state, fixtures);
}

PassResult ProcessFloatingPins(const PassContext& state) {
  // Each compile builds its entries afresh.
  state.Model().m_PhaseFloatingPins.clear();
  state.Model().m_FeatureFloatingPins.clear();

  int floated = 0;
  if (state.Inputs().m_FloatingPins) {
    if (state.Logs(LEVEL_ALL)) state.LogMessage(LEVEL_ALL, "Processing floating pins");
    if (!CollectFloatingPins(state)) return false;
    if (!state.Model().m_PhaseFloatingPins.empty()) {
      if (state.Logs(LEVEL_ALL)) state.LogMessage(LEVEL_ALL, "Moving floating pins");
      if (!MoveFloatingPins(state, floated)) return false;
      if (state.Inputs().m_FeatureNamesForFloatingPins && !ReportUnfloatedFeaturePins(state)) return false;
    }
  }

  if (state.Logs(LEVEL_ALL)) state.LogMessage(LEVEL_ALL, "Floated " + std::to_string(floated) + " Pins.");
  return true;
}

bool FloatConnection(const PassContext& state, CConnection& connection, std::vector<CFloatingPin>& pins) {
  return FloatWithIndex(state, connection, pins, nullptr);
}

}  // namespace qel::harness
