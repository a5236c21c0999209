// The report as JSON and as text for a terminal, and the text helpers of all formats.
#include <cstdio>

#include "report/Writers.h"

#include "document/XmlText.h"
#include "qel/Text.h"

namespace qel::report {

// Turns a recorded Explanation into JSON or into aligned text tables, appended to the caller's
// string. WriteJson nests JsonObject scopes over that one string, with one small function filling
// the object for each array item, and can hand the text on in pieces. WriteText instead gathers
// everything, building each table in full before writing it, since column widths depend on all
// rows. The escaping helpers first replace bytes that are not UTF-8.
std::string ResultText(int32_t result) {
  char buffer[16];
  // The value goes through an unsigned type because %X expects one: -2147467259 gives
  // "0x80004005", ten characters and the terminator.
  std::snprintf(buffer, sizeof buffer, "0x%08X", static_cast<unsigned>(static_cast<uint32_t>(result)));
  return buffer;
}

// Text that is not UTF-8 is repaired and passed in once more; the recursion ends there because the
// repaired text passes the check.
void AppendJsonString(std::string& out, const std::string& text) {
  // A path or a CSV field is any bytes; JSON is UTF-8.
  if (!IsValidUtf8(text)) return AppendJsonString(out, ToValidUtf8(text));
  out += '"';
  for (char c : text) {
    // Where char is signed, the bytes of a multi-byte character are negative and would pass for
    // control bytes below 0x20; the unsigned copy keeps them out.
    const unsigned char b = static_cast<unsigned char>(c);
    switch (c) {
      case '"': out += "\\\""; break;
      case '\\': out += "\\\\"; break;
      case '\n': out += "\\n"; break;
      case '\r': out += "\\r"; break;
      case '\t': out += "\\t"; break;
      default:
        if (b < 0x20 || b == 0x7F) {
          char escaped[8];
          std::snprintf(escaped, sizeof escaped, "\\u%04x", b);
          out += escaped;
        } else {
          out += c;
        }
    }
  }
  out += '"';
}

void AppendHtmlEscaped(std::string& out, const std::string& text) {
  // The page is UTF-8 and XML as well: what is not UTF-8, and the characters XML
  // does not allow (control characters but tab and line breaks, U+FFFE and U+FFFF),
  // become U+FFFD.
  if (!IsValidUtf8(text)) return AppendHtmlEscaped(out, ToValidUtf8(text));
  for (std::size_t i = 0; i < text.size(); ++i) {
    const char c = text[i];
    const unsigned char b = static_cast<unsigned char>(c);
    switch (c) {
      case '&': out += "&amp;"; break;
      case '<': out += "&lt;"; break;
      case '>': out += "&gt;"; break;
      case '"': out += "&quot;"; break;
      case '\'': out += "&#39;"; break;
      default:
        // U+FFFE and U+FFFF are the bytes EF BF BE and EF BF BF. The size test comes before text[i
        // + 2] is read, and compare may start at the very end of the text, where it finds no
        // match.
        if ((b < 0x20 && c != '\t' && c != '\n' && c != '\r') ||
            (b == 0xEF && text.compare(i + 1, 1, "\xBF") == 0 && i + 2 < text.size() &&
             (text[i + 2] == '\xBE' || text[i + 2] == '\xBF'))) {
          out += "\xEF\xBF\xBD";
          // Skips the other two bytes of the three-byte character; the loop's own step passes the
          // first. A control character is a single byte and needs no skip.
          if (b == 0xEF) i += 2;
        } else {
          out += c;
        }
    }
  }
}

void TextTable::Add(std::vector<std::string> row) {
  // Cells are flattened before they are stored, so the widths Write measures are those of the text
  // it prints.
  for (std::string& cell : row) cell = LineText(cell);
  m_Rows.push_back(std::move(row));
}

void TextTable::Write(std::string& out) const {
  std::vector<std::size_t> widths;
  // The first pass finds the widest cell of each column, the header included as row 0. Rows may
  // differ in length, so the list of widths grows as longer ones turn up.
  for (const auto& row : m_Rows)
    for (std::size_t i = 0; i < row.size(); ++i) {
      if (widths.size() <= i) widths.push_back(0);
      if (row[i].size() > widths[i]) widths[i] = row[i].size();
    }
  for (const auto& row : m_Rows) {
    std::string line = "  ";
    for (std::size_t i = 0; i < row.size(); ++i) {
      line += row[i];
      // Pads to the column width plus a gap of two: in a column 5 wide, "P1" gets 5 - 2 + 2 = 5
      // blanks. An empty last cell would leave this padding at the end of the line, so trailing
      // blanks are cut below.
      if (i + 1 < row.size()) line.append(widths[i] - row[i].size() + 2, ' ');
    }
    while (!line.empty() && line.back() == ' ') line.pop_back();
    out += line;
    out += '\n';
  }
}

std::string LinksText(const ExplainedCell& cell) {
  std::string text;
  for (const ExplainedLink& link : cell.links) {
    if (!text.empty()) text += ' ';
    text += link.element + "->" + std::to_string(link.target);
  }
  return text;
}

namespace {

// One object of each array of the JSON report.
void JsonFeature(JsonObject& o, const ExplainedFeature& f) {
  o.String("code", f.code);
  // A feature without a match gets null, which keeps it apart from one whose matched text is
  // empty.
  if (f.hasMatch) o.String("matched", f.matched);
  else o.Key("matched") += "null";
  o.Bool("kit", f.kit);
}

void JsonPhase(JsonObject& o, const ExplainedPhase& p) {
  o.String("name", p.name);
  o.Bool("kept", p.kept);
  o.Strings("selected_by", p.selectedBy);
  o.StringOrNull("station", p.station);
  o.StringOrNull("bin", p.bin);
  o.StringOrNull("group", p.group);
  if (!p.createdForGroup.empty()) o.String("created_for_group", p.createdForGroup);
  // These two members are mutually exclusive, and a kept phase not created for a group has
  // neither, so a reader of the JSON must expect them to be absent.
  if (!p.kept && p.createdForGroup.empty()) o.Strings("selectable_by", p.selectableBy);
}

void JsonGroup(JsonObject& o, const ExplainedGroup& g) {
  o.String("name", g.name);
  o.String("mode", g.combined ? "combined" : "expanded");
  o.Number("source_cell", g.sourceCell);
  o.Strings("phases", g.phases);
  if (g.combined) o.String("phase", g.phase);
}

void JsonCell(JsonObject& o, const ExplainedCell& c) {
  o.Number("cell", c.cell);
  // Cell number 0 stands for no source cell.
  if (c.sourceCell) o.Number("source_cell", c.sourceCell);
  else o.Key("source_cell") += "null";
  o.String("kind", c.kind);
  if (!c.was.empty()) o.String("was", c.was);
  if (!c.phase.empty()) o.String("phase", c.phase);
  if (!c.group.empty()) o.String("group", c.group);
  // Tied to `was`, not to the reason itself: a changed cell has this member even when its reason
  // is empty.
  if (!c.was.empty()) o.String("reason", c.reason);
  // Writes into the same string as `o` and closes at the end of this function. A member added to
  // `o` after this line would land inside the links object.
  JsonObject links(o.Key("links"));
  for (const ExplainedLink& link : c.links) links.Number(link.element.c_str(), link.target);
}

void JsonFloatingPin(JsonObject& o, const ExplainedFloatingPin& p) {
  o.Number("row", p.row);
  // The member's name tells what the key is, so a row has either "feature" or "phase".
  o.String(p.byFeature ? "feature" : "phase", p.key);
  o.String("wire", p.wire);
  o.String("fixture", p.fixture);
  o.String("pin", p.pin);
  o.Bool("moved", p.moved);
  o.StringOrNull("from", p.from);
  o.StringOrNull("to", p.to);
  // A pin that moved gets null here, whatever whyNot holds.
  o.StringOrNull("why_not", p.moved ? std::string() : p.whyNot);
}

void JsonVariable(JsonObject& o, const ExplainedVariable& v) {
  o.String("name", v.name);
  o.String("value", v.value);
  o.String("source", v.fromHost ? "host" : "master");
}

}  // namespace

void WriteJson(const Explanation& e, std::string& out, const JsonFlush& flush) {
  {
    JsonObject root(out);
    // Must come before the arrays, which look for the flush after each item and call it once 65536
    // bytes have gathered. Only its address is kept, so the function must outlive `root`. Emptying
    // the string midway does no harm, as the commas depend on flags and not on the text written so
    // far.
    root.Flush(flush);
    root.String("master", e.Master());
    root.String("status", e.Status());
    root.String("result", ResultText(e.Result()));
    JsonArray(root, "features", e.Features(), JsonFeature);
    JsonArray(root, "phases", e.Phases(), JsonPhase);
    JsonArray(root, "groups", e.Groups(), JsonGroup);
    JsonArray(root, "cells", e.Cells(), JsonCell);
    JsonArray(root, "floating_pins", e.FloatingPins(), JsonFloatingPin);
    JsonArray(root, "variables", e.Variables(), JsonVariable);
    if (e.PartNumber().empty()) {
      root.Key("part_number") += "null";
    } else {
      // Lives only in this branch, so its brace is written before the warnings are added to
      // `root`.
      JsonObject part(root.Key("part_number"));
      for (const auto& field : e.PartNumber()) part.String(field.first.c_str(), field.second);
    }
    root.Strings("warnings", e.Warnings());
    root.Strings("errors", e.Errors());
  }
  // The block above has ended, so the closing brace of `root` is already written and the line
  // break follows it. This tail is not flushed here but left to the caller.
  out += '\n';
}

// ---- Text ----

namespace {

std::string OrDash(const std::string& text) { return text.empty() ? "-" : text; }

std::string Joined(const std::vector<std::string>& items, const char* separator) {
  std::string text;
  for (const std::string& item : items) {
    if (!text.empty()) text += separator;
    text += item;
  }
  return text;
}

void Section(std::string& out, const std::string& title) {
  out += '\n';
  out += title;
  out += '\n';
}

void Lines(std::string& out, const char* title, const std::vector<std::string>& lines) {
  // The heading is written for an empty list too, as "Warnings (0)".
  Section(out, std::string(title) + " (" + std::to_string(lines.size()) + ")");
  for (const std::string& line : lines) out += "  " + LineText(line) + "\n";
}

void WriteFeatureTable(const Explanation& e, std::string& out) {
  Section(out, "Features");
  TextTable features({"CODE", "MATCHED", "KIT"});
  for (const ExplainedFeature& f : e.Features())
    features.Add({f.code, f.hasMatch ? f.matched : "(not in the master program)", f.kit ? "kit" : "-"});
  features.Write(out);
}

void WritePhaseTable(const Explanation& e, std::string& out) {
  std::size_t kept = 0;
  // Counted in a pass of its own because the heading, such as "Phases (3 of 5 kept)", stands
  // before the rows.
  for (const ExplainedPhase& p : e.Phases()) kept += p.kept ? 1 : 0;
  Section(out, "Phases (" + std::to_string(kept) + " of " + std::to_string(e.Phases().size()) + " kept)");
  TextTable phases({"PHASE", "KEPT", "SELECTED BY", "STATION", "BIN", "GROUP"});
  for (const ExplainedPhase& p : e.Phases()) {
    // A phase made for a group test names that group; otherwise the codes that selected it are
    // listed.
    std::string by = p.createdForGroup.empty() ? Joined(p.selectedBy, ", ") : "group test of " + p.createdForGroup;
    // With nothing to show so far, the codes that could select the phase are given, as in "would
    // be: A, B". If there are none either, the cell becomes a dash.
    if (by.empty() && !p.selectableBy.empty()) by = "would be: " + Joined(p.selectableBy, ", ");
    phases.Add({p.name, p.kept ? "yes" : "no", OrDash(by), OrDash(p.station), OrDash(p.bin), OrDash(p.group)});
  }
  phases.Write(out);
}

// Only where the workflow has group tests.
void WriteGroupTable(const Explanation& e, std::string& out) {
  if (!e.Groups().empty()) {
    Section(out, "Group tests");
    TextTable groups({"GROUP", "CELL", "MODE", "PHASES"});
    for (const ExplainedGroup& g : e.Groups()) {
      // Combined gives "P9 from P1, P2", expanded just "P1, P2". Only an expanded group without
      // phases leaves this empty and shows a dash.
      std::string phases = g.combined ? g.phase + " from " + Joined(g.phases, ", ") : Joined(g.phases, ", ");
      groups.Add({g.name, std::to_string(g.sourceCell), g.combined ? "combined" : "expanded",
                  OrDash(phases)});
    }
    groups.Write(out);
  }
}

void WriteCellTable(const Explanation& e, std::string& out) {
  Section(out, "Workflow (" + std::to_string(e.Cells().size()) + " cells)");
  TextTable cells({"CELL", "FROM", "KIND", "PHASE", "GROUP", "LINKS", "WHY"});
  for (const ExplainedCell& c : e.Cells()) {
    // A cell changed from kind X shows "was X: reason", or "was X" without a reason. An unchanged
    // cell leaves this last column blank instead of showing a dash.
    std::string why = c.was.empty() ? std::string() : "was " + c.was + (c.reason.empty() ? "" : ": " + c.reason);
    cells.Add({std::to_string(c.cell), c.sourceCell ? std::to_string(c.sourceCell) : "-", c.kind, OrDash(c.phase),
               OrDash(c.group), OrDash(LinksText(c)), why});
  }
  cells.Write(out);
}

// Only where the host gave floating pins.
void WritePinTable(const Explanation& e, std::string& out) {
  if (!e.FloatingPins().empty()) {
    Section(out, "Floating pins");
    TextTable pins({"ROW", "PHASE/FEATURE", "WIRE", "FIXTURE", "PIN", "MOVED", "FROM", "TO", "WHY NOT"});
    // The key stands alone here; unlike the JSON, the table does not tell whether it is a phase or
    // a feature.
    for (const ExplainedFloatingPin& p : e.FloatingPins())
      pins.Add({std::to_string(p.row), p.key, p.wire, p.fixture, p.pin, p.moved ? "yes" : "no", OrDash(p.from),
                OrDash(p.to), p.moved ? std::string() : p.whyNot});
    pins.Write(out);
  }
}

// The program variables, then the part number where one was given.
void WriteVariableTables(const Explanation& e, std::string& out) {
  Section(out, "Variables");
  TextTable variables({"NAME", "VALUE", "FROM"});
  for (const ExplainedVariable& v : e.Variables()) variables.Add({v.name, v.value, v.fromHost ? "host" : "master"});
  variables.Write(out);

  if (!e.PartNumber().empty()) {
    Section(out, "Part number");
    TextTable part({"FIELD", "VALUE"});
    for (const auto& field : e.PartNumber()) part.Add({field.first, field.second});
    part.Write(out);
  }
}

}  // namespace

void WriteText(const Explanation& e, std::string& out) {
  // Texts from the recording are made single lines so that they cannot break the heading;
  // ResultText needs no such step.
  out += "Master:  " + LineText(e.Master()) + "\n";
  out += "Status:  " + LineText(e.Status()) + "\n";
  out += "Result:  " + ResultText(e.Result()) + "\n";
  WriteFeatureTable(e, out);
  WritePhaseTable(e, out);
  WriteGroupTable(e, out);
  WriteCellTable(e, out);
  WritePinTable(e, out);
  WriteVariableTables(e, out);
  Lines(out, "Warnings", e.Warnings());
  Lines(out, "Errors", e.Errors());
}

}  // namespace qel::report
