// Structure-aware fuzzing of whole compiles. The mutator parses a valid master
// program and changes what the passes read: attribute values, cell numbers, links,
// the lines of the CDATA texts (phase lists, connection lines, pin lists), whole
// elements, and the trailer that drives the host (flags, options, variables and the
// floating-pin table, built from names the document really uses). Inputs that do not
// parse fall back to byte mutations. Each input runs like one of fuzz_master.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <random>
#include <string>
#include <vector>

#include <pugixml.hpp>

#include "FuzzSupport.h"
#include "document/DocumentIO.h"
#include "document/DocumentSave.h"

// Mutates an input in place for libFuzzer and runs the result. LLVMFuzzerCustomMutator splits the
// input into a master document and a host script, indexes the parsed document in a Model, and
// applies one to three random changes to the tree or the script. It then serialises the document
// and joins it with the script again. The Model holds handles into the tree, so it must be rebuilt
// after a change before it is used again. When the document does not parse or the result outgrows
// the buffer, the untouched input goes to LLVMFuzzerMutate instead, which also alters single
// values inside the structured changes.
extern "C" std::size_t LLVMFuzzerMutate(uint8_t* data, std::size_t size, std::size_t maxSize);

namespace {

using Rng = std::mt19937;

// Gives an index from 0 to n - 1. For n == 0 it returns 0 without drawing a number, which avoids a
// division by zero but is no valid index into an empty list.
std::size_t Pick(Rng& rng, std::size_t n) { return n == 0 ? 0 : static_cast<std::size_t>(rng() % n); }
// True about once in n draws; n must not be 0, as it is the divisor.
bool OneIn(Rng& rng, unsigned n) { return rng() % n == 0; }

// The list must not be empty: Pick would give 0 and items[0] would not exist. Callers test their
// name pools first. The result refers into the list, so it lasts only as long as that element
// does.
template <class T>
const T& PickFrom(Rng& rng, const std::vector<T>& items) {
  return items[Pick(rng, items.size())];
}

// MutateAttribute draws from this list whether or not the element has the attribute, so an
// attribute can turn up on an element that normally lacks it.
const std::vector<std::string> kAttributeNames = {"audit", "CRC", "cell", "next", "opts", "phase", "group",
                                                  "name", "station", "bin", "altname", "val", "inst", "sound",
                                                  "link", "rev", "IF6"};
// Values at the edges of number reading and name matching: 2147483647 is the largest signed 32-bit
// integer and 2147483648 one past it, while "01", "+3" and " 1" are numbers only to a lenient
// reader. Case pairs, stars, a tab and a two-byte UTF-8 character test the comparison of names.
const std::vector<std::string> kInteresting = {"", "0", "1", "-1", "01", " 1", "1 ", "2", "+3", "007",
                                               "2147483647", "2147483648", "-2147483648", "99999999999", "e",
                                               "F", "f", "X", "P", "Q", "U", "PQ", "K", "k", "*", "a*", "A",
                                               "true", "0x1", "\t", "&amp;", "\xC3\xA9", "$CTN", "$XYZ", "\\"};
// Used both to rename an existing cell and to add a new one. MutateStructure gives Test, QELDecide
// and Jump further attributes or children; the other kinds get only a cell number.
const std::vector<std::string> kCellKinds = {"Set", "Read", "Write", "Label", "Decide", "Question",
                                             "Jump", "Test", "QELDecide", "Custom"};
const std::vector<std::string> kLinkChildren = {"OnCtrl", "OnKey", "OnTimeout", "Branch", "OnAbort", "Flow"};
// An 'f' in the chosen text also matters inside the mutator: MutateScript then takes the first
// field of a new pin row from the feature names instead of the phase names.
const std::vector<std::string> kOptions = {"", "a", "f", "s-", "s_", "as-", "af", "afs-", "s", "xyz", "fs.",
                                           "sa", "s ", "s\t"};
const std::vector<std::string> kVariables = {"$CTN", "$CCD", "$CPN", "$CLO", "$CAU", "$CMA", "$IF1",
                                             "$IF5", "$PRT", "$REV", "$IF6", "$IF7", "$IF8", "$IF9",
                                             "$ctn", "$XYZ", ""};
const char kFlagLetters[] = "WN0123-KHXEPRCUBDOT";

// What the document offers to mutate with: its nodes and the names it uses.
struct Model {
  // Handles into the parsed document, which owns the nodes and must outlive the Model. Removing an
  // element leaves the handles to it and its descendants stale.
  std::vector<pugi::xml_node> elements, cdata, cells;
  // Pools of distinct, non-empty names, filled through Add. A pool stays empty when the document
  // has no such name, so each use needs a fallback.
  std::vector<std::string> phases, groups, fixtures, pins, wires, features, ids;
  pugi::xml_node workflow, phasesElement;

