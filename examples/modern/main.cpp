// Compiles variants of the example door harness through the interface of values:
// one with qel::Compile, two more from one qel::Master (one of them with a feature
// code the master lacks, which only warns), and one that fails.
//
//   modern MASTER.qel OUTPUT-DIRECTORY
//
// Writes variant-a.zrf, variant-b.zrf and variant-c.zrf into the directory; exits 0
// when every compile came out as described here.
#include <cstdio>
#include <string>

#include <qel/platform.h>  // the result codes by name: E_FAIL, ...
#include <qel/qel.h>

namespace {

void Show(const char* what, const qel::Result& r) {
  std::printf("%s: %s%s%s\n", what, r.code.message().c_str(), r.ok() ? ", " : "", r.status.c_str());
  for (const qel::Diagnostic& d : r.diagnostics)
    std::printf("  %s: %s [%s]\n", qel::SeverityName(d.severity), d.message.c_str(), d.code.c_str());
}

bool Has(const qel::Result& r, qel::Severity severity) {
  for (const qel::Diagnostic& d : r.diagnostics)
    if (d.severity == severity) return true;
  return false;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 3) {
    std::fprintf(stderr, "usage: %s MASTER.qel OUTPUT-DIRECTORY\n", argv[0]);
    return 2;
  }
  const std::string master = argv[1];
  const std::string dir = std::string(argv[2]) + "/";
  bool asExpected = true;

  // Variant A: base tests, the left-hand speaker, the mirror kit, two variables and
  // two floating pins; fixtures by their reference names first ('a'), wire names cut
  // at the last '-' ("s-").
  qel::Variant a;
  a.features = {"BASE", "LHD", "KIT-MIRROR"};
  a.kits = {"KIT-MIRROR"};
  a.variables = {{"$CTN", "4711"}, {"$PRT", "DH-200-013"}};
  a.floating_pins = {{"Continuity", "W5", "J1", "PX"}, {"Left Hand Speaker", "W12", "X-101", "PY"}};
  a.options = "as-";
  qel::Result r = qel::Compile(master, a, dir + "variant-a.zrf");
  Show("variant A", r);
  asExpected = asExpected && r.ok();

  // One load, many variants: each compile works on its own copy of the parse.
  qel::Master m;
  r = m.Load(master);
  if (!r.ok()) {
    Show("load", r);
    return 1;
  }
  std::printf("feature codes:");
  for (const std::string& code : m.Features()) std::printf(" %s", code.c_str());
  std::printf("\n");

  qel::Variant b;
  b.features = {"BASE", "PWRWIN"};
  b.variables = {{"$PRT", "DH-200-020"}};
  r = m.Compile(b, dir + "variant-b.zrf");
  Show("variant B", r);
  asExpected = asExpected && r.ok();

  qel::Variant c;
  c.features = {"BASE", "NOPE"};  // not in the catalogue: a warning, and the compile goes on
  r = m.Compile(c, dir + "variant-c.zrf");
  Show("variant C", r);
  asExpected = asExpected && r.ok() && Has(r, qel::Severity::Warning);

  // The same code as an error: the compile fails, and nothing is written.
  c.missing_feature_error = true;
  r = m.Compile(c, dir + "variant-d.zrf");
  Show("variant D", r);
  asExpected = asExpected && r.code == qel::make_result_code(E_FAIL) && Has(r, qel::Severity::Error);

  return asExpected ? 0 : 1;
}
