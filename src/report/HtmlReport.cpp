// The report as one self-contained HTML page: inline style, script and data only, so
// it opens offline and from a file.
//
// The page carries the report's JSON and the script that draws it (web/report.js),
// the same script the explorer page of the service draws its variants with. The
// drawing is made in the browser and only for the rows on screen: a workflow of tens
// of thousands of cells is a page of a few megabytes that opens at once, where every
// node and link written out would be a curtain the browser needs seconds to lay out
// and no reader can follow. The page is written as it is made, piece by piece.
#include <ostream>
#include <string>

#include "report/WebAssets.h"
#include "report/Writers.h"

namespace qel::report {

namespace {

// JSON inside a script element: a "<" in a string would let "</script" or "<!--" end
// or change the element, and "\u003c" is the same character to the JSON reader.
void WriteScriptSafe(std::ostream& out, const std::string& json) {
  std::size_t from = 0;
  for (std::size_t at = json.find('<'); at != std::string::npos; at = json.find('<', from)) {
    out.write(json.data() + from, static_cast<std::streamsize>(at - from));
    out << "\\u003c";
    from = at + 1;
  }
  out.write(json.data() + from, static_cast<std::streamsize>(json.size() - from));
}

// What a reader sees before the script has drawn the page, or without a script.
void WriteHeader(const Explanation& e, std::ostream& out) {
  std::string text = "<!DOCTYPE html>\n<html lang=\"en\"><head><meta charset=\"utf-8\"><title>";
  AppendHtmlEscaped(text, "Variant report: " + e.Master());
  text += "</title><style>";
  text += ReportStyle();
  text += "</style></head><body>\n<main id=\"report\"><header id=\"header\"><h1>Variant of ";
  AppendHtmlEscaped(text, e.Master());
  text += "</h1><p class=\"status";
  if (e.Result() < 0) text += " failed";
  else if (!e.Warnings().empty()) text += " warn";
  text += "\" id=\"status\">";
  AppendHtmlEscaped(text, e.Status() + " (" + ResultText(e.Result()) + ")");
  text += "</p></header><noscript><p>The tables and the workflow of this report are drawn by the script of "
          "the page; the report's data is in its element report-data.</p></noscript></main>\n";
  out << text;
}

}  // namespace

void WriteHtml(const Explanation& e, std::ostream& out) {
  WriteHeader(e, out);
  out << "<script type=\"application/json\" id=\"report-data\">";
  std::string json;
  json.reserve(kFlushSize * 2);
  const JsonFlush flush = [&out](std::string& written) {
    WriteScriptSafe(out, written);
    written.clear();
  };
  WriteJson(e, json, flush);
  flush(json);
  out << "</script>\n<script>";
  out << ReportScript();
  out << "\nQelReport.startReportPage();\n</script>\n</body></html>\n";
}

}  // namespace qel::report
