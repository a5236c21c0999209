// A whole compile (load, every pass, save) against the baseline that no compiler on
// this DOM can beat: loading the same file with the same parse options and saving
// it unchanged. Inputs of about 1, 10 and 100 MB are generated into the build tree
// on first use. Rows come in pairs, baseline first, so each compile row can report
// its ratio to the baseline of the same run:
//
//   ratio       compile time / baseline time          (goal at 100 MB: <= 1.25)
//   growth      this size's time / the time at a tenth of the size (goal: <= ~11)
//   peak_MiB    peak resident memory of one run in a fresh process
//   peak_ratio  compile peak / baseline peak           (goal: <= 1.25)
#include <benchmark/benchmark.h>

#include <chrono>
#include <map>
#include <string>
#include <vector>

#include "BenchRuns.h"

namespace {

using Clock = std::chrono::steady_clock;

struct Figures {
  double baselineSeconds = 0;
  double compileSeconds = 0;
  long baselinePeakKiB = -1;
  long compilePeakKiB = -1;
};

std::map<int, Figures>& AllFigures() {
  static std::map<int, Figures> figures;
  return figures;
}

const qelbench::Input& InputFor(int megabytes) {
  static std::map<int, qelbench::Input> inputs;
  auto found = inputs.find(megabytes);
  if (found == inputs.end())
    found = inputs.emplace(megabytes, qelbench::EnsureInput(QEL_BENCH_DATA_DIR, megabytes)).first;
  return found->second;
}

std::string OutputPath(const char* what, int megabytes) {
  return std::string(QEL_BENCH_DATA_DIR) + "/" + what + "-" + std::to_string(megabytes) + "mb.zrf";
}

// Peak resident memory (KiB) of qel_peakmem run with `args`, or -1.
long PeakOfFreshProcess(const std::vector<std::string>& args) {
  double seconds = 0;
  long peak = -1;
  return qelbench::RunFreshProcess(QEL_PEAKMEM_PATH, args, seconds, peak) ? peak : -1;
}

double TimeBaseline(const qelbench::Input& input, const std::string& output, bool& ok) {
  auto start = Clock::now();
  ok = qelbench::LoadSaveOnce(input.master, output);
  return std::chrono::duration<double>(Clock::now() - start).count();
}

void Baseline(benchmark::State& state, int megabytes) {
  const qelbench::Input& input = InputFor(megabytes);
  if (input.master.empty()) {
    state.SkipWithError("the input could not be generated");
    return;
  }
  std::string output = OutputPath("baseline", megabytes);
  double total = 0;
  int64_t runs = 0;
  for (auto _ : state) {
    bool ok = false;
    double seconds = TimeBaseline(input, output, ok);
    if (!ok) {
      state.SkipWithError("load or save failed");
      return;
    }
    state.SetIterationTime(seconds);
    total += seconds;
    ++runs;
  }
  Figures& f = AllFigures()[megabytes];
  f.baselineSeconds = total / static_cast<double>(runs);
  if (f.baselinePeakKiB < 0) f.baselinePeakKiB = PeakOfFreshProcess({"baseline", input.master, output});
  state.SetBytesProcessed(static_cast<int64_t>(input.bytes) * runs);
  state.counters["MB"] = static_cast<double>(input.bytes) / 1e6;
  state.counters["ns_per_byte"] = f.baselineSeconds * 1e9 / static_cast<double>(input.bytes);
  state.counters["peak_MiB"] = static_cast<double>(f.baselinePeakKiB) / 1024.0;
}

void Compile(benchmark::State& state, int megabytes) {
  const qelbench::Input& input = InputFor(megabytes);
  qelbench::Variant variant;
  if (input.master.empty() || !qelbench::LoadVariant(input.variant, variant)) {
    state.SkipWithError("the input could not be generated");
    return;
  }
  std::string output = OutputPath("compile", megabytes);
  double total = 0;
  int64_t runs = 0;
  for (auto _ : state) {
    std::string status;
    auto start = Clock::now();
    HRESULT hr = qelbench::CompileOnce(input.master, output, variant, &status);
    double seconds = std::chrono::duration<double>(Clock::now() - start).count();
    if (hr != S_OK) {
      state.SkipWithError(("compile failed: " + status).c_str());
      return;
    }
    state.SetIterationTime(seconds);
    total += seconds;
    ++runs;
  }
  Figures& f = AllFigures()[megabytes];
  f.compileSeconds = total / static_cast<double>(runs);
  if (f.baselineSeconds <= 0) {
    // The baseline row was filtered out: time it here, best of three.
    std::string baselineOutput = OutputPath("baseline", megabytes);
    for (int i = 0; i < 3; ++i) {
      bool ok = false;
      double seconds = TimeBaseline(input, baselineOutput, ok);
      if (ok && (f.baselineSeconds <= 0 || seconds < f.baselineSeconds)) f.baselineSeconds = seconds;
    }
  }
  if (f.compilePeakKiB < 0)
    f.compilePeakKiB = PeakOfFreshProcess({"compile", input.master, input.variant, output});
  if (f.baselinePeakKiB < 0)
    f.baselinePeakKiB = PeakOfFreshProcess({"baseline", input.master, OutputPath("baseline", megabytes)});

  state.SetBytesProcessed(static_cast<int64_t>(input.bytes) * runs);
  state.counters["MB"] = static_cast<double>(input.bytes) / 1e6;
  state.counters["ns_per_byte"] = f.compileSeconds * 1e9 / static_cast<double>(input.bytes);
  if (f.baselineSeconds > 0) state.counters["ratio"] = f.compileSeconds / f.baselineSeconds;
  auto smaller = AllFigures().find(megabytes / 10);
  if (megabytes >= 10 && smaller != AllFigures().end() && smaller->second.compileSeconds > 0)
    state.counters["growth"] = f.compileSeconds / smaller->second.compileSeconds;
  state.counters["peak_MiB"] = static_cast<double>(f.compilePeakKiB) / 1024.0;
  if (f.baselinePeakKiB > 0 && f.compilePeakKiB > 0)
    state.counters["peak_ratio"] = static_cast<double>(f.compilePeakKiB) / static_cast<double>(f.baselinePeakKiB);
}

// Registered size by size, baseline before compile, so each ratio compares runs
// made one right after the other.
const bool kRegistered = [] {
  for (int megabytes : {1, 10, 100}) {
    double minTime = megabytes >= 100 ? 4.0 : 1.0;
    benchmark::RegisterBenchmark(("Baseline/" + std::to_string(megabytes) + "MB").c_str(), Baseline, megabytes)
        ->UseManualTime()
        ->Unit(benchmark::kMillisecond)
        ->MinTime(minTime);
    benchmark::RegisterBenchmark(("Compile/" + std::to_string(megabytes) + "MB").c_str(), Compile, megabytes)
        ->UseManualTime()
        ->Unit(benchmark::kMillisecond)
        ->MinTime(minTime);
  }
  return true;
}();

}  // namespace
