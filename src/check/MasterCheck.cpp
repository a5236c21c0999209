// The checks of the master program itself: what a compile refuses outright, the
// feature catalogue, the phases and their connections, the fixtures and the workflow.
#include <algorithm>
#include <cstring>
#include <string_view>

#include "check/CheckContext.h"
#include "document/QelDocument.h"
#include "document/TextFormat.h"

namespace qel::check {

namespace {

bool Named(pugi::xml_node node, const char* name) {
  return node.type() == pugi::node_element && std::strcmp(node.name(), name) == 0;
}

// A field that reads as a whole decimal number: an optional sign and digits only.
bool IsWholeNumber(std::string_view field) {
  std::size_t begin = 0, end = field.size();
  while (begin < end && text::IsWhiteSpace(field[begin])) ++begin;
  while (end > begin && text::IsWhiteSpace(field[end - 1])) --end;
  const std::string_view trimmed = field.substr(begin, end - begin);
  std::size_t i = (!trimmed.empty() && (trimmed[0] == '+' || trimmed[0] == '-')) ? 1 : 0;
  if (i == trimmed.size()) return false;
  for (; i < trimmed.size(); ++i)
    if (trimmed[i] < '0' || trimmed[i] > '9') return false;
  return true;
}

// Whether a fixture declares the pin of an endpoint id; the paired ids count as one
// end, so either id of a pair declares both.
bool Declared(const CQELCompilerBase& s, int32_t id) {
  if (s.LookupPart(id)) return true;
  const int32_t even = CConnection::NormalizeEndpoint(id);
  if (even != id) return s.LookupPart(even) != nullptr;
  return id >= 81920 && id < 82944 && s.LookupPart(id + 1) != nullptr;
}

std::string CellName(std::size_t position) { return "cell " + std::to_string(position); }

}  // namespace

bool CheckStructure(CheckContext& c) {
  CQELCompilerBase& s = *c.session;
  pugi::xml_node root = s.m_Doc->document_element();
  c.editor = s.SelectSingleNode(s.Root(), doc::kEditorPath);
  if (!c.editor) {
    c.At(root, Severity::Error, "root-not-editor",
         "the root element is " + Quote(root.name()) + ", not 'Editor': no variant compiles");
    return false;
  }
  bool present = false;
  std::string audit = Attribute(c.editor, "audit", &present);
  if (audit != "1") {
    c.At(c.editor, Severity::Error, "audit-not-passed",
         std::string("the master program has not passed the editor's audit (") +
             (present ? "audit=\"" + audit + "\"" : "no 'audit' attribute") +
             "): no variant compiles until an audit in the editor sets audit=\"1\"");
  }
  c.harness = s.SelectSingleNode(s.Root(), doc::kHarnessPath);
  c.featureCodes = s.SelectSingleNode(s.Root(), doc::kFeatureCodesPath);
  c.phases = s.SelectSingleNode(s.Root(), doc::kPhasesPath);
  c.fixtures = s.SelectSingleNode(s.Root(), doc::kFixturesPath);
  c.variables = s.SelectSingleNode(s.Root(), doc::kVariablesPath);
  c.workflow = s.SelectSingleNode(s.Root(), doc::kWorkflowPath);

  struct Required {
    pugi::xml_node found;
    const char* code;
    const char* what;
  };
  const Required required[] = {
      {c.harness, "missing-harness", "'Editor' has no 'Harness' element: no variant compiles"},
      {c.variables, "missing-variables", "'Editor' has no 'Variables' element: no variant compiles"},
      {c.workflow, "missing-workflow", "'Editor' has no 'Workflow' element: no variant compiles"},
  };
  for (const Required& r : required)
    if (!r.found) c.At(c.editor, Severity::Error, r.code, r.what);
  if (c.harness && !c.phases)
    c.At(c.harness, Severity::Error, "missing-phases", "'Harness' has no 'Phases' element: no variant compiles");
  if (c.harness && !c.featureCodes)
    c.At(c.harness, Severity::Error, "missing-feature-catalogue",
         "'Harness' has no 'QELFeatureCodes' element: no feature code can be selected, so no variant compiles");
  return true;
}

void CheckVariables(CheckContext& c) {
  if (!c.variables) return;
  for (pugi::xml_node child = c.variables.first_child(); child; child = child.next_sibling()) {
    if (!Named(child, "Var")) continue;
    bool hasName = false, hasVal = false;
    std::string name = Attribute(child, "name", &hasName);
    Attribute(child, "val", &hasVal);
    if (!hasName)
      c.At(child, Severity::Error, "var-without-name",
           "'Var' without a 'name' attribute: every compile fails processing the program variables");
    else if (!hasVal)
      c.At(child, Severity::Error, "var-without-val",
           "variable " + Quote(name) + " has no 'val' attribute: every compile fails processing the program variables");
  }
}

void CheckFixtures(CheckContext& c) {
  if (!c.fixtures) return;
  CQELCompilerBase& s = *c.session;
  for (pugi::xml_node child = c.fixtures.first_child(); child; child = child.next_sibling()) {
    if (!Named(child, "Fixture")) continue;
    std::string opts = Attribute(child, "opts");
    // An upper-case K leaves the fixture out of every compile.
    if (opts.find('K') != std::string::npos) continue;
    bool hasName = false;
    std::string name = Attribute(child, "name", &hasName);
    if (!hasName) {
      c.At(child, Severity::Error, "fixture-without-name",
           "'Fixture' without a 'name' attribute: fixtures are loaded by every compile, so every compile fails "
           "processing the floating pins");
      continue;
    }
    if (opts.find('k') != std::string::npos) {
      c.At(child, Severity::Error, "kelvin-fixture",
           "fixture " + Quote(name) + " has option 'k' (Kelvin), which the compiler does not support: every "
           "compile fails processing the floating pins");
      continue;
    }
    // The compiler's own fixture reader, so pin lists read exactly as a compile reads them.
    auto fixture = std::make_unique<CZRFixture>(&s.m_Model->m_PartRegistry);
    if (fixture->LoadFromXml(child)) s.m_Model->m_Fixtures.push_back(std::move(fixture));
  }
}

namespace {

// The phase catalogue's elements: names, duplicates, station and bin, and the
// indexes the later steps look phases and groups up in.
void ReadPhaseElements(CheckContext& c) {
  std::unordered_map<std::string, pugi::xml_node> first;
  for (pugi::xml_node child = c.phases.first_child(); child; child = child.next_sibling()) {
    if (!Named(child, "Phase")) continue;
    bool hasName = false;
    std::string name = Attribute(child, "name", &hasName);
    if (!hasName) {
      c.At(child, Severity::Error, "phase-without-name",
           "'Phase' without a 'name' attribute: every compile fails parsing the phase lists");
      continue;
    }
    auto earlier = first.emplace(name, child);
    if (!earlier.second)
      c.At(child, Severity::Warning, "duplicate-phase",
           "phase " + Quote(name) + " is defined again (first at " + c.LineOf(earlier.first->second) +
               "): a compile reads this later definition, and a variant that selects " + Quote(name) +
               " keeps both elements");

    std::string station = Attribute(child, "station"), bin = Attribute(child, "bin");
    if (!station.empty() && bin.empty())
      c.At(child, Severity::Warning, "station-without-bin",
           "phase " + Quote(name) + " names station " + Quote(station) + " but no bin: its tests cover no bin");
    if (station.empty() && !bin.empty())
      c.At(child, Severity::Warning, "bin-without-station",
           "phase " + Quote(name) + " names bin " + Quote(bin) + " but no station: its tests cover no station");

    // A group test finds its phases by their group, an absent one reading as empty.
    std::string group = Attribute(child, "group");
    c.groups.insert(group);
    c.groupByFolded.emplace(text::Folded(group), group);
    c.phaseByName[name] = c.phaseList.size();
    c.phaseByFolded.emplace(text::Folded(name), name);
    c.phaseList.push_back(PhaseAt{child, name, {}});
  }
}

// Whether the first two fields of a connection line read as whole numbers, the
// fields as the editor's lists are read: a run of commas is one separator and commas
// before the first field are skipped.
bool HasTwoEndIds(std::string_view line) {
  std::size_t pos = 0;
  for (int n = 0; n < 2; ++n) {
    pos = line.find_first_not_of(',', pos);
    if (pos == std::string_view::npos) return false;
    std::size_t end = line.find(',', pos);
    if (end == std::string_view::npos) end = line.size();
    if (!IsWholeNumber(line.substr(pos, end - pos))) return false;
    pos = end;
  }
  return true;
}

// One connection line of a phase, trimmed, at `offset` of the master program.
void CheckConnectionLine(CheckContext& c, PhaseAt& phase, std::string_view line, std::size_t offset,
                         bool keepLines, bool keepWires) {
  const CQELCompilerBase& s = *c.session;
  const bool pinsDeclared = s.m_Model->m_PartRegistry.Size() > 0;
  const ConnectionFields fields = CConnection::ReadFields(line, c.separator);
  if (!HasTwoEndIds(line)) {
    c.AtOffset(offset, Severity::Warning, "bad-connection",
               "connection line " + Quote(std::string(line)) + " of phase " + Quote(phase.name) +
                   " does not give two endpoint ids: a compile reads its ends as " + std::to_string(fields.endA) +
                   " and " + std::to_string(fields.endB));
  } else if (pinsDeclared) {
    std::vector<std::string> undeclared;
    for (int32_t end : {fields.endA, fields.endB})
      if (!Declared(s, end)) undeclared.push_back(std::to_string(end));
    if (!undeclared.empty())
      c.AtOffset(offset, Severity::Warning, "undeclared-pin",
                 "connection " + Quote(std::string(fields.wire.empty() ? line : fields.wire)) + " of phase " +
                     Quote(phase.name) + " ends at " +
                     (undeclared.size() == 1 ? "pin id " + undeclared[0] + ", which"
                                             : "pin ids " + undeclared[0] + " and " + undeclared[1] + ", which") +
                     " no fixture declares");
  }
  if (keepWires) {
    // Messages name a wire as written (the regrouping warning) or as cut at the
    // separator (the floating pins), so both spellings lead here.
    if (!fields.wire.empty()) c.wireOffset.try_emplace(fields.wire, offset);
    if (!fields.written.empty() && fields.written != fields.wire) c.wireOffset.try_emplace(fields.written, offset);
  }
  if (keepLines) phase.lines.push_back(LineAt{line, offset});
}

}  // namespace

void CheckPhases(CheckContext& c) {
  if (!c.phases) return;
  ReadPhaseElements(c);

  // Connection lines, as the compile collects them: the CDATA text of each GroupInfo
  // split at runs of line feeds and tabs, each line trimmed and parsed.
  // The lines are kept only when a later step looks at wires: the table is checked
  // against them, and variants' messages are placed at them.
  const bool keepLines = c.request.hasFloatingPins || c.request.hasVariants;
  const bool keepWires = c.request.hasVariants;
  for (PhaseAt& phase : c.phaseList) {
    for (pugi::xml_node info = phase.element.first_child(); info; info = info.next_sibling()) {
      if (!Named(info, "GroupInfo")) continue;
      pugi::xml_node cdata = CheckContext::CData(info);
      if (!cdata) continue;
      std::string_view value = cdata.value();
      SourceMap::ValueCursor cursor = c.map.Cursor(CheckContext::OffsetOf(cdata));
      std::size_t pos = 0;
      while ((pos = value.find_first_not_of("\n\t", pos)) != std::string_view::npos) {
        std::size_t end = value.find_first_of("\n\t", pos);
        if (end == std::string_view::npos) end = value.size();
        std::string_view token = value.substr(pos, end - pos);
        std::size_t lead = 0;
        while (lead < token.size() && text::IsWhiteSpace(token[lead])) ++lead;
        std::size_t tail = token.size();
        while (tail > lead && text::IsWhiteSpace(token[tail - 1])) --tail;
        const std::string_view line = token.substr(lead, tail - lead);
        const std::size_t offset = cursor.ByteOf(pos + lead);
        pos = end;
        if (line.empty()) continue;  // indentation in blanks before a line end
        CheckConnectionLine(c, phase, line, offset, keepLines, keepWires);
      }
    }
  }
}

namespace {

// Elements that the catalogue does not keep: no name, or a name that compares equal
// to an entry that a later element took over.
void ReportUnkeptFeatures(CheckContext& c) {
  const CQELCompilerBase& s = *c.session;
  for (pugi::xml_node child = c.featureCodes.first_child(); child; child = child.next_sibling()) {
    if (!Named(child, "QELFeature")) continue;
    bool hasName = false;
    std::string name = Attribute(child, "name", &hasName);
    if (!hasName) {
      c.At(child, Severity::Warning, "feature-without-name",
           "'QELFeature' without a 'name' attribute is no feature code: its phase list is never used");
      continue;
    }
    const FeatureEntry* entry = s.FindFeatureCode(name);
    if (!entry || entry->element == child) continue;
    const bool star = name.find('*') != std::string::npos || entry->name.find('*') != std::string::npos;
    std::string last = Attribute(entry->element, "name");
    c.At(child, Severity::Warning, star ? "ambiguous-feature" : "duplicate-feature",
         "feature code " + Quote(name) + " compares equal to " + Quote(last) + " at " + c.LineOf(entry->element) +
             (star ? " under the '*' rule" : " (letter case does not count)") + ": the catalogue keeps the name " +
             Quote(entry->name) + " with the later phase list, and this one is never used");
  }
}

// Names with a '*' whose significant parts nest ("A*" and "AB*"): a code such as
// "ABX" equals both, and a selection takes only the first in catalogue order. In
// folded order a prefix comes before every text it begins, so a stack of the
// prefixes still open finds each nesting in one pass.
void ReportNestedPrefixes(CheckContext& c, const std::vector<FeatureEntry>& catalogue) {
  struct Prefix {
    std::string folded;
    std::size_t index;
  };
  std::vector<Prefix> prefixes;
  for (std::size_t i = 0; i < catalogue.size(); ++i) {
    std::size_t star = catalogue[i].name.find('*');
    if (star != std::string::npos) prefixes.push_back(Prefix{text::Folded(catalogue[i].name.substr(0, star)), i});
  }
  std::sort(prefixes.begin(), prefixes.end(), [](const Prefix& a, const Prefix& b) {
    return a.folded < b.folded || (a.folded == b.folded && a.index < b.index);
  });
  std::vector<const Prefix*> open;
  for (const Prefix& p : prefixes) {
    while (!open.empty() && p.folded.compare(0, open.back()->folded.size(), open.back()->folded) != 0) open.pop_back();
    if (!open.empty()) {
      const Prefix& outer = *open.back();
      const FeatureEntry& wins = catalogue[std::min(outer.index, p.index)];
      const FeatureEntry& loses = catalogue[std::max(outer.index, p.index)];
      c.At(loses.element, Severity::Warning, "ambiguous-feature",
           "feature codes " + Quote(catalogue[outer.index].name) + " and " + Quote(catalogue[p.index].name) +
               " overlap under the '*' rule: a code that begins with " + Quote(p.folded) + " selects only " +
               Quote(wins.name) + ", the first in catalogue order");
    }
    open.push_back(&p);
  }
}

// The phase lists of the entries, each name at its place in the CDATA text.
void CheckFeaturePhaseLists(CheckContext& c, const std::vector<FeatureEntry>& catalogue) {
  for (std::size_t index = 0; index < catalogue.size(); ++index) {
    const FeatureEntry& entry = catalogue[index];
    pugi::xml_node cdata = CheckContext::CData(entry.element);
    std::string_view value = cdata ? cdata.value() : "";
    const std::vector<std::string> names = text::SplitPhaseList(value);
    if (names.empty()) {
      c.At(entry.element, Severity::Warning, "empty-feature",
           "feature code " + Quote(entry.name) + " lists no phases: a variant that selects it gets nothing from it");
      continue;
    }
    SourceMap::ValueCursor cursor = c.map.Cursor(CheckContext::OffsetOf(cdata));
    std::size_t from = 0;
    for (const std::string& name : names) {
      // The names come in order, each the trimmed text of the next token.
      std::size_t at = value.find(name, value.find_first_not_of("\n\r\t", from));
      if (at == std::string_view::npos) at = from;
      from = at + name.size();
      auto phase = c.phaseByName.find(name);
      if (phase != c.phaseByName.end()) {
        std::vector<std::size_t>& users = c.featuresOfPhase[name];
        if (users.empty() || users.back() != index) users.push_back(index);
        continue;
      }
      std::string other = c.PhaseInOtherCase(name);
      c.AtOffset(cursor.ByteOf(at), Severity::Error, "unknown-phase",
                 "feature code " + Quote(entry.name) + " lists phase " + Quote(name) +
                     ", which the phase catalogue does not have" +
                     (other.empty() ? "" : " (there is " + Quote(other) + "; phase names compare with letter case)") +
                     ": every variant that selects " + Quote(entry.name) + " fails parsing the phase lists");
    }
  }
}

// Phases that no feature code lists can never be part of a compiled program.
void ReportUnusedPhases(CheckContext& c) {
  for (const PhaseAt& phase : c.phaseList) {
    if (c.phaseByName[phase.name] != static_cast<std::size_t>(&phase - c.phaseList.data())) continue;
    if (c.featuresOfPhase.count(phase.name)) continue;
    c.At(phase.element, Severity::Warning, "unused-phase",
         "phase " + Quote(phase.name) + " is listed by no feature code: no variant can include it");
  }
}

}  // namespace

void CheckFeatureCatalogue(CheckContext& c) {
  if (!c.featureCodes) return;
  CQELCompilerBase& s = *c.session;
  s.ReadFeatureCatalogue();
  const std::vector<FeatureEntry>& catalogue = s.m_FeatureCatalogue;
  ReportUnkeptFeatures(c);
  ReportNestedPrefixes(c, catalogue);
  CheckFeaturePhaseLists(c, catalogue);
  ReportUnusedPhases(c);
}

namespace {

// The element that carries a cell's jump link, by the cell's kind.
pugi::xml_node LinkElement(pugi::xml_node cell) {
  const std::string kind = cell.name();
  if (kind == "Set") {
    pugi::xml_node link = cell.child("OnCtrl");
    return link ? link : cell.child("OnKey");
  }
  if (kind == "Read" || kind == "Write" || kind == "Label") return cell.child("OnTimeout");
  if (kind == "Decide" || kind == "Question" || kind == "QELDecide") return cell.child("Branch");
  if (kind == "Jump") return cell;
  if (kind == "Test") return cell.child("OnAbort");
  return pugi::xml_node();
}

// The catalogue names of the feature codes that list any of `phases`, in catalogue order.
std::vector<std::string> FeaturesListing(const CheckContext& c, const std::vector<std::string>& phases) {
  std::vector<std::size_t> indexes;
  for (const std::string& phase : phases) {
    auto users = c.featuresOfPhase.find(phase);
    if (users != c.featuresOfPhase.end()) indexes.insert(indexes.end(), users->second.begin(), users->second.end());
  }
  std::sort(indexes.begin(), indexes.end());
  indexes.erase(std::unique(indexes.begin(), indexes.end()), indexes.end());
  std::vector<std::string> names;
  for (std::size_t i : indexes) names.push_back(c.session->m_FeatureCatalogue[i].name);
  return names;
}

// What becomes of the last cell: a test of an absent phase or group, and a decision
// whose branch is not taken, turn into a jump to the following cell, which the last
// cell does not have, so those compiles fail.
void CheckLastCell(CheckContext& c, pugi::xml_node cell, std::size_t position) {
  const std::string kind = cell.name();
  std::vector<std::string> phases;  // the phases whose selection decides
  bool failsWhenSelected = false;
  std::string what;
  if (kind == "Test") {
    bool isGroup = false;
    std::string group = Attribute(cell, "group", &isGroup);
    if (isGroup) {
      // A group counts as present when a selected phase has it in any letter case.
      for (const PhaseAt& phase : c.phaseList)
        if (text::EqualsIgnoreCase(Attribute(phase.element, "group"), group)) phases.push_back(phase.name);
      what = "a test of group " + Quote(group);
    } else {
      bool hasPhase = false;
      std::string phase = Attribute(cell, "phase", &hasPhase);
      if (!hasPhase) return;
      phases.push_back(phase);
      what = "a test of phase " + Quote(phase);
    }
  } else if (kind == "QELDecide") {
    pugi::xml_node branch = cell.child("Branch");
    if (!cell.attribute("name") || !branch || !branch.attribute("opts")) return;
    phases.push_back(Attribute(cell, "name"));
    failsWhenSelected = Attribute(branch, "opts").find('F') != std::string::npos;
    what = "a decision on phase " + Quote(phases.back());
  } else {
    return;
  }
  const std::vector<std::string> features = FeaturesListing(c, phases);
  std::string who;
  if (failsWhenSelected) {
    if (features.empty()) return;  // the branch is taken in every variant
    who = "every variant that selects " + QuoteList(features);
  } else {
    who = features.empty() ? "every variant" : "every variant that selects none of " + QuoteList(features);
  }
  c.At(cell, Severity::Error, "last-cell-replaced",
       "the last cell, " + CellName(position) + ", is " + what + "; in " + who +
           " it becomes a jump to the following cell, which does not exist, and the compile fails");
}

// Numbers: each cell carries its 1-based position. Only where the numbering breaks
// is reported, so one missing number gives one finding, not one per later cell.
void CheckCellNumbers(CheckContext& c, const std::vector<pugi::xml_node>& cells) {
  const std::size_t count = cells.size();
  std::unordered_map<int32_t, pugi::xml_node> numbered;
  int64_t previous = 0;
  for (std::size_t i = 0; i < count; ++i) {
    const std::size_t position = i + 1;
    bool present = false;
    std::string numberText = Attribute(cells[i], "cell", &present);
    if (!present) {
      c.At(cells[i], Severity::Error, "cell-without-number",
           Quote(cells[i].name()) + " at position " + std::to_string(position) +
               " of the workflow has no 'cell' number: every compile fails parsing the workflow");
      previous = static_cast<int64_t>(position);
      continue;
    }
    const int32_t number = text::ReadDecimal(numberText);
    auto seen = numbered.emplace(number, cells[i]);
    if (number != static_cast<int64_t>(position) && number != previous + 1) {
      if (!seen.second)
        c.At(cells[i], Severity::Error, "duplicate-cell-number",
             "cell number " + std::to_string(number) + " is used again (first at " + c.LineOf(seen.first->second) +
                 "); this is cell " + std::to_string(position) + ": every compile fails parsing the workflow");
      else
        c.At(cells[i], Severity::Error, "cell-out-of-order",
             Quote(cells[i].name()) + " at position " + std::to_string(position) + " is numbered " +
                 std::to_string(number) + ": cells are numbered 1, 2, 3, ... in document order, so every compile "
                 "fails parsing the workflow");
    }
    previous = number;
  }
}

void CheckTestCell(CheckContext& c, pugi::xml_node cell, const std::string& here) {
  bool isGroup = false, hasPhase = false;
  std::string group = Attribute(cell, "group", &isGroup);
  std::string phase = Attribute(cell, "phase", &hasPhase);
  if (isGroup) {
    if (!c.groups.count(group)) {
      auto other = c.groupByFolded.find(text::Folded(group));
      if (other != c.groupByFolded.end())
        c.At(cell, Severity::Warning, "group-case-mismatch",
             here + " tests group " + Quote(group) + ", which phases have only as " + Quote(other->second) +
                 ": the group is found, but none of its phases is tested");
      else
        c.At(cell, Severity::Warning, "unknown-group",
             here + " tests group " + Quote(group) + ", which no phase has: it becomes a jump in every variant");
    }
  } else if (!hasPhase) {
    c.At(cell, Severity::Error, "test-without-phase",
         here + " is a 'Test' with neither 'phase' nor 'group': every compile fails parsing the workflow");
  } else if (!c.phaseByName.count(phase)) {
    std::string other = c.PhaseInOtherCase(phase);
    c.At(cell, Severity::Warning, "unknown-test-phase",
         here + " tests phase " + Quote(phase) + ", which the phase catalogue does not have" +
             (other.empty() ? "" : " (there is " + Quote(other) + ")") + ": it becomes a jump in every variant");
  }
}

void CheckDecideCell(CheckContext& c, pugi::xml_node cell, const std::string& here) {
  bool hasName = false;
  std::string name = Attribute(cell, "name", &hasName);
  pugi::xml_node branch = cell.child("Branch");
  if (!hasName)
    c.At(cell, Severity::Error, "decide-without-name",
         here + " is a 'QELDecide' without a 'name': every compile fails parsing the workflow");
  if (!branch)
    c.At(cell, Severity::Error, "decide-without-branch",
         here + " is a 'QELDecide' without a 'Branch': every compile fails parsing the workflow");
  else if (!branch.attribute("opts"))
    c.At(branch, Severity::Error, "branch-without-opts",
         "the 'Branch' of " + here + " has no 'opts': every compile fails parsing the workflow");
  if (hasName && !c.phaseByName.count(name)) {
    std::string other = c.PhaseInOtherCase(name);
    c.At(cell, Severity::Warning, "unknown-decide-phase",
         here + " decides on phase " + Quote(name) + ", which the phase catalogue does not have" +
             (other.empty() ? "" : " (there is " + Quote(other) + ")") +
             ": every variant takes the way for an absent phase");
  }
}

// The cell's link and its further jumps: each target is an edge of the flow.
void CheckLinks(CheckContext& c, pugi::xml_node cell, const std::string& here, std::size_t count,
                std::vector<std::size_t>& successors) {
  pugi::xml_node link = LinkElement(cell);
  if (link) {
    bool hasNext = false;
    std::string next = Attribute(link, "next", &hasNext);
    const int64_t target = text::ReadDecimal(next);
    if (!hasNext)
      c.At(link, Severity::Error, "link-without-next",
           "the link of " + here + " (" + Quote(link.name()) + ") has no 'next': every compile fails parsing the "
           "workflow");
    else if (target < 1 || target > static_cast<int64_t>(count))
      c.At(link, Severity::Error, "link-target-missing",
           here + " links to cell " + next + ", but the workflow has " + std::to_string(count) +
               " cells: every compile fails parsing the workflow");
    else
      successors.push_back(static_cast<std::size_t>(target - 1));
  }
  // Further jumps of the cell (a second Branch, an OnKey beside an OnCtrl) lead
  // somewhere at run time too, though no compile renumbers them.
  for (pugi::xml_node child = cell.first_child(); child; child = child.next_sibling()) {
    if (child.type() != pugi::node_element || child == link || Named(child, "Flow")) continue;
    if (!child.attribute("next")) continue;
    int64_t target = text::ReadDecimal(child.attribute("next").value());
    if (target >= 1 && target <= static_cast<int64_t>(count)) successors.push_back(static_cast<std::size_t>(target - 1));
  }
}

// Cells that no path from cell 1 reaches, one finding per run of them.
void ReportUnreachableCells(CheckContext& c, const std::vector<pugi::xml_node>& cells,
                            const std::vector<std::vector<std::size_t>>& successors) {
  const std::size_t count = cells.size();
  std::vector<char> reached(count, 0);
  std::vector<std::size_t> todo{0};
  reached[0] = 1;
  while (!todo.empty()) {
    std::size_t i = todo.back();
    todo.pop_back();
    for (std::size_t next : successors[i])
      if (!reached[next]) {
        reached[next] = 1;
        todo.push_back(next);
      }
  }
  for (std::size_t i = 0; i < count; ++i) {
    if (reached[i]) continue;
    std::size_t last = i;
    while (last + 1 < count && !reached[last + 1]) ++last;
    c.At(cells[i], Severity::Warning, "unreachable-cell",
         (last == i ? CellName(i + 1) + " is" : "cells " + std::to_string(i + 1) + " to " + std::to_string(last + 1) + " are") +
             " reached by no path from cell 1");
    i = last;
  }
}

}  // namespace

void CheckWorkflow(CheckContext& c) {
  if (!c.workflow) return;
  std::vector<pugi::xml_node>& cells = c.cells;
  for (pugi::xml_node child = c.workflow.first_child(); child; child = child.next_sibling())
    if (child.type() == pugi::node_element) cells.push_back(child);
  const std::size_t count = cells.size();
  CheckCellNumbers(c, cells);

  // Kinds, links and what the tests and decisions name; the edges of the flow.
  std::vector<std::vector<std::size_t>> successors(count);
  for (std::size_t i = 0; i < count; ++i) {
    pugi::xml_node cell = cells[i];
    const std::string kind = cell.name();
    const std::string here = CellName(i + 1);
    if (kind != "Jump" && i + 1 < count) successors[i].push_back(i + 1);
    if (kind == "Test")
      CheckTestCell(c, cell, here);
    else if (kind == "QELDecide")
      CheckDecideCell(c, cell, here);
    CheckLinks(c, cell, here, count, successors[i]);
  }

  if (count > 0) {
    ReportUnreachableCells(c, cells, successors);
    CheckLastCell(c, cells[count - 1], count);
  }
}

}  // namespace qel::check
