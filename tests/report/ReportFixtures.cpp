/*
 * Turns a fixed table of compile inputs into either a saved program or an in-memory report, and
 * runs the command-line tool through a shell. Both compile paths create a fresh session and pass
 * it to one shared driver, so a variant gets the same host calls either way. The report path
 * switches on recording and dry run before driving the session and asks for the report afterwards.
 */
#include "ReportFixtures.h"

#include <cstdlib>
#include <stdexcept>
#include <sys/wait.h>

#include "TestSupport.h"

namespace qelreport {

std::string ExampleMaster() { return std::string(QEL_SOURCE_DIR) + "/examples/harness.qel"; }
std::string FullMaster() { return std::string(QEL_TEST_DATA_DIR) + "/full-master.qel"; }
std::string ExpectedDir() { return std::string(QEL_TEST_DATA_DIR) + "/report"; }

// The table is built on the first call and lives until the program ends, so references to its
// entries stay valid.
const std::vector<Variant>& Variants() {
  static const std::vector<Variant> variants = {
      {"example-a", ExampleMaster(), {"BASE", "LHD", "KIT-MIRROR"}, {"KIT-MIRROR"},
       {{"$CTN", "4711"}, {"$PRT", "DH-200-013"}, {"$REV", "C"}},
       {{"Continuity", "W5", "J1", "PX"}, {"Left Hand Speaker", "W12", "X-101", "PY"}}, 0, "as-", false},
      // No floating-pin option 'a': the second row names the fixture by its reference
      // name, which the connection ends do not carry.
      {"example-b", ExampleMaster(), {"BASE", "PWRWIN", "RHD", "KIT-NONE"}, {"KIT-NONE"}, {{"$CTN", "4712"}},
       {{"Continuity", "W5", "J1", "PX"}, {"Right Hand Speaker", "W13", "X-101", "PZ"}, {"Window Motor", "W8", "J9", "P1"}},
       0, "s-", false},
      {"full-master", FullMaster(), {"f_base", "F_OPT"}, {},
       {{"$CTN", "host value"}, {"$CCD", "C:\\TEMP"}, {"$PRT", "PN-100"}, {"$REV", "C"}, {"$IF7", "seven"}},
       {{"PA", "W5", "ref1", "px"}, {"PU", "W5", "J1", "PX"}}, 1, "as-", false},
      // Under warnings-as-errors the unknown fixture stops the floating-pin pass.
      {"example-failed", ExampleMaster(), {"BASE"}, {}, {}, {{"Continuity", "W5", "J9", "P1"}}, 0, "", true},
  };
  return variants;
}

const Variant& VariantNamed(const std::string& name) {
  for (const Variant& v : Variants())
    if (v.name == name) return v;
  throw std::invalid_argument("no variant " + name);
}

namespace {

// The host's calls of one variant, up to and with the compile.
HRESULT Drive(qel::IQELCompiler4& compiler, const Variant& v, const std::string& output) {
  qel::IQELCompiler4* c = &compiler;
  if (v.warningsAsErrors) c->put_WarningsAsErrors(VARIANT_TRUE);
  c->SetQELFileName(v.master);
  // An empty kit list means no call at all, as for full-master and example-failed.
  if (!v.kits.empty()) {
    qel::StringArray kits = qel::StringArray::List(v.kits);
    c->SetFeatureKitList(&kits);
  }
  qel::StringArray codes = qel::StringArray::List(v.features);
  c->SetFeatureList(&codes);
  for (const auto& var : v.variables) c->SetProgramVar(var.first, var.second);
  if (!v.floatingPins.empty()) {
    // One lower bound serves both arguments: full-master passes 1 and 1, the others 0 and 0.
    qel::StringArray pins = qel::StringArray::Table(v.floatingPins, v.pinsLowerBound, v.pinsLowerBound);
    c->SetFloatingPins(&pins);
  }
  if (!output.empty()) c->SetSaveFileName(output);
  std::string status;
  // Results of the setters above are not examined; the caller sees only this code.
  return c->CompileEx(status, v.options);
}

}  // namespace

HRESULT CompileVariant(const Variant& v, const std::string& output) {
  std::unique_ptr<qel::IQELCompiler4> c = qel::CreateQELCompiler();
  return Drive(*c, v, output);
}

std::string Report(const Variant& v, qel::ReportFormat format, HRESULT* result) {
  std::unique_ptr<qel::IQELCompiler4> c = qel::CreateQELCompiler();
  // Both modes must be set before Drive, which ends with the compile. On this early return
  // `result` stays unwritten.
  if (qel::StartRecording(*c) != S_OK || qel::SetDryRun(*c, true) != S_OK) return "not recording";
  HRESULT hr = Drive(*c, v, std::string());
  // Stored before the report is written, and a failed compile does not return here, so
  // example-failed can still yield a report.
  if (result) *result = hr;
  std::string text;
  if (qel::WriteReport(*c, format, text) != S_OK) return "no report";
  return text;
}

std::string Quote(const std::string& text) {
  std::string quoted = "'";
  for (char ch : text) {
    // A single quote cannot be escaped inside single quotes, so the string is closed, an escaped
    // quote added and the string reopened: it's becomes 'it'\''s'.
    if (ch == '\'') quoted += "'\\''";
    else quoted += ch;
  }
  return quoted + "'";
}

int RunQelc(const std::string& args, std::string* out) {
  const std::string outPath = qeltest::TempDir() + "/qelc.out";
  // Each call overwrites the same two files in the temporary directory.
  const std::string command = Quote(QELC_PATH) + " " + args + " >" + Quote(outPath) + " 2>" +
                              Quote(qeltest::TempDir() + "/qelc.err");
  int status = std::system(command.c_str());
  if (out) *out = qeltest::ReadFile(outPath);
  // An end by signal has no exit code and gives -1.
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

}  // namespace qelreport
