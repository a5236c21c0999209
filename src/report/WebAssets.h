// The report page's script and style and the explorer page's own parts, compiled in
// from src/report/web (cmake/EmbedWebAssets.cmake).
#pragma once

#include <string>

namespace qel::report {

const char* ReportScript();    // draws a report from its JSON (report.js)
const char* ReportStyle();     // report.css
const char* ExplorerScript();  // the variant explorer on top of the report script
const char* ExplorerBody();    // the explorer's controls: the body of its page

// The explorer: one self-contained page that asks the service for reports.
std::string ExplorerPageHtml();

}  // namespace qel::report
