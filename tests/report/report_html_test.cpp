// The HTML page as written, without a browser: the drawing's arcs keep out of each
// other's way, and the text of the master program cannot break out of the page.
#include <algorithm>
#include <cstdio>
#include <cstring>
#include <map>
#include <vector>

#include <gtest/gtest.h>

#include "ReportFixtures.h"
#include "TestSupport.h"

namespace {

struct Span {
  int low, high;
  std::string from, to;
};

// The vertical run of every arc drawn on the right ("M x0,y0 H x V y1 H x0"), by lane.
std::map<int, std::vector<Span>> ArcsByLane(const std::string& page) {
  std::map<int, std::vector<Span>> lanes;
  static const std::string edge = "<path class=\"edge";
  for (std::size_t at = page.find(edge); at != std::string::npos; at = page.find(edge, at + 1)) {
    const std::size_t end = page.find('>', at);
    const std::string tag = page.substr(at, end - at);
    const std::size_t d = tag.find(" d=\"");
    int x0 = 0, y0 = 0, x = 0, y1 = 0, x1 = 0;
    if (d == std::string::npos ||
        std::sscanf(tag.c_str() + d + 4, "M%d,%dH%dV%dH%d", &x0, &y0, &x, &y1, &x1) != 5)
      continue;  // a straight fall-through link
    auto attribute = [&](const char* name) {
      const std::size_t a = tag.find(std::string(name) + "=\"");
      return a == std::string::npos ? std::string() : tag.substr(a + std::strlen(name) + 2, tag.find('"', a + std::strlen(name) + 2) - a - std::strlen(name) - 2);
    };
    lanes[x].push_back({std::min(y0, y1), std::max(y0, y1), attribute("data-from"), attribute("data-to")});
  }
  return lanes;
}

TEST(HtmlDrawing, ArcsInOneLaneDoNotOverlap) {
  for (const char* name : {"example-a", "full-master"}) {
    SCOPED_TRACE(name);
    const std::string page = qelreport::Report(qelreport::VariantNamed(name), qel::ReportFormat::Html);
    std::map<int, std::vector<Span>> lanes = ArcsByLane(page);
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

void ReplaceAll(std::string& text, const std::string& from, const std::string& to) {
  for (std::size_t at = text.find(from); at != std::string::npos; at = text.find(from, at + to.size()))
    text.replace(at, from.size(), to);
}

// A phase named like markup stays text in the page, in the tables and on the nodes.
TEST(HtmlDrawing, MasterTextIsEscaped) {
  std::string hostile = qeltest::ReadFile(qelreport::ExampleMaster());
  ReplaceAll(hostile, "\"Window Motor\"", "\"&lt;/title&gt;&lt;script&gt;x&lt;/script&gt;\"");
  ReplaceAll(hostile, "\t\t\t\tWindow Motor\n", "\t\t\t\t</title><script>x</script>\n");
  const std::string master = qeltest::WriteTempFile("hostile.qel", hostile);
  qelreport::Variant v{"hostile", master, {"BASE", "PWRWIN"}, {}, {}, {}, 0, "", false};
  HRESULT result = E_FAIL;
  const std::string page = qelreport::Report(v, qel::ReportFormat::Html, &result);
  ASSERT_EQ(result, S_OK) << page.substr(0, 300);
  EXPECT_EQ(page.find("<script"), std::string::npos);
  EXPECT_NE(page.find("data-phase=\"&lt;/title&gt;&lt;script&gt;x&lt;/script&gt;\""), std::string::npos);
}

}  // namespace