  explicit Model(pugi::xml_document& doc) {
    // Walks the tree in document order without recursion, so deep nesting costs no stack. It goes
    // down to the first child if there is one; otherwise it climbs to the nearest node with a next
    // sibling. The climb past the document node gives an empty handle, which ends the loop.
    for (pugi::xml_node n = doc.first_child(); n;) {
      if (n.type() == pugi::node_element) elements.push_back(n);
      if (n.type() == pugi::node_cdata) cdata.push_back(n);
      if (n.first_child()) {
        n = n.first_child();
        continue;
      }
      while (n && !n.next_sibling()) n = n.parent();
      if (n) n = n.next_sibling();
    }
    // pugixml answers a lookup on an empty handle with another empty handle, so a document without
    // these elements needs no check here. MutateStructure tests workflow and phasesElement before
    // it appends to them.
    pugi::xml_node editor = doc.child("Editor");
    workflow = editor.child("Workflow");
    phasesElement = editor.child("Harness").child("Phases");
    for (pugi::xml_node c = workflow.first_child(); c; c = c.next_sibling())
      if (c.type() == pugi::node_element) cells.push_back(c);
    for (pugi::xml_node e : elements) {
      std::string name = e.name();
      if (name == "Phase") Add(phases, e.attribute("name").value());
      if (name == "Phase" || name == "Test") Add(groups, e.attribute("group").value());
      if (name == "QELFeature") Add(features, e.attribute("name").value());
      if (name == "Fixture") {
        Add(fixtures, e.attribute("name").value());
        Add(fixtures, e.attribute("altname").value());
        // child_value gives the first text or CDATA child, so pins written as plain text are read
        // too. A CDATA child read again by the loop below adds nothing, since Add drops
        // duplicates.
        ReadPins(e.child_value());
        for (pugi::xml_node c = e.first_child(); c; c = c.next_sibling())
          if (c.type() == pugi::node_cdata) ReadPins(c.value());
      }
      if (name == "GroupInfo")
        for (pugi::xml_node c = e.first_child(); c; c = c.next_sibling())
          if (c.type() == pugi::node_cdata) ReadConnections(c.value());
    }
  }

  // Skips empty and repeated values and stops at 256 names, which also bounds the linear search
  // made for each new one.
  static void Add(std::vector<std::string>& pool, const std::string& value) {
    if (!value.empty() && pool.size() < 256 && std::find(pool.begin(), pool.end(), value) == pool.end())
      pool.push_back(value);
  }

  // Splits at commas and keeps empty fields: "1,2,,x" gives "1", "2", "" and "x". An empty line
  // gives one empty field, so the result has at least one element and an index from Pick is valid.
  static std::vector<std::string> Fields(const std::string& line) {
    std::vector<std::string> fields;
    std::size_t start = 0;
    while (true) {
      std::size_t comma = line.find(',', start);
      fields.push_back(line.substr(start, comma == std::string::npos ? std::string::npos : comma - start));
      if (comma == std::string::npos) return fields;
      start = comma + 1;
    }
  }

  static std::string Trim(const std::string& s) {
    std::size_t b = s.find_first_not_of(" \t\r\n");
    if (b == std::string::npos) return std::string();
    return s.substr(b, s.find_last_not_of(" \t\r\n") - b + 1);
  }

