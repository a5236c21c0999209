// qelc: the QEL program compiler on the command line.
#include <iostream>

#include <CLI/CLI.hpp>

#include "CheckCommand.h"
#include "Commands.h"
#include "Platform.h"
#include "session/CQELCompilerBase.h"

namespace qelc {

std::string VersionText() {
  return "qelc " + qel::ModuleFileVersion() + " (QEL Compiler Version: " + qel::kCompilerVersionText + ")";
}

}  // namespace qelc

int qelc::Run(int argc, char** argv) {
  CLI::App app{"qelc - compiles QEL master programs into ZRF test programs"};
  app.set_version_flag("--version", qelc::VersionText());
  // The same options on every platform: on Windows CLI11 would also take "/name" for
  // an option, and so a path such as /data/door.qel (inherited by the subcommands).
  app.allow_windows_style_options(false);
  app.require_subcommand(1);
  qelc::setup_compile(app);
  qelc::setup_features(app);
  qelc::setup_verify(app);
  qelc::setup_batch(app);
  qelc::setup_report(app);
  qelc::setup_diff(app);
  qelc::setup_check(app);

  try {
    app.parse(argc, argv);
  } catch (const CLI::Success& e) {  // --help, --version
    return app.exit(e);
  } catch (const CLI::RuntimeError& e) {  // a command ended with its exit code
    return e.get_exit_code();
  } catch (const CLI::ParseError& e) {
    app.exit(e);
    return qelc::kExitUsage;
  } catch (const std::exception& e) {
    std::cerr << "error: " << e.what() << std::endl;
    return qelc::kExitFailed;
  }
  return qelc::kExitOk;
}
