// The report page's script and style, compiled in from src/report/web
// (cmake/EmbedWebAssets.cmake).
#pragma once

namespace qel::report {

const char* ReportScript();  // draws a report from its JSON (report.js)
const char* ReportStyle();   // report.css

}  // namespace qel::report
