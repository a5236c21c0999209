// The HTML page as written, without a browser: the report's data rides in the page
// whole and as JSON, the text of the master program cannot break out of the page, and
// the page is written as it is made.
#include <algorithm>
#include <cstdio>
#include <cstring>
#include <map>
#include <memory>
#include <sstream>
#include <vector>

#include <gtest/gtest.h>

#include "ReportFixtures.h"
#include "TestSupport.h"

namespace {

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
  // Only the page's own two script elements, and the name never as markup.
  EXPECT_EQ(page.find("<script>x"), std::string::npos);
  EXPECT_EQ(page.find("</title><script"), std::string::npos);
  const std::size_t data = page.find("<script type=\"application/json\" id=\"report-data\">");
  ASSERT_NE(data, std::string::npos);
  const std::size_t dataEnd = page.find("</script>", data);
  const std::size_t nextScript = page.find("<script>", data);
  ASSERT_NE(dataEnd, std::string::npos);
  ASSERT_NE(nextScript, std::string::npos);
  EXPECT_LT(dataEnd, nextScript);
  // The data element holds no "<" at all, yet reads back as the name.
  const std::string json = page.substr(data + 50, dataEnd - data - 50);
  EXPECT_EQ(json.find('<'), std::string::npos);
  EXPECT_NE(json.find("\\u003c/title>\\u003cscript>x\\u003c/script>"), std::string::npos);
  // The header written before the script runs escapes the master's path like any text.
  EXPECT_NE(page.find("<title>Variant report: "), std::string::npos);
}

// The page carries the same JSON as the JSON report, so the drawing and the JSON
// never tell two stories.
TEST(HtmlDrawing, PageHoldsTheJsonReport) {
  for (const char* name : {"example-a", "example-failed"}) {
    SCOPED_TRACE(name);
    const qelreport::Variant& v = qelreport::VariantNamed(name);
    const std::string page = qelreport::Report(v, qel::ReportFormat::Html);
    const std::string marker = "<script type=\"application/json\" id=\"report-data\">";
    const std::size_t data = page.find(marker);
    ASSERT_NE(data, std::string::npos);
    std::string json = page.substr(data + marker.size(), page.find("</script>", data) - data - marker.size());
    ReplaceAll(json, "\\u003c", "<");
    EXPECT_EQ(json, qelreport::Report(v, qel::ReportFormat::Json));
  }
}

// Written to a stream the report is the same text as the one given back whole; a
// stream that fails is a failure.
TEST(HtmlDrawing, StreamedReportIsTheSame) {
  const qelreport::Variant& v = qelreport::VariantNamed("full-master");
  std::unique_ptr<qel::IQELCompiler4> c = qel::CreateQELCompiler();
  ASSERT_EQ(qel::StartRecording(*c), S_OK);
  ASSERT_EQ(qel::SetDryRun(*c, true), S_OK);
  c->SetQELFileName(v.master);
  qel::StringArray codes = qel::StringArray::List(v.features);
  c->SetFeatureList(&codes);
  std::string status;
  c->CompileEx(status, v.options);
  for (qel::ReportFormat format : {qel::ReportFormat::Html, qel::ReportFormat::Json, qel::ReportFormat::Text}) {
    std::string whole;
    ASSERT_EQ(qel::WriteReport(*c, format, whole), S_OK);
    std::ostringstream streamed;
    ASSERT_EQ(qel::WriteReport(*c, format, streamed), S_OK);
    EXPECT_EQ(streamed.str(), whole);
    std::ostringstream broken;
    broken.setstate(std::ios::badbit);
    EXPECT_EQ(qel::WriteReport(*c, format, broken), STG_E_WRITEFAULT);
  }
}

}  // namespace
