// The interface of values against the command line: a variant compiled through
// qel::Compile, qel::CompileToMemory and a qel::Master writes the bytes, the log and
// the status that `qelc compile` gives for the same variant; failures come back as
// result codes in the "qel" category with an error among the diagnostics.
#include <array>
#include <ostream>
#include <filesystem>
#include <set>
#include <string>
#include <type_traits>
#include <vector>

#include <gtest/gtest.h>

#include "../cli/CliSupport.h"
#include "TestSupport.h"
#include "qel/DiagnosticCodes.h"
#include "qel/platform.h"
#include "qel/qel.h"

namespace {

using clitest::Quote;

// The master that the compile tests here share. The same string goes to the command line, to
// Compile and Load, and to LoadBytes as the name, so logs can be compared whole, even where they
// repeat the master's name.
const std::string kHarness = std::string(QEL_SOURCE_DIR) + "/examples/harness.qel";
const std::string kFaults = std::string(QEL_TEST_DATA_DIR) + "/check/faults.qel";

// Gives an empty directory under the test's temp directory. What was there is removed first, so a
// file left by an earlier run can't satisfy a FileExists check. A second call with the same name
// also wipes what the first one collected, so tests that keep their files need names of their own,
// hence the prefixes "same-", "strict-" and "refuse-".
std::string Dir(const std::string& name) {
  std::filesystem::path dir = std::filesystem::path(qeltest::TempDir()) / "api" / name;
  std::filesystem::remove_all(dir);
  std::filesystem::create_directories(dir);
  return dir.string();
}

// One error anywhere in the list is enough, whatever its code or position; an empty list gives
// false.
bool AnError(const qel::Result& r) {
  for (const qel::Diagnostic& d : r.diagnostics)
    if (d.severity == qel::Severity::Error) return true;
  return false;
}

// Turns the level into the word that the option --log-level takes. The return after the switch is
// reached only by a value outside the four enumerators.
const char* LevelName(qel::LogLevel level) {
  switch (level) {
    case qel::LogLevel::Error: return "error";
    case qel::LogLevel::Warning: return "warning";
    case qel::LogLevel::All: return "all";
    case qel::LogLevel::Debug: return "debug";
  }
  return "warning";
}

// The qelc command line of `v`, writing `output` and its log `log` in the current
// directory; the floating pins are written to pins.csv there.
std::string CommandLine(const qel::Variant& v, const std::string& dir) {
  // The log level is passed even when the variant keeps its default, so the comparison doesn't
  // rest on the command and the library having the same default. The relative names out.zrf and
  // qelc.log land in the directory the command is run in, which the test makes the same as `dir`.
  std::string args = "compile " + Quote(kHarness) + " -o out.zrf --log qelc.log --log-level " +
                     LevelName(v.log_level);
  for (const std::string& f : v.features) args += " -f " + Quote(f);
  for (const std::string& k : v.kits) args += " -k " + Quote(k);
  // Name and value are joined before quoting, so "$CTN" and "4711" become the single argument
  // $CTN=4711.
  for (const auto& var : v.variables) args += " --var " + Quote(var.first + "=" + var.second);
  if (!v.floating_pins.empty()) {
    std::string csv;
    // The four fields are joined bare, without CSV quoting. A case whose field held a comma, a
    // quote or a line end would therefore reach the command as a different row; blanks, as in
    // "Left Hand Speaker", do no harm.
    for (const auto& row : v.floating_pins) csv += row[0] + "," + row[1] + "," + row[2] + "," + row[3] + "\n";
    clitest::Write(dir + "/pins.csv", csv);
    args += " --floating-pins pins.csv";
  }
  // An empty string in the variant stands for an option not given, so the argument is left out
  // instead of being passed empty.
  if (!v.options.empty()) args += " --options " + Quote(v.options);
  if (!v.program_name.empty()) args += " --program-name " + Quote(v.program_name);
  if (v.warnings_as_errors) args += " --warnings-as-errors";
  if (v.missing_feature_error) args += " --missing-feature-error";
  return args;
}

// One variant and the result code the library must give for it. The command's exit status is
// derived from the same field: S_OK means 0, everything else means 1. The name also serves as the
// test's suffix and as part of its directory name, so it has to be unique in the list.
struct VariantCase {
  const char* name;
  qel::Variant variant;
  HRESULT expected;
};

std::vector<VariantCase> VariantCases() {
  std::vector<VariantCase> cases;
  qel::Variant a;  // the example's variant A
  a.features = {"BASE", "LHD", "KIT-MIRROR"};
  a.kits = {"KIT-MIRROR"};
  a.variables = {{"$CTN", "4711"}, {"$PRT", "DH-200-013"}};
  a.floating_pins = {{"Continuity", "W5", "J1", "PX"}, {"Left Hand Speaker", "W12", "X-101", "PY"}};
  a.options = "as-";
  cases.push_back({"variant_a", a, S_OK});

  qel::Variant unknown;  // an unknown code only warns
  unknown.features = {"BASE", "NOPE"};
  cases.push_back({"unknown_code", unknown, S_OK});

  qel::Variant named;  // the program name changes nothing written; the whole log
  named.features = {"BASE", "PWRWIN"};
  named.variables = {{"$PRT", "DH-200-020"}};
  named.program_name = "door";
  named.log_level = qel::LogLevel::All;
  cases.push_back({"program_name_log_all", named, S_OK});

  // Copied from `unknown`, so the two cases differ in this one flag and the change from S_OK to
  // E_FAIL can only come from it.
  qel::Variant missing = unknown;  // the same code as an error
  missing.missing_feature_error = true;
  cases.push_back({"missing_feature_error", missing, E_FAIL});

  qel::Variant strictKit;  // a kit the master lacks, with warnings as errors
  strictKit.features = {"BASE"};
  strictKit.kits = {"NOKIT"};
  strictKit.warnings_as_errors = true;
  // S_OK is expected in spite of warnings_as_errors: NOKIT isn't among the feature codes, and a
  // kit that no feature code names gives no warning that could become an error. The unknown_kit
  // case of the strict tests adds NOKIT to the features as well, and there the warning appears.
  cases.push_back({"unknown_kit_warnings_as_errors", strictKit, S_OK});

  qel::Variant noFeatures;  // the session's own refusal
  // Unlike the refusals of NUL characters further down, this one comes from the run itself: the
  // code is E_FAIL, and the log must equal the one the command writes.
  cases.push_back({"no_features", noFeatures, E_FAIL});
  return cases;
}

// GoogleTest finds this by argument-dependent lookup when it prints a parameter, so it must stay
// in the namespace of VariantCase. Without it the parameter would be printed as raw bytes.
void PrintTo(const VariantCase& c, std::ostream* out) { *out << c.name; }

class SameAsCommandLine : public ::testing::TestWithParam<VariantCase> {};

// The command runs first and its exit status, log and output become the reference. Then the same
// variant goes through Compile, CompileToMemory and the two compile methods of a Master, and each
// result is held against that reference. The output path is cleared between the runs that write to
// it.
TEST_P(SameAsCommandLine, FileMemoryAndMasterGiveTheCommandLinesBytesLogAndStatus) {
  const VariantCase& c = GetParam();
  const std::string dir = Dir(std::string("same-") + c.name);
  const std::string output = dir + "/out.zrf";

  clitest::Outcome run = clitest::Qelc(CommandLine(c.variant, dir), dir);
  // Stops the case when the command itself doesn't behave as listed, since the comparisons below
  // would then measure the library against a wrong reference.
  ASSERT_EQ(run.exit, c.expected == S_OK ? 0 : 1) << run.err;
  const std::string qelcLog = qeltest::ReadFile(dir + "/qelc.log");
  const bool qelcWrote = qeltest::FileExists(output);
  const std::string qelcProgram = qelcWrote ? qeltest::ReadFile(output) : std::string();
  ASSERT_EQ(qelcWrote, c.expected == S_OK);
  // The library writes to the same path next, so the command's file must go: otherwise FileExists
  // would be true even if the library wrote nothing. When the command failed there is no file, and
  // remove just returns false.
  std::filesystem::remove(output);

  qel::Result r = qel::Compile(kHarness, c.variant, output);
  EXPECT_EQ(r.code.value(), c.expected) << r.code.message();
  // Error categories are told apart by address, so the test compares the addresses; another
  // category that merely had the same name would not pass.
  EXPECT_EQ(&r.code.category(), &qel::result_category());
  EXPECT_EQ(r.ok(), c.expected == S_OK);
  EXPECT_EQ(r.log, qelcLog);
  if (c.expected == S_OK) {
    // The command prints the status followed by a line end, and Result::status holds it without
    // one.
    EXPECT_EQ(r.status + "\n", run.out);
    ASSERT_TRUE(qeltest::FileExists(output));
    EXPECT_EQ(qeltest::ReadFile(output), qelcProgram);
  } else {
    EXPECT_TRUE(r.status.empty());
    EXPECT_FALSE(qeltest::FileExists(output));
    EXPECT_TRUE(AnError(r));
  }

  // The marker shows what a failing compile does to the caller's string: it must be left as it
  // was, neither cleared nor filled with part of a program.
  std::string program = "untouched";
  qel::Result inMemory = qel::CompileToMemory(kHarness, c.variant, program);
  EXPECT_EQ(inMemory.code, r.code);
  EXPECT_EQ(program, c.expected == S_OK ? qelcProgram : "untouched");

  // A Master loads once and logs each compile as if it had loaded the file itself.
  qel::Master master;
  ASSERT_TRUE(master.Load(kHarness).ok());
  // Removes what qel::Compile wrote, so the existence check after the Master's compile speaks of
  // the Master alone.
  std::filesystem::remove(output);
  qel::Result fromMaster = master.Compile(c.variant, output);
  EXPECT_EQ(fromMaster.code, r.code);
  EXPECT_EQ(fromMaster.log, qelcLog);
  EXPECT_EQ(fromMaster.status, r.status);
  EXPECT_EQ(qeltest::FileExists(output), c.expected == S_OK);
  if (c.expected == S_OK) {
    EXPECT_EQ(qeltest::ReadFile(output), qelcProgram);
  }
  program = "untouched";
  EXPECT_EQ(master.CompileToMemory(c.variant, program).code, r.code);
  EXPECT_EQ(program, c.expected == S_OK ? qelcProgram : "untouched");
}

// The last argument names each instance after its case, as in
// Variants/SameAsCommandLine...variant_a. GoogleTest accepts only letters, digits and underscores
// there and wants the names unique, so new cases must keep to that.
INSTANTIATE_TEST_SUITE_P(Variants, SameAsCommandLine, ::testing::ValuesIn(VariantCases()),
                         [](const ::testing::TestParamInfo<VariantCase>& info) { return info.param.name; });

// ---- Diagnostics and strict compiles ----

const qel::Diagnostic* Naming(const qel::Result& r, const std::string& what) {
  // Returns the first diagnostic whose message contains the text, or null. The pointer leads into
  // the result's own list, so it is good only until that result is assigned or destroyed.
  for (const qel::Diagnostic& d : r.diagnostics)
    if (d.message.find(what) != std::string::npos) return &d;
  return nullptr;
}

TEST(Diagnostics, AnUnknownCodeIsAWarningOfACompileThatSucceeds) {
  qel::Variant v;
  v.features = {"BASE", "NOPE"};
  std::string program;
  qel::Result r = qel::CompileToMemory(kHarness, v, program);
  ASSERT_TRUE(r.ok()) << r.log;
  const qel::Diagnostic* d = Naming(r, "'NOPE'");
  ASSERT_NE(d, nullptr) << r.log;
  EXPECT_EQ(d->severity, qel::Severity::Warning);

  v.missing_feature_error = true;
  // Assigning to `r` replaces the list that `d` pointed into, so `d` must not be read again until
  // the next lookup has set it.
  r = qel::CompileToMemory(kHarness, v, program);
  ASSERT_FALSE(r.ok());
  // Searched without the quotation marks, so the test doesn't depend on the error putting the code
  // between quotes as the warning does.
  d = Naming(r, "NOPE");
  ASSERT_NE(d, nullptr) << r.log;
  EXPECT_EQ(d->severity, qel::Severity::Error);
}

// A variant that compiles normally, with what strict must make of it. The field `code` picks the
// branch of the test: left empty, the fault is a warning of the engine and must show in the log;
// filled in, the finding is the library's own, must be among the errors under that code, and
// leaves the log as in the normal compile.
struct StrictCase {
  const char* name;
  qel::Variant variant;
  bool fails;  // with strict on; every case compiles without it
  std::string code = std::string();  // a code among the errors, where it is the library's own
};

void PrintTo(const StrictCase& c, std::ostream* out) { *out << c.name; }

std::vector<StrictCase> StrictCases() {
  std::vector<StrictCase> cases;
  qel::Variant clean;
  clean.features = {"BASE", "LHD"};
  cases.push_back({"clean", clean, false});
  qel::Variant unknownCode = clean;
  unknownCode.features.push_back("NOPE");
  cases.push_back({"unknown_code", unknownCode, true});
  qel::Variant unknownKit = clean;  // a kit warns when a variant selects it
  // NOKIT goes into the features as well as the kits, because a kit warns only when a feature code
  // selects it.
  unknownKit.features.push_back("NOKIT");
  unknownKit.kits = {"NOKIT"};
  cases.push_back({"unknown_kit", unknownKit, true});
  qel::Variant quiet = unknownCode;  // a log that would not show the warning
  // The branch for engine warnings still looks for "WARNING:" in the strict log of this case, so
  // the line has to be there although the level is Error.
  quiet.log_level = qel::LogLevel::Error;
  cases.push_back({"unknown_code_log_errors_only", quiet, true});
  qel::Variant unnamedKit = clean;  // a kit no feature code names: no effect, no warning
  unnamedKit.kits = {"KIT-MIRROR"};
  cases.push_back({"kit_no_feature_names", unnamedKit, true, "kit-not-selected"});
  qel::Variant skippedRow = clean;  // a row of a phase the master lacks is passed over in silence
  skippedRow.floating_pins = {{"Continuity", "W5", "J1", "PX"}, {"No Such Phase", "W5", "J1", "PX"}};
  skippedRow.options = "as-";  // wire W5-1 is W5
  cases.push_back({"floating_pin_row_passed_over", skippedRow, true, "table-unknown-phase"});
  // The counterpart of the case before: same first row and same options, but the second row names
  // a phase the master has. Strict must accept it, which shows that the failure above is due to
  // the skipped row and not to floating pins as such.
  qel::Variant appliedRows = clean;
  appliedRows.floating_pins = {{"Continuity", "W5", "J1", "PX"}, {"Left Hand Speaker", "W12", "X-101", "PY"}};
  appliedRows.options = "as-";
  cases.push_back({"floating_pin_rows_applied", appliedRows, false});
  return cases;
}

class Strict : public ::testing::TestWithParam<StrictCase> {};

// The variant is compiled once without strict to get a reference log, status and file. With strict
// on it then goes through the free function, a Master loaded from the file and a Master loaded
// from bytes, and the three must agree: the same output as the reference, or a failure that leaves
// no file.
TEST_P(Strict, FailsOnAnyWarningAndWritesNothing) {
  const StrictCase& c = GetParam();
  const std::string dir = Dir(std::string("strict-") + c.name);
  qel::Variant lax = c.variant;
  qel::Result laxResult = qel::Compile(kHarness, lax, dir + "/lax.zrf");
  ASSERT_TRUE(laxResult.ok()) << laxResult.log;

  qel::Variant strict = c.variant;
  strict.strict = true;
  qel::Master master, fromBytes;
  ASSERT_TRUE(master.Load(kHarness).ok());
  // The bytes are loaded under the file's own path, because the log is compared below with one
  // from a compile of that path.
  ASSERT_TRUE(fromBytes.LoadBytes(kHarness, qeltest::ReadFile(kHarness)).ok());
  // Each entry writes a file of its own, so one route can't hide that another wrote nothing. The
  // existence loop below uses the same three names.
  const qel::Result results[] = {qel::Compile(kHarness, strict, dir + "/strict.zrf"),
                                 master.Compile(strict, dir + "/master.zrf"),
                                 fromBytes.Compile(strict, dir + "/bytes.zrf")};
  for (const qel::Result& r : results) {
    if (!c.fails) {
      EXPECT_TRUE(r.ok()) << r.log;
      EXPECT_EQ(r.log, laxResult.log);
      EXPECT_EQ(r.status, laxResult.status);
      continue;
    }
    EXPECT_EQ(r.code.value(), E_FAIL);
    EXPECT_TRUE(r.status.empty());
    ASSERT_TRUE(AnError(r));
    // Under strict no finding may stay a warning: whatever caused the failure has to be listed as
    // an error.
    for (const qel::Diagnostic& d : r.diagnostics) EXPECT_NE(d.severity, qel::Severity::Warning) << d.message;
    if (c.code.empty()) {
      // The log is the engine's own: it calls the fault a warning.
      EXPECT_NE(r.log.find("WARNING:"), std::string::npos) << r.log;
      continue;
    }
    // Code and severity must match in the same diagnostic; the code as a mere note beside some
    // other error would not count.
    bool named = false;
    for (const qel::Diagnostic& d : r.diagnostics) named = named || (d.code == c.code && d.severity == qel::Severity::Error);
    EXPECT_TRUE(named) << c.code;
    // The compile itself was clean: its log says so.
    EXPECT_EQ(r.log, laxResult.log);
  }
  for (const char* name : {"/strict.zrf", "/master.zrf", "/bytes.zrf"}) {
    EXPECT_EQ(qeltest::FileExists(dir + name), !c.fails) << name;
    if (!c.fails) {
      EXPECT_EQ(qeltest::ReadFile(dir + name), qeltest::ReadFile(dir + "/lax.zrf")) << name;
    }
  }

  std::string program = "untouched";
  // The Master is used a second time, after a compile that for the failing cases was refused, so
  // this also shows that a failed compile leaves it usable.
  qel::Result inMemory = master.CompileToMemory(strict, program);
  EXPECT_EQ(inMemory.ok(), !c.fails);
  if (c.fails) {
    EXPECT_EQ(program, "untouched");
  } else {
    EXPECT_EQ(program, qeltest::ReadFile(dir + "/lax.zrf"));
  }
}

INSTANTIATE_TEST_SUITE_P(Variants, Strict, ::testing::ValuesIn(StrictCases()),
                         [](const ::testing::TestParamInfo<StrictCase>& info) { return info.param.name; });

// ---- Refusals ----

struct RefusalCase {
  const char* name;
  std::string master;
  qel::Variant variant;
  // Only a file name. The test puts the case's own directory in front of it, which doesn't exist
  // yet when this list is built.
  std::string output;
  HRESULT expected;
  std::string code;  // the error diagnostic's code
};

std::vector<RefusalCase> RefusalCases() {
  std::vector<RefusalCase> cases;
  qel::Variant base;
  base.features = {"BASE"};
  // The length is passed explicitly: built from the literal alone, the string would end at the NUL
  // and be just "A". The other literals here do the same, for example "$C\0TN" with 5 characters
  // and "out\0.zrf" with 8.
  const std::string nul("A\0B", 3);

  qel::Variant v = base;
  v.features.push_back(nul);
  cases.push_back({"nul_in_feature", kHarness, v, "out.zrf", E_INVALIDARG, "nul-in-argument"});
  v = base;
  v.kits = {nul};
  cases.push_back({"nul_in_kit", kHarness, v, "out.zrf", E_INVALIDARG, "nul-in-argument"});
  v = base;
  v.variables[std::string("$C\0TN", 5)] = "1";
  cases.push_back({"nul_in_variable_name", kHarness, v, "out.zrf", E_INVALIDARG, "nul-in-argument"});
  v = base;
  v.variables["$CTN"] = nul;
  cases.push_back({"nul_in_variable_value", kHarness, v, "out.zrf", E_INVALIDARG, "nul-in-argument"});
  v = base;
  // The first row is sound and the NUL sits in the second, so a test of the first row only would
  // not be enough.
  v.floating_pins = {{"Continuity", "W5", "J1", "PX"}, {"Continuity", nul, "J1", "PX"}};
  cases.push_back({"nul_in_floating_pin", kHarness, v, "out.zrf", E_INVALIDARG, "nul-in-argument"});
  v = base;
  v.options = std::string("a\0f", 3);
  cases.push_back({"nul_in_options", kHarness, v, "out.zrf", E_INVALIDARG, "nul-in-argument"});
  v = base;
  v.program_name = nul;
  cases.push_back({"nul_in_program_name", kHarness, v, "out.zrf", E_INVALIDARG, "nul-in-argument"});
  cases.push_back({"nul_in_output", kHarness, base, std::string("out\0.zrf", 8), E_INVALIDARG, "nul-in-argument"});
  cases.push_back({"nul_in_master", kHarness + std::string("\0x", 2), base, "out.zrf", E_INVALIDARG,
                   "nul-in-argument"});
  return cases;
}

void PrintTo(const RefusalCase& c, std::ostream* out) { *out << c.name; }

class Refusals : public ::testing::TestWithParam<RefusalCase> {};

// Compiles with one argument that holds a NUL and expects E_INVALIDARG, an error as the last
// diagnostic, an empty log and an empty directory.
TEST_P(Refusals, FailBeforeAnyCallWithTheirDiagnostic) {
  const RefusalCase& c = GetParam();
  const std::string dir = Dir(std::string("refuse-") + c.name);
  const std::string output = dir + "/" + c.output;
  qel::Result r = qel::Compile(c.master, c.variant, output);
  EXPECT_EQ(r.code.value(), c.expected) << r.code.message();
  EXPECT_FALSE(r.ok());
  ASSERT_FALSE(r.diagnostics.empty());
  EXPECT_EQ(r.diagnostics.back().severity, qel::Severity::Error);
  EXPECT_EQ(r.diagnostics.back().code, c.code);
  EXPECT_NE(r.diagnostics.back().message.find("NUL"), std::string::npos) << r.diagnostics.back().message;
  // Refused before the session ran: nothing logged, nothing written.
  EXPECT_TRUE(r.log.empty()) << r.log;
  // The whole directory is looked at, not just the output path: a name cut at the NUL, such as
  // "out" from "out\0.zrf", would create a file that a check of the full name could miss.
  EXPECT_TRUE(std::filesystem::is_empty(dir));

  qel::Master master;
  ASSERT_TRUE(master.Load(kHarness).ok());
  qel::Result fromMaster = master.Compile(c.variant, output);
  // In the nul_in_master case the fault is in the path given to Compile, while this Master was
  // loaded from the sound path. Its compile has nothing to refuse and writes a file, so the
  // expectations apply only to the other cases.
  if (c.master == kHarness) {
    EXPECT_EQ(fromMaster.code.value(), c.expected);
    EXPECT_TRUE(std::filesystem::is_empty(dir));
  }
}

INSTANTIATE_TEST_SUITE_P(Inputs, Refusals, ::testing::ValuesIn(RefusalCases()),
                         [](const ::testing::TestParamInfo<RefusalCase>& info) { return info.param.name; });

TEST(Refusals, TheDiagnosticNamesWhatHoldsTheNul) {
  qel::Variant v;
  v.features = {"BASE", std::string("LH\0D", 4)};
  qel::Result r = qel::Compile(kHarness, v, Dir("names") + "/out.zrf");
  ASSERT_EQ(r.diagnostics.size(), 1u);
  // Feature codes are counted from one, and the name is shown up to its NUL: "LH\0D" as the second
  // code reads "feature code 2 'LH'". The diagnostic's feature field holds the same shortened
  // text.
  EXPECT_EQ(r.diagnostics[0].message, "feature code 2 'LH' holds a NUL character");
  EXPECT_EQ(r.diagnostics[0].feature, "LH");

  v.features = {"BASE"};
  v.floating_pins = {{"Continuity", "W5", "J1", "PX"}, {"Continuity", "W5", "J1", std::string("P\0X", 3)}};
  r = qel::Compile(kHarness, v, Dir("names") + "/out.zrf");
  ASSERT_EQ(r.diagnostics.size(), 1u);
  EXPECT_EQ(r.diagnostics[0].message, "the pin of floating-pin row 2 holds a NUL character");
  EXPECT_EQ(r.diagnostics[0].row, 2u);
}

TEST(Refusals, AMissingMasterIsFileNotFoundWithAnError) {
  const std::string dir = Dir("missing-master");
  qel::Variant v;
  v.features = {"BASE"};
  qel::Result r = qel::Compile(dir + "/none.qel", v, dir + "/out.zrf");
  EXPECT_EQ(r.code.value(), STG_E_FILENOTFOUND);
  // The value here is an HRESULT and not the errno number. The comparison holds because the
  // category maps this code to the portable condition.
  EXPECT_EQ(r.code, std::errc::no_such_file_or_directory);
  EXPECT_TRUE(AnError(r));
  EXPECT_FALSE(qeltest::FileExists(dir + "/out.zrf"));

  qel::Master master;
  qel::Result load = master.Load(dir + "/none.qel");
  EXPECT_EQ(load.code.value(), STG_E_FILENOTFOUND);
  EXPECT_TRUE(AnError(load));
  EXPECT_FALSE(master.Loaded());
  EXPECT_TRUE(master.Features().empty());
  // An unloaded Master compiles nothing.
  qel::Result compiled = master.Compile(v, dir + "/out.zrf");
  EXPECT_EQ(compiled.code.value(), STG_E_FILENOTFOUND);
  EXPECT_TRUE(AnError(compiled));
  EXPECT_FALSE(qeltest::FileExists(dir + "/out.zrf"));
}

// Reads the library's source as text, collects the codes its refusals use and looks each up in the
// registry. Only calls written exactly as Refusal(" are found, so a code passed through a
// variable, or placed on the next line, would go unnoticed.
TEST(Refusals, EveryCodeTheInterfaceGivesIsInTheRegistry) {
  const std::string source = qeltest::ReadFile(std::string(QEL_SOURCE_DIR) + "/src/api/Values.cpp");
  // Every code is given as the first argument of Refusal(): "Refusal(\"code\"".
  const std::string opening = "Refusal(\"";
  std::set<std::string> codes;
  for (std::size_t at = source.find(opening); at != std::string::npos; at = source.find(opening, at + 1)) {
    const std::size_t begin = at + opening.size();
    // Takes the text from behind the opening quote up to the next one: from
    // Refusal("nul-in-argument" this leaves nul-in-argument. The set folds codes used more than
    // once.
    codes.insert(source.substr(begin, source.find('"', begin) - begin));
  }
  // Guards the loop below, which would pass without checking anything if the scan came back empty,
  // for instance after the function was renamed.
  EXPECT_TRUE(codes.count("nul-in-argument")) << "the scan finds no codes";
  for (const std::string& code : codes) {
    const qel::DiagnosticCodeInfo* info = qel::FindDiagnosticCode(code);
    ASSERT_NE(info, nullptr) << code;
    EXPECT_EQ(info->severity, qel::Severity::Error) << code;
  }
}

// ---- Master ----

TEST(MasterTest, FeaturesInTheOrderQelcListsThem) {
  const std::string dir = Dir("features");
  clitest::Outcome run = clitest::Qelc("features " + Quote(kHarness), dir);
  ASSERT_EQ(run.exit, 0) << run.err;
  qel::Master master;
  ASSERT_TRUE(master.Load(kHarness).ok());
  // The codes are joined with line ends into the form the command prints, so one comparison covers
  // the number of codes, their spelling and their order.
  std::string listed;
  for (const std::string& code : master.Features()) listed += code + "\n";
  EXPECT_EQ(listed, run.out);
  EXPECT_EQ(master.Name(), kHarness);
}

TEST(MasterTest, IsMoveOnlyAndAMovedFromMasterIsUnloaded) {
  // These four are settled when the test is compiled, so losing one of the properties breaks the
  // build instead of failing at run time.
  static_assert(!std::is_copy_constructible_v<qel::Master>);
  static_assert(!std::is_copy_assignable_v<qel::Master>);
  static_assert(std::is_nothrow_move_constructible_v<qel::Master>);
  static_assert(std::is_nothrow_move_assignable_v<qel::Master>);
  qel::Master first;
  ASSERT_TRUE(first.Load(kHarness).ok());
  // Copied before the move, since `first` has an empty list afterwards. The loaded master then
  // travels from `first` to `second` by construction and on to `third` by assignment, and the
  // compile at the end shows that more than the feature list has come along.
  const std::vector<std::string> features = first.Features();
  qel::Master second(std::move(first));
  EXPECT_FALSE(first.Loaded());  // NOLINT(bugprone-use-after-move): the moved-from state is the point
  EXPECT_TRUE(first.Features().empty());
  EXPECT_TRUE(second.Loaded());
  EXPECT_EQ(second.Features(), features);
  qel::Master third;
  third = std::move(second);
  EXPECT_EQ(third.Features(), features);
  qel::Variant v;
  v.features = {"BASE"};
  std::string program;
  EXPECT_TRUE(third.CompileToMemory(v, program).ok());
  EXPECT_FALSE(program.empty());
}

TEST(MasterTest, LoadsFromMemoryUnderTheNameGiven) {
  qel::Master fromFile, fromBytes;
  ASSERT_TRUE(fromFile.Load(kHarness).ok());
  ASSERT_TRUE(fromBytes.LoadBytes(kHarness, qeltest::ReadFile(kHarness)).ok());
  EXPECT_EQ(fromBytes.Features(), fromFile.Features());
  qel::Variant v;
  v.features = {"BASE", "RHD"};
  std::string a, b;
  ASSERT_TRUE(fromFile.CompileToMemory(v, a).ok());
  ASSERT_TRUE(fromBytes.CompileToMemory(v, b).ok());
  EXPECT_EQ(a, b);

  // `fromBytes` held a good master until here. A load that fails doesn't keep the earlier one:
  // afterwards the object is unloaded.
  qel::Result broken = fromBytes.LoadBytes("broken.qel", "<Editor><Harness>");
  EXPECT_FALSE(broken.ok());
  EXPECT_TRUE(AnError(broken));
  EXPECT_FALSE(fromBytes.Loaded());
}

// ---- Result codes ----

TEST(ResultCodes, NamesAndPortableMeanings) {
  struct Row {
    uint32_t value;
    const char* name;
    std::errc portable;  // std::errc{} : none
  };
  const Row rows[] = {
      {0x00000000u, "S_OK", std::errc{}},
      {0x80004005u, "E_FAIL", std::errc{}},
      {0x80070057u, "E_INVALIDARG", std::errc::invalid_argument},
      {0x8007000Eu, "E_OUTOFMEMORY", std::errc::not_enough_memory},
      {0x80030002u, "STG_E_FILENOTFOUND", std::errc::no_such_file_or_directory},
      {0x80070070u, "ERROR_DISK_FULL", std::errc::no_space_on_device},
      {0x800700DFu, "ERROR_FILE_TOO_LARGE", std::errc::file_too_large},
      {0x80041234u, "0x80041234", std::errc{}},
  };
  EXPECT_STREQ(qel::result_category().name(), "qel");
  for (const Row& row : rows) {
    // The table is unsigned so that the codes can be written in hex; as the signed 32-bit value
    // that the interface uses, 0x80004005 becomes -2147467259. The last row is a code without a
    // name, for which the expected name is the hex text itself.
    const std::int32_t code = static_cast<std::int32_t>(row.value);
    EXPECT_EQ(qel::ResultName(code), row.name);
    const std::error_code ec = qel::make_result_code(code);
    EXPECT_EQ(ec.message(), row.name);
    EXPECT_EQ(ec.value(), code);
    if (row.portable != std::errc{}) {
      EXPECT_EQ(ec, row.portable) << row.name;
    } else {
      // For rows without a portable meaning this rules out one wrong mapping only, that of
      // invalid_argument.
      EXPECT_NE(ec, std::errc::invalid_argument) << row.name;
    }
  }
  // An error_code is false when its value is zero, so success reads as "no error".
  EXPECT_FALSE(qel::make_result_code(S_OK));
}

// ---- Check ----

TEST(CheckTest, FindsTheFaultsOfAMasterAndItsTableAtTheirLines) {
  qel::CheckOptions options;
  // Rows given as values have no lines in a file, so a row's position in the list, counted from
  // one, serves as its line under the name "pins".
  options.floating_pins = std::vector<std::array<std::string, 4>>{
      {"PA", "W1", "J2", "Z"}, {"PQ", "W1", "J1", "A"}, {"PA", "W1", "J9", "A"}, {"PA", "W9", "J1", "A"}};
  options.floating_pins_name = "pins";
  const std::vector<qel::Diagnostic> found = qel::Check(kFaults, options);
  struct Expected {
    std::string file;
    std::size_t line;
    std::string code;
    qel::Severity severity;
  };
  const Expected expected[] = {
      {kFaults, 16, "unknown-phase", qel::Severity::Error},
      {kFaults, 50, "var-without-val", qel::Severity::Error},
      {kFaults, 57, "unknown-test-phase", qel::Severity::Warning},
      {kFaults, 64, "link-target-missing", qel::Severity::Error},
      {"pins", 2, "table-unknown-phase", qel::Severity::Error},
      {"pins", 3, "table-unknown-fixture", qel::Severity::Error},
      {"pins", 4, "table-unknown-wire", qel::Severity::Error},
  };
  // Looks for each expected finding anywhere in the result; further findings and their order are
  // left open here.
  for (const Expected& e : expected) {
    bool seen = false;
    for (const qel::Diagnostic& d : found)
      seen = seen || (d.file == e.file && d.line == e.line && d.code == e.code && d.severity == e.severity);
    EXPECT_TRUE(seen) << e.file << ":" << e.line << " " << e.code;
  }
  // Row 1 is a good row: nothing is said about it.
  for (const qel::Diagnostic& d : found) EXPECT_FALSE(d.file == "pins" && d.line == 1) << d.message;
}

TEST(CheckTest, AMasterThatCannotBeReadIsADiagnostic) {
  const std::string missing = Dir("check-missing") + "/none.qel";
  const std::vector<qel::Diagnostic> found = qel::Check(missing);
  ASSERT_EQ(found.size(), 1u);
  EXPECT_EQ(found[0].severity, qel::Severity::Error);
  EXPECT_EQ(found[0].file, missing);
}

// A name cut short at a NUL would check another file, or another variant, than the
// one given: the check refuses it with one diagnostic, where the name was given.
TEST(CheckTest, ANulInANameIsRefusedWhereItWasGiven) {
  struct Case {
    const char* name;
    std::string master;
    std::vector<qel::Variant> variants;
    std::string file;
    std::size_t line;
  };
  qel::Variant good, nulFeature, nulValue, nulPin;
  good.features = {"BASE"};
  nulFeature.features = {"BASE", std::string("LH\0D", 4)};
  nulValue.features = {"BASE"};
  // The literal is split after the NUL because "\011" in one piece would be read as a single octal
  // escape. The five characters are 4, 7, NUL, 1 and 1.
  nulValue.variables["$CTN"] = std::string("47\0" "11", 5);
  nulPin = good;
  nulPin.floating_pins = {{"Continuity", "W5", "J1", std::string("P\0X", 3)}};
  const Case cases[] = {
      {"master", kFaults + std::string("\0.bak", 5), {}, kFaults, 0},
      {"feature", kHarness, {good, nulFeature}, "variants", 2},
      {"variable value", kHarness, {nulValue, good}, "variants", 1},
      {"floating pin", kHarness, {good, good, nulPin}, "variants", 3},
  };
  for (const Case& c : cases) {
    qel::CheckOptions options;
    options.variants = c.variants;
    const std::vector<qel::Diagnostic> found = qel::Check(c.master, options);
    // The faults file has many findings of its own, so exactly one in the "master" case shows that
    // the check stopped before reading it.
    ASSERT_EQ(found.size(), 1u) << c.name;
    EXPECT_EQ(found[0].severity, qel::Severity::Error) << c.name;
    EXPECT_EQ(found[0].code, "nul-in-argument") << c.name;
    EXPECT_EQ(found[0].file, c.file) << c.name;
    EXPECT_EQ(found[0].line, c.line) << c.name;
    EXPECT_NE(found[0].message.find("NUL"), std::string::npos) << c.name << ": " << found[0].message;
  }
}

TEST(CheckTest, VariantsAreCompiledForTheirFaults) {
  qel::CheckOptions options;
  qel::Variant good, bad;
  good.features = {"BASE"};
  bad.features = {"BASE", "NOPE"};
  options.variants = {good, bad};
  const std::vector<qel::Diagnostic> found = qel::Check(kHarness, options);
  bool aboutTheBadOne = false;
  for (const qel::Diagnostic& d : found) {
    EXPECT_FALSE(d.file == "variants" && d.line == 1) << d.message;
    aboutTheBadOne = aboutTheBadOne || (d.file == "variants" && d.line == 2 && d.severity == qel::Severity::Warning &&
                                        d.message.find("'NOPE'") != std::string::npos);
  }
  EXPECT_TRUE(aboutTheBadOne);
}

}  // namespace
