// The variant explorer's page: its controls, the report's style and script and its
// own, in one page that needs nothing from the network.
#include <string>

#include "report/WebAssets.h"

namespace qel::report {

namespace {

const char kExplorerStyle[] = R"(
.bar{display:flex;flex-wrap:wrap;align-items:center;gap:8px 20px;border-bottom:1px solid #ccd3dd;padding:8px 0}
.bar h1{margin:0 12px 0 0}.note{color:#59636e}
.variants{display:flex;gap:24px;align-items:flex-start}.variant{flex:1 1 0;min-width:0}
fieldset{border:1px solid #d5dae1;border-radius:4px;margin:6px 0;padding:4px 10px}
fieldset label{display:inline-block;margin:2px 14px 2px 0}.feature{min-width:120px}
textarea{width:100%;box-sizing:border-box;font:12px ui-monospace,monospace}
.pins input{width:120px}.diag.error{color:#b4232c;margin:2px 0}.diag.warning{color:#7a4b00;margin:2px 0}
.side-by-side .wrap{height:60vh}
)";

}  // namespace

std::string ExplorerPageHtml() {
  std::string page = "<!DOCTYPE html>\n<html lang=\"en\"><head><meta charset=\"utf-8\"><title>Variant explorer</title><style>";
  page += ReportStyle();
  page += kExplorerStyle;
  page += "</style></head><body>\n";
  page += ExplorerBody();
  page += "<script>";
  page += ReportScript();
  page += "</script>\n<script>";
  page += ExplorerScript();
  page += "\nQelExplorer.start();\n</script>\n</body></html>\n";
  return page;
}

}  // namespace qel::report
