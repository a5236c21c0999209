// The subcommands of qelc. Each setup_* adds its subcommand, its options and the
// callback that runs it to the application.
#pragma once

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include <CLI/CLI.hpp>

#include "Common.h"
#include "qel/DiagnosticCodes.h"
#include "qel/SharedMaster.h"

namespace qelc {

struct CompileOptions {
  std::string master;
  std::string output;
  std::vector<std::string> features;
  std::vector<std::string> kits;
  std::vector<std::string> featureFiles;  // one code per line, read before the -f codes
  std::vector<std::string> kitFiles;
  std::vector<std::string> variables;  // NAME=VALUE
  std::string floatingPins;            // CSV file, empty when not given
  std::string options;                 // the compile option text
  bool altFixtureNames = false;        // option letter a
  bool pinsByFeature = false;          // option letter f
  std::string wireSeparator;           // option s and its character; empty when not given
  bool warningsAsErrors = false;
  bool noFeatureCodeAsError = false;  // --missing-feature-error
  // Anything asked for that the compile would not do refuses the variant.
  bool strict = false;
  // Without --strict, the floating-pin rows the compile would pass over are told as
  // warnings: the check that finds them reads the master program once more, which a
  // batch spares each of its variants.
  bool adviseOnRows = true;
  bool noSync = false;  // scratch output: skip the flushes to disk
  std::string programName;
  std::string report;  // compile --report: the file for what the compile decided
  std::string format = "text";  // compile --format: "json" prints the outcome as one object
  LogOptions log;
};

struct ReportOptions {
  CompileOptions variant;
  std::string format;  // empty: text
  std::string output;  // empty: stdout
};

struct DiffOptions {
  std::string before, after;
  std::string format = "text";
};

struct FeaturesOptions {
  std::string master;
  LogOptions log;
};

struct VerifyOptions {
  std::string program;
};

void setup_compile(CLI::App& app);
void setup_features(CLI::App& app);
void setup_verify(CLI::App& app);
void setup_batch(CLI::App& app);
void setup_report(CLI::App& app);
void setup_diff(CLI::App& app);
void setup_explain(CLI::App& app);
// Only where the HTTP library is at hand (not in the Windows build).
void setup_serve(CLI::App& app);

// The options that choose a variant (master, features, kits, variables, floating
// pins, compile options, switches, log), shared by compile and report.
void AddVariantOptions(CLI::App& command, CompileOptions& options);
// Checks the variant's options before anything runs and reads its code-list files
// into the feature and kit lists; anything unusable is a usage error.
void PrepareVariant(CompileOptions& options);
// A usage error when `path`, which `what` ("the output", say) would write, is a file
// the variant reads: its floating-pin table, a features file or a kits file.
void RefuseWritingAnInput(const CompileOptions& options, const std::string& path, const std::string& what);
// The floating-pin table the options name (empty without one; '-' reads standard
// input); a table that cannot be read is a usage error.
qel::StringArray ReadFloatingPinTable(const CompileOptions& o);
// Why the report of `run`'s compile could not be written (WriteReport gave `written`).
std::string ReportFailure(const SessionRun& run, HRESULT written);
// A file the command is to write: refused (usage error) when it is a directory or no
// regular file, or when its directory is missing or cannot be written. `what` names
// it in the message ("the output", "--report"); "-" and "" pass.
void CheckOutputPath(const std::string& path, const std::string& what);
// Writes `text` to `path`; says why on stderr when it cannot.
bool WriteTextFile(const std::string& path, const std::string& text);
// Says that `path` could not be written, with the reason `error` (an errno value; 0
// when none is known). When it was `opened` (and so emptied), what was written of it
// is removed: a cut report, under a file-size limit say, is not left behind looking
// like a whole one.
void FailedFileWrite(const std::string& path, int error, bool opened);

// The option text handed to CompileEx: the words (--wire-separator, then
// --alt-fixture-names and --pins-by-feature) as letters, followed by --options.
std::string OptionText(const CompileOptions& o);
// What is surprising in an option text: letters that mean nothing, a separator that
// is itself a letter. One message per finding.
std::vector<std::string> OptionTextWarnings(const std::string& text);

// Loads the master program into a session: SetQELFileName or a shared parse.
using MasterLoader = std::function<HRESULT(qel::IQELCompiler4& compiler)>;
// A loader for `master` as the command line names it: a file, or standard input
// for "-" (read once, when the loader is made). Throws std::runtime_error when
// standard input cannot be read.
MasterLoader LoaderFor(const std::string& master);
// LoaderFor, with standard input that cannot be read a usage error.
MasterLoader UsableLoader(const std::string& master);

// The calls of one compile on `run`'s session, in the order a host makes them, as
// `qelc compile` and `qelc batch` both drive it. `floatingPins` is the table to hand
// over, or null. With `program` the compile writes no file and the program's bytes
// go there instead; without it and without an output name (a report) no output is
// named. Stops at the first call that fails; on success `status` holds
// the status text.
bool DriveCompile(SessionRun& run, const CompileOptions& o, const qel::StringArray* floatingPins,
                  const MasterLoader& loadMaster, std::string& status, std::string* program = nullptr);

// The page `qelc explain CODE` prints for one registry entry.
std::string FormatExplanation(const qel::DiagnosticCodeInfo& info);

// The text --version prints.
std::string VersionText();

}  // namespace qelc
