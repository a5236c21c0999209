// The report as one self-contained HTML page: inline style and SVG only, so it opens
// offline and from a file.
//
// The workflow is drawn with a layout made for what workflows are: mostly a straight
// run of cells with jumps forwards and back. Cells stand in one column in their
// order, the fall-through (Flow) links join neighbours straight down, and every other
// link is an arc on the right whose vertical run gets a lane of its own wherever arcs
// overlap (interval partitioning, lowest free lane first). That is O(E log E) for E
// links and puts the cell number order, which is what the tester runs, on the page
// as it is; a general graph layout would spend its time untangling what is already a
// line, and take far longer on tens of thousands of cells.
#include <algorithm>
#include <cstdint>
#include <functional>
#include <queue>
#include <set>
#include <unordered_set>

#include "report/Writers.h"

namespace qel::report {

namespace {

constexpr int kTop = 20;
constexpr int kLeft = 20;
constexpr int kRowHeight = 40;
constexpr int kNodeHeight = 28;
constexpr int kNodeWidth = 380;
constexpr int kLaneGap = 8;
// Past this many lanes arcs share lanes again: the drawing stays a page wide.
constexpr int kMaxLanes = 48;

const char kStyle[] = R"(
body{font:14px/1.4 system-ui,sans-serif;margin:0 24px 48px;color:#1d2430;background:#fff}
h1{font-size:20px;margin:20px 0 4px}h2{font-size:17px;margin:28px 0 8px;border-bottom:1px solid #ccd3dd}
.status{padding:6px 10px;border-radius:4px;display:inline-block;background:#e6f4ea}
.status.failed{background:#fde7e9}
table{border-collapse:collapse;margin:4px 0}th,td{border:1px solid #d5dae1;padding:2px 8px;text-align:left;vertical-align:top}
th{background:#f1f3f6}tr.kept td.name{font-weight:600}tr.dropped td{color:#8a93a0}
td.mark{text-align:center;color:#1a7f37}td.no{color:#b4232c}
.wrap{overflow:auto;border:1px solid #d5dae1;max-height:90vh}
svg text{font:12px ui-monospace,monospace;fill:#1d2430}
.cell rect{fill:#eef2f7;stroke:#6b7787;stroke-width:1}
.k-Test rect{fill:#dbeafe;stroke:#2f5fb3}.k-Jump rect{fill:#f3f4f6}
.k-Set rect,.k-Read rect,.k-Write rect{fill:#ecfdf3}.k-Decide rect,.k-Question rect{fill:#fff7e0}
.cell.replaced rect{fill:#fdecec;stroke:#b4232c;stroke-dasharray:5 3}
.cell.grouped rect{stroke-width:2.5}
.edge{fill:none;stroke:#6b7787;stroke-width:1.2;marker-end:url(#arrow)}
.edge.flow{stroke:#9aa4b2}.edge.back{stroke:#7c3aed}
.end rect{fill:#1d2430}.end text{fill:#fff}
.legend span{display:inline-block;margin-right:14px}
)";

// One link drawn as an arc on the right, with its vertical span in rows.
struct Arc {
  int from, to;   // cell numbers (to may be one past the last: the end)
  int low, high;  // the span, low <= high
  const ExplainedLink* link;
  int lane = 0;
};

// Interval partitioning: arcs by the start of their span, each given the lowest lane
// that is free over it.
int AssignLanes(std::vector<Arc>& arcs) {
  std::vector<std::size_t> order(arcs.size());
  for (std::size_t i = 0; i < order.size(); ++i) order[i] = i;
  std::sort(order.begin(), order.end(), [&](std::size_t a, std::size_t b) {
    return arcs[a].low != arcs[b].low ? arcs[a].low < arcs[b].low : arcs[a].high < arcs[b].high;
  });
  using Busy = std::pair<int, int>;  // span end, lane
  std::priority_queue<Busy, std::vector<Busy>, std::greater<Busy>> busy;
  std::set<int> free;
  int lanes = 0;
  for (std::size_t index : order) {
    Arc& arc = arcs[index];
    while (!busy.empty() && busy.top().first < arc.low) {
      free.insert(busy.top().second);
      busy.pop();
    }
    int lane;
    if (!free.empty()) {
      lane = *free.begin();
      free.erase(free.begin());
    } else {
      lane = lanes++;
    }
    arc.lane = lane;
    busy.push({arc.high, lane});
  }
  return std::min(lanes, kMaxLanes);
}

int RowTop(int cell) { return kTop + (cell - 1) * kRowHeight; }
int RowMiddle(int cell) { return RowTop(cell) + kNodeHeight / 2; }

void Number(std::string& out, int value) { out += std::to_string(value); }

void Attribute(std::string& out, const char* name, const std::string& value) {
  out += ' ';
  out += name;
  out += "=\"";
  AppendHtmlEscaped(out, value);
  out += '"';
}

// The links from a cell to the next one, drawn straight down.
void WriteFlowEdges(const std::vector<ExplainedCell>& cells, int count, std::string& out) {
  for (const ExplainedCell& cell : cells)
    for (const ExplainedLink& link : cell.links) {
      if (link.element != "Flow" || link.target != cell.cell + 1 || link.target > count + 1) continue;
      out += "<path class=\"edge flow\" data-from=\"";
      Number(out, cell.cell);
      out += "\" data-to=\"";
      Number(out, link.target);
      out += "\" data-link=\"Flow\" d=\"M";
      Number(out, kLeft + kNodeWidth / 2);
      out += ',';
      Number(out, RowTop(cell.cell) + kNodeHeight);
      out += 'V';
      Number(out, RowTop(link.target));
      out += "\"/>\n";
    }
}

// Any other link: out to the right, along its lane, and back in.
void WriteArc(const Arc& arc, int right, std::string& out) {
  const int x = right + 16 + (arc.lane % kMaxLanes + 1) * kLaneGap;
  out += "<path class=\"edge";
  if (arc.to <= arc.from) out += " back";
  out += "\" data-from=\"";
  Number(out, arc.from);
  out += "\" data-to=\"";
  Number(out, arc.to);
  out += '"';
  Attribute(out, "data-link", arc.link->element);
  out += " d=\"M";
  Number(out, right);
  out += ',';
  Number(out, RowMiddle(arc.from) - 4);
  out += 'H';
  Number(out, x);
  out += 'V';
  Number(out, RowMiddle(arc.to) + 4);
  out += 'H';
  Number(out, right);
  out += "\"><title>";
  AppendHtmlEscaped(out, arc.link->element + " of cell " + std::to_string(arc.from) + " to cell " +
                             std::to_string(arc.to));
  out += "</title></path>\n";
}

void WriteCellNode(const ExplainedCell& cell, std::string& out) {
  const bool replaced = !cell.was.empty();
  out += "<g class=\"cell k-";
  AppendHtmlEscaped(out, cell.kind);
  if (replaced) out += " replaced";
  if (!cell.group.empty()) out += " grouped";
  out += "\" data-cell=\"";
  Number(out, cell.cell);
  out += '"';
  Attribute(out, "data-kind", cell.kind);
  if (!cell.phase.empty()) Attribute(out, "data-phase", cell.phase);
  if (replaced) Attribute(out, "data-was", cell.was);
  out += "><title>";
  std::string hover = "Cell " + std::to_string(cell.cell);
  if (cell.sourceCell) hover += " (master cell " + std::to_string(cell.sourceCell) + ")";
  hover += ": " + cell.kind;
  if (!cell.phase.empty()) hover += " " + cell.phase;
  if (!cell.group.empty()) hover += ", from the group test of " + cell.group;
  if (replaced) hover += "\nReplaced " + cell.was + (cell.reason.empty() ? "" : ": " + cell.reason);
  AppendHtmlEscaped(out, hover);
  out += "</title><rect x=\"";
  Number(out, kLeft);
  out += "\" y=\"";
  Number(out, RowTop(cell.cell));
  out += "\" width=\"";
  Number(out, kNodeWidth);
  out += "\" height=\"";
  Number(out, kNodeHeight);
  out += "\" rx=\"5\"/><text x=\"";
  Number(out, kLeft + 8);
  out += "\" y=\"";
  Number(out, RowMiddle(cell.cell) + 4);
  out += "\">";
  std::string label = std::to_string(cell.cell) + "  " + cell.kind;
  if (!cell.phase.empty()) label += "  " + cell.phase;
  if (replaced) label += "  (was " + cell.was + ")";
  if (label.size() > 52) label = label.substr(0, 50) + "..";
  AppendHtmlEscaped(out, label);
  out += "</text></g>\n";
}

void WriteEndNode(int count, std::string& out) {
  out += "<g class=\"end\"><title>End of the program</title><rect x=\"";
  Number(out, kLeft + kNodeWidth / 2 - 40);
  out += "\" y=\"";
  Number(out, RowTop(count + 1));
  out += "\" width=\"80\" height=\"";
  Number(out, kNodeHeight);
  out += "\" rx=\"14\"/><text x=\"";
  Number(out, kLeft + kNodeWidth / 2 - 14);
  out += "\" y=\"";
  Number(out, RowMiddle(count + 1) + 4);
  out += "\">end</text></g>\n";
}

void WriteWorkflow(const Explanation& e, std::string& out) {
  const std::vector<ExplainedCell>& cells = e.Cells();
  const int count = static_cast<int>(cells.size());
  const int right = kLeft + kNodeWidth;

  std::vector<Arc> arcs;
  bool needsEnd = false;
  for (const ExplainedCell& cell : cells)
    for (const ExplainedLink& link : cell.links) {
      if (link.target < 1 || link.target > count + 1) continue;  // nothing to point at
      if (link.target == count + 1) needsEnd = true;
      if (link.element == "Flow" && link.target == cell.cell + 1) continue;  // drawn straight down
      Arc arc{cell.cell, link.target, std::min(cell.cell, link.target), std::max(cell.cell, link.target), &link};
      arcs.push_back(arc);
    }
  const int lanes = AssignLanes(arcs);
  const int rows = count + (needsEnd ? 1 : 0);
  const int width = right + 24 + (lanes + 1) * kLaneGap + 20;
  const int height = kTop + rows * kRowHeight + 20;

  out += "<div class=\"wrap\"><svg xmlns=\"http://www.w3.org/2000/svg\" id=\"workflow\" width=\"";
  Number(out, width);
  out += "\" height=\"";
  Number(out, height);
  out += "\" viewBox=\"0 0 ";
  Number(out, width);
  out += ' ';
  Number(out, height);
  out += "\"><defs><marker id=\"arrow\" viewBox=\"0 0 10 10\" refX=\"10\" refY=\"5\" markerWidth=\"7\" "
         "markerHeight=\"7\" orient=\"auto-start-reverse\"><path d=\"M0,0L10,5L0,10z\" fill=\"#6b7787\"/></marker>"
         "</defs>\n";

  // Edges first, so the nodes stand on top of them.
  out += "<g id=\"edges\">\n";
  WriteFlowEdges(cells, count, out);
  for (const Arc& arc : arcs) WriteArc(arc, right, out);
  out += "</g>\n<g id=\"cells\">\n";

  for (const ExplainedCell& cell : cells) WriteCellNode(cell, out);
  if (needsEnd) WriteEndNode(count, out);
  out += "</g></svg></div>\n";
}

void Cell(std::string& out, const std::string& text, const char* cls = nullptr) {
  out += cls ? std::string("<td class=\"") + cls + "\">" : std::string("<td>");
  AppendHtmlEscaped(out, text);
  out += "</td>";
}

void HeaderRow(std::string& out, std::initializer_list<const char*> names) {
  out += "<tr>";
  for (const char* name : names) out += std::string("<th>") + name + "</th>";
  out += "</tr>\n";
}

std::string Joined(const std::vector<std::string>& items) {
  std::string text;
  for (const std::string& item : items) text += (text.empty() ? "" : ", ") + item;
  return text;
}

// Beyond this many cells the grid would outgrow what a reader (and a browser) can
// use: a variant of hundreds of codes over thousands of phases. Each phase then lists
// the codes that selected it instead.
constexpr std::size_t kMaxMatrixCells = 40000;

void WriteMatrix(const Explanation& e, std::string& out) {
  if (e.Features().size() * e.Phases().size() > kMaxMatrixCells) {
    out += "<p>" + std::to_string(e.Features().size()) + " feature codes over " + std::to_string(e.Phases().size()) +
           " phases: each phase with the codes that selected it.</p>\n<table id=\"matrix\" class=\"list\">";
    HeaderRow(out, {"Phase", "Kept", "Selected by"});
    for (const ExplainedPhase& p : e.Phases()) {
      out += p.kept ? "<tr class=\"kept\">" : "<tr class=\"dropped\">";
      Cell(out, p.name, "name");
      Cell(out, p.kept ? "kept" : "-", p.kept ? "mark" : nullptr);
      Cell(out, p.createdForGroup.empty() ? Joined(p.selectedBy) : "group test of " + p.createdForGroup);
      out += "</tr>\n";
    }
    out += "</table>\n";
    return;
  }
  out += "<table id=\"matrix\"><tr><th>Phase</th><th>Kept</th>";
  for (const ExplainedFeature& f : e.Features()) {
    out += "<th>";
    AppendHtmlEscaped(out, f.code);
    if (f.hasMatch && f.matched != f.code) {
      out += "<br><small>";
      AppendHtmlEscaped(out, f.matched);
      out += "</small>";
    } else if (!f.hasMatch) {
      out += "<br><small>not in the master</small>";
    }
    out += "</th>";
  }
  out += "</tr>\n";
  for (const ExplainedPhase& p : e.Phases()) {
    out += p.kept ? "<tr class=\"kept\">" : "<tr class=\"dropped\">";
    Cell(out, p.name, "name");
    Cell(out, p.kept ? "kept" : "-", p.kept ? "mark" : nullptr);
    for (const ExplainedFeature& f : e.Features()) {
      bool selected = f.hasMatch && std::find(p.selectedBy.begin(), p.selectedBy.end(), f.matched) != p.selectedBy.end();
      if (!selected && !p.createdForGroup.empty()) {
        Cell(out, "");
        continue;
      }
      Cell(out, selected ? "\xE2\x97\x8F" : "", selected ? "mark" : nullptr);
    }
    out += "</tr>\n";
  }
  out += "</table>\n";
}

// The title, the status and the first few feature codes.
void WriteHeader(const Explanation& e, std::string& out) {
  out += "<!DOCTYPE html>\n<html lang=\"en\"><head><meta charset=\"utf-8\"><title>";
  AppendHtmlEscaped(out, "Variant report: " + e.Master());
  out += "</title><style>";
  out += kStyle;
  out += "</style></head><body>\n<header id=\"header\"><h1>Variant of ";
  AppendHtmlEscaped(out, e.Master());
  out += "</h1><p class=\"status";
  if (e.Result() != 0) out += " failed";
  out += "\" id=\"status\">";
  AppendHtmlEscaped(out, e.Status() + " (" + ResultText(e.Result()) + ")");
  out += "</p><p>Feature codes: ";
  // A long selection is in the matrix anyway; the header names the first few.
  constexpr std::size_t kNamed = 24;
  std::vector<std::string> codes;
  for (const ExplainedFeature& f : e.Features())
    if (codes.size() < kNamed) codes.push_back(f.code);
  std::string named = codes.empty() ? std::string("none") : Joined(codes);
  if (e.Features().size() > kNamed) named += " and " + std::to_string(e.Features().size() - kNamed) + " more";
  AppendHtmlEscaped(out, named);
  out += "</p></header>\n";
}

void WriteGroupTests(const Explanation& e, std::string& out) {
  out += "<h2>Group tests</h2>\n<table id=\"groups\">";
  HeaderRow(out, {"Group", "Master cell", "Mode", "Phases", "Created phase"});
  for (const ExplainedGroup& g : e.Groups()) {
    out += "<tr>";
    Cell(out, g.name);
    Cell(out, std::to_string(g.sourceCell));
    Cell(out, g.combined ? "combined" : "expanded");
    Cell(out, Joined(g.phases));
    Cell(out, g.phase);
    out += "</tr>\n";
  }
}

// Begins by closing the table before it.
void WriteFloatingPins(const Explanation& e, std::string& out) {
  out += "</table>\n<h2>Floating pins</h2>\n<table id=\"floating-pins\">";
  HeaderRow(out, {"Row", "Phase / feature", "Wire", "Fixture", "Pin", "Moved", "From", "To", "Why not"});
  for (const ExplainedFloatingPin& p : e.FloatingPins()) {
    out += "<tr>";
    Cell(out, std::to_string(p.row));
    Cell(out, p.key);
    Cell(out, p.wire);
    Cell(out, p.fixture);
    Cell(out, p.pin);
    Cell(out, p.moved ? "yes" : "no", p.moved ? "mark" : "no");
    Cell(out, p.from);
    Cell(out, p.to);
    Cell(out, p.moved ? std::string() : p.whyNot);
    out += "</tr>\n";
  }
}

// Begins by closing the table before it, and closes its own.
void WriteVariables(const Explanation& e, std::string& out) {
  out += "</table>\n<h2>Variables</h2>\n<table id=\"variables\">";
  HeaderRow(out, {"Name", "Value", "From"});
  for (const ExplainedVariable& v : e.Variables()) {
    out += "<tr>";
    Cell(out, v.name);
    Cell(out, v.value);
    Cell(out, v.fromHost ? "host" : "master");
    out += "</tr>\n";
  }
  for (const auto& field : e.PartNumber()) {
    out += "<tr>";
    Cell(out, field.first);
    Cell(out, field.second);
    Cell(out, "part number");
    out += "</tr>\n";
  }
  out += "</table>\n";
}

void WriteLogLines(const Explanation& e, std::string& out) {
  for (const auto& section : {std::make_pair("Warnings", &e.Warnings()), std::make_pair("Errors", &e.Errors())}) {
    out += std::string("<h2>") + section.first + " (" + std::to_string(section.second->size()) + ")</h2>\n<ul>";
    for (const std::string& line : *section.second) {
      out += "<li>";
      AppendHtmlEscaped(out, line);
      out += "</li>";
    }
    out += "</ul>\n";
  }
}

}  // namespace

void WriteHtml(const Explanation& e, std::string& out) {
  out.reserve(out.size() + 512 * e.Cells().size() + 8192);
  WriteHeader(e, out);
  out += "<h2>Features and phases</h2>\n";
  WriteMatrix(e, out);

  out += "<h2>Workflow (";
  out += std::to_string(e.Cells().size());
  out += " cells)</h2>\n<p class=\"legend\"><span>dashed red: replaced by a jump (hover for the reason)</span>"
         "<span>thick border: from a group test</span><span>purple arcs: jumps back</span></p>\n";
  WriteWorkflow(e, out);

  WriteGroupTests(e, out);
  WriteFloatingPins(e, out);
  WriteVariables(e, out);
  WriteLogLines(e, out);
  out += "</body></html>\n";
}

}  // namespace qel::report