  // Entries end at a space, tab or newline, and the first two comma fields of each are an id and a
  // pin name: "5,P1 6,P2" adds ids 5 and 6 and pins P1 and P2. A carriage return is no separator
  // here; Trim takes it off the fields.
  void ReadPins(const std::string& text) {
    std::size_t start = 0;
    while (start < text.size()) {
      std::size_t end = text.find_first_of(" \t\n", start);
      if (end == std::string::npos) end = text.size();
      std::vector<std::string> f = Fields(text.substr(start, end - start));
      if (f.size() >= 2) {
        Add(ids, Trim(f[0]));
        Add(pins, Trim(f[1]));
      }
      start = end + 1;
    }
  }

  // Reads one connection per line. "81920,12,W1,x" adds the ids 81920 and 12 and the wire W1;
  // "1,2,W1" adds only the two ids, because a wire counts only when a fourth field follows.
  void ReadConnections(const std::string& text) {
    std::size_t start = 0;
    while (start < text.size()) {
      std::size_t end = text.find('\n', start);
      if (end == std::string::npos) end = text.size();
      std::vector<std::string> f = Fields(Trim(text.substr(start, end - start)));
      if (f.size() >= 2) {
        Add(ids, Trim(f[0]));
        Add(ids, Trim(f[1]));
      }
      if (f.size() >= 4) Add(wires, Trim(f[2]));
      start = end + 1;
    }
  }

  // A name of the kind most likely to matter, or something that is no name at all.
  std::string AnyName(Rng& rng) const {
    // The count passed to Pick below must match the length of this array.
    const std::vector<std::string>* pools[] = {&phases, &groups, &fixtures, &pins, &wires, &features, &ids};
    const std::vector<std::string>& pool = *pools[Pick(rng, 7)];
    if (pool.empty() || OneIn(rng, 6)) return PickFrom(rng, kInteresting);
    return PickFrom(rng, pool);
  }

  // One draw in four gives a number from 81920 to 82945, one an interesting value, and the
  // remaining two an id the document already uses, or a number from 0 to 99 when it has none.
  std::string AnyId(Rng& rng) const {
    switch (Pick(rng, 4)) {
      case 0: return std::to_string(81920 + Pick(rng, 1026));  // the paired range
      case 1: return PickFrom(rng, kInteresting);
      default: return ids.empty() ? std::to_string(Pick(rng, 100)) : PickFrom(rng, ids);
    }
  }

