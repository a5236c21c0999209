// Compares two programs by what they mean to the tester rather than by their text:
// re-indented nets, renumbered cells and regrouped wires are no difference; a phase,
// a net, a cell's kind, phase, options, station text or jump target is.
//
// Cells are matched by what they are about and by their place among the cells about
// the same thing: the k-th cell concerning phase P (a test of P, or the jump that
// replaced it) in one program is the k-th such cell in the other, and a cell about no
// phase is the k-th of its kind after the same cell about a phase. So one inserted test shows as one
// added cell, not as every cell after it renumbered, and a test that became a jump
// shows as that one cell changed. Jump targets are compared as the matched cells they
// lead to. Everything is one walk over each program plus hash look-ups.
#include <algorithm>
#include <exception>
#include <iterator>
#include <map>
#include <new>
#include <set>
#include <string>
#include <unordered_map>
#include <vector>

#include "document/AllocationHook.h"
#include "document/DocumentIO.h"
#include "document/ProgramDocument.h"
#include "document/TextFormat.h"
#include "qel/Report.h"
#include "qel/Text.h"
#include "report/Writers.h"

namespace qel {

namespace {

using report::AppendJsonString;

// One element of the Workflow, reduced to what Compare looks at. The number serves display and
// link look-up and is not itself compared, since it shifts whenever a cell is inserted earlier.
// The key is what pairs this cell with its counterpart in the other program.
struct CellFacts {
  int number = 0;
  std::string kind, subject, opts, station;
  std::vector<std::pair<std::string, int>> links;  // link element -> target number (Flow left out)
  std::string key;                                 // what the cell is about, with its place
};

// A multiset keeps repeated nets apart, so dropping one of two identical nets still counts as a
// difference. An attribute that the element lacks gets no entry here, and Compare reads that as
// empty text.
struct PhaseFacts {
  std::multiset<std::string> nets;  // each net: its connection lines, sorted, one per line
  std::map<std::string, std::string> attributes;
};

// The cells stand in document order with cell number n at index n - 1, which TargetKey relies on.
// The maps are sorted by name, and that sets the order in which differences are listed.
struct ProgramFacts {
  std::map<std::string, PhaseFacts> phases;
  std::vector<CellFacts> cells;
  std::map<std::string, std::string> variables;  // program variables and part numbers
};

std::string Attr(pugi::xml_node node, const char* name) { return node.attribute(name).value(); }

// Returns the first CDATA child and passes over plain text and elements. A null node has no
// children, so a cell without a Comment yields an empty string here too.
std::string CDataText(pugi::xml_node node) {
  for (pugi::xml_node child = node.first_child(); child; child = child.next_sibling())
    if (child.type() == pugi::node_cdata) return child.value();
  return std::string();
}

// Brings a net to a form that can be compared as one string: split, trim, drop blanks, sort. For
// example "b 2\n\ta 1\n" and "a 1\nb 2" both become "a 1\nb 2\n". NetShown and NetLines depend on
// the newline that ends each line.
std::string NetKey(const std::string& cdata) {
  std::vector<std::string> lines;
  std::size_t start = 0;
  // The <= lets an empty text or a trailing break run one last round that finds an empty line.
  // That round sets start to size + 1, which ends the loop.
  while (start <= cdata.size()) {
    // A tab separates lines just as a newline does, so indentation produces empty pieces that are
    // dropped below.
    std::size_t end = cdata.find_first_of("\n\t", start);
    if (end == std::string::npos) end = cdata.size();
    std::string line = text::Trim(std::string_view(cdata).substr(start, end - start));
    if (!line.empty()) lines.push_back(std::move(line));
    start = end + 1;
  }
  // Sorting takes the order of the connection lines out of the comparison, so moving a line within
  // its net is no difference.
  std::sort(lines.begin(), lines.end());
  std::string key;
  for (const std::string& line : lines) key += line + "\n";
  return key;
}

// The phase a cell is about: the tested phase or group, the phase a decision asks
// about, or the phase named in the comment of a jump that replaced such a cell.
std::string Subject(pugi::xml_node cell, const std::string& kind) {
  // A test that names both a phase and a group is filed under the phase.
  if (kind == "Test") {
    std::string phase = Attr(cell, "phase");
    return phase.empty() ? Attr(cell, "group") : phase;
  }
  if (kind == "QELDecide") return Attr(cell, "name");
  if (kind != "Jump") return std::string();
  const std::string comment = CDataText(cell.child("Comment"));
  // The first pair of single quotes decides. With no quote, or one that has no partner, the search
  // goes on to the "-- phase ... is ..." form.
  std::size_t open = comment.find('\'');
  if (open != std::string::npos) {
    std::size_t close = comment.find('\'', open + 1);
    if (close != std::string::npos) return comment.substr(open + 1, close - open - 1);
  }
  static const char kDecide[] = "-- phase ";
  std::size_t at = comment.find(kDecide);
  if (at != std::string::npos) {
    // sizeof counts the terminating null, so 1 is taken off: the prefix has 9 characters and the
    // array 10.
    at += sizeof kDecide - 1;
    // The last " is " ends the name, so a phase whose own name contains " is " stays whole: "--
    // phase A is B is C" gives "A is B". Requiring end >= at keeps the subtraction below from
    // wrapping around when the match lies before the name.
    std::size_t end = comment.rfind(" is ");
    if (end != std::string::npos && end >= at) return comment.substr(at, end - at);
  }
  return std::string();
}

// A program to compare: a file, or bytes already read (standard input) under a name.
struct ProgramSource {
  std::string name;
  const std::string* bytes = nullptr;
};

bool ReadProgram(const ProgramSource& source, ProgramFacts& facts, std::string& error) {
  const std::string& path = source.name;
  ProgramDocument loaded;
  std::string reason;
  const unsigned long failures = DocumentAllocationFailures();
  const bool read = source.bytes ? loaded.LoadBuffer(source.bytes->data(), source.bytes->size(), reason)
                                 : loaded.LoadFile(path, reason);
  // The parser reports running out of memory as a parse error; it is none.
  if (DocumentAllocationFailures() != failures) throw std::bad_alloc();
  if (!read) {
    error = "cannot read '" + path + "': " + reason;
    return false;
  }
  pugi::xml_node editor = loaded->child("Editor");
  if (!editor) {
    error = "'" + path + "' is no QEL program (no Editor element)";
    return false;
  }
  pugi::xml_node harness = editor.child("Harness");
  for (pugi::xml_node phase : harness.child("Phases").children("Phase")) {
    PhaseFacts& p = facts.phases[Attr(phase, "name")];
    for (const char* name : {"station", "bin", "group"})
      if (phase.attribute(name)) p.attributes[name] = Attr(phase, name);
    for (pugi::xml_node net : phase.children("GroupInfo")) p.nets.insert(NetKey(CDataText(net)));
  }
  for (pugi::xml_node var : editor.child("Variables").children("Var"))
    facts.variables.emplace(Attr(var, "name"), Attr(var, "val"));
  int partNumber = 0;
  for (pugi::xml_node part : harness.child("PartNumbers").children("PartNumber")) {
    // One part number is one entry: its fields only mean something together.
    std::string fields;
    for (pugi::xml_attribute a : part.attributes()) fields += std::string(fields.empty() ? "" : " ") + a.name() + "=" + a.value();
    for (pugi::xml_node var : part.children("PartVar")) fields += " " + Attr(var, "name") + "=" + Attr(var, "val");
    facts.variables["PartNumber " + std::to_string(++partNumber)] = fields;
  }

  // A cell about no phase is placed after the last cell about one, so that a cell
  // inserted elsewhere does not shift its match.
  std::unordered_map<std::string, int> seen;
  std::string anchor = "start";
  for (pugi::xml_node cell : editor.child("Workflow").children()) {
    if (cell.type() != pugi::node_element) continue;
    CellFacts c;
    c.number = static_cast<int>(facts.cells.size()) + 1;
    c.kind = cell.name();
    c.subject = Subject(cell, c.kind);
    c.opts = Attr(cell, "opts");
    if (c.kind == "Test") c.station = text::Trim(CDataText(cell));
    if (cell.attribute("next")) c.links.emplace_back(c.kind, text::ReadDecimal(Attr(cell, "next")));
    for (pugi::xml_node child : cell.children()) {
      if (child.type() != pugi::node_element || !child.attribute("next")) continue;
      if (std::string(child.name()) == "Flow") continue;  // fall-through follows the order
      c.links.emplace_back(child.name(), text::ReadDecimal(Attr(child, "next")));
    }
    if (c.subject.empty()) {
      const std::string about = anchor + " / " + c.kind;
      c.key = about + " #" + std::to_string(++seen[about]);
    } else {
      const std::string about = "phase " + c.subject;
      c.key = about + " #" + std::to_string(++seen[about]);
      anchor = c.key;
    }
    facts.cells.push_back(std::move(c));
  }
  return true;
}

// A link target as the cell it leads to, so renumbering is no difference.
std::string TargetKey(const ProgramFacts& facts, int target) {
  if (target >= 1 && target <= static_cast<int>(facts.cells.size())) return facts.cells[target - 1].key;
  return "cell " + std::to_string(target);
}

// The form of the links used for comparing, to be built with the facts of the program the cell
// came from. If Test->4 became Test->5 and both targets have the key "phase P #1", the two strings
// are equal and no change is reported.
std::string LinksKey(const ProgramFacts& facts, const CellFacts& cell) {
  std::string key;
  for (const auto& link : cell.links) key += link.first + "->" + TargetKey(facts, link.second) + ";";
  return key;
}

// The form of the links used for display, with the numbers as they stand in the file. As LinksKey
// decides whether they differ, a reported change may show the same numbers on both sides when
// these now lead to other cells.
std::string LinksShown(const CellFacts& cell) {
  std::string text;
  for (const auto& link : cell.links) text += (text.empty() ? "" : " ") + link.first + "->" + std::to_string(link.second);
  return text;
}

struct FieldChange {
  std::string field, before, after;
};

// Both pointers refer into the ProgramFacts that were compared, so those must outlive this object
// and their cell vectors must not grow meanwhile. At least one of the two is set.
struct CellChange {
  const CellFacts* before = nullptr;  // null: added
  const CellFacts* after = nullptr;   // null: removed
  std::vector<FieldChange> fields;
};

struct PhaseChange {
  std::string name;
  std::vector<std::string> netsAdded, netsRemoved;
  std::vector<FieldChange> attributes;
};

// Points at values inside the two variables maps, so it lives no longer than they do. Null on one
// side means that the variable does not exist there, which is different from an empty value.
struct VariableChange {
  std::string name;
  const std::string* before;
  const std::string* after;
};

struct Differences {
  std::vector<std::string> phasesAdded, phasesRemoved;
  std::vector<PhaseChange> phasesChanged;
  std::vector<CellChange> cells;
  std::vector<VariableChange> variables;
  bool Any() const {
    return !phasesAdded.empty() || !phasesRemoved.empty() || !phasesChanged.empty() || !cells.empty() ||
           !variables.empty();
  }
};

// set_difference needs sorted input, which a multiset gives, and it respects counts: {x, x}
// against {x} leaves one x.
std::vector<std::string> Missing(const std::multiset<std::string>& from, const std::multiset<std::string>& in) {
  std::vector<std::string> out;
  std::set_difference(from.begin(), from.end(), in.begin(), in.end(), std::back_inserter(out));
  return out;
}

// Takes a as the old program and b as the new one. Additions and changes are found by walking b
// and looking up in a, removals by a second walk over a. The result points into both arguments, so
// temporaries must not be passed.
Differences Compare(const ProgramFacts& a, const ProgramFacts& b) {
  Differences d;
  for (const auto& [name, phase] : b.phases) {
    auto old = a.phases.find(name);
    if (old == a.phases.end()) {
      d.phasesAdded.push_back(name);
      continue;
    }
    PhaseChange change{name, Missing(phase.nets, old->second.nets), Missing(old->second.nets, phase.nets), {}};
    // The union of both name sets is needed to see an attribute that only one side has. It counts
    // as empty on the other side, so a missing attribute and an empty one are equal.
    std::set<std::string> names;
    for (const auto& attr : phase.attributes) names.insert(attr.first);
    for (const auto& attr : old->second.attributes) names.insert(attr.first);
    for (const std::string& attr : names) {
      auto x = old->second.attributes.find(attr), y = phase.attributes.find(attr);
      std::string before = x == old->second.attributes.end() ? "" : x->second;
      std::string after = y == phase.attributes.end() ? "" : y->second;
      if (before != after) change.attributes.push_back({attr, before, after});
    }
    if (!change.netsAdded.empty() || !change.netsRemoved.empty() || !change.attributes.empty())
      d.phasesChanged.push_back(std::move(change));
  }
  for (const auto& entry : a.phases)
    if (!b.phases.count(entry.first)) d.phasesRemoved.push_back(entry.first);

  std::unordered_map<std::string, const CellFacts*> oldByKey;
  // The stored pointers stay valid because a.cells is const here and does not reallocate.
  for (const CellFacts& cell : a.cells) oldByKey.emplace(cell.key, &cell);
  std::unordered_map<std::string, bool> matched;
  // Added and changed cells come out together in the order of the new workflow. The removed ones
  // follow afterwards in the order of the old one.
  for (const CellFacts& cell : b.cells) {
    auto old = oldByKey.find(cell.key);
    if (old == oldByKey.end()) {
      d.cells.push_back({nullptr, &cell, {}});
      continue;
    }
    matched[cell.key] = true;
    const CellFacts& o = *old->second;
    CellChange change{&o, &cell, {}};
    if (o.kind != cell.kind) change.fields.push_back({"kind", o.kind, cell.kind});
    if (o.subject != cell.subject) change.fields.push_back({"phase", o.subject, cell.subject});
    if (o.opts != cell.opts) change.fields.push_back({"opts", o.opts, cell.opts});
    if (o.station != cell.station) change.fields.push_back({"station", o.station, cell.station});
    // Compares by matched cell but records the numbers, which a reader can find again in the
    // files.
    if (LinksKey(a, o) != LinksKey(b, cell)) change.fields.push_back({"links", LinksShown(o), LinksShown(cell)});
    if (!change.fields.empty()) d.cells.push_back(std::move(change));
  }
  for (const CellFacts& cell : a.cells)
    if (!matched.count(cell.key)) d.cells.push_back({&cell, nullptr, {}});

  for (const auto& [name, value] : b.variables) {
    auto old = a.variables.find(name);
    if (old == a.variables.end()) d.variables.push_back({name, nullptr, &value});
    else if (old->second != value) d.variables.push_back({name, &old->second, &value});
  }
  for (const auto& [name, value] : a.variables)
    if (!b.variables.count(name)) d.variables.push_back({name, &value, nullptr});
  return d;
}

// Quotes tell an empty value, shown as "", from an absent one, shown as (none).
std::string Quoted(const std::string* text) { return text ? "\"" + *text + "\"" : std::string("(none)"); }

// Puts a net on one output line: "a 1\nb 2\n" is shown as "a 1|b 2". The final newline goes first,
// or it would leave a bar at the end.
std::string NetShown(const std::string& net) {
  std::string shown = net;
  if (!shown.empty() && shown.back() == '\n') shown.pop_back();
  for (char& c : shown)
    if (c == '\n') c = '|';
  return shown;
}

std::string CellShown(const CellFacts& cell) {
  return cell.kind + (cell.subject.empty() ? "" : " " + cell.subject);
}

void WriteText(const Differences& d, std::string& out) {
  if (!d.Any()) {
    out += "The programs mean the same.\n";
    return;
  }
  // Every name and value as one line: a name cannot forge a line of the diff.
  auto field = [&out](const FieldChange& f) {
    out += "  " + LineText(f.field) + ": \"" + LineText(f.before) + "\" -> \"" + LineText(f.after) + "\"\n";
  };
  for (const std::string& name : d.phasesAdded) out += "phase added:    " + LineText(name) + "\n";
  for (const std::string& name : d.phasesRemoved) out += "phase removed:  " + LineText(name) + "\n";
  for (const PhaseChange& p : d.phasesChanged) {
    out += "phase changed:  " + LineText(p.name) + "\n";
    for (const FieldChange& f : p.attributes) field(f);
    for (const std::string& net : p.netsRemoved) out += "  - net " + LineText(NetShown(net)) + "\n";
    for (const std::string& net : p.netsAdded) out += "  + net " + LineText(NetShown(net)) + "\n";
  }
  for (const CellChange& c : d.cells) {
    if (!c.before) {
      out += "cell added:     " + std::to_string(c.after->number) + " " + LineText(CellShown(*c.after)) + "\n";
    } else if (!c.after) {
      out += "cell removed:   (old " + std::to_string(c.before->number) + ") " + LineText(CellShown(*c.before)) + "\n";
    } else {
      out += "cell changed:   " + std::to_string(c.after->number) + " (old " + std::to_string(c.before->number) +
             ") " + LineText(CellShown(*c.after)) + "\n";
      for (const FieldChange& f : c.fields) field(f);
    }
  }
  for (const VariableChange& v : d.variables)
    out += "variable:       " + LineText(v.name) + ": " + LineText(Quoted(v.before)) + " -> " + LineText(Quoted(v.after)) +
           "\n";
}

// A net's lines as a JSON array of strings.
std::vector<std::string> NetLines(const std::string& net) {
  std::vector<std::string> lines;
  std::size_t start = 0, end;
  while ((end = net.find('\n', start)) != std::string::npos) {
    lines.push_back(net.substr(start, end - start));
    start = end + 1;
  }
  return lines;
}

void JsonNets(report::JsonObject& parent, const char* name, const std::vector<std::string>& nets) {
  // Key returns the string to write the value into, so the brackets and commas of the nested
  // arrays are put there by hand.
  std::string& out = parent.Key(name);
  out += '[';
  for (std::size_t i = 0; i < nets.size(); ++i) {
    if (i) out += ',';
    out += '[';
    const std::vector<std::string> lines = NetLines(nets[i]);
    for (std::size_t j = 0; j < lines.size(); ++j) {
      if (j) out += ',';
      AppendJsonString(out, lines[j]);
    }
    out += ']';
  }
  out += ']';
}

void JsonFields(report::JsonObject& parent, const char* name, const std::vector<FieldChange>& fields) {
  // The change object inside the loop ends with each round and so is finished before the next key
  // is added to the enclosing object.
  report::JsonObject object(parent.Key(name));
  for (const FieldChange& f : fields) {
    report::JsonObject change(object.Key(f.field.c_str()));
    change.String("old", f.before);
    change.String("new", f.after);
  }
}

// Keeps an absent variable (null) apart from one with empty text ("").
void JsonOptional(report::JsonObject& parent, const char* name, const std::string* text) {
  if (text) parent.String(name, *text);
  else parent.Key(name) += "null";
}

void WriteJson(const Differences& d, std::string& out) {
  {
    // The extra braces end root's life before the final newline is appended. Nothing else closes
    // the object.
    report::JsonObject root(out);
    root.Strings("phases_added", d.phasesAdded);
    root.Strings("phases_removed", d.phasesRemoved);
    report::JsonArray(root, "phases_changed", d.phasesChanged, [](report::JsonObject& o, const PhaseChange& p) {
      o.String("name", p.name);
      JsonNets(o, "nets_added", p.netsAdded);
      JsonNets(o, "nets_removed", p.netsRemoved);
      JsonFields(o, "attributes", p.attributes);
    });
    report::JsonArray(root, "cells_changed", d.cells, [](report::JsonObject& o, const CellChange& c) {
      // A removed cell has no new side, so its kind and phase are taken from the old one.
      // Everywhere else the new cell is described.
      const CellFacts& shown = c.after ? *c.after : *c.before;
      if (c.after) o.Number("cell", c.after->number);
      else o.Key("cell") += "null";
      if (c.before) o.Number("old_cell", c.before->number);
      else o.Key("old_cell") += "null";
      o.String("change", !c.before ? "added" : !c.after ? "removed" : "changed");
      o.String("kind", shown.kind);
      o.StringOrNull("phase", shown.subject);
      JsonFields(o, "fields", c.fields);
    });
    report::JsonArray(root, "variables_changed", d.variables, [](report::JsonObject& o, const VariableChange& v) {
      o.String("name", v.name);
      JsonOptional(o, "old", v.before);
      JsonOptional(o, "new", v.after);
    });
  }
  out += '\n';
}

HRESULT Diff(const ProgramSource& older, const ProgramSource& newer, DiffFormat format, DiffOutcome& outcome) {
  outcome = DiffOutcome();
  try {
    ProgramFacts before, after;
    if (!ReadProgram(older, before, outcome.error)) return STG_E_FILENOTFOUND;
    if (!ReadProgram(newer, after, outcome.error)) return STG_E_FILENOTFOUND;
    const Differences d = Compare(before, after);
    outcome.differ = d.Any();
    if (format == DiffFormat::Json) WriteJson(d, outcome.text);
    else WriteText(d, outcome.text);
    return S_OK;
  } catch (const std::bad_alloc&) {
    outcome.error = "out of memory";
    return E_OUTOFMEMORY;
  } catch (const std::exception& e) {
    outcome.error = e.what();
    return E_FAIL;
  }
}

}  // namespace

HRESULT DiffPrograms(const std::string& oldPath, const std::string& newPath, DiffFormat format,
                     DiffOutcome& outcome) {
  return Diff(ProgramSource{oldPath}, ProgramSource{newPath}, format, outcome);
}

HRESULT DiffProgramTexts(const std::string& oldName, const std::string& oldText, const std::string& newName,
                         const std::string& newText, DiffFormat format, DiffOutcome& outcome) {
  return Diff(ProgramSource{oldName, &oldText}, ProgramSource{newName, &newText}, format, outcome);
}

}  // namespace qel
