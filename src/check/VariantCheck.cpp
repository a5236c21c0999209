// Compiling every variant of a set in memory: each variant's warnings and errors, at
// the element or table row that they name where they name one, and the coverage of
// the set (phases no variant keeps, feature codes no variant selects, table rows no
// variant uses).
#include <algorithm>
#include <atomic>
#include <exception>
#include <map>
#include <thread>
#include <tuple>
#include <unordered_map>
#include <unordered_set>

#include "check/CheckContext.h"
#include "document/AllocationHook.h"
#include "document/DocumentIO.h"
#include "document/TextFormat.h"

namespace qel::check {

namespace {

struct LogEntry {
  Severity severity;
  std::string text;
  Diagnostic record;  // what the entry is about
};

struct Outcome {
  bool compiled = false;
  std::vector<LogEntry> entries;
  std::vector<std::string> selectedFeatures;
  std::vector<std::string> keptPhases;
  bool usedRequestTable = false;
};

// The warnings and errors that a session's log shows, one entry each from its
// record; a message of several lines is joined with blanks.
std::vector<LogEntry> ReadRecords(const Diagnostics& diagnostics) {
  std::vector<LogEntry> entries;
  const std::vector<Diagnostic>& records = diagnostics.Records();
  for (std::size_t i = 0; i < records.size(); ++i) {
    if (!diagnostics.Written(i)) continue;
    const std::string& message = records[i].message;
    std::string text;
    for (std::size_t at = 0, n = 0; at <= message.size(); ++n) {
      std::size_t end = message.find("\r\n", at);
      if (end == std::string::npos) end = message.size();
      std::string_view line(message.data() + at, end - at);
      if (n == 0) text = std::string(line);
      else if (!line.empty()) text += ' ' + text::Trim(line);
      at = end + 2;
    }
    entries.push_back(LogEntry{records[i].severity, text::Trim(text), records[i]});
  }
  return entries;
}

Outcome CompileVariant(const CheckContext& c, const CheckVariant& v) {
  Outcome out;
  CQELCompilerBase session;
  session.m_Inputs.m_DryRun = true;
  session.put_LogLevel(LEVEL_WARNING);
  auto calls = [&]() -> bool {
    // Strict: the compile stops at what it was asked for and cannot do, as the
    // command line's --strict makes it.
    const bool strict = v.strict || c.request.strict;
    if ((v.warningsAsErrors || strict) && session.put_WarningsAsErrors(VARIANT_TRUE) != S_OK) return false;
    if (v.noFeatureCodeAsError && session.put_NoFeatureCodeAsError(VARIANT_TRUE) != S_OK) return false;
    ProgramDocument copy;
    copy.CopyOf(c.session->m_Doc);
    if (session.AdoptDocument(c.request.master, std::move(copy)) != S_OK) return false;
    if (!v.kits.empty()) {
      StringArray kits = StringArray::List(v.kits);
      if (session.SetFeatureKitList(&kits) != S_OK) return false;
    }
    StringArray codes = StringArray::List(v.features);
    if (session.SetFeatureList(&codes) != S_OK) return false;
    for (const auto& variable : v.variables)
      if (session.SetProgramVar(variable.first, variable.second) != S_OK) return false;
    if (v.hasFloatingPins || c.request.hasFloatingPins) {
      std::vector<std::vector<std::string>> rows = v.floatingPins;
      if (!v.hasFloatingPins) {
        rows.clear();
        for (const CheckTableRow& row : c.request.floatingPins) rows.push_back(row.cells);
      }
      StringArray table = StringArray::Table(rows);
      if (session.SetFloatingPins(&table) != S_OK) return false;
    }
    std::string status;
    return session.CompileEx(status, v.hasOptions ? v.options : c.request.options) == S_OK;
  };
  out.compiled = calls();
  out.usedRequestTable = !v.hasFloatingPins && c.request.hasFloatingPins;
  out.entries = ReadRecords(session.m_Diagnostics);
  for (const auto& feature : session.m_Inputs.m_SelectedFeatures) out.selectedFeatures.push_back(feature.first);
  if (out.compiled) out.keptPhases = session.m_Model->m_SelectedPhaseNames;
  return out;
}

// Where a variant's message belongs: the table row or the element it names, else the
// variant's own line.
struct Place {
  Source source;
  std::size_t where;
  bool operator<(const Place& o) const { return std::tie(source, where) < std::tie(o.source, o.where); }
};

// The rows of the request's table by wire, and by their first cell for the messages
// that name no wire, so each message finds its row without a scan of the table.
struct RowIndex {
  struct Row {
    std::string key, wire, fixture, feature;  // trimmed cells; the catalogue name of the key
    std::size_t line;
  };
  std::vector<Row> rows;
  std::unordered_map<std::string, std::vector<std::size_t>> byWire, byKey;

