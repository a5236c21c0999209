// The Passes rows split the passes of one in-process compile of each floor shape:
// every pass is run and timed on its own, in the driver's order, on a session loaded
// and set up as a host does (milliseconds, medians; the counters name the passes).
#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <string>
#include <vector>

#include "BenchRuns.h"
#include "harness/HarnessPasses.h"
#include "inputs/InputPasses.h"
#include "session/CQELCompilerBase.h"
#include "workflow/WorkflowPasses.h"

namespace {

struct TimedPass {
  const char* counter;
  qel::PassResult (*run)(const qel::PassContext&);
};

// The driver's order; each pass relies on what the ones before it built.
const TimedPass kTimedPasses[] = {
    {"ProgramVariables_ms", &qel::inputs::ProcessProgramVariables},
    {"PartNumbers_ms", &qel::inputs::ProcessPartNumbers},
    {"ParsePhaseLists_ms", &qel::workflow::ParsePhaseLists},
    {"ParseWorkflow_ms", &qel::workflow::ParseWorkflow},
    {"LoadHarness_ms", &qel::harness::LoadHarness},
    {"FloatingPins_ms", &qel::harness::ProcessFloatingPins},
    {"RemoveUnusedPhases_ms", &qel::workflow::RemoveUnusedPhases},
    {"PhaseGroups_ms", &qel::workflow::ProcessPhaseGroups},
    {"GenerateWorkflow_ms", &qel::workflow::GenerateWorkflow},
    {"StripPhaseAttributes_ms", &qel::workflow::StripPhaseAttributes},
};
constexpr std::size_t kPassCount = sizeof kTimedPasses / sizeof kTimedPasses[0];

const qelbench::Shape kPassShapes[] = {
    {"all-16", 34, 1.0, 16},
    {"quarter", 34, 0.25, 16},
    {"all-2900", 34, 1.0, 2900},
    {"100mb", 100, 0.5, 16},
};

double MedianOf(std::vector<double> values) {
  std::sort(values.begin(), values.end());
  const std::size_t n = values.size();
  return n == 0 ? 0 : n % 2 ? values[n / 2] : (values[n / 2 - 1] + values[n / 2]) / 2;
}

// The host's calls before CompileEx, and the option switches the driver sets from the
// variant's option text (the same letters it reads).
bool Prepare(qel::CQELCompilerBase& s, const std::string& master, const qelbench::Variant& variant) {
  if (s.SetQELFileName(master) != S_OK || !qelbench::SetVariant(s, variant)) return false;
  const std::string& options = variant.options;
  s.m_Inputs.m_FavorAltFixtureNames = options.find('a') != std::string::npos ? 1 : 0;
  s.m_Inputs.m_FeatureNamesForFloatingPins = options.find('f') != std::string::npos ? 1 : 0;
  const std::size_t sep = options.find('s');
  s.m_Inputs.m_WireNameSeparator = sep == std::string::npos ? std::string() : options.substr(sep + 1, 1);
  s.m_Model = std::make_unique<qel::WorkingModel>();
  return true;
}

void Passes(benchmark::State& state, qelbench::Shape shape) {
  const qelbench::Input input = std::string(shape.name) == "100mb"
                                    ? qelbench::EnsureInput(QEL_BENCH_DATA_DIR, shape.megabytes)
                                    : qelbench::EnsureShape(QEL_BENCH_DATA_DIR, shape);
  qelbench::Variant variant;
  if (input.master.empty() || !qelbench::LoadVariant(input.variant, variant)) {
    state.SkipWithError("the input could not be generated");
    return;
  }
  using Clock = std::chrono::steady_clock;
  std::vector<std::vector<double>> times(kPassCount);
  for (auto _ : state) {
    qel::CQELCompilerBase s;
    if (!Prepare(s, input.master, variant)) {
      state.SkipWithError("the session could not be set up");
      return;
    }
    double total = 0;
    const qel::PassContext context = s.Context();
    for (std::size_t i = 0; i < kPassCount; ++i) {
      const auto t0 = Clock::now();
      const bool ok = static_cast<bool>(kTimedPasses[i].run(context));
      const double seconds = std::chrono::duration<double>(Clock::now() - t0).count();
      if (!ok) {
        state.SkipWithError((std::string("the pass failed: ") + kTimedPasses[i].counter).c_str());
        return;
      }
      times[i].push_back(seconds * 1e3);
      total += seconds;
    }
    state.SetIterationTime(total);
  }
  for (std::size_t i = 0; i < kPassCount; ++i) state.counters[kTimedPasses[i].counter] = MedianOf(times[i]);
}

const bool kPassesRegistered = [] {
  for (const qelbench::Shape& shape : kPassShapes) {
    benchmark::RegisterBenchmark((std::string("Passes/") + shape.name).c_str(), Passes, shape)
        ->UseManualTime()
        ->Unit(benchmark::kMillisecond)
        ->Iterations(shape.megabytes >= 100 ? 3 : 5);
  }
  return true;
}();

}  // namespace