  // Three lines in four carry a wire and a closing "x", as in "12,81920,W1,x"; the rest stop after
  // the two ids, which gives a shorter form of the line.
  std::string ConnectionLine(Rng& rng) const {
    std::string line = AnyId(rng) + "," + AnyId(rng);
    if (!OneIn(rng, 4)) line += "," + (wires.empty() || OneIn(rng, 4) ? AnyName(rng) : PickFrom(rng, wires)) + ",x";
    return line;
  }
};

// Lets libFuzzer change a single value inside a buffer with room to grow: "abc" gets 3 * 2 + 16 =
// 22 bytes.
std::string MutateBytes(Rng& rng, const std::string& value) {
  std::string buffer = value;
  std::size_t maxSize = value.size() * 2 + 16;
  buffer.resize(maxSize);
  // The mutator is told of at least one byte, so an empty value gets a random first byte in place
  // of the NUL that resize put there.
  if (value.empty()) buffer[0] = static_cast<char>(rng());
  std::size_t n = LLVMFuzzerMutate(reinterpret_cast<uint8_t*>(&buffer[0]), std::max<std::size_t>(value.size(), 1),
                                   maxSize);
  buffer.resize(n);
  // NULs go because the results mostly reach pugixml through c_str(), where the first NUL would
  // cut the value short.
  buffer.erase(std::remove(buffer.begin(), buffer.end(), '\0'), buffer.end());
  return buffer;
}

// Makes a replacement for current or a variation on it. The result is a separate string, so
// callers may pass a value read from the very attribute they are about to set.
std::string NewValue(Rng& rng, const Model& model, const std::string& current) {
  switch (Pick(rng, 6)) {
    case 0: return PickFrom(rng, kInteresting);
    case 1: return model.AnyName(rng);
    // Gives 0 to n + 2 for n cells: with 5 cells, 0 to 7, so numbers just outside 1 to 5 come up
    // as well.
    case 2: return std::to_string(static_cast<long>(Pick(rng, model.cells.size() + 3)));
    case 3: return MutateBytes(rng, current);
    // The current text is repeated until it reaches 300 bytes: "abcdefg" is taken 43 times and
    // gives 301.
    case 4: {
      std::string longer;
      while (longer.size() < 300) longer += current.empty() ? "x" : current;
      return longer;
    }
    default: return current + PickFrom(rng, kInteresting);
  }
}

void MutateAttribute(Rng& rng, Model& model) {
  if (model.elements.empty()) return;
  pugi::xml_node e = PickFrom(rng, model.elements);
  std::vector<pugi::xml_attribute> attributes;
  for (pugi::xml_attribute a : e.attributes()) attributes.push_back(a);
  // An element without attributes can only gain one. Otherwise one draw in five sets a listed
  // name, one removes an attribute and three change the value of an existing one.
  unsigned what = static_cast<unsigned>(Pick(rng, attributes.empty() ? 1 : 5));
  if (what == 0) {
    std::string name = PickFrom(rng, kAttributeNames);
    pugi::xml_attribute a = e.attribute(name.c_str());
    if (!a) a = e.append_attribute(name.c_str());
    a.set_value(NewValue(rng, model, a.value()).c_str());
  } else if (what == 1) {
    e.remove_attribute(PickFrom(rng, attributes));
  } else {
    pugi::xml_attribute a = PickFrom(rng, attributes);
    a.set_value(NewValue(rng, model, a.value()).c_str());
  }
}

void MutateCells(Rng& rng, Model& model) {
  if (model.cells.empty()) return;
  switch (Pick(rng, 4)) {
    case 0:  // number every cell as the reader wants, so later passes run
      for (std::size_t i = 0; i < model.cells.size(); ++i) {
        pugi::xml_attribute a = model.cells[i].attribute("cell");
        if (!a) a = model.cells[i].append_attribute("cell");
        a.set_value(std::to_string(i + 1).c_str());
      }
      break;
    case 1: {
      pugi::xml_node c = PickFrom(rng, model.cells);
      // On a cell without the attribute this changes nothing, as pugixml ignores set_value on an
      // empty handle.
      c.attribute("cell").set_value(NewValue(rng, model, c.attribute("cell").value()).c_str());
      break;
    }
    case 2: {  // another kind of cell
      pugi::xml_node c = PickFrom(rng, model.cells);
      c.set_name(PickFrom(rng, kCellKinds).c_str());
      break;
    }
    default: {  // a link child with a jump target
      pugi::xml_node c = PickFrom(rng, model.cells);
      pugi::xml_node link = c.append_child(PickFrom(rng, kLinkChildren).c_str());
      // Targets run from 1 to n + 1. With 5 cells numbered 1 to 5, a target of 6 points just past
      // the last one.
      link.append_attribute("next").set_value(std::to_string(1 + Pick(rng, model.cells.size() + 1)).c_str());
      if (std::strcmp(link.name(), "Branch") == 0) link.append_attribute("opts").set_value(OneIn(rng, 2) ? "F" : "");
      break;
    }
  }
}

// Gathers the links anew from every indexed element, so those on cells and on their children are
// equally likely to change.
void MutateLinks(Rng& rng, Model& model) {
  std::vector<pugi::xml_attribute> links;
  for (pugi::xml_node e : model.elements)
    if (pugi::xml_attribute a = e.attribute("next")) links.push_back(a);
  if (links.empty()) return;
  pugi::xml_attribute a = PickFrom(rng, links);
  const std::size_t n = model.cells.size();
  switch (Pick(rng, 3)) {
    case 0: a.set_value(std::to_string(Pick(rng, n + 2)).c_str()); break;  // 0 .. n+1
    // Stays within 1 to n, so the link has a target when the cells are numbered in order; max
    // keeps the range from being empty when there are no cells.
    case 1: a.set_value(std::to_string(1 + Pick(rng, std::max<std::size_t>(n, 1))).c_str()); break;
    default: a.set_value(NewValue(rng, model, a.value()).c_str()); break;
  }
}

void MutateCData(Rng& rng, Model& model) {
  if (model.cdata.empty()) return;
  pugi::xml_node node = PickFrom(rng, model.cdata);
  std::string text = node.value();
  std::vector<std::string> lines;
  std::size_t start = 0;
  // Text without a newline still gives one line, so lines is not empty and lines[i] below exists.
  while (true) {
    std::size_t end = text.find('\n', start);
    lines.push_back(text.substr(start, end == std::string::npos ? std::string::npos : end - start));
    if (end == std::string::npos) break;
    start = end + 1;
  }
  // The parent element decides what form an inserted line takes: a connection, an id with a pin,
  // or a phase name.
  const bool connections = std::strcmp(node.parent().name(), "GroupInfo") == 0;
  const bool pinList = std::strcmp(node.parent().name(), "Fixture") == 0;
  const bool phaseList = std::strcmp(node.parent().name(), "QELFeature") == 0;
  std::size_t i = Pick(rng, lines.size());
  switch (Pick(rng, 8)) {
    // Removing the only line leaves the list empty, and the join below then writes an empty text.
    case 0: lines.erase(lines.begin() + static_cast<std::ptrdiff_t>(i)); break;
    case 1: lines.insert(lines.begin() + static_cast<std::ptrdiff_t>(i), lines[i]); break;
    case 2: std::swap(lines[i], lines[Pick(rng, lines.size())]); break;
    case 3: {
      std::string line;
      if (connections) line = "\t\t\t\t" + model.ConnectionLine(rng);
      else if (pinList) line = model.AnyId(rng) + "," + model.AnyName(rng);
      else if (phaseList) line = model.phases.empty() ? model.AnyName(rng) : PickFrom(rng, model.phases);
      else line = model.AnyName(rng);
      lines.insert(lines.begin() + static_cast<std::ptrdiff_t>(i), line);
      break;
    }
    case 4: {  // one comma field of the line
      std::vector<std::string> f = Model::Fields(lines[i]);
      std::size_t k = Pick(rng, f.size());
      // The first two fields are ids in connection lines, so they draw from the ids and later ones
      // from the names: in "1,2,W,x", field 2 is the wire.
      f[k] = k < 2 ? model.AnyId(rng) : model.AnyName(rng);
      std::string joined;
      for (std::size_t j = 0; j < f.size(); ++j) joined += (j ? "," : "") + f[j];
      lines[i] = joined;
      break;
    }
    case 5: lines[i] = MutateBytes(rng, lines[i]); break;
    case 6:  // the separators between entries
      for (std::string& l : lines) l += OneIn(rng, 2) ? "\t" : (OneIn(rng, 2) ? "\r" : " ");
      break;
    default: lines.assign(1, OneIn(rng, 2) ? std::string() : "\n\n\t"); break;
  }
  std::string joined;
  for (std::size_t j = 0; j < lines.size(); ++j) joined += (j ? "\n" : "") + lines[j];
  node.set_value(joined.c_str());
}

void MutateStructure(Rng& rng, Model& model) {
  // Index 0 is the first element in document order and is left out below, so a second one must
  // exist.
  if (model.elements.size() < 2) return;
  pugi::xml_node e = model.elements[1 + Pick(rng, model.elements.size() - 1)];  // never the root
  pugi::xml_node parent = e.parent();
  switch (Pick(rng, 6)) {
    case 0: parent.insert_copy_after(e, e); break;  // duplicates: repeated names, cells, fixtures
    case 1: parent.remove_child(e); break;
    case 2: {  // move under another element
      pugi::xml_node target = PickFrom(rng, model.elements);
      // Looks for e among the target and its ancestors: an element cannot move into itself or its
      // own subtree.
      bool inside = false;
      for (pugi::xml_node p = target; p; p = p.parent()) inside = inside || p == e;
      if (!inside) target.append_move(e);
      break;
    }
    case 3: {
      // Text and comments between the two are skipped, so the step really changes the order of
      // elements.
      pugi::xml_node sibling = e.next_sibling();
      while (sibling && sibling.type() != pugi::node_element) sibling = sibling.next_sibling();
      if (sibling) parent.insert_move_before(sibling, e);
      break;
    }
    case 4: {  // a new cell of a kind the passes rewrite
      if (!model.workflow) return;
      std::string kind = PickFrom(rng, kCellKinds);
      pugi::xml_node cell = model.workflow.append_child(kind.c_str());
      // Takes the number after the current count: with 5 cells the new one is 6, and its next,
      // from 1 to 6, may point back at itself.
      cell.append_attribute("cell").set_value(std::to_string(model.cells.size() + 1).c_str());
      const std::string next = std::to_string(1 + Pick(rng, model.cells.size() + 1));
      if (kind == "Test") {
        if (OneIn(rng, 2)) cell.append_attribute("group").set_value(model.groups.empty() ? "G" : PickFrom(rng, model.groups).c_str());
        else cell.append_attribute("phase").set_value(model.phases.empty() ? "P" : PickFrom(rng, model.phases).c_str());
        cell.append_child("OnAbort").append_attribute("next").set_value(next.c_str());
        if (OneIn(rng, 2)) cell.append_child("Short").append_attribute("opts").set_value("e");
      } else if (kind == "QELDecide") {
        cell.append_attribute("name").set_value(model.phases.empty() ? "P" : PickFrom(rng, model.phases).c_str());
        pugi::xml_node branch = cell.append_child("Branch");
        branch.append_attribute("opts").set_value(OneIn(rng, 2) ? "F" : "");
        branch.append_attribute("next").set_value(next.c_str());
      } else if (kind == "Jump") {
        cell.append_attribute("next").set_value(next.c_str());
      }
      break;
    }
    default: {  // a new phase, perhaps in a group, with one net
      if (!model.phasesElement) return;
      pugi::xml_node phase = model.phasesElement.append_child("Phase");
      // Only eight names, PF0 to PF7, so phases added in later mutations of the same input often
      // share one.
      phase.append_attribute("name").set_value(("PF" + std::to_string(Pick(rng, 8))).c_str());
      if (OneIn(rng, 2)) phase.append_attribute("group").set_value(model.groups.empty() ? "G" : PickFrom(rng, model.groups).c_str());
      if (OneIn(rng, 2)) {
        phase.append_attribute("station").set_value("S1");
        phase.append_attribute("bin").set_value(OneIn(rng, 2) ? "A" : "b");
      }
      pugi::xml_node info = phase.append_child("GroupInfo");
      info.append_child(pugi::node_cdata).set_value(("\n\t\t\t\t" + model.ConnectionLine(rng) + "\n\t\t\t\t" +
                                                     model.ConnectionLine(rng) + "\n\t\t\t").c_str());
      break;
    }
  }
}

void MutateScript(Rng& rng, const Model& model, qelfuzz::HostScript& script) {
  switch (Pick(rng, 6)) {
    case 0: {
      // The array's size includes its closing NUL, which must not be drawn as a flag. The chosen
      // letter is then toggled: added if absent, otherwise its first occurrence is removed.
      char letter = kFlagLetters[Pick(rng, sizeof kFlagLetters - 1)];
      std::size_t at = script.flags.find(letter);
      if (at == std::string::npos) script.flags += letter;
      else script.flags.erase(at, 1);
      break;
    }
    case 1: script.options = OneIn(rng, 4) ? MutateBytes(rng, script.options) : PickFrom(rng, kOptions); break;
    case 2: {  // a floating pin that names things the program has
      std::vector<std::string> row;
      const bool byFeature = script.options.find('f') != std::string::npos;
      const std::vector<std::string>& keys = byFeature ? model.features : model.phases;
      row.push_back(keys.empty() || OneIn(rng, 8) ? model.AnyName(rng) : PickFrom(rng, keys));
      row.push_back(model.wires.empty() || OneIn(rng, 8) ? model.AnyName(rng) : PickFrom(rng, model.wires));
      row.push_back(model.fixtures.empty() || OneIn(rng, 8) ? model.AnyName(rng) : PickFrom(rng, model.fixtures));
      row.push_back(model.pins.empty() || OneIn(rng, 8) ? model.AnyName(rng) : PickFrom(rng, model.pins));
      // The two indexes are drawn separately, so the padded text of one field may replace another.
      // This needs the four fields pushed above and so comes before the resize.
      if (OneIn(rng, 4)) row[Pick(rng, 4)] = " " + row[Pick(rng, 4)] + "\t";
      // Leaves 0 to 5 fields: shorter rows lose their last fields, and a length of 5 adds "extra".
      if (OneIn(rng, 8)) row.resize(Pick(rng, 6), "extra");
      script.pinRows.push_back(row);
      break;
    }
    case 3:
      if (!script.pinRows.empty()) script.pinRows.erase(script.pinRows.begin() + static_cast<std::ptrdiff_t>(Pick(rng, script.pinRows.size())));
      break;
    case 4:
      script.variables.emplace_back(PickFrom(rng, kVariables), NewValue(rng, model, "value"));
      break;
    default:
      if (!script.pinRows.empty()) {
        std::vector<std::string>& row = script.pinRows[Pick(rng, script.pinRows.size())];
        // A row may have been cut to no fields by the resize above, and then there is no cell to
        // change.
        if (!row.empty()) {
          std::string& cell = row[Pick(rng, row.size())];
          cell = MutateBytes(rng, cell);
          // Done after the byte mutation, which can itself bring in a newline or a '|'.
          cell.erase(std::remove_if(cell.begin(), cell.end(), [](char c) { return c == '\n' || c == '|'; }),
                     cell.end());
        }
      }
      break;
  }
}

std::size_t ByteMutation(uint8_t* data, std::size_t size, std::size_t maxSize) {
  return LLVMFuzzerMutate(data, size, maxSize);
}

}  // namespace

