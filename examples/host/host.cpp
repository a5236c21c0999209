// A host program: compiles variant A of the example door harness through the
// compiler's plain class interface, the way a tester's set-up software does.
//
//   host MASTER.qel OUTPUT.zrf
#include <cstdio>
#include <string>

#include <qel/IQELCompiler4.h>

int main(int argc, char** argv) {
  if (argc != 3) {
    std::fprintf(stderr, "usage: %s MASTER.qel OUTPUT.zrf\n", argv[0]);
    return 2;
  }
  std::unique_ptr<qel::IQELCompiler4> compiler = qel::CreateQELCompiler();
  compiler->put_LogLevel(qel::LEVEL_ALL);

  // The master program, then the variant: kits before the feature codes.
  HRESULT hr = compiler->SetQELFileName(argv[1]);
  qel::StringArray kits = qel::StringArray::List({"KIT-MIRROR"});
  if (hr == S_OK) hr = compiler->SetFeatureKitList(&kits);
  qel::StringArray features = qel::StringArray::List({"BASE", "LHD", "KIT-MIRROR"});
  if (hr == S_OK) hr = compiler->SetFeatureList(&features);
  if (hr == S_OK) hr = compiler->SetProgramVar("$CTN", "4711");
  if (hr == S_OK) hr = compiler->SetProgramVar("$PRT", "DH-200-013");

  // Floating pins: phase, wire, fixture (by name or reference name), pin.
  qel::StringArray pins = qel::StringArray::Table({
      {"Continuity", "W5", "J1", "PX"},
      {"Left Hand Speaker", "W12", "X-101", "PY"},
  });
  if (hr == S_OK) hr = compiler->SetFloatingPins(&pins);
  if (hr == S_OK) hr = compiler->SetSaveFileName(argv[2]);

  // Favour reference fixture names ('a'); cut wire names at the last '-' ("s-").
  std::string status;
  if (hr == S_OK) hr = compiler->CompileEx(status, "as-");

  std::string log;
  compiler->get_Log(log);
  std::fputs(log.c_str(), stdout);
  if (hr != S_OK) {
    std::fprintf(stderr, "compile failed with 0x%08X\n", static_cast<unsigned>(hr));
    return 1;
  }
  std::printf("%s\n", status.c_str());
  return 0;
}
