// What a report costs. Four rows per input size (about 1, 10 and 100 MB, generated
// into the build tree on first use), each a whole compile to a file as a host drives
// it:
//
//   compile      no report asked: the session records nothing
//   recording    the session records every decision, no report is written
//   json, html   recording, and the report written to a file after the compile
//
// Each row after the first of its size reports `ratio`, its time over the plain
// compile's in the same run. Goals: recording within noise of 1.0 (the hooks are one
// pointer test each when nothing is recorded, and a few appends when it is); the JSON
// report of a 100 MB master in about the time of its compile (ratio near 1).
#include <benchmark/benchmark.h>

#include <chrono>
#include <fstream>
#include <memory>
#include <map>
#include <string>

#include "BenchRuns.h"
#include "qel/Report.h"

#ifndef QEL_BENCH_DATA_DIR
#define QEL_BENCH_DATA_DIR "bench-data"
#endif

namespace {

enum Mode { kPlain, kRecording, kJson, kHtml };

const qelbench::Input& ReportInput(int megabytes) {
  static std::map<int, qelbench::Input> inputs;
  auto found = inputs.find(megabytes);
  if (found == inputs.end())
    found = inputs.emplace(megabytes, qelbench::EnsureInput(QEL_BENCH_DATA_DIR, megabytes)).first;
  return found->second;
}

std::map<int, double>& PlainSeconds() {
  static std::map<int, double> seconds;
  return seconds;
}

void BM_Report(benchmark::State& state) {
  const int megabytes = static_cast<int>(state.range(0));
  const Mode mode = static_cast<Mode>(state.range(1));
  const qelbench::Input& input = ReportInput(megabytes);
  qelbench::Variant variant;
  if (!qelbench::LoadVariant(input.variant, variant)) {
    state.SkipWithError("cannot read the variant");
    return;
  }
  const std::string base = std::string(QEL_BENCH_DATA_DIR) + "/report-" + std::to_string(megabytes) + "mb";
  double total = 0;
  for (auto _ : state) {
    const auto start = std::chrono::steady_clock::now();
    std::unique_ptr<qel::IQELCompiler4> compiler = qel::CreateQELCompiler();
    if (mode != kPlain) qel::StartRecording(*compiler);
    HRESULT hr = qelbench::CompileOn(*compiler, input.master, base + ".zrf", variant);
    if (hr == S_OK && (mode == kJson || mode == kHtml)) {
      std::string text;
      hr = qel::WriteReport(*compiler, mode == kJson ? qel::ReportFormat::Json : qel::ReportFormat::Html, text);
      std::ofstream(base + (mode == kJson ? ".json" : ".html"), std::ios::binary) << text;
      state.counters["report_MB"] = static_cast<double>(text.size()) / 1e6;
    }
    compiler.reset();
    total += std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    if (hr != S_OK) {
      state.SkipWithError("the compile failed");
      return;
    }
  }
  const double seconds = total / static_cast<double>(state.iterations());
  if (mode == kPlain) PlainSeconds()[megabytes] = seconds;
  else if (PlainSeconds().count(megabytes)) state.counters["ratio"] = seconds / PlainSeconds()[megabytes];
  state.counters["input_MB"] = static_cast<double>(input.bytes) / 1e6;
}

void Sizes(benchmark::internal::Benchmark* b) {
  for (int mb : {1, 10, 100})
    for (int mode : {kPlain, kRecording, kJson, kHtml}) b->Args({mb, mode});
  b->ArgNames({"MB", "mode"});
}

BENCHMARK(BM_Report)->Apply(Sizes)->Unit(benchmark::kMillisecond)->UseRealTime()->MinTime(0.5);

}  // namespace
