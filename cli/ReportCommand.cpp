// qelc report: compiles one variant in memory and says what the compile decided, as
// text, JSON or an HTML page with the workflow drawn. No program is written.
#include <cerrno>
#include <filesystem>
#include <fstream>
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
  if (SamePath(o.output, variant.log.file)) UsageError("the report file '" + o.output + "' is the log file");
  RefuseWritingAnInput(variant, o.output, "the report file");
  CheckOutputPath(o.output, "the report file");
  qel::StringArray floatingPins = ReadFloatingPinTable(variant);
  MasterLoader load = UsableLoader(variant.master);
  SessionRun run(variant.log);
  run.RequireLogFile();
  run.Call("cannot record the compile", qel::StartRecording(run.Compiler()));
  run.Call("cannot compile in memory", qel::SetDryRun(run.Compiler(), true));
  std::string status;
  const bool compiled = DriveCompile(run, variant, variant.floatingPins.empty() ? nullptr : &floatingPins, load, status);
  // A call before the compile failed (a feature selection the master program cannot
  // give, say): the report still tells the features as selected and why the variant
  // fails. Under --strict a refused variant is not reported: nothing is written.
  if (!compiled && run.Failed() && run.Refusals().empty())
    qel::RecordFailureBeforeCompile(run.Compiler(), run.FailedResult());

  // A failed compile has a report too: it says how far the compile got and why it stopped.
  // The report is written as it is made, straight into its file or onto stdout. A
  // variant --strict refused has said why, and nothing is written for it.
  bool reported = false;
  HRESULT written = E_FAIL;
  int writeError = 0;  // why the file could not be written
  const bool refused = !run.Refusals().empty();
  if (refused) {
    // nothing to write
  } else if (o.output.empty()) {
    written = qel::WriteReport(run.Compiler(), format, std::cout);
    std::cout << std::flush;
    reported = written == S_OK && std::cout;
  } else {
    errno = 0;
    std::ofstream file(std::filesystem::u8path(o.output), std::ios::binary | std::ios::trunc);
    const bool opened = file.is_open();
    written = file ? qel::WriteReport(run.Compiler(), format, file) : STG_E_WRITEFAULT;
    file.close();
    writeError = errno;
    reported = written == S_OK && file;
    // No report, or half of one: no file is left that looks like a report. A file
    // that could not be opened was not touched and stays.
    std::error_code ignored;
    if (!reported && opened) std::filesystem::remove(std::filesystem::u8path(o.output), ignored);
  }
  if (refused) {
    // said by Finish()
  } else if (written == E_FAIL || written == E_INVALIDARG || written == E_OUTOFMEMORY) {
    PrintError(ReportFailure(run, written));
  } else if (!reported && o.output.empty()) {
    StandardOutputLost("cannot write 'stdout'");
  } else if (!reported) {
    FailedFileWrite(o.output, writeError, false);  // removed above
  }
  int code = run.Finish();
  for (const qel::Diagnostic& advice : run.Advice()) PrintWarning(FindingText(advice));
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
