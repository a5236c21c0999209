// qelc: the QEL program compiler on the command line.
#include <algorithm>
#include <cctype>
#include <iostream>
#include <map>
#include <sstream>

#include <CLI/CLI.hpp>

#include "Arguments.h"
#include "CheckCommand.h"
#include "Commands.h"
#include "Diagnostics.h"
#include "Platform.h"
#include "qel/Version.h"

namespace qelc {

std::string VersionText() {
  return std::string("qelc ") + qel::kVersionText + " (compiler " + qel::kCompilerVersionText + ")";
}

}  // namespace qelc

namespace {

// A first argument that is no option and no subcommand is a mistyped subcommand:
// say so, and which one was probably meant.
bool UnknownSubcommand(const CLI::App& app, const std::vector<std::string>& arguments) {
  if (arguments.empty() || arguments[0].empty() || arguments[0][0] == '-') return false;
  std::vector<std::string> known;
  for (const CLI::App* sub : app.get_subcommands([](const CLI::App*) { return true; })) {
    if (sub->get_name() == arguments[0]) return false;
    known.push_back(sub->get_name());
  }
  std::string message = "unknown command '" + arguments[0] + "'";
  std::string closest = qelc::ClosestName(arguments[0], known);
  if (!closest.empty()) message += "; did you mean '" + closest + "'?";
  qelc::PrintError(message + " (see 'qelc --help')");
  return true;
}

// An option that the subcommand does not have: say which one was probably meant, in
// the order the user wrote the arguments. The word after an option that takes a value
// is that value, whatever it looks like.
bool UnknownOption(CLI::App& app, const std::vector<std::string>& arguments) {
  if (arguments.empty()) return false;
  CLI::App* command = nullptr;
  try {
    command = app.get_subcommand(arguments[0]);
  } catch (const CLI::OptionNotFound&) {
    return false;
  }
  std::map<std::string, bool> takesValue{{"--help", false}, {"-h", false}};
  std::vector<std::string> longNames{"--help"};
  for (const CLI::Option* option : command->get_options([](const CLI::Option*) { return true; })) {
    const bool value = option->get_type_size_min() > 0;
    for (const std::string& name : option->get_lnames()) {
      takesValue["--" + name] = value;
      longNames.push_back("--" + name);
    }
    for (const std::string& name : option->get_snames()) takesValue["-" + name] = value;
  }
  for (std::size_t i = 1; i < arguments.size(); ++i) {
    const std::string& argument = arguments[i];
    if (argument == "--") break;  // the rest are operands
    if (argument.size() < 2 || argument[0] != '-') continue;
    const bool isLong = argument[1] == '-';
    // "-fBASE" is -f with its value, "--feature=BASE" --feature with its.
    const std::string name = isLong ? argument.substr(0, argument.find('=')) : argument.substr(0, 2);
    const auto known = takesValue.find(name);
    if (known != takesValue.end()) {
      if (known->second && name.size() == argument.size()) ++i;
      continue;
    }
    std::string message = "'" + arguments[0] + "' has no option '" + name + "'";
    std::string closest;
    if (isLong) {
      closest = qelc::ClosestName(name, longNames);
    } else {
      // One letter is too short to be near another; only its other case is meant.
      const char letter = name[1];
      const char other = static_cast<char>(std::islower(static_cast<unsigned char>(letter)) ? std::toupper(letter)
                                                                                           : std::tolower(letter));
      if (takesValue.count(std::string("-") + other)) closest = std::string("-") + other;
    }
    if (!closest.empty()) message += "; did you mean '" + closest + "'?";
    qelc::PrintError(message + " (see 'qelc " + arguments[0] + " --help')");
    return true;
  }
  return false;
}

// The help that goes with a command line CLI11 refused: the subcommand's, when the
// line names one.
std::string HelpPointer(CLI::App& app, const std::vector<std::string>& arguments) {
  if (!arguments.empty()) {
    try {
      app.get_subcommand(arguments[0]);
      return " (see 'qelc " + arguments[0] + " --help')";
    } catch (const CLI::OptionNotFound&) {
    }
  }
  return " (see 'qelc --help')";
}

// CLI11 lists the arguments it did not expect in the order it read them, which is
// ours reversed: put them back in the user's order.
std::string ExtrasInOrder(const std::string& what, const std::vector<std::string>& arguments) {
  const std::size_t colon = what.find(": ");
  if (colon == std::string::npos) return what;
  std::vector<std::string> words;
  std::istringstream in(what.substr(colon + 2));
  for (std::string word; in >> word;) {
    // A word that is no argument of its own (an argument with a blank): leave it be.
    if (std::find(arguments.begin(), arguments.end(), word) == arguments.end()) return what;
    words.push_back(word);
  }
  std::string text = what.substr(0, colon + 1);
  for (auto word = words.rbegin(); word != words.rend(); ++word) text += " " + *word;
  return text;
}

}  // namespace

