// The explorer page's parts, compiled in from src/report/web
// (cmake/EmbedWebAssets.cmake): the report page's script and style, which draw each
// variant, and the explorer's own.
#pragma once

namespace qel::service::web {

const char* ReportScript();    // report.js
const char* ReportStyle();     // report.css
const char* ExplorerScript();  // explorer.js
const char* ExplorerStyle();   // explorer.css
const char* ExplorerBody();    // explorer.html: the controls, the body of the page

}  // namespace qel::service::web
