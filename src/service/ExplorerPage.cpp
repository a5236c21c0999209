#include "service/ExplorerPage.h"

#include "service/WebAssets.h"

// The variant explorer: its controls, the report page's style and script, and its own,
// in one page that asks nothing of the network but the service's API. The report
// script is the one a written report carries, so the explorer draws a variant as
// `qelc report --format html` does.
std::string ExplorerPage() {
  using namespace qel::service::web;
  std::string page = "<!DOCTYPE html>\n<html lang=\"en\"><head><meta charset=\"utf-8\"><title>Variant explorer</title><style>";
  page += ReportStyle();
  page += ExplorerStyle();
  page += "</style></head><body>\n";
  page += ExplorerBody();
  page += "<script>";
  page += ReportScript();
  page += "</script>\n<script>";
  page += ExplorerScript();
  page += "\nQelExplorer.start();\n</script>\n</body></html>\n";
  return page;
}
