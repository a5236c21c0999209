// A whole compile against the true floor: the XML library's own load of the master
// (every node kept) and its own raw save, with no checks, no stamp and no atomic
// replacement. Both run as fresh processes, alternately, so neither inherits the
// other's heap or page cache state; the figures are medians over the runs.
//
// Shapes (generated into the build tree on first use):
//   all-16     34 MB, every phase selected, 16 phases per station
//   quarter    34 MB, a quarter of the phases selected
//   all-2900   34 MB, every phase selected, ~2 900 phases per station: the station
//              texts make the output several times the input, so the floor loads and
//              saves the input and then the compiled output
//   100mb      the generator's 100 MB master and variant
//
// Counters of the VsFloor rows:
//   floor_ms, compile_ms      medians of the process times
//   ratio                     compile / floor            (goal: <= 1.25)
//   floor_peak_MiB, peak_MiB  peak resident memory of each process
//   peak_ratio                compile / floor            (goal: <= 1.25)
//   no_sync_ms, no_sync_ratio the compile as `qelc compile --no-sync` runs it: the
//                             floor syncs nothing, so this is the like-for-like figure
// The VsFloorCold rows are the same after a pause of 4 s before each process, so that
// each meets memory as a compile on an otherwise idle machine does.
// The Stages rows split one in-process compile: load, passes, printing with the CRC,
// and the file's write, sync and rename, and that without the syncs (milliseconds).
#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include "BenchRuns.h"

