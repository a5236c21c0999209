// `qelc check` against one compile of the same generated master program: the check
// reads the whole program once and should take about as long as a compile of one
// variant. Inputs of about 1, 10 and 100 MB are generated into the build tree on
// first use (shared with the compile benchmark).
//
//   vs_compile  check time / compile time, same size, same run   (goal: about 1)
//   findings    diagnostics the check reported (the generator plants a few edge cases:
//               phases with a station and no bin, an empty feature code, ...)
#include <benchmark/benchmark.h>

#include <chrono>
#include <map>
#include <string>

#include "BenchRuns.h"
#include "qel/Check.h"

#ifndef QEL_BENCH_DATA_DIR
#define QEL_BENCH_DATA_DIR "bench-data"
#endif

namespace {

using Clock = std::chrono::steady_clock;

const qelbench::Input& CheckInputFor(int megabytes) {
  static std::map<int, qelbench::Input> inputs;
  auto found = inputs.find(megabytes);
  if (found == inputs.end())
    found = inputs.emplace(megabytes, qelbench::EnsureInput(QEL_BENCH_DATA_DIR, megabytes)).first;
  return found->second;
}

std::map<int, double>& CompileSeconds() {
  static std::map<int, double> seconds;
  return seconds;
}

void CompileForCheck(benchmark::State& state, int megabytes) {
  const qelbench::Input& input = CheckInputFor(megabytes);
  qelbench::Variant variant;
  if (input.master.empty() || !qelbench::LoadVariant(input.variant, variant)) {
    state.SkipWithError("the input could not be generated");
    return;
  }
  const std::string output = std::string(QEL_BENCH_DATA_DIR) + "/check-compile-" + std::to_string(megabytes) + "mb.zrf";
  double total = 0;
  int64_t runs = 0;
  for (auto _ : state) {
    auto start = Clock::now();
    HRESULT hr = qelbench::CompileOnce(input.master, output, variant);
    double seconds = std::chrono::duration<double>(Clock::now() - start).count();
    if (hr != S_OK) {
      state.SkipWithError("compile failed");
      return;
    }
    state.SetIterationTime(seconds);
    total += seconds;
    ++runs;
  }
  CompileSeconds()[megabytes] = total / static_cast<double>(runs);
  state.SetBytesProcessed(static_cast<int64_t>(input.bytes) * runs);
  state.counters["MB"] = static_cast<double>(input.bytes) / 1e6;
}

void Check(benchmark::State& state, int megabytes) {
  const qelbench::Input& input = CheckInputFor(megabytes);
  if (input.master.empty()) {
    state.SkipWithError("the input could not be generated");
    return;
  }
  qel::CheckRequest request;
  request.master = input.master;
  double total = 0;
  int64_t runs = 0;
  std::size_t findings = 0;
  for (auto _ : state) {
    auto start = Clock::now();
    qel::CheckReport report = qel::CheckMaster(request);
    double seconds = std::chrono::duration<double>(Clock::now() - start).count();
    findings = report.diagnostics.size();
    state.SetIterationTime(seconds);
    total += seconds;
    ++runs;
  }
  const double mean = total / static_cast<double>(runs);
  state.SetBytesProcessed(static_cast<int64_t>(input.bytes) * runs);
  state.counters["MB"] = static_cast<double>(input.bytes) / 1e6;
  state.counters["findings"] = static_cast<double>(findings);
  auto compile = CompileSeconds().find(megabytes);
  if (compile != CompileSeconds().end() && compile->second > 0) state.counters["vs_compile"] = mean / compile->second;
}

const bool kRegistered = [] {
  for (int megabytes : {1, 10, 100}) {
    double minTime = megabytes >= 100 ? 4.0 : 1.0;
    benchmark::RegisterBenchmark(("CheckCompile/" + std::to_string(megabytes) + "MB").c_str(), CompileForCheck,
                                 megabytes)
        ->UseManualTime()
        ->Unit(benchmark::kMillisecond)
        ->MinTime(minTime);
    benchmark::RegisterBenchmark(("Check/" + std::to_string(megabytes) + "MB").c_str(), Check, megabytes)
        ->UseManualTime()
        ->Unit(benchmark::kMillisecond)
        ->MinTime(minTime);
  }
  return true;
}();

}  // namespace