  explicit RowIndex(const CheckContext& c) {
    for (const CheckTableRow& source : c.request.floatingPins) {
      std::string cells[3];
      for (std::size_t i = 0; i < 3 && i < source.cells.size(); ++i) cells[i] = text::Trim(source.cells[i]);
      const FeatureEntry* entry = c.featureMode ? c.session->FindFeatureCode(cells[0]) : nullptr;
      byWire[cells[1]].push_back(rows.size());
      byKey[cells[0]].push_back(rows.size());
      if (entry && entry->name != cells[0]) byKey[entry->name].push_back(rows.size());
      rows.push_back(Row{cells[0], cells[1], cells[2], entry ? entry->name : std::string(), source.line});
    }
  }
};

Place PlaceOf(const CheckContext& c, const RowIndex& table, const CheckVariant& v, bool requestTable,
              const Diagnostic& d) {
  // The floating-pin rows the pass reports, by the phase (or feature code), wire and
  // fixture they name.
  const bool aboutRow = d.code == "table-unknown-fixture" || d.code == "table-unknown-pin" ||
                        d.code == "table-unknown-feature" || d.code == "table-unknown-wire" ||
                        d.code == "table-wire-not-on-fixture";
  if (requestTable && aboutRow) {
    const std::string& key = d.phase.empty() ? d.feature : d.phase;
    const std::string& wire = d.wire;
    const std::string& fixture = d.fixture;
    // The pass may name the fixture by its own name where the row used another
    // spelling or (under option 'a') the alternate name.
    auto matches = [&](const RowIndex::Row& row) {
      return (key.empty() || row.key == key || row.feature == key) && (wire.empty() || row.wire == wire) &&
             (fixture.empty() || c.favorAltNames || text::EqualsIgnoreCase(row.fixture, fixture));
    };
    const auto& candidates = wire.empty() ? table.byKey : table.byWire;
    auto found = candidates.find(wire.empty() ? key : wire);
    if (found != candidates.end())
      for (std::size_t r : found->second)
        if (matches(table.rows[r])) return Place{Source::Table, table.rows[r].line};
  }
  // Two wires with a common end point: at the joining wire; a floating pin of a wire
  // that does not reach its fixture: at the wire.
  if (d.code == "common-endpoint" || d.code == "table-wire-not-on-fixture") {
    auto found = c.wireOffset.find(d.wire);
    if (found != c.wireOffset.end()) return Place{Source::Master, found->second};
  }
  // Only the last cell has no following cell. Its number may differ from the
  // master's (a group test before it adds cells), but it is the master's last cell:
  // cells a group test adds follow their own test.
  if (d.code == "last-cell-replaced" && !c.cells.empty())
    return Place{Source::Master, CheckContext::OffsetOf(c.cells.back())};
  return Place{Source::Variants, v.line};
}

struct Merged {
  std::vector<std::size_t> lines;  // the variants' lines, in order
};

std::string VariantsText(const std::vector<std::size_t>& lines) {
  if (lines.size() == 1) return "in the variant at line " + std::to_string(lines[0]);
  std::string text = "in " + std::to_string(lines.size()) + " variants (lines ";
  const std::size_t shown = std::min<std::size_t>(lines.size(), 3);
  for (std::size_t i = 0; i < shown; ++i) {
    if (i) text += i + 1 == shown && shown == lines.size() ? " and " : ", ";
    text += std::to_string(lines[i]);
  }
  if (shown < lines.size()) text += " and " + std::to_string(lines.size() - shown) + " more";
  return text + ")";
}

// Each variant in a session of its own with its own copy of the parse; the shared
// parse is only read.
std::vector<Outcome> CompileVariants(CheckContext& c) {
  const std::vector<CheckVariant>& variants = c.request.variants;
  std::vector<Outcome> outcomes(variants.size());
  std::atomic<std::size_t> next{0};
  // An exception must not end a worker thread (that ends the process): it becomes
  // the variant's error.
  auto work = [&] {
    for (std::size_t i; (i = next++) < variants.size();) {
      if (!variants[i].error.empty()) continue;
      try {
        outcomes[i] = CompileVariant(c, variants[i]);
      } catch (const std::bad_alloc&) {
        outcomes[i] = Outcome{};
        outcomes[i].entries.push_back(
            LogEntry{Severity::Error, "the variant could not be compiled: out of memory (E_OUTOFMEMORY 0x8007000E)", Diagnostic()});
      } catch (const std::exception& e) {
        outcomes[i] = Outcome{};
        outcomes[i].entries.push_back(LogEntry{Severity::Error, std::string("the variant could not be compiled: ") + e.what(), Diagnostic()});
      }
    }
  };
  const unsigned wanted = c.request.jobs ? c.request.jobs : std::min(4u, std::max(1u, std::thread::hardware_concurrency()));
  // As in a batch: no more copies at once than the memory holds, and what a finished
  // variant's copy took serves the next one.
  const std::size_t footprint = DocumentCopyFootprint(c.text.size());
  const unsigned jobs =
      DocumentCopiesWithinMemory(footprint, static_cast<unsigned>(std::min<std::size_t>(wanted, variants.size())));
  KeepDocumentChunksForCopies(footprint, jobs);
  std::vector<std::thread> workers;
  for (unsigned t = 1; t < jobs; ++t) workers.emplace_back(work);
  work();
  for (std::thread& t : workers) t.join();
  KeepDocumentChunksForCopies(footprint, 0);
  return outcomes;
}

// What the compiled variants exercise together.
struct Coverage {
  std::unordered_set<std::string> selected, kept;
  std::vector<char> rowUsed;
};

// A row's four fields, trimmed as the compile reads them, as one key.
std::string RowKey(const std::vector<std::string>& cells) {
  std::string key;
  for (std::size_t i = 0; i < 4; ++i) {
    const std::string cell = i < cells.size() ? text::Trim(cells[i]) : std::string();
    key += std::to_string(cell.size()) + ":" + cell;
  }
  return key;
}

// Coverage, once some variant compiled: what the set never exercises.
void ReportCoverage(CheckContext& c, const Coverage& coverage) {
  for (const FeatureEntry& entry : c.session->m_FeatureCatalogue)
    if (!coverage.selected.count(entry.name))
      c.At(entry.element, Severity::Note, "feature-not-covered", "no variant selects feature code " + Quote(entry.name));
  for (std::size_t i = 0; i < c.phaseList.size(); ++i) {
    const PhaseAt& phase = c.phaseList[i];
    if (c.phaseByName[phase.name] != i || !c.featuresOfPhase.count(phase.name) || coverage.kept.count(phase.name)) continue;
    c.At(phase.element, Severity::Note, "phase-not-covered", "no variant that compiles keeps phase " + Quote(phase.name));
  }
  for (std::size_t r = 0; r < coverage.rowUsed.size() && r < c.rowUsable.size(); ++r)
    if (c.rowUsable[r] && !coverage.rowUsed[r])
      c.AtTableLine(c.request.floatingPins[r].line, Severity::Note, "row-not-covered",
                    "no variant that compiles uses this floating pin row");
}

}  // namespace

void CheckVariants(CheckContext& c) {
  const std::vector<CheckVariant>& variants = c.request.variants;
  const std::vector<Outcome> outcomes = CompileVariants(c);

  // One finding per place and message, naming the variants that gave it.
  const RowIndex table(c);
  std::map<std::tuple<Place, Severity, std::string>, Merged> merged;
  std::vector<std::tuple<Place, Severity, std::string>> order;
  Coverage coverage;
  coverage.rowUsed.assign(c.request.floatingPins.size(), 0);
  bool anyCompiled = false;
  for (std::size_t i = 0; i < variants.size(); ++i) {
    const CheckVariant& v = variants[i];
    if (!v.error.empty()) {
      c.AtVariantLine(v.line, Severity::Error, "bad-variant", "the variant cannot be read: " + v.error);
      c.findings.back().column = v.errorColumn;
      continue;
    }
    const Outcome& out = outcomes[i];
    for (const LogEntry& e : out.entries) {
      auto key = std::make_tuple(PlaceOf(c, table, v, out.usedRequestTable, e.record), e.severity, e.text);
      auto inserted = merged.emplace(key, Merged{});
      if (inserted.second) order.push_back(key);
      // A variant may give one message more than once (one per phase regrouped, say).
      std::vector<std::size_t>& lines = inserted.first->second.lines;
      if (lines.empty() || lines.back() != v.line) lines.push_back(v.line);
    }
    coverage.selected.insert(out.selectedFeatures.begin(), out.selectedFeatures.end());
    if (!out.compiled) continue;
    anyCompiled = true;
    coverage.kept.insert(out.keptPhases.begin(), out.keptPhases.end());
    // A row is used by a variant that floats it: through the request's table, or
    // through a table of its own that holds the same row.
    std::unordered_set<std::string> ownRows;
    if (!out.usedRequestTable) {
      if (!v.hasFloatingPins) continue;
      for (const std::vector<std::string>& row : v.floatingPins) ownRows.insert(RowKey(row));
    }
    std::unordered_set<std::string> keptHere(out.keptPhases.begin(), out.keptPhases.end());
    for (std::size_t r = 0; r < coverage.rowUsed.size() && r < c.rowPhases.size(); ++r) {
      if (!out.usedRequestTable && !ownRows.count(RowKey(c.request.floatingPins[r].cells))) continue;
      for (const std::string& phase : c.rowPhases[r])
        if (keptHere.count(phase)) coverage.rowUsed[r] = 1;
    }
  }
  for (const auto& key : order) {
    const Place& place = std::get<0>(key);
    Finding f;
    f.source = place.source;
    f.where = place.where;
    f.severity = std::get<1>(key);
    f.code = f.severity == Severity::Error ? "variant-error" : "variant-warning";
    f.message = VariantsText(merged[key].lines) + ": " + std::get<2>(key);
    c.findings.push_back(std::move(f));
  }
  if (anyCompiled) ReportCoverage(c, coverage);
}

}  // namespace qel::check
