// Synthetic master programs for benchmarks and scale tests.
//
// The generator builds a harness family from a seed: fixtures with pin lists, a
// wire list with the occasional splice, phases that each test a block of wires
// (their nets written as GroupInfo elements), feature codes that select phases,
// named phase groups, stations and bins, a workflow with every cell kind the
// compiler reads (group tests, QELDecide cells, jumps, ...), variables, part
// numbers, and a floating-pin table whose rows re-point real wire ends to spare
// pins. The same parameters and seed always give the same bytes.
#pragma once

#include <array>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

namespace qelgen {

struct Params {
  uint64_t seed = 1;
  // Number of phases; everything else scales with it. SizedFor() chooses it from a
  // target file size.
  int phases = 200;
  int connectionsPerPhase = 40;
  // How many phases test each wire, on average (continuity, isolation, ...), and
  // the size of the harness: a family of any size has at most `maxWires` wires, as
  // a large vehicle harness does; bigger programs test them in more phases.
  int phasesPerWire = 3;
  int maxWires = 20000;
  // A wire may start where the one before it ended (a splice), up to this many
  // wires in one net.
  int maxNetWires = 3;
  double spliceChance = 0.03;
  // Feature codes: 0 means one per `phasesPerFeature` phases. Each feature also
  // lists `sharedPhasesPerFeature` phases picked at random from the whole catalogue.
  int features = 0;
  int phasesPerFeature = 8;
  int sharedPhasesPerFeature = 1;
  // Tester stations: -1 means one per `phasesPerStation` phases, 0 none. A test's
  // station text lists the bins of the selected phases at its station that follow
  // its own, so the phases of one station must stay few, as on a real line.
  int stations = -1;
  int phasesPerStation = 16;
  int binsPerStation = 6;
  // Named phase groups: this fraction of the phases is in a group of
  // `phasesPerGroup` consecutive phases; `combinedFraction` of the group tests ask
  // for one combined phase, the others are expanded into one test per phase.
  double groupedFraction = 0.2;
  int phasesPerGroup = 4;
  double combinedFraction = 0.5;
  // Workflow cells besides the tests, per phase.
  double decidesPerPhase = 0.05;
  double otherCellsPerPhase = 0.15;
  // Fixtures: pins per fixture, of which the last `sparePinsPerFixture` carry no wire
  // (floating pins go there).
  int pinsPerFixture = 64;
  int sparePinsPerFixture = 8;
  // Rows of the floating-pin table; -1 means one per ten phases.
  int floatingPins = -1;
  // The variant that SelectedFeatures() describes: this fraction of the codes,
  // of which `kits` are named as kits too.
  double selectFraction = 0.5;
  int kits = 2;
  // Wire names carry a "-n" suffix that the compile option "s-" cuts off; the
  // floating-pin table names the cut wire.
  bool wireSuffix = true;
};

// Counts derived from the parameters.
struct Plan {
  int phases = 0;
  int wires = 0;
  int blocks = 0;  // distinct blocks of connectionsPerPhase wires
  int fixtures = 0;
  int features = 0;
  int groups = 0;
  int cells = 0;
  int floatingPinRows = 0;
};

struct Generated {
  uint64_t bytes = 0;
  Plan plan;
  // One variant of the family: codes to select, kit codes among them, the
  // floating-pin table (phase, wire, fixture, pin) and the compile options.
  std::vector<std::string> selectedFeatures;
  std::vector<std::string> kits;
  std::vector<std::array<std::string, 4>> floatingPins;
  std::string options;
};

using Sink = std::function<void(const char* data, std::size_t size)>;

// Writes the master program to `sink` and describes what it wrote.
Generated Generate(const Params& params, const Sink& sink);

// `base` with `phases` chosen so that the master program is about `megabytes` MB
// (10^6 bytes) long.
Params SizedFor(double megabytes, Params base);

// Feature codes of another variant of the same family: a fresh random subset.
std::vector<std::string> VariantFeatures(const Params& params, uint64_t variantSeed);

// Files. Each gives false with `error` set when the file cannot be written.
bool WriteMaster(const Params& params, const std::string& path, Generated& out, std::string& error);
// RFC 4180 CSV, one row per line, four columns, no header.
bool WriteFloatingPinCsv(const Generated& generated, const std::string& path, std::string& error);
std::string CsvField(const std::string& text);

}  // namespace qelgen
