// The rows of a floating-pin table against the master program: each row's phase or
// feature code, fixture, pin and wire must exist, and the wire must end on the fixture.
#include <unordered_map>

#include "check/CheckContext.h"
#include "document/TextFormat.h"

namespace qel::check {

namespace {

struct Row {
  std::string key, wire, fixture, pin;  // trimmed cells
};

Row ReadRow(const CheckTableRow& row) {
  std::string cells[4];
  for (std::size_t i = 0; i < 4 && i < row.cells.size(); ++i) cells[i] = text::Trim(row.cells[i]);
  return Row{cells[0], cells[1], cells[2], cells[3]};
}

// Whether an end of the connection lies on a pin of the fixture named `fixture`,
// compared as the floating-pin pass compares it: exactly.
bool EndOnFixture(const CQELCompilerBase& s, const ConnectionFields& connection, const std::string& fixture) {
  for (int32_t end : {connection.endA, connection.endB}) {
    const CZRPart* pin = s.LookupPart(end);
    if (pin && pin->GetParent() && pin->GetParent()->GetName() == fixture) return true;
  }
  return false;
}

// The phases a row floats in, or empty after reporting why it floats nowhere.
std::vector<std::string> RowPhases(CheckContext& c, const CheckTableRow& source, const Row& row) {
  std::vector<std::string> phases;
  if (!c.featureMode) {
    if (c.phaseByName.count(row.key)) {
      phases.push_back(row.key);
      return phases;
    }
    std::string other = c.PhaseInOtherCase(row.key);
    std::string nearest;
    if (other.empty()) {
      std::vector<std::string> names;
      for (const PhaseAt& phase : c.phaseList) names.push_back(phase.name);
      nearest = Nearest(row.key, names);
    }
    c.AtTableLine(source.line, Severity::Error, "table-unknown-phase",
                  "floating pin row names phase " + Quote(row.key) + ", which the master program does not have" +
                      (other.empty() ? "" : " (there is " + Quote(other) + "; phase names compare with letter case)") +
                      (nearest.empty() ? "" : " (did you mean " + Quote(nearest) + "?)") +
                      ": no variant floats this pin");
    return phases;
  }
  const FeatureEntry* entry = c.session->FindFeatureCode(row.key);
  if (!entry) {
    std::vector<std::string> names;
    for (const FeatureEntry& feature : c.session->m_FeatureCatalogue) names.push_back(feature.name);
    const std::string nearest = Nearest(row.key, names);
    c.AtTableLine(source.line, Severity::Error, "table-unknown-feature",
                  "floating pin row names feature code " + Quote(row.key) + ", which the master program does not have" +
                      (nearest.empty() ? "" : " (did you mean " + Quote(nearest) + "?)") +
                      ": no variant floats this pin");
    return phases;
  }
  pugi::xml_node cdata = CheckContext::CData(entry->element);
  for (const std::string& name : text::SplitPhaseList(cdata ? cdata.value() : ""))
    if (c.phaseByName.count(name)) phases.push_back(name);
  if (phases.empty())
    c.AtTableLine(source.line, Severity::Error, "table-feature-without-phases",
                  "floating pin row names feature code " + Quote(entry->name) +
                      ", which lists no phase of the catalogue: no variant floats this pin");
  return phases;
}

// The connections of a phase by wire name (a view into the line), made when a row
// first names the phase, so a table of many rows on one large phase costs no more
// than reading it once.
using WireIndex = std::unordered_multimap<std::string_view, ConnectionFields>;

const WireIndex& WiresOf(const CheckContext& c, std::unordered_map<const PhaseAt*, WireIndex>& byPhase,
                         const PhaseAt& phase) {
  auto found = byPhase.find(&phase);
  if (found != byPhase.end()) return found->second;
  WireIndex& wires = byPhase[&phase];
  for (const LineAt& at : phase.lines) {
    const ConnectionFields fields = CConnection::ReadFields(at.line, c.separator);
    wires.emplace(fields.wire, fields);
  }
  return wires;
}

// A fixture the compile does not find: said as the alternate name of a fixture when
// it is one and option 'a' is off, else with the nearest fixture name.
void ReportUnknownFixture(CheckContext& c, std::size_t line, const std::string& name) {
  const CQELCompilerBase& s = *c.session;
  std::vector<std::string> names;
  for (const auto& fixture : s.m_Model->m_Fixtures) {
    if (!fixture) continue;
    names.push_back(fixture->GetName());
    if (c.favorAltNames || fixture->GetAltName().empty() || !text::EqualsIgnoreCase(fixture->GetAltName(), name))
      continue;
    c.AtTableLine(line, Severity::Error, "table-fixture-alternate-name",
                  Quote(name) + " is the alternate name of fixture " + Quote(fixture->GetName()) +
                      ": with option a (`--alt-fixture-names`) the row floats");
    return;
  }
  const std::string nearest = Nearest(name, names);
  c.AtTableLine(line, Severity::Error, "table-unknown-fixture",
                "floating pin row names fixture " + Quote(name) + ", which the master program does not have" +
                    (c.favorAltNames ? " by name or alternate name" : "") +
                    (nearest.empty() ? "" : " (did you mean " + Quote(nearest) + "?)") + ": no variant floats this pin");
}

}  // namespace

void CheckFloatingPinTable(CheckContext& c) {
  const CQELCompilerBase& s = *c.session;
  std::unordered_map<const PhaseAt*, WireIndex> byPhase;
  const std::vector<CheckTableRow>& rows = c.request.floatingPins;
  c.rowUsable.assign(rows.size(), 0);
  c.rowPhases.assign(rows.size(), {});
  for (std::size_t r = 0; r < rows.size(); ++r) {
    const Row row = ReadRow(rows[r]);
    const std::size_t line = rows[r].line;
    if (row.key.empty()) continue;  // a compile passes such a row over
    std::vector<std::string> phases = RowPhases(c, rows[r], row);

    // Every fault of the row is told: the fixture and its pin are looked up whether or
    // not the phase was found, and the wire in the phases that were.
    bool usable = !phases.empty();
    const CZRFixture* fixture = s.FindFixture(row.fixture);
    if (!fixture) {
      usable = false;
      ReportUnknownFixture(c, line, row.fixture);
    } else if (!fixture->FindChild(row.pin)) {
      usable = false;
      c.AtTableLine(line, Severity::Error, "table-unknown-pin",
                    "floating pin row names pin " + Quote(row.pin) + ", which fixture " + Quote(fixture->GetName()) +
                        " does not have: no variant floats this pin");
    }
    if (phases.empty()) continue;
    // Under option 'a' the row takes the fixture's own name; otherwise its spelling
    // must be the fixture's exactly for a wire end to match.
    const std::string fixtureName = fixture && c.favorAltNames ? fixture->GetName() : row.fixture;
    bool wireFound = false, onFixture = false;
    for (const std::string& phase : phases) {
      const WireIndex& wires = WiresOf(c, byPhase, c.phaseList[c.phaseByName[phase]]);
      auto range = wires.equal_range(row.wire);
      for (auto at = range.first; at != range.second; ++at) {
        wireFound = true;
        if (EndOnFixture(s, at->second, fixtureName)) onFixture = true;
      }
    }
    if (!wireFound) {
      c.AtTableLine(line, Severity::Error, "table-unknown-wire",
                    "floating pin row names wire " + Quote(row.wire) + ", but " +
                        (c.featureMode ? "no phase of feature code " + Quote(row.key) + " has a connection"
                                       : "phase " + Quote(phases[0]) + " has no connection") +
                        " of that name: no variant floats this pin");
      continue;
    }
    if (!fixture || !usable) continue;
    if (!onFixture) {
      const bool caseOnly = !c.favorAltNames && fixture->GetName() != row.fixture;
      c.AtTableLine(line, Severity::Error, "table-wire-not-on-fixture",
                    "neither end of wire " + Quote(row.wire) + " goes to fixture " + Quote(fixtureName) +
                        (caseOnly ? " (the fixture is named " + Quote(fixture->GetName()) +
                                        ", and a wire end's fixture compares with letter case)"
                                  : "") +
                        ": no variant floats this pin");
      continue;
    }
    c.rowUsable[r] = 1;
    c.rowPhases[r] = std::move(phases);
  }
}

}  // namespace qel::check
