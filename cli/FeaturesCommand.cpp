// qelc features: the feature codes a master program offers, in catalogue order.
#include <iostream>
#include <memory>

#include "Commands.h"

namespace qelc {

namespace {

int RunFeatures(const FeaturesOptions& o) {
  SessionRun run(o.log);
  qel::IQELCompiler4& c = run.Compiler();
  qel::StringArray codes;
  if (run.Call("SetQELFileName", c.SetQELFileName(AbsolutePath(o.master))) &&
      run.Call("GetFeatureList", c.GetFeatureList(codes))) {
    for (const std::string& code : codes.Items()) std::cout << code << '\n';
    std::cout.flush();
  }
  return run.Finish();
}

}  // namespace

void setup_features(CLI::App& app) {
  auto o = std::make_shared<FeaturesOptions>();
  CLI::App* cmd = app.add_subcommand("features", "List the feature codes of a master program, one per line");
  cmd->add_option("MASTER", o->master, "The QEL master program")->required();
  AddLogOptions(*cmd, o->log);
  cmd->callback([o] {
    int code = RunFeatures(*o);
    if (code != kExitOk) Exit(code);
  });
}

}  // namespace qelc
