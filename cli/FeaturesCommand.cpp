// qelc features: the feature codes a master program offers, in the catalogue's
// sorted order (not the order of the file).
#include <iostream>
#include <memory>

#include "Commands.h"
#include "qel/Text.h"

namespace qelc {

namespace {

// Loads the master program into a session's compiler and prints its feature codes. Both the normal
// and the failing path end in Finish, whose result is the exit code.
int RunFeatures(const FeaturesOptions& o) {
  MasterLoader load = UsableLoader(o.master);
  SessionRun run(o.log);
  run.RequireLogFile();
  qel::IQELCompiler4& c = run.Compiler();
  qel::StringArray codes;
  const std::string name = o.master == kStdio ? std::string(kStdinName) : o.master;
  // The && keeps the order: the catalogue is asked for only after the load was accepted, and codes
  // are printed only when both calls were.
  if (run.Call("cannot load '" + name + "'", load(c), name) &&
      run.Call("cannot read the feature catalogue of '" + name + "'", c.GetFeatureList(codes))) {
    for (const std::string& code : codes.Items()) std::cout << qel::LineText(code) << '\n';
    std::cout.flush();
  }
  return run.Finish();
}

}  // namespace

void setup_features(CLI::App& app) {
  auto o = std::make_shared<FeaturesOptions>();
  CLI::App* cmd = app.add_subcommand(
      "features", "List the feature codes of a master program, one per line, in the catalogue's sorted order");
  cmd->add_option("MASTER", o->master, "The QEL master program ('-': read it from standard input)")
      ->required()
      ->check(ExistingFile());
  AddLogOptions(*cmd, o->log);
  cmd->callback([o] {
    // Checked before RunFeatures creates the session with the log options, so the command stops
    // before a log could be written over its own input.
    if (SamePath(o->log.file, o->master)) UsageError("the log file '" + o->log.file + "' is the master program");
    int code = RunFeatures(*o);
    if (code != kExitOk) Exit(code);
  });
}

}  // namespace qelc
