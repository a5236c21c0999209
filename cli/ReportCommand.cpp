// qelc report: compiles one variant in memory and says what the compile decided, as
// text, JSON or an HTML page with the workflow drawn. No program is written.
#include <iostream>
#include <memory>

#include "Commands.h"
#include "qel/Report.h"

namespace qelc {

namespace {

int RunReport(const ReportOptions& o) {
  qel::ReportFormat format = qel::ReportFormat::Text;
  if (!o.format.empty()) qel::ParseReportFormat(o.format, format);  // checked by the parser
  else if (!o.output.empty()) format = qel::ReportFormatForPath(o.output);
  qel::StringArray floatingPins = ReadFloatingPinTable(o.variant);

  SessionRun run(o.variant.log);
  run.Call("StartRecording", qel::StartRecording(run.Compiler()));
  run.Call("DryRun", qel::SetDryRun(run.Compiler(), true));
  std::string status;
  DriveCompile(run, o.variant, o.variant.floatingPins.empty() ? nullptr : &floatingPins,
               [](qel::IQELCompiler4& c, const std::string& master) { return c.SetQELFileName(master); }, status);

  // A failed compile has a report too: it says how far the compile got and why it stopped.
  std::string text;
  bool reported = qel::WriteReport(run.Compiler(), format, text) == S_OK;
  if (reported) {
    if (o.output.empty()) std::cout << text << std::flush;
    else reported = WriteTextFile(o.output, text);
  } else {
    std::cerr << "error: no compile ran, so there is nothing to report" << std::endl;
  }
  int code = run.Finish();
  return code == kExitOk && !reported ? kExitFailed : code;
}

}  // namespace

void setup_report(CLI::App& app) {
  auto o = std::make_shared<ReportOptions>();
  CLI::App* cmd = app.add_subcommand(
      "report", "Compile one variant in memory and report what the compile decided (no program is written)");
  AddVariantOptions(*cmd, o->variant);
  cmd->add_option("--format", o->format, "text, json or html (default: from the -o extension, else text)")
      ->check(CLI::IsMember({"text", "json", "html"}));
  cmd->add_option("-o,--output", o->output, "Write the report to this file instead of stdout");
  cmd->callback([o] {
    int code = RunReport(*o);
    if (code != kExitOk) Exit(code);
  });
}

}  // namespace qelc
