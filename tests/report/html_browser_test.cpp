// The HTML report opened in a real browser: headless Chromium runs the page's script,
// and the drawing it ends with must hold a node per cell on screen and an edge or a
// stub per link; a screenshot must come out. Skipped where Chromium is not installed.
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <regex>
#include <set>
#include <vector>
#include <sys/wait.h>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "ReportFixtures.h"
#include "TestSupport.h"

namespace {

using nlohmann::json;
using qelreport::Quote;

std::string FindChromium() {
  const char* path = std::getenv("PATH");
  std::string dirs = path ? path : "/usr/bin";
  std::size_t start = 0;
  while (start <= dirs.size()) {
    std::size_t end = dirs.find(':', start);
    if (end == std::string::npos) end = dirs.size();
    for (const char* name : {"chromium", "chromium-browser"}) {
      std::string candidate = dirs.substr(start, end - start) + "/" + name;
      if (::access(candidate.c_str(), X_OK) == 0) return candidate;
    }
    start = end + 1;
  }
  return std::string();
}

#define REQUIRE_CHROMIUM(browser)                                                             \
  const std::string browser = FindChromium();                                                 \
  if (browser.empty()) GTEST_SKIP() << "Chromium is not installed (Debian package chromium): " \
                                       "the page is not tested in a browser";

// Runs headless Chromium on the page with `mode` (--dump-dom or --screenshot=...) in a
// profile of its own; gives the exit status, the standard output in `out`.
int RunChromium(const std::string& browser, const std::string& page, const std::string& mode, std::string* out) {
  static int profiles = 0;
  const std::string profile = qeltest::TempDir() + "/chromium-profile-" + std::to_string(++profiles);
  const std::string outPath = qeltest::TempDir() + "/chromium.out";
  std::string command = Quote(browser) +
                        " --headless --disable-gpu --no-first-run --disable-background-networking "
                        "--disable-component-update --disable-sync --window-size=1200,1600 --user-data-dir=" +
                        Quote(profile);
  if (::geteuid() == 0) command += " --no-sandbox";  // Chromium refuses to run as root inside its sandbox
  command += " " + mode + " " + Quote("file://" + page) + " >" + Quote(outPath) + " 2>/dev/null";
  int status = std::system(command.c_str());
  if (out) *out = qeltest::ReadFile(outPath);
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

std::size_t Count(const std::string& text, const std::string& what) {
  std::size_t n = 0;
  for (std::size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + what.size())) ++n;
  return n;
}

// The links a drawing must show: every link whose target is a cell or the end.
std::size_t DrawableLinks(const json& report) {
  const std::size_t cells = report["cells"].size();
  std::size_t links = 0;
  for (const json& cell : report["cells"])
    for (const auto& link : cell["links"].items()) {
      const int target = link.value();
      if (target >= 1 && static_cast<std::size_t>(target) <= cells + 1) ++links;
    }
  return links;
}

// The nodes of the rendered workflow: each data-cell value once.
std::set<int> RenderedCells(const std::string& dom) {
  std::set<int> cells;
  static const std::string node = "<g class=\"cell", number = " data-cell=\"";
  for (std::size_t at = dom.find(node); at != std::string::npos; at = dom.find(node, at + 1)) {
    std::size_t tagEnd = dom.find('>', at);
    std::size_t value = dom.find(number, at);
    if (value == std::string::npos || value > tagEnd) continue;
    cells.insert(std::atoi(dom.c_str() + value + number.size()));
  }
  return cells;
}

std::string WritePage(const std::string& name, const std::string& html) { return qeltest::WriteTempFile(name, html); }

// The drawn workflow out of a dumped page: the page's script holds the same markup as
// text, so everything is counted inside the drawing only.
std::string Drawing(const std::string& dom) {
  const std::size_t start = dom.find("<svg id=\"workflow\"");
  if (start == std::string::npos) return std::string();
  const std::size_t end = dom.find("</svg>", start);
  return dom.substr(start, end == std::string::npos ? std::string::npos : end + 6 - start);
}

struct Span {
  int low, high;
  std::string from, to;
};

std::string AttributeOf(const std::string& tag, const std::string& name) {
  const std::string key = " " + name + "=\"";
  const std::size_t a = tag.find(key);
  if (a == std::string::npos) return std::string();
  const std::size_t from = a + key.size();
  return tag.substr(from, tag.find('"', from) - from);
}

// The vertical run of every arc drawn on the right ("M x0,y0 H x V y1 H x0"), by lane.
std::map<int, std::vector<Span>> ArcsByLane(const std::string& drawing) {
  std::map<int, std::vector<Span>> lanes;
  static const std::string edge = "<path class=\"edge";
  for (std::size_t at = drawing.find(edge); at != std::string::npos; at = drawing.find(edge, at + 1)) {
    const std::string tag = drawing.substr(at, drawing.find('>', at) - at);
    int x0 = 0, y0 = 0, x = 0, y1 = 0, x1 = 0;
    if (std::sscanf(AttributeOf(tag, "d").c_str(), "M%d,%dH%dV%dH%d", &x0, &y0, &x, &y1, &x1) != 5)
      continue;  // a straight fall-through link, or a stub
    lanes[x].push_back({std::min(y0, y1), std::max(y0, y1), AttributeOf(tag, "data-from"), AttributeOf(tag, "data-to")});
  }
  return lanes;
}

TEST(HtmlInBrowser, ExamplePageShowsEveryCellAndLink) {
  REQUIRE_CHROMIUM(browser);
  const qelreport::Variant& v = qelreport::VariantNamed("example-a");
  const json report = json::parse(qelreport::Report(v, qel::ReportFormat::Json));
  const std::string page = WritePage("example-a.html", qelreport::Report(v, qel::ReportFormat::Html));

  std::string dom;
  ASSERT_EQ(RunChromium(browser, page, "--dump-dom", &dom), 0);
  const std::string drawing = Drawing(dom);
  ASSERT_FALSE(drawing.empty()) << dom.substr(0, 400);

  // Twelve cells fit on the screen: all of them are drawn, with every link in full.
  std::set<int> expected;
  for (int n = 1; n <= static_cast<int>(report["cells"].size()); ++n) expected.insert(n);
  EXPECT_EQ(RenderedCells(drawing), expected);
  EXPECT_EQ(Count(drawing, "<path class=\"edge"), DrawableLinks(report));
  EXPECT_EQ(Count(drawing, "<g class=\"stub "), 0u);
  // Cell 12 jumps back to cell 1: an arc drawn upwards, in the colour of a jump.
  EXPECT_NE(drawing.find("class=\"edge jump back\" data-from=\"12\" data-to=\"1\" data-link=\"Jump\""), std::string::npos);
  // Each kind of link is drawn in its own way.
  for (const char* kind : {"edge control\" data-from=\"1\"", "edge timeout\" data-from=\"2\"",
                           "edge abort\" data-from=\"3\"", "edge flow\" data-from=\"1\""})
    EXPECT_NE(drawing.find(kind), std::string::npos) << kind;
  for (const char* kind : {"flow", "abort", "timeout", "control", "branch", "jump"})
    EXPECT_NE(dom.find(std::string("<span class=\"legend-item\" data-kind=\"") + kind + "\""), std::string::npos) << kind;

  // The replaced test of Window Motor carries its reason, and shows it as text on the
  // page (not only in a tooltip).
  static const std::regex replaced(
      R"re(<g class="cell k-Jump replaced" data-cell="6" id="workflow-6" data-kind="Jump" data-phase="Window Motor" data-was="Test" data-replaced="TEST Cell replaced with jump because the tested phase 'Window Motor' is not in the current QEL feature set\."><title>)re");
  EXPECT_TRUE(std::regex_search(drawing, replaced)) << drawing.substr(drawing.find("data-cell=\"6\"") - 40, 400);
  EXPECT_NE(drawing.find("<text class=\"reason side\" data-reason-of=\"6\" x=\""), std::string::npos);
  EXPECT_NE(drawing.find(">TEST Cell replaced with jump because the tested phase 'Window Motor' is not in the current QEL "
                         "feature set.</text>"),
            std::string::npos);
  EXPECT_EQ(Count(drawing, " replaced\""), 3u);

  // The phase the variant left out names the code that would bring it back.
  EXPECT_NE(dom.find("<td class=\"name\">Window Motor</td><td>-</td><td></td><td></td><td></td><td class=\"would\">PWRWIN</td>"),
            std::string::npos);
  // A table of contents, and the status box coloured by the outcome.
  EXPECT_NE(dom.find("<nav id=\"toc\" class=\"toc\">"), std::string::npos);
  EXPECT_NE(dom.find("<a href=\"#workflow-section\">Workflow (12 cells)</a>"), std::string::npos);
  EXPECT_NE(dom.find("<p class=\"status ok\" id=\"status\" data-outcome=\"ok\">"), std::string::npos);

  // The tables beside the drawing.
  for (const char* table : {"id=\"matrix\"", "id=\"groups\"", "id=\"floating-pins\"", "id=\"variables\""})
    EXPECT_NE(dom.find(table), std::string::npos) << table;
  // Self-contained: nothing is fetched from anywhere.
  for (const char* outside : {"<script src", "<link", " src=", "@import", "url(http", "fetch("})
    EXPECT_EQ(dom.find(outside), std::string::npos) << outside;
}

// Arcs that share a lane never overlap, in the drawing the browser made.
TEST(HtmlInBrowser, ArcsInOneLaneDoNotOverlap) {
  REQUIRE_CHROMIUM(browser);
  for (const char* name : {"example-a", "full-master"}) {
    SCOPED_TRACE(name);
    const std::string page =
        WritePage(std::string(name) + ".html", qelreport::Report(qelreport::VariantNamed(name), qel::ReportFormat::Html));
    std::string dom;
    ASSERT_EQ(RunChromium(browser, page, "--dump-dom", &dom), 0);
    std::map<int, std::vector<Span>> lanes = ArcsByLane(Drawing(dom));
    std::size_t arcs = 0;
    for (auto& [x, spans] : lanes) {
      arcs += spans.size();
      std::sort(spans.begin(), spans.end(), [](const Span& a, const Span& b) { return a.low < b.low; });
      for (std::size_t i = 1; i < spans.size(); ++i)
        EXPECT_GT(spans[i].low, spans[i - 1].high)
            << "lane x=" << x << ": " << spans[i - 1].from << "->" << spans[i - 1].to << " and " << spans[i].from
            << "->" << spans[i].to;
    }
    // Both workflows jump to a shared abort cell from many places: several lanes.
    EXPECT_GT(lanes.size(), 2u);
    EXPECT_GT(arcs, lanes.size());
  }
}

// A failed variant and one with warnings: the status box says which by its colour.
TEST(HtmlInBrowser, StatusBoxIsColouredByOutcome) {
  REQUIRE_CHROMIUM(browser);
  struct Case {
    const char* variant;
    const char* outcome;
  };
  for (const Case& c : {Case{"example-failed", "failed"}, Case{"full-master", "warn"}}) {
    SCOPED_TRACE(c.variant);
    const json report = json::parse(qelreport::Report(qelreport::VariantNamed(c.variant), qel::ReportFormat::Json));
    if (std::string(c.outcome) == "warn") {
      ASSERT_FALSE(report["warnings"].empty());
    }
    const std::string page = WritePage(std::string(c.variant) + ".html",
                                       qelreport::Report(qelreport::VariantNamed(c.variant), qel::ReportFormat::Html));
    std::string dom;
    ASSERT_EQ(RunChromium(browser, page, "--dump-dom", &dom), 0);
    EXPECT_NE(dom.find(std::string("<p class=\"status ") + c.outcome + "\" id=\"status\""), std::string::npos);
  }
}

TEST(HtmlInBrowser, ScreenshotIsWritten) {
  REQUIRE_CHROMIUM(browser);
  const std::string page = WritePage(
      "full-master.html", qelreport::Report(qelreport::VariantNamed("full-master"), qel::ReportFormat::Html));
  const std::string shot = qeltest::TempDir() + "/full-master.png";
  ASSERT_EQ(RunChromium(browser, page, "--screenshot=" + Quote(shot), nullptr), 0);
  const std::string png = qeltest::ReadFile(shot);
  ASSERT_GT(png.size(), 8u);
  EXPECT_EQ(png.substr(0, 8), std::string("\x89PNG\r\n\x1a\n", 8));
  // A blank page compresses to a few kilobytes; this one holds tables and a drawing.
  EXPECT_GT(png.size(), 20000u);
}

// A workflow of more than 20 000 cells, from the generator: the page draws the rows on
// screen, with a drawing as tall as the whole workflow.
TEST(HtmlInBrowser, TwentyThousandCellsRender) {
  REQUIRE_CHROMIUM(browser);
#ifndef QEL_GENERATE_PATH
  GTEST_SKIP() << "the master-program generator is not built (QEL_BUILD_BENCH off)";
#else
  const std::string master = qeltest::TempDir() + "/big.qel";
  const std::string features = qeltest::TempDir() + "/big.features";
  const std::string command = Quote(QEL_GENERATE_PATH) + " -o " + Quote(master) +
                              " --phases 18500 --connections-per-phase 2 --features-out " + Quote(features) +
                              " >/dev/null";
  ASSERT_EQ(std::system(command.c_str()), 0);
  qelreport::Variant v{"big", master, {}, {}, {}, {}, 0, "", false};
  std::ifstream list(features);
  for (std::string code; std::getline(list, code);)
    if (!code.empty()) v.features.push_back(code);
  ASSERT_FALSE(v.features.empty());

  HRESULT result = E_FAIL;
  const json report = json::parse(qelreport::Report(v, qel::ReportFormat::Json, &result));
  ASSERT_EQ(result, S_OK) << report["errors"].dump();
  const std::size_t cells = report["cells"].size();
  ASSERT_GE(cells, 20000u);

  const std::string html = qelreport::Report(v, qel::ReportFormat::Html);
  const std::string page = WritePage("big.html", html);
  std::string dom;
  ASSERT_EQ(RunChromium(browser, page, "--dump-dom", &dom), 0);
  const std::string drawing = Drawing(dom);
  ASSERT_NE(drawing.find("</svg>"), std::string::npos);
  // Only the rows on screen and a few beyond are drawn, from the first cell on.
  const std::set<int> drawn = RenderedCells(drawing);
  ASSERT_FALSE(drawn.empty());
  EXPECT_EQ(*drawn.begin(), 1);
  EXPECT_EQ(static_cast<std::size_t>(*drawn.rbegin() - *drawn.begin() + 1), drawn.size()) << "not one run of rows";
  EXPECT_LT(drawn.size(), 200u);
  // The drawing is as tall as the whole workflow, so the scroll bar reads true.
  const std::size_t height = std::stoul(AttributeOf(drawing.substr(0, drawing.find('>')), "height"));
  EXPECT_GT(height, 20000u * 30u);
  // Links that leave the drawn rows end in a stub that names the far cell.
  static const std::regex stub(R"re(<g class="stub [a-z]+" data-goto="(\d+)" data-from="(\d+)" data-to="(\d+)")re");
  std::size_t stubs = 0;
  for (auto it = std::sregex_iterator(drawing.begin(), drawing.end(), stub); it != std::sregex_iterator(); ++it) {
    const int target = std::stoi((*it)[1]), from = std::stoi((*it)[2]), to = std::stoi((*it)[3]);
    EXPECT_TRUE(target == to || target == from);
    EXPECT_TRUE(drawn.count(from) + drawn.count(to) == 1) << from << "->" << to;
    ++stubs;
  }
  EXPECT_GT(stubs, 0u);
  // A page of a few megabytes, not one of the whole drawing.
  EXPECT_LT(html.size(), 400u * cells);
#endif
}

}  // namespace