// Reads the bytes with the same split as the mutator, so what JoinInput wrote there is taken apart
// again here.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, std::size_t size) {
  qelfuzz::RunHostScript(qelfuzz::SplitInput(data, size));
  return 0;
}

extern "C" std::size_t LLVMFuzzerCustomMutator(uint8_t* data, std::size_t size, std::size_t maxSize,
                                               unsigned int seed) {
  // The structural choices depend only on the seed and the input; LLVMFuzzerMutate draws from
  // libFuzzer's own random state.
  Rng rng(seed);
  // One call in sixteen skips the structure, so even inputs that parse still get plain byte
  // changes.
  if (OneIn(rng, 16)) return ByteMutation(data, size, maxSize);
  qelfuzz::FuzzInput input = qelfuzz::SplitInput(data, size);
  pugi::xml_document doc;
  if (!doc.load_buffer(input.master.data(), input.master.size(), qel::DocumentParseOptions(), pugi::encoding_utf8))
    return ByteMutation(data, size, maxSize);

  Model model(doc);
  const int rounds = 1 + static_cast<int>(Pick(rng, 3));
  for (int round = 0; round < rounds; ++round) {
    // Draws 5 and 6 both fall to the default, so the host script changes in two rounds out of
    // seven on average.
    switch (Pick(rng, 7)) {
      case 0: MutateAttribute(rng, model); break;
      case 1: MutateCells(rng, model); break;
      case 2: MutateLinks(rng, model); break;
      case 3: MutateCData(rng, model); break;
      case 4: MutateStructure(rng, model); break;
      default: MutateScript(rng, model, input.script); break;
    }
    // The nodes may have moved or gone: look again before the next round.
    if (round + 1 < rounds) model = Model(doc);
  }

  std::string mutated = qelfuzz::JoinInput(qel::SerializeDocument(doc, pugi::encoding_utf8, false), input.script);
  // Nothing has been written to data yet, so the fallback starts from the original input. The
  // check also guarantees that the copy below fits the buffer.
  if (mutated.size() > maxSize) return ByteMutation(data, size, maxSize);
  std::memcpy(data, mutated.data(), mutated.size());
  return mutated.size();
}
