// qelc compile: one variant of a master program, through one compiler session,
// in the order a host makes the calls.
#include <filesystem>
#include <fstream>
#include <iostream>
#include <memory>

#include "Commands.h"
#include "Csv.h"
#include "qel/Report.h"
#include "qel/SaveOptions.h"

namespace qelc {

bool DriveCompile(SessionRun& run, const CompileOptions& o, const qel::StringArray* floatingPins,
                  const MasterLoader& loadMaster, std::string& status) {
  qel::IQELCompiler4& c = run.Compiler();
  if (o.warningsAsErrors && !run.Call("WarningsAsErrors", c.put_WarningsAsErrors(VARIANT_TRUE))) return false;
  if (o.noFeatureCodeAsError && !run.Call("NoFeatureCodeAsError", c.put_NoFeatureCodeAsError(VARIANT_TRUE)))
    return false;
  if (o.noSync && !run.Call("SetSyncOnSave", qel::SetSyncOnSave(c, false))) return false;
  if (!run.Call("SetQELFileName", loadMaster(c, AbsolutePath(o.master)))) return false;
  if (!o.kits.empty()) {
    qel::StringArray kits = qel::StringArray::List(o.kits);
    if (!run.Call("SetFeatureKitList", c.SetFeatureKitList(&kits))) return false;
  }
  qel::StringArray codes = qel::StringArray::List(o.features);
  if (!run.Call("SetFeatureList", c.SetFeatureList(&codes))) return false;
  for (const std::string& assignment : o.variables) {
    std::size_t eq = assignment.find('=');
    if (!run.Call("SetProgramVar", c.SetProgramVar(assignment.substr(0, eq), assignment.substr(eq + 1))))
      return false;
  }
  if (floatingPins && !run.Call("SetFloatingPins", c.SetFloatingPins(floatingPins))) return false;
  if (!run.Call("SetProgramName", c.SetProgramName(o.programName))) return false;
  // A compile in memory (a report) writes no program and names none.
  if (!o.output.empty() && !run.Call("SetSaveFileName", c.SetSaveFileName(AbsolutePath(o.output)))) return false;
  return run.Call("CompileEx", c.CompileEx(status, o.options));
}

namespace {

}  // namespace

qel::StringArray ReadFloatingPinTable(const CompileOptions& o) {
  qel::StringArray floatingPins;
  if (o.floatingPins.empty()) return floatingPins;
  try {
    floatingPins = qel::StringArray::Table(ReadCsvFile(o.floatingPins));
  } catch (const CsvError& e) {
    UsageError("floating-pin table '" + o.floatingPins + "', " + e.what());
  } catch (const std::exception& e) {
    UsageError(std::string("floating-pin table: ") + e.what());
  }
  return floatingPins;
}

bool WriteTextFile(const std::string& path, const std::string& text) {
  std::ofstream out(std::filesystem::u8path(path), std::ios::binary | std::ios::trunc);
  out.write(text.data(), static_cast<std::streamsize>(text.size()));
  out.close();
  if (out) return true;
  std::cerr << "error: cannot write '" << path << "'" << std::endl;
  return false;
}

namespace {

int RunCompile(const CompileOptions& o) {
  // Everything that can make the command line unusable is checked before the first
  // call, so a usage error never leaves a half-driven session or a log behind.
  qel::StringArray floatingPins = ReadFloatingPinTable(o);

  SessionRun run(o.log);
  if (!o.report.empty()) run.Call("StartRecording", qel::StartRecording(run.Compiler()));
  std::string status;
  bool compiled = DriveCompile(run, o, o.floatingPins.empty() ? nullptr : &floatingPins,
                               [](qel::IQELCompiler4& c, const std::string& master) { return c.SetQELFileName(master); },
                               status);
  if (compiled) std::cout << status << std::endl;
  bool reported = true;
  if (!o.report.empty()) {
    std::string text;
    reported = qel::WriteReport(run.Compiler(), qel::ReportFormatForPath(o.report), text) == S_OK &&
               WriteTextFile(o.report, text);
  }
  int code = run.Finish();
  return code == kExitOk && !reported ? kExitFailed : code;
}

}  // namespace

void AddVariantOptions(CLI::App& command, CompileOptions& options) {
  CLI::App* cmd = &command;
  CompileOptions* o = &options;
  cmd->add_option("MASTER", o->master, "The QEL master program")->required();
  cmd->add_option("-f,--feature", o->features, "A feature code of the variant (repeatable, in order)")
      ->allow_extra_args(false);
  cmd->add_option("-k,--kit", o->kits, "A kit code: missing from the master program it only warns (repeatable)")
      ->allow_extra_args(false);
  cmd->add_option("--var", o->variables, "A program or part-number variable, NAME=VALUE (repeatable)")
      ->allow_extra_args(false)
      ->check(CLI::Validator(
          [](std::string& text) {
            return text.find('=') == std::string::npos ? "'" + text + "' is not of the form NAME=VALUE"
                                                       : std::string();
          },
          "NAME=VALUE"));
  cmd->add_option("--floating-pins", o->floatingPins,
                  "CSV table of floating pins: phase (or feature code), wire, fixture, pin")
      ->check(ExistingFile());
  cmd->add_option("--options", o->options, "The compile option text (letters a, f, s<separator>)");
  cmd->add_flag("--warnings-as-errors", o->warningsAsErrors, "Turn the compiler's warnings into errors");
  cmd->add_flag("--no-feature-code-as-error", o->noFeatureCodeAsError,
                "Fail when a feature code (not a kit) is missing from the master program");
  cmd->add_flag("--no-sync", o->noSync,
                "Scratch output: do not flush the written program and its directory to disk");
  cmd->add_option("--program-name", o->programName, "The program name handed to the compiler");
  AddLogOptions(*cmd, o->log);
}

void setup_compile(CLI::App& app) {
  auto o = std::make_shared<CompileOptions>();
  CLI::App* cmd = app.add_subcommand("compile", "Compile one variant of a master program into a ZRF file");
  AddVariantOptions(*cmd, *o);
  cmd->add_option("-o,--output", o->output, "The compiled program to write")->required();
  cmd->add_option("--report", o->report,
                  "Also write what the compile decided to this file (.json, .html, else text)");
  cmd->callback([o] {
    int code = RunCompile(*o);
    if (code != kExitOk) Exit(code);
  });
}

}  // namespace qelc
