// The HTML report opened in a real browser: headless Chromium parses and renders the
// page, and the DOM it ends with must hold one node per output cell and one edge per
// link; a screenshot must come out. Skipped where Chromium is not installed.
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <regex>
#include <set>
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

TEST(HtmlInBrowser, ExamplePageShowsEveryCellAndLink) {
  REQUIRE_CHROMIUM(browser);
  const qelreport::Variant& v = qelreport::VariantNamed("example-a");
  const json report = json::parse(qelreport::Report(v, qel::ReportFormat::Json));
  const std::string page = WritePage("example-a.html", qelreport::Report(v, qel::ReportFormat::Html));

  std::string dom;
  ASSERT_EQ(RunChromium(browser, page, "--dump-dom", &dom), 0);
  ASSERT_NE(dom.find("<svg"), std::string::npos) << dom.substr(0, 400);

  std::set<int> expected;
  for (int n = 1; n <= static_cast<int>(report["cells"].size()); ++n) expected.insert(n);
  EXPECT_EQ(RenderedCells(dom), expected);
  EXPECT_EQ(Count(dom, "<path class=\"edge"), DrawableLinks(report));
  // Cell 12 jumps back to cell 1: an arc drawn upwards.
  EXPECT_NE(dom.find("class=\"edge back\" data-from=\"12\" data-to=\"1\" data-link=\"Jump\""), std::string::npos);

  // The replaced test of Window Motor is marked, with its reason to hover over; the
  // browser's own serialisation shows the text as it reads it.
  static const std::regex replaced(
      R"re(<g class="cell k-Jump replaced" data-cell="6" data-kind="Jump" data-phase="Window Motor" data-was="Test"><title>[^<]*tested phase 'Window Motor' is not in the current QEL feature set\.</title>)re");
  EXPECT_TRUE(std::regex_search(dom, replaced)) << dom.substr(dom.find("data-cell=\"6\"") - 40, 400);
  EXPECT_EQ(Count(dom, " replaced\""), 3u);

  // The tables beside the drawing.
  for (const char* table : {"id=\"matrix\"", "id=\"groups\"", "id=\"floating-pins\"", "id=\"variables\""})
    EXPECT_NE(dom.find(table), std::string::npos) << table;
  // Self-contained: nothing is fetched from anywhere.
  for (const char* outside : {"<script", "<link", "src=", "@import", "url(http"})
    EXPECT_EQ(dom.find(outside), std::string::npos) << outside;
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

// A workflow of more than 20 000 cells, from the generator, renders in the page with
// every node and edge.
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

  const std::string page = WritePage("big.html", qelreport::Report(v, qel::ReportFormat::Html));
  std::string dom;
  ASSERT_EQ(RunChromium(browser, page, "--dump-dom", &dom), 0);
  EXPECT_EQ(RenderedCells(dom).size(), cells);
  EXPECT_EQ(Count(dom, "<path class=\"edge"), DrawableLinks(report));
  EXPECT_NE(dom.find("</svg>"), std::string::npos);
#endif
}

}  // namespace
