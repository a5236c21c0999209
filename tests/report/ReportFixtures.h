// What the report tests share: variants of the bundled example and of the
// whole-compile fixture, compiled in memory through the public interface as a host
// would, and a shell runner for qelc.
#pragma once

#include <ostream>
#include <string>
#include <vector>

#include "qel/IQELCompiler4.h"
#include "qel/Report.h"

namespace qelreport {

struct Variant {
  const char* name;
  std::string master;  // path
  std::vector<std::string> features;
  std::vector<std::string> kits;
  std::vector<std::pair<std::string, std::string>> variables;
  std::vector<std::vector<std::string>> floatingPins;  // rows; none when empty
  int32_t pinsLowerBound = 0;
  std::string options;
  bool warningsAsErrors = false;
};
inline void PrintTo(const Variant& v, std::ostream* os) { *os << v.name; }

std::string ExampleMaster();      // examples/harness.qel
std::string FullMaster();         // tests/data/full-master.qel
std::string ExpectedDir();        // tests/data/report

// The example's variant A (as examples/compile-example.sh compiles it), its variant
// with the power window and the right-hand speaker, the whole-compile fixture, and a
// variant that fails under warnings-as-errors.
const std::vector<Variant>& Variants();
const Variant& VariantNamed(const std::string& name);

// Compiles `v` in memory on a recording session and gives its report; `result` gets
// the compile's result code.
std::string Report(const Variant& v, qel::ReportFormat format, HRESULT* result = nullptr);

// Compiles `v` into the program `output` (no recording).
HRESULT CompileVariant(const Variant& v, const std::string& output);

// Runs qelc with `args` (already quoted) in a shell; gives the exit code, fills `out`.
int RunQelc(const std::string& args, std::string* out = nullptr);
std::string Quote(const std::string& text);

}  // namespace qelreport