int qelc::Run(int argc, char** argv) {
  CLI::App app{"qelc - compiles QEL master programs into ZRF test programs.\n"
               "Arguments @FILE are read from FILE, one argument per line.",
               "qelc"};
  app.set_version_flag("--version", qelc::VersionText(), "Print the version and exit");
  // The same options on every platform: on Windows CLI11 would also take "/name" for
  // an option, and so a path such as /data/door.qel (inherited by the subcommands).
  app.allow_windows_style_options(false);
  app.require_subcommand(1);
  app.footer("Exit status: 0 success, 1 a compile or check failed, 2 the command line is unusable.\n"
             "Run 'qelc COMMAND --help' for the options of a command.\n"
             "--color=auto|always|never (anywhere on the line): colour of error: and warning: on stderr;\n"
             "auto colours a terminal only, and NO_COLOR turns auto off.");
  qelc::setup_compile(app);
  qelc::setup_features(app);
  qelc::setup_verify(app);
  qelc::setup_batch(app);
  qelc::setup_report(app);
  qelc::setup_diff(app);
  qelc::setup_check(app);
  qelc::setup_explain(app);
#ifdef QELC_HAVE_SERVE
  qelc::setup_serve(app);
#endif

  std::vector<std::string> arguments;
  try {
    arguments = qelc::ExpandResponseFiles(std::vector<std::string>(argv + 1, argv + argc));
  } catch (const std::exception& e) {
    qelc::PrintError(e.what());
    return qelc::kExitUsage;
  }
  try {
    qelc::TakeColourOption(arguments);
  } catch (const std::exception& e) {
    qelc::PrintError(e.what());
    return qelc::kExitUsage;
  }
  if (UnknownSubcommand(app, arguments) || UnknownOption(app, arguments)) return qelc::kExitUsage;
  try {
    // CLI11 takes the arguments last first.
    std::vector<std::string> reversed(arguments.rbegin(), arguments.rend());
    app.parse(reversed);
  } catch (const CLI::Success& e) {  // --help, --version
    return app.exit(e);
  } catch (const CLI::RuntimeError& e) {  // a command ended with its exit code
    return qelc::FinishStandardOutput(e.get_exit_code());
  } catch (const CLI::ExtrasError& e) {
    qelc::PrintError(ExtrasInOrder(e.what(), arguments) + HelpPointer(app, arguments));
    return qelc::kExitUsage;
  } catch (const CLI::ParseError& e) {
    std::string what = e.what();
    qelc::PrintError(what + HelpPointer(app, arguments));
    return qelc::kExitUsage;
  } catch (const std::bad_alloc&) {
    std::fputs("qelc: error: out of memory\n", stderr);
    return qelc::kExitFailed;
  } catch (const std::exception& e) {
    qelc::PrintError(e.what());
    return qelc::kExitFailed;
  }
  return qelc::FinishStandardOutput(qelc::kExitOk);
}
