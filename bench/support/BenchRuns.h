// What the benchmarks time: a whole compile as a host drives it, and the baseline
// that no compile on this DOM can beat (load the file, save it unchanged).
#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <vector>

#include "qel/IQELCompiler4.h"
#include "qel/platform.h"

// Where the benchmarks keep their inputs and find their helper process; the build
// sets both.
#ifndef QEL_BENCH_DATA_DIR
#define QEL_BENCH_DATA_DIR "bench-data"
#endif
#ifndef QEL_PEAKMEM_PATH
#define QEL_PEAKMEM_PATH "qel_peakmem"
#endif

namespace qelbench {

// One variant of a generated harness family.
struct Variant {
  std::vector<std::string> features;
  std::vector<std::string> kits;
  std::vector<std::array<std::string, 4>> floatingPins;
  std::string options;
  std::string ctn = "CTN-0001";
  std::string prt = "PN-1000";
};

// A tab-separated text file: "feature CODE", "kit CODE", "pin P W F N", "options X".
bool SaveVariant(const Variant& variant, const std::string& path);
bool LoadVariant(const std::string& path, Variant& variant);

// SetQELFileName, SetFeatureKitList, SetFeatureList, SetProgramVar $CTN and $PRT,
// SetFloatingPins, SetSaveFileName, CompileEx: the road of a typical compile.
// `sync` false compiles as `qelc compile --no-sync` does.
HRESULT CompileOnce(const std::string& master, const std::string& output, const Variant& variant,
                    std::string* status = nullptr, std::string* log = nullptr, bool sync = true);
// The same calls on a session the caller made (and may have prepared, or reads after).
HRESULT CompileOn(qel::IQELCompiler4& compiler, const std::string& master, const std::string& output,
                  const Variant& variant, std::string* status = nullptr, std::string* log = nullptr);

// Loads `master` with the compiler's parse options and saves it unchanged.
bool LoadSaveOnce(const std::string& master, const std::string& output, std::string* error = nullptr);

// The floor under any compile on this DOM: the XML library's own load of the file
// (every node kept, whitespace text included) and its own raw save, no checks, no
// atomic replacement.
bool FloorLoadSave(const std::string& master, const std::string& output, std::string* error = nullptr);

// The variant's calls of that road after SetQELFileName, up to CompileEx (the program
// variables' answers are not checked); false when a call refuses.
bool SetVariant(qel::IQELCompiler4& compiler, const Variant& variant);

// The cost of each stage of one compile, in seconds.
struct StageTimes {
  double load = 0;       // SetQELFileName: read, parse, load checks
  double passes = 0;     // every pass of CompileEx, the stamp's bookkeeping included
  double serialise = 0;  // printing the compiled document and its CRC, no file
  double write = 0;      // putting those bytes into the file: write, sync, rename
  double writeNoSync = 0;  // the same without the syncs
};
bool TimeStages(const std::string& master, const std::string& output, const Variant& variant, StageTimes& times);

// Runs `program` with `args` in a fresh process (its standard output thrown away):
// true when it exits with 0, with its wall time and its peak resident memory (KiB,
// the kernel's figure from wait4).
bool RunFreshProcess(const std::string& program, const std::vector<std::string>& args, double& seconds,
                     long& peakKiB);

struct Input {
  std::string master;
  std::string variant;
  uint64_t bytes = 0;
};

// A generated master program of about `megabytes` MB in `directory`, written on
// first use and kept for later runs.
Input EnsureInput(const std::string& directory, double megabytes, uint64_t seed = 1);

// The same for a master of another shape: `name` tells it apart, `params` (sized to
// `megabytes`) make it.
struct Shape {
  const char* name;
  double megabytes;
  double selectFraction;
  int phasesPerStation;
};
Input EnsureShape(const std::string& directory, const Shape& shape, uint64_t seed = 1);

}  // namespace qelbench
