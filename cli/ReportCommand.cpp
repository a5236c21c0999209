// qelc report: compiles one variant in memory and says what the compile decided, as
// text, JSON or an HTML page with the workflow drawn. No program is written.
#include <iostream>
#include <memory>

#include "Commands.h"
#include "Diagnostics.h"
#include "qel/Report.h"

namespace qelc {

namespace {

int RunReport(const ReportOptions& o) {
  qel::ReportFormat format = qel::ReportFormat::Text;
  if (!o.format.empty()) qel::ParseReportFormat(o.format, format);  // checked by the parser
  else if (!o.output.empty()) format = qel::ReportFormatForPath(o.output);
  CompileOptions variant = o.variant;
  PrepareVariant(variant);
  if (SamePath(o.output, variant.master)) UsageError("the report file '" + o.output + "' is the master program");
  qel::StringArray floatingPins = ReadFloatingPinTable(variant);
  MasterLoader load = UsableLoader(variant.master);
  SessionRun run(variant.log);
  run.RequireLogFile();
  run.Call("cannot record the compile", qel::StartRecording(run.Compiler()));
  run.Call("cannot compile in memory", qel::SetDryRun(run.Compiler(), true));
  std::string status;
  DriveCompile(run, variant, variant.floatingPins.empty() ? nullptr : &floatingPins, load, status);

  // A failed compile has a report too: it says how far the compile got and why it stopped.
  std::string text;
  bool reported = qel::WriteReport(run.Compiler(), format, text) == S_OK;
  if (reported) {
    if (o.output.empty()) std::cout << text << std::flush;
    else reported = WriteTextFile(o.output, text);
  } else {
    PrintError("no compile ran, so there is nothing to report");
  }
  int code = run.Finish();
  for (const std::string& advice : run.Advice()) PrintWarning(advice);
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
