// The cost of the load checks: loading a master program as SetQELFileName does
// (decode, the well-formedness scan, the parse) against the bare parse of the same
// bytes with the same options, on the generated masters of about 1, 10 and 100 MB.
// Rows come in pairs, bare parse first, so each checked row reports
//
//   ratio   checked load time / bare parse time of the same run
//
// The file is read into memory once; both rows time from a copy of those bytes
// (the copy is part of both), so the disk is not in the figures.
#include <benchmark/benchmark.h>

#include <chrono>
#include <cstring>
#include <fstream>
#include <map>
#include <sstream>
#include <string>

#include "BenchRuns.h"
#include "document/DocumentIO.h"
#include "document/ProgramDocument.h"
#include "document/WellFormed.h"

#ifndef QEL_BENCH_DATA_DIR
#define QEL_BENCH_DATA_DIR "bench-data"
#endif

namespace {

std::string ReadAll(const std::string& path) {
  std::ifstream file(path, std::ios::binary);
  std::ostringstream text;
  text << file.rdbuf();
  return text.str();
}

const std::string& MasterBytes(int megabytes) {
  static std::map<int, std::string> bytes;
  auto found = bytes.find(megabytes);
  if (found == bytes.end()) {
    const qelbench::Input input = qelbench::EnsureInput(QEL_BENCH_DATA_DIR, megabytes);
    found = bytes.emplace(megabytes, ReadAll(input.master)).first;
  }
  return found->second;
}

std::map<int, double>& BareSeconds() {
  static std::map<int, double> seconds;
  return seconds;
}

// A copy of the master in a buffer of the parser's allocator, as a file load makes.
char* OwnedCopy(const std::string& bytes) {
  char* owned = static_cast<char*>(pugi::get_memory_allocation_function()(bytes.size() + 1));
  std::memcpy(owned, bytes.data(), bytes.size());
  return owned;
}

void BM_LoadBareParse(benchmark::State& state) {
  const int mb = static_cast<int>(state.range(0));
  const std::string& bytes = MasterBytes(mb);
  double total = 0;
  for (auto _ : state) {
    const auto start = std::chrono::steady_clock::now();
    pugi::xml_document doc;
    const bool ok = doc.load_buffer_inplace_own(OwnedCopy(bytes), bytes.size(), qel::DocumentParseOptions());
    total += std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    if (!ok) state.SkipWithError("the master does not parse");
  }
  BareSeconds()[mb] = total / static_cast<double>(state.iterations());
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * bytes.size()));
}

void BM_LoadChecked(benchmark::State& state) {
  const int mb = static_cast<int>(state.range(0));
  const std::string& bytes = MasterBytes(mb);
  double total = 0;
  for (auto _ : state) {
    const auto start = std::chrono::steady_clock::now();
    qel::ProgramDocument loaded;
    std::string reason;
    const bool ok = loaded.LoadBuffer(bytes.data(), bytes.size(), reason);
    total += std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    if (!ok) state.SkipWithError(reason.c_str());
  }
  const double mean = total / static_cast<double>(state.iterations());
  if (BareSeconds().count(mb) && BareSeconds()[mb] > 0) state.counters["ratio"] = mean / BareSeconds()[mb];
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * bytes.size()));
}

// The scan alone, over a decoded copy made once.
void ScanOnly(benchmark::State& state, const std::string& bytes) {
  qel::DecodedText text;
  qel::LoadFault fault;
  if (!qel::DecodeDocument(OwnedCopy(bytes), bytes.size(), text, fault)) state.SkipWithError(fault.reason.c_str());
  for (auto _ : state) benchmark::DoNotOptimize(qel::ScanWellFormed(text, fault));
  pugi::get_memory_deallocation_function()(text.data);
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * bytes.size()));
}

void BM_LoadScanOnly(benchmark::State& state) { ScanOnly(state, MasterBytes(static_cast<int>(state.range(0)))); }

// The same over the 34 MB master whose every phase the whole-compile rows select (16
// phases per station), the shape the load stage is quoted for.
void BM_LoadScanOnlyAll16(benchmark::State& state) {
  static const std::string bytes =
      ReadAll(qelbench::EnsureShape(QEL_BENCH_DATA_DIR, {"all-16", 34, 1.0, 16}).master);
  ScanOnly(state, bytes);
}

}  // namespace

// Size by size, the bare parse just before the checked load: both then meet the
// allocator in the same state (after a large load it hands out freed memory without
// fresh page faults, which would favour whichever row came second).
BENCHMARK(BM_LoadBareParse)->Arg(1)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_LoadChecked)->Arg(1)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_LoadBareParse)->Arg(10)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_LoadChecked)->Arg(10)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_LoadBareParse)->Arg(100)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_LoadChecked)->Arg(100)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_LoadScanOnly)->Arg(1)->Arg(10)->Arg(100)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_LoadScanOnlyAll16)->Unit(benchmark::kMillisecond)->UseRealTime();
