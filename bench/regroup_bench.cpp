// Regrouping the connections of one phase into nets, at growing phase sizes.
//
// The phase is made of nets of two to five wires: chains and stars whose wires share
// ends, some of them through paired splice ids, listed in shuffled order (as after
// pouring several phases into one). A tenth of the ids are known pins, so some joins
// build a duplicate end point warning.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstdint>
#include <list>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "nets/Nets.h"
#include "session/CQELCompilerBase.h"

namespace {

using qel::CConnection;

struct PhaseData {
  std::vector<CConnection> connections;
  std::vector<int32_t> pinIds;
};

PhaseData MakePhase(std::size_t count, uint32_t seed, bool shuffled) {
  std::mt19937 random(seed);
  PhaseData data;
  int32_t nextId = 1;
  int32_t nextSplice = 81920;
  std::size_t wire = 0;
  std::vector<std::string> lines;
  while (lines.size() < count) {
    const int size = std::uniform_int_distribution<int>(2, 5)(random);
    const bool star = std::uniform_int_distribution<int>(0, 3)(random) == 0;
    const bool spliced = nextSplice < 82944 && std::uniform_int_distribution<int>(0, 9)(random) == 0;
    const int32_t hub = nextId++;
    int32_t previous = hub;
    for (int i = 0; i < size && lines.size() < count; ++i) {
      int32_t from = star ? hub : previous;
      if (spliced && i == 1) from = nextSplice + 1;  // meets the wire before it through the pair
      int32_t to = nextId++;
      if (spliced && i == 0) to = nextSplice;
      lines.push_back(std::to_string(from) + "," + std::to_string(to) + ",W" + std::to_string(++wire) + ",Y");
      previous = to;
    }
    if (spliced) nextSplice += 2;
  }
  if (shuffled) std::shuffle(lines.begin(), lines.end(), random);
  for (const std::string& line : lines) {
    CConnection connection;
    connection.Parse(line, "");
    data.connections.push_back(connection);
  }
  for (int32_t id = 1; id < nextId; id += 10) data.pinIds.push_back(id);
  return data;
}

struct Bench {
  qel::CQELCompilerBase session;
  PhaseData data;

  Bench(std::size_t count, bool shuffled) : data(MakePhase(count, 7, shuffled)) {
    session.m_Doc.Adopt(std::make_unique<pugi::xml_document>());
    session.m_Doc->append_child("Phases");
    auto fixture = std::make_unique<qel::CZRFixture>(&session.m_Model->m_PartRegistry);
    fixture->SetName("J1");
    for (int32_t id : data.pinIds) {
      auto pin = std::make_unique<qel::CZRPin>(&session.m_Model->m_PartRegistry);
      pin->SetName(std::to_string(id));
      pin->SetId(id, true);
      fixture->AddChild(std::move(pin), -1);
    }
    session.m_Model->m_Fixtures.push_back(std::move(fixture));
  }

  pugi::xml_node FreshPhase() {
    pugi::xml_node phases = session.m_Doc->first_child();
    while (phases.first_child()) phases.remove_child(phases.first_child());
    pugi::xml_node phase = phases.append_child("Phase");
    phase.append_attribute("name") = "Combined";
    return phase;
  }
};

// range(0): connections; range(1): 1 for a shuffled list, 0 for one listed net by net.
void BM_RegroupConnections(benchmark::State& state) {
  Bench bench(static_cast<std::size_t>(state.range(0)), state.range(1) != 0);
  std::size_t groups = 0;
  for (auto _ : state) {
    state.PauseTiming();
    std::vector<CConnection> list = bench.data.connections;
    pugi::xml_node phase = bench.FreshPhase();
    bench.session.ClearLog();
    state.ResumeTiming();
    qel::nets::RegroupConnections(bench.session.Context(), list, phase);
    benchmark::DoNotOptimize(phase);
    state.PauseTiming();
    groups = std::distance(phase.children("GroupInfo").begin(), phase.children("GroupInfo").end());
    state.ResumeTiming();
  }
  state.counters["nets"] = static_cast<double>(groups);
  state.SetItemsProcessed(state.iterations() * state.range(0));
}
BENCHMARK(BM_RegroupConnections)
    ->ArgNames({"connections", "shuffled"})
    ->ArgsProduct({{1000, 10000, 100000}, {1, 0}})
    ->Unit(benchmark::kMillisecond);

// For comparison: growing each group by rescanning the remaining list from its start
// after every join (the partition only, no document is written).
void BM_RescanningWalk(benchmark::State& state) {
  Bench bench(static_cast<std::size_t>(state.range(0)), true);
  for (auto _ : state) {
    std::list<CConnection> list(bench.data.connections.begin(), bench.data.connections.end());
    std::size_t groups = 0;
    while (!list.empty()) {
      std::vector<CConnection> group{list.front()};
      list.pop_front();
      ++groups;
      if (group[0].m_EndB < 0) continue;
      for (auto cursor = list.begin(); cursor != list.end();) {
        auto a = cursor++;
        for (const CConnection& b : group) {
          if (a->SharesEndpoint(b)) {
            group.push_back(*a);
            list.erase(a);
            cursor = list.begin();
            break;
          }
        }
      }
    }
    benchmark::DoNotOptimize(groups);
  }
}
BENCHMARK(BM_RescanningWalk)->Arg(1000)->Arg(10000)->Unit(benchmark::kMillisecond);

}  // namespace
