// The subcommands of qelc. Each setup_* adds its subcommand, its options and the
// callback that runs it to the application.
#pragma once

#include <functional>
#include <string>
#include <vector>

#include <CLI/CLI.hpp>

#include "Common.h"

namespace qelc {

struct CompileOptions {
  std::string master;
  std::string output;
  std::vector<std::string> features;
  std::vector<std::string> kits;
  std::vector<std::string> variables;  // NAME=VALUE
  std::string floatingPins;            // CSV file, empty when not given
  std::string options;                 // the compile option text
  bool warningsAsErrors = false;
  bool noFeatureCodeAsError = false;
  bool noSync = false;  // scratch output: skip the flushes to disk
  std::string programName;
  std::string report;  // compile --report: the file for what the compile decided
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

// The options that choose a variant (master, features, kits, variables, floating
// pins, compile options, switches, log), shared by compile and report.
void AddVariantOptions(CLI::App& command, CompileOptions& options);
// The floating-pin table the options name (empty without one); a table that cannot be
// read is a usage error.
qel::StringArray ReadFloatingPinTable(const CompileOptions& o);
// Writes `text` to `path`; says why on stderr when it cannot.
bool WriteTextFile(const std::string& path, const std::string& text);

// The calls of one compile on `run`'s session, in the order a host makes them, as
// `qelc compile` and `qelc batch` both drive it. `loadMaster` names the master
// program (its path made absolute) in the session; `floatingPins` is the table to
// hand over, or null. Stops at the first call that fails; on success `status` holds
// the status text.
using MasterLoader = std::function<HRESULT(qel::IQELCompiler4& compiler, const std::string& master)>;
bool DriveCompile(SessionRun& run, const CompileOptions& o, const qel::StringArray* floatingPins,
                  const MasterLoader& loadMaster, std::string& status);

// The text --version prints.
std::string VersionText();

}  // namespace qelc