namespace {

const qelbench::Shape kShapes[] = {
    {"all-16", 34, 1.0, 16},
    {"quarter", 34, 0.25, 16},
    {"all-2900", 34, 1.0, 2900},
    {"100mb", 100, 0.5, 16},
};

qelbench::Input InputOf(const qelbench::Shape& shape) {
  // The 100 MB shape is the generator's own master, the one the Compile rows use.
  if (std::string(shape.name) == "100mb") return qelbench::EnsureInput(QEL_BENCH_DATA_DIR, shape.megabytes);
  return qelbench::EnsureShape(QEL_BENCH_DATA_DIR, shape);
}

std::string Out(const qelbench::Shape& shape, const char* what) {
  return std::string(QEL_BENCH_DATA_DIR) + "/" + what + "-" + shape.name + ".zrf";
}

double Median(std::vector<double> values) {
  std::sort(values.begin(), values.end());
  std::size_t n = values.size();
  return n == 0 ? 0 : n % 2 ? values[n / 2] : (values[n / 2 - 1] + values[n / 2]) / 2;
}

// Memory that lay idle a few seconds may have gone back to a virtual machine's host,
// and a fresh process then meets it slower than memory just freed: the cold rows wait
// this long before each process (not counted in its time).
constexpr std::chrono::seconds kColdPause{4};

void VsFloor(benchmark::State& state, qelbench::Shape shape, bool cold) {
  const qelbench::Input input = InputOf(shape);
  if (input.master.empty()) {
    state.SkipWithError("the input could not be generated");
    return;
  }
  const std::string compiled = Out(shape, "compile");
  const std::vector<std::string> compile = {"compile", input.master, input.variant, compiled};
  // A compile first, so that the floor of a shape whose output outgrows the input can
  // load and save that output too.
  double seconds = 0;
  long peak = 0;
  if (!qelbench::RunFreshProcess(QEL_PEAKMEM_PATH, compile, seconds, peak)) {
    state.SkipWithError("the compile failed");
    return;
  }
  std::vector<std::string> floor = {"floor", input.master, Out(shape, "floor")};
  const bool outputToo = shape.phasesPerStation > 100;
  if (outputToo) {
    floor.push_back(compiled);
    floor.push_back(Out(shape, "floor-output"));
  }

  std::vector<std::string> noSync = compile;
  noSync[0] = "compile-no-sync";
  std::vector<double> floorTimes, compileTimes, noSyncTimes;
  long floorPeak = 0, compilePeak = 0;
  auto run = [cold](const std::vector<std::string>& args, double& seconds, long& peak) {
    if (cold) std::this_thread::sleep_for(kColdPause);
    return qelbench::RunFreshProcess(QEL_PEAKMEM_PATH, args, seconds, peak);
  };
  for (auto _ : state) {
    double f = 0, c = 0, n = 0;
    long fp = 0, cp = 0, np = 0;
    if (!run(floor, f, fp) || !run(compile, c, cp) || !run(noSync, n, np)) {
      state.SkipWithError("a run failed");
      return;
    }
    floorTimes.push_back(f);
    compileTimes.push_back(c);
    noSyncTimes.push_back(n);
    floorPeak = std::max(floorPeak, fp);
    compilePeak = std::max(compilePeak, cp);
    state.SetIterationTime(c);
  }
  const double floorMedian = Median(floorTimes), compileMedian = Median(compileTimes);
  state.counters["MB"] = static_cast<double>(input.bytes) / 1e6;
  state.counters["floor_ms"] = floorMedian * 1e3;
  state.counters["compile_ms"] = compileMedian * 1e3;
  const double noSyncMedian = Median(noSyncTimes);
  state.counters["no_sync_ms"] = noSyncMedian * 1e3;
  if (floorMedian > 0) state.counters["ratio"] = compileMedian / floorMedian;
  if (floorMedian > 0) state.counters["no_sync_ratio"] = noSyncMedian / floorMedian;
  state.counters["floor_peak_MiB"] = static_cast<double>(floorPeak) / 1024.0;
  state.counters["peak_MiB"] = static_cast<double>(compilePeak) / 1024.0;
  if (floorPeak > 0) state.counters["peak_ratio"] = static_cast<double>(compilePeak) / static_cast<double>(floorPeak);
}

void Stages(benchmark::State& state, qelbench::Shape shape) {
  const qelbench::Input input = InputOf(shape);
  qelbench::Variant variant;
  if (input.master.empty() || !qelbench::LoadVariant(input.variant, variant)) {
    state.SkipWithError("the input could not be generated");
    return;
  }
  std::vector<double> load, passes, serialise, write, writeNoSync;
  for (auto _ : state) {
    qelbench::StageTimes t;
    if (!qelbench::TimeStages(input.master, Out(shape, "stages"), variant, t)) {
      state.SkipWithError("the compile failed");
      return;
    }
    load.push_back(t.load);
    passes.push_back(t.passes);
    serialise.push_back(t.serialise);
    write.push_back(t.write);
    writeNoSync.push_back(t.writeNoSync);
    state.SetIterationTime(t.load + t.passes + t.serialise + t.write);
  }
  state.counters["load_ms"] = Median(load) * 1e3;
  state.counters["passes_ms"] = Median(passes) * 1e3;
  state.counters["print_crc_ms"] = Median(serialise) * 1e3;
  state.counters["write_ms"] = Median(write) * 1e3;
  state.counters["write_no_sync_ms"] = Median(writeNoSync) * 1e3;
}

const bool kRegistered = [] {
  for (const qelbench::Shape& shape : kShapes) {
    const int runs = shape.megabytes >= 100 ? 3 : 5;
    benchmark::RegisterBenchmark((std::string("VsFloor/") + shape.name).c_str(), VsFloor, shape, false)
        ->UseManualTime()
        ->Unit(benchmark::kMillisecond)
        ->Iterations(runs);
    benchmark::RegisterBenchmark((std::string("VsFloorCold/") + shape.name).c_str(), VsFloor, shape, true)
        ->UseManualTime()
        ->Unit(benchmark::kMillisecond)
        ->Iterations(runs);
    benchmark::RegisterBenchmark((std::string("Stages/") + shape.name).c_str(), Stages, shape)
        ->UseManualTime()
        ->Unit(benchmark::kMillisecond)
        ->Iterations(runs);
  }
  return true;
}();

}  // namespace
