// qelc diff: compares two programs by meaning; the exit code says whether they differ,
// as diff's does: 0 the same, 1 different, 2 trouble.
#include <iostream>
#include <memory>

#include "Commands.h"
#include "Diagnostics.h"
#include "qel/Report.h"

namespace qelc {

namespace {

// Returns the exit code instead of ending the command. Any result other than S_OK counts as
// trouble, so a failed comparison is never reported as "different".
int RunDiff(const DiffOptions& o) {
  qel::DiffOutcome outcome;
  const qel::DiffFormat format = o.format == "json" ? qel::DiffFormat::Json : qel::DiffFormat::Text;
  HRESULT compared = S_OK;
  // If either side is standard input, both are read here and compared as texts; otherwise the
  // engine gets the two paths.
  if (o.before == kStdio || o.after == kStdio) {
    // At least one side is standard input here, so equal names mean both are.
    if (o.before == o.after) UsageError("standard input ('-') can be read once only: OLD and NEW both name it");
    std::string before, after;
    try {
      before = ReadInput(o.before);
      after = ReadInput(o.after);
    } catch (const std::exception& e) {
      UsageError(e.what());
    }
    // The engine gets a readable name in place of "-" for the program read from standard input.
    auto name = [](const std::string& path) { return path == kStdio ? std::string(kStdinName) : path; };
    compared = qel::DiffProgramTexts(name(o.before), before, name(o.after), after, format, outcome);
  } else {
    compared = qel::DiffPrograms(o.before, o.after, format, outcome);
  }
  if (compared != S_OK) {
    PrintError(compared == E_OUTOFMEMORY ? outcome.error + " (" + DescribeResult(compared) + ")" : outcome.error);
    return kExitUsage;
  }
  std::cout << outcome.text;
  // 1 means different: a comparison that could not be written out is an error.
  if (!FlushStandardOutput()) return kExitUsage;
  return outcome.differ ? kExitFailed : kExitOk;
}

}  // namespace

void setup_diff(CLI::App& app) {
  // The options are shared with the callback, which holds its own reference and so keeps them
  // alive after this function returns.
  auto o = std::make_shared<DiffOptions>();
  CLI::App* cmd = app.add_subcommand(
      "diff", "Compare two programs (compiled or masters) by meaning; exit 0 same, 1 different, 2 error");
  cmd->add_option("OLD", o->before, "The first program ('-': read it from standard input)")->required();
  cmd->add_option("NEW", o->after, "The second program; cell numbers in the output are its own ('-': standard input)")
      ->required();
  cmd->add_option("--format", o->format, "text or json (default text)")->check(CLI::IsMember({"text", "json"}));
  cmd->callback([o] {
    int code = RunDiff(*o);
    if (code != kExitOk) Exit(code);
  });
}

}  // namespace qelc
