/*
 * Builds a synthetic harness master program as XML, with the feature codes and floating-pin rows
 * that go with it, from nothing but the parameters and a seed. A Model first computes wires,
 * fixtures, phases, features, workflow cells and floating pins, each from its own random stream,
 * and then prints them through a buffering Writer into a caller's sink. Generate ties the two
 * together and returns the plan, the byte count, the pin rows and a default selection of codes.
 * WriteMaster gives Generate a sink that writes to a file, while SizedFor runs it with an empty
 * sink just to count bytes. Output repeats for equal parameters, so the order of the random draws
 * is part of the result.
 */
#include "Generator.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstdio>
#include <memory>
#include <string_view>

namespace qelgen {

namespace {

// splitmix64: tiny, fast, and the same sequence on every platform and library
// (the standard distributions are not specified bit for bit).
class Rng {
 public:
  // Each Next, Below or Chance call advances the state by one step, so adding, dropping or
  // reordering a draw changes every later value of the same stream.
  explicit Rng(uint64_t seed) : m_State(seed) {}
  uint64_t Next() {
    uint64_t z = (m_State += 0x9E3779B97F4A7C15ull);
    z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ull;
    z = (z ^ (z >> 27)) * 0x94D049BB133111EBull;
    return z ^ (z >> 31);
  }
  // 0 .. n-1 (0 for n == 0).
  uint32_t Below(uint32_t n) { return static_cast<uint32_t>(((Next() >> 32) * n) >> 32); }
  // Uses the top 53 bits scaled by 2^-53, which gives a value from 0 up to but not including 1. A
  // p of 0 therefore never succeeds and a p of 1 always does, yet both still consume a draw.
  bool Chance(double p) { return static_cast<double>(Next() >> 11) * (1.0 / 9007199254740992.0) < p; }

 private:
  uint64_t m_State;
};

// Independent streams per part of the document, so one parameter's change does not
// reshuffle everything else.
uint64_t Stream(uint64_t seed, uint64_t part) { return Rng(seed * 0x100000001B3ull + part).Next(); }

// Buffered output to the sink, with fast number formatting.
class Writer {
 public:
  // Keeps a reference to the sink, so the sink must outlive the writer. The extra 4096 bytes leave
  // room for the append that crosses the chunk limit, as the flush happens after appending.
  explicit Writer(const Sink& sink) : m_Sink(sink) { m_Buffer.reserve(kChunk + 4096); }
  ~Writer() { Flush(); }
  Writer& operator<<(std::string_view text) {
    m_Buffer.append(text.data(), text.size());
    if (m_Buffer.size() >= kChunk) Flush();
    return *this;
  }
  // Does not test the chunk limit, and neither does Tabs; the next text or number written does so
  // for them.
  Writer& operator<<(char c) {
    m_Buffer.push_back(c);
    return *this;
  }
  // The longest value takes 20 characters including the sign, so the conversion always fits the 24
  // byte buffer.
  Writer& operator<<(long long value) {
    char digits[24];
    auto end = std::to_chars(digits, digits + sizeof digits, value).ptr;
    return *this << std::string_view(digits, static_cast<std::size_t>(end - digits));
  }
  // Without this overload an int argument would be ambiguous between the char and long long
  // versions.
  Writer& operator<<(int value) { return *this << static_cast<long long>(value); }
  Writer& Tabs(int depth) {
    m_Buffer.append(static_cast<std::size_t>(depth), '\t');
    return *this;
  }
  // With an empty sink the bytes are counted and dropped, which is how SizedFor measures a
  // document without storing it.
  void Flush() {
    if (m_Buffer.empty()) return;
    if (m_Sink) m_Sink(m_Buffer.data(), m_Buffer.size());
    m_Total += m_Buffer.size();
    m_Buffer.clear();
  }
  // Counts bytes still waiting in the buffer, so the figure is right before a flush as well as
  // after it.
  uint64_t Total() const { return m_Total + m_Buffer.size(); }

 private:
  static constexpr std::size_t kChunk = 1 << 20;
  const Sink& m_Sink;
  std::string m_Buffer;
  uint64_t m_Total = 0;
};

// The width is a minimum: numbers are padded with zeros up to it and longer ones are not cut.
std::string Numbered(char prefix, int number, int width) {
  char text[32];
  std::snprintf(text, sizeof text, "%c%0*d", prefix, width, number);
  return text;
}

// Names count from 1 while indexes count from 0: phase index 0 becomes P000001.
std::string PhaseName(int index) { return Numbered('P', index + 1, 6); }
std::string GroupName(int index) { return Numbered('G', index + 1, 5); }
std::string FixtureName(int index) { return Numbered('J', index + 1, 4); }
std::string FixtureAltName(int index) { return Numbered('X', index + 1, 4); }

// Every 50th feature code is written with a '*' that ends its significant part, as
// the editor does for families of option codes; a host selects it by any code that
// starts with the part before the '*'.
bool IsStarFeature(int index) { return index % 50 == 49; }
// Index 48 gives F00049, and index 49 gives Z00050*.
std::string FeatureName(int index) {
  if (IsStarFeature(index)) return Numbered('Z', index + 1, 5) + "*";
  return Numbered('F', index + 1, 5);
}
// The code a host gives for feature `index`.
std::string FeatureCodeToSelect(int index) {
  // For index 49 this gives z00050A against the catalogue's Z00050*, so the two meet only when
  // case is ignored and the star stands for whatever follows.
  if (IsStarFeature(index)) return Numbered('z', index + 1, 5) + "A";
  return FeatureName(index);
}

// TestPhase and TestGroup are both written as a Test element; they differ in whether it names a
// phase or a group.
enum class CellKind { Set, Read, Write, Label, Decide, Question, Jump, Message, TestPhase, TestGroup, QELDecide };

// Links are kept as indexes from 0 and become cell numbers from 1 when written. The option strings
// are plain pointers, so they must point at literals or other storage that outlives the model.
struct Cell {
  CellKind kind;
  int subject = -1;  // phase (TestPhase, QELDecide) or group (TestGroup)
  int target = -1;   // absolute index of the linked cell; -1 for no link
  const char* opts = "";
  const char* shortOpts = "";
  const char* branchOpts = "";
};

// Covers the consecutive phases from first to first + count - 1.
struct Group {
  int first = 0;
  int count = 0;
  bool combined = false;
  bool byShortE = false;  // combination asked for by an "e" in Short's opts, else by opts P, Q or U
  bool retest = false;    // a second test cell for the same combined group
};

// The whole harness family, in memory only as far as it is not cheaper to compute
// while writing.
class Model {
 public:
  // Raises the parameters to usable minimums before anything is derived from them, since several
  // are divisors later. A negative station count is worked out from the phases, while 0 means no
  // stations. Fixtures get at least two spare entries because the last is a shield, which leaves
  // one real spare pin. The build order matters: fixtures need the slot count, the workflow needs
  // the groups, and floating pins need blocks, wires and fixtures.
  explicit Model(const Params& params) : p(params) {
    p.phases = std::max(1, p.phases);
    p.connectionsPerPhase = std::max(1, p.connectionsPerPhase);
    p.phasesPerWire = std::max(1, p.phasesPerWire);
    p.maxNetWires = std::max(1, p.maxNetWires);
    p.phasesPerFeature = std::max(1, p.phasesPerFeature);
    p.phasesPerStation = std::max(1, p.phasesPerStation);
    if (p.stations < 0) p.stations = (p.phases + p.phasesPerStation - 1) / p.phasesPerStation;
    p.binsPerStation = std::max(1, p.binsPerStation);
    p.phasesPerGroup = std::max(1, p.phasesPerGroup);
    p.pinsPerFixture = std::max(2, p.pinsPerFixture);
    p.sparePinsPerFixture = std::max(2, p.sparePinsPerFixture);
    BuildWires();
    BuildFixtures();
    BuildPhases();
    BuildFeatures();
    BuildWorkflow();
    BuildFloatingPins();
  }

  void Write(Writer& w, Generated& out);

  // The adjusted copy of the caller's parameters; later steps must use this one, as the originals
  // may hold values below the minimums.
  Params p;
  Plan plan;

  // Wires: both ends as pin slots (see PinId).
  std::vector<int32_t> wireEndA, wireEndB;
  std::vector<uint8_t> wireSpliced;  // starts where the previous wire ended
  // Number of distinct pins handed out to wire ends; a splice shares the previous wire's pin and
  // adds only one.
  int slots = 0;
  int pinsPerFixture = 0;  // pins of each regular fixture, spares included

  // Station and bin number from 1, with 0 for none; the group is an index into groups, with -1 for
  // none.
  std::vector<int> phaseStation, phaseBin, phaseGroup;
  std::vector<Group> groups;
  std::vector<std::vector<int>> featurePhases;
  std::vector<Cell> cells;
  std::vector<std::array<std::string, 4>> floatingPins;

  // Slots are dealt out in turn over the fixtures. The two ends of a wire are always neighbouring
  // slots and there are at least two fixtures, so a wire never starts and ends on the same one.
  int FixtureOfSlot(int slot) const { return slot % plan.fixtures; }
  int IndexOfSlot(int slot) const { return slot / plan.fixtures; }
  // Endpoint ids count through the fixtures; the paired range 81920..82944 is left
  // out so that distinct pins never count as one end when nets are formed.
  int32_t PinId(int fixture, int index) const {
    // Ids start at 1. A raw value of 81919 is kept, and 81920 becomes 82945, just past the gap.
    int64_t raw = static_cast<int64_t>(fixture) * pinsPerFixture + index + 1;
    if (raw >= 81920) raw += 1025;
    return static_cast<int32_t>(raw);
  }
  int32_t SlotId(int slot) const { return PinId(FixtureOfSlot(slot), IndexOfSlot(slot)); }
  // With the suffix, wire index 4 is W000005-2. WireTableName gives the same name without the
  // suffix, for the floating-pin rows.
  std::string WireName(int wire) const {
    std::string name = Numbered('W', wire + 1, 6);
    if (p.wireSuffix) name += "-" + std::to_string(1 + wire % 3);
    return name;
  }
  std::string WireTableName(int wire) const { return Numbered('W', wire + 1, 6); }

 private:
  void BuildWires();
  void BuildFixtures();
  void BuildPhases();
  void BuildFeatures();
  void BuildWorkflow();
  void BuildFloatingPins();

  void WriteFeatures(Writer& w);
  void WriteFixtures(Writer& w);
  void WritePhases(Writer& w);
  void WriteWorkflow(Writer& w);
  void WriteCell(Writer& w, int index);
};

void Model::BuildWires() {
  plan.phases = p.phases;
  // Computed in 64 bits because the product can exceed an int. For 1000 phases of 10 connections
  // with 4 phases per wire, this gives 2500 wires, or 250 blocks.
  int64_t wanted = (static_cast<int64_t>(p.phases) * p.connectionsPerPhase + p.phasesPerWire - 1) / p.phasesPerWire;
  if (p.maxWires > 0) wanted = std::min<int64_t>(wanted, p.maxWires);
  // A block is the set of wires one phase tests, so the wire count is rounded up to whole blocks.
  // A limit of 25 wires at 10 connections per phase gives 3 blocks and 30 wires, slightly above
  // the limit.
  plan.blocks = static_cast<int>(std::max<int64_t>(1, (wanted + p.connectionsPerPhase - 1) / p.connectionsPerPhase));
  plan.wires = plan.blocks * p.connectionsPerPhase;
  wireEndA.resize(plan.wires);
  wireEndB.resize(plan.wires);
  wireSpliced.assign(plan.wires, 0);
  Rng rng(Stream(p.seed, 1));
  int netWires = 0;
  for (int i = 0; i < plan.wires; ++i) {
    // A net must not run over a block boundary, because a phase lists exactly one block and would
    // show only part of it.
    bool blockStart = i % p.connectionsPerPhase == 0;
    if (!blockStart && netWires < p.maxNetWires && rng.Chance(p.spliceChance)) {
      // Starting at the pin where the previous wire ended joins both wires into one net, and
      // netWires caps its length.
      wireEndA[i] = wireEndB[i - 1];
      wireSpliced[i] = 1;
      ++netWires;
    } else {
      wireEndA[i] = slots++;
      netWires = 1;
    }
    wireEndB[i] = slots++;
  }
}

void Model::BuildFixtures() {
  // A few hundred fixtures at most, as on a real test board; big harnesses get
  // fixtures with more pins instead.
  int usable = p.pinsPerFixture - p.sparePinsPerFixture;
  // Rounds up, so 5000 slots at 60 usable pins need 84 fixtures. When the spares leave nothing
  // usable, it falls back to two.
  int fixtures = usable > 0 ? (slots + usable - 1) / usable : 2;
  plan.fixtures = std::clamp(fixtures, 2, 256);
  // If the fixture count was capped, the pins per fixture grow instead. With 50000 slots on 256
  // fixtures, up to 196 pins are used on each, and 4 spares make 200. The spares always lie above
  // the used indexes.
  int used = (slots + plan.fixtures - 1) / plan.fixtures;
  pinsPerFixture = std::max(p.pinsPerFixture, used + p.sparePinsPerFixture);
}

void Model::BuildPhases() {
  Rng rng(Stream(p.seed, 2));
  phaseStation.resize(p.phases);
  phaseBin.resize(p.phases);
  phaseGroup.assign(p.phases, -1);
  // About one phase in twenty gets no station and so no bin, and another one in twenty keeps its
  // station but gets no bin. The bin is drawn only when it is needed, so these cases also shift
  // the stream.
  for (int j = 0; j < p.phases; ++j) {
    // Most phases run at a station and bin; some have neither, some only a station.
    uint32_t roll = rng.Below(20);
    // Consecutive phases run at one station.
    phaseStation[j] = (p.stations == 0 || roll == 0)
                          ? 0
                          : 1 + static_cast<int>(static_cast<int64_t>(j) * p.stations / p.phases);
    phaseBin[j] = (phaseStation[j] == 0 || roll == 1) ? 0 : 1 + static_cast<int>(rng.Below(p.binsPerStation));
  }
  if (p.groupedFraction > 0) {
    // The distance between group starts sets the grouped share: 4 phases per group at a fraction
    // of 0.25 gives 16, so groups begin at phases 8, 24, 40 and so on. The lower bound of one
    // group length keeps groups from overlapping.
    int stride = std::max(p.phasesPerGroup,
                          static_cast<int>(std::lround(p.phasesPerGroup / std::min(1.0, p.groupedFraction))));
    for (int first = stride / 2; first + p.phasesPerGroup <= p.phases; first += stride) {
      Group g;
      g.first = first;
      g.count = p.phasesPerGroup;
      g.combined = rng.Chance(p.combinedFraction);
      // The last two draws are made only for combined groups.
      g.byShortE = g.combined && rng.Chance(0.5);
      g.retest = g.combined && rng.Chance(0.3);
      for (int k = 0; k < g.count; ++k) phaseGroup[first + k] = static_cast<int>(groups.size());
      groups.push_back(g);
    }
  }
  plan.groups = static_cast<int>(groups.size());
}

void Model::BuildFeatures() {
  Rng rng(Stream(p.seed, 3));
  plan.features = p.features > 0 ? p.features : std::max(1, (p.phases + p.phasesPerFeature - 1) / p.phasesPerFeature);
  featurePhases.assign(plan.features, {});
  // Consecutive phases belong to one feature; the features share a few more.
  for (int j = 0; j < p.phases; ++j) {
    // Scales the index over all phases, so each feature gets one run of neighbours; the 64-bit
    // product avoids overflow on large inputs.
    int f = static_cast<int>(static_cast<int64_t>(j) * plan.features / p.phases);
    featurePhases[f].push_back(j);
  }
  // The extra phases are drawn from the whole range, so a list can name a phase twice.
  for (auto& list : featurePhases)
    for (int k = 0; k < p.sharedPhasesPerFeature; ++k) list.push_back(static_cast<int>(rng.Below(p.phases)));
}

void Model::BuildWorkflow() {
  Rng rng(Stream(p.seed, 4));
  const int kEnd = -2;  // resolved to the last cell once the list is complete
  // Relative targets are resolved below as "this many cells ahead".
  std::vector<int> ahead;
  // Keeps ahead the same length as cells, since the resolving loop reads both with one index.
  auto add = [&](Cell c, int relative = 0) {
    cells.push_back(c);
    ahead.push_back(relative);
  };
  add({CellKind::Set, -1, 0, "", "", ""}, 1);
  add({CellKind::Read, -1, kEnd, "", "", ""});
  static const char* const kTestOpts[] = {"c", "", "c", "", "cN", "x"};
  static const char* const kCombineOpts[] = {"P", "Q", "U"};
  for (int j = 0; j < p.phases; ++j) {
    int g = phaseGroup[j];
    if (g < 0) {
      // The end of the list is not known yet, so the abort link is stored as a marker.
      add({CellKind::TestPhase, j, kEnd, kTestOpts[rng.Below(6)], "", ""});
    } else if (j == groups[g].first || (groups[g].retest && j == groups[g].first + groups[g].count - 1)) {
      // A group gets one test cell at its first phase, and a retested one another at its last; its
      // other phases add no test cell. A group of one phase gets a single cell even if marked for
      // retest.
      const Group& group = groups[g];
      Cell c{CellKind::TestGroup, g, kEnd, "", "", ""};
      if (group.combined && group.byShortE) {
        c.shortOpts = "e";
      } else if (group.combined) {
        c.opts = kCombineOpts[rng.Below(3)];
      } else {
        c.opts = rng.Chance(0.5) ? "c" : "";
      }
      add(c);
    }
    if (rng.Chance(p.decidesPerPhase)) {
      // Two draws are made inside the braces. Braced initialisers are evaluated from left to
      // right, which keeps the subject ahead of the branch option with every compiler; function
      // arguments would not promise that.
      Cell c{CellKind::QELDecide, static_cast<int>(rng.Below(p.phases)), 0, "", "", rng.Chance(0.5) ? "F" : ""};
      add(c, 2 + static_cast<int>(rng.Below(5)));
    }
    if (rng.Chance(p.otherCellsPerPhase)) {
      static const CellKind kOthers[] = {CellKind::Write, CellKind::Label, CellKind::Decide, CellKind::Question,
                                         CellKind::Jump, CellKind::Set, CellKind::Message};
      CellKind kind = kOthers[rng.Below(7)];
      // Drawn before the kind is tested, so a message uses up as many draws as the other kinds.
      int relative = 1 + static_cast<int>(rng.Below(6));
      if (kind == CellKind::Message) relative = 0;
      add({kind, -1, 0, "", "", ""}, relative);
    }
  }
  add({CellKind::Label, -1, 0, "", "", ""});  // the end label, looping back to the start
  int last = static_cast<int>(cells.size()) - 1;
  // Turns markers and relative distances into absolute indexes now that the length is known. A
  // link 5 ahead from cell 97 in a list whose last index is 100 is cut to 100.
  for (int i = 0; i <= last; ++i) {
    Cell& c = cells[i];
    if (c.kind == CellKind::Message) {
      c.target = -1;
    } else if (c.target == kEnd) {
      c.target = last;
    } else if (ahead[i] > 0) {
      c.target = std::min(last, i + ahead[i]);
    }
  }
  cells[last].target = 0;
  plan.cells = static_cast<int>(cells.size());
}

void Model::BuildFloatingPins() {
  Rng rng(Stream(p.seed, 5));
  // A negative count asks for one row per ten phases.
  int rows = p.floatingPins >= 0 ? p.floatingPins : p.phases / 10;
  std::vector<int> nextSpare(plan.fixtures, 0);
  int spares = p.sparePinsPerFixture - 1;  // the last pin-list entry of a fixture is no pin
  std::vector<uint8_t> floatedPhase(p.phases, 0);
  for (int r = 0; r < rows; ++r) {
    int phase = static_cast<int>(rng.Below(p.phases));
    // One row per phase: two rows could otherwise float different wires of one
    // phase onto the same spare pin.
    for (int tries = 0; floatedPhase[phase] && tries < 8; ++tries) phase = static_cast<int>(rng.Below(p.phases));
    // After eight more tries without a free phase the row is dropped, so the plan records the rows
    // really made and not the number asked for.
    if (floatedPhase[phase]) continue;
    floatedPhase[phase] = 1;
    // Must use the same phase-to-block rule as WritePhases, or the row would name a wire its phase
    // does not test.
    int block = phase % plan.blocks;
    int wire = block * p.connectionsPerPhase + static_cast<int>(rng.Below(p.connectionsPerPhase));
    int slot = rng.Chance(0.5) ? wireEndA[wire] : wireEndB[wire];
    int fixture = FixtureOfSlot(slot);
    // With 64 pins and 4 spares the indexes run 60, 61, 62 and then start again at 60; index 63 is
    // the shield. The row holds the index plus one, which is the pin name WriteFixtures prints.
    int spare = pinsPerFixture - p.sparePinsPerFixture + (nextSpare[fixture]++ % spares);
    // The table names fixtures by name or by reference name; option 'a' finds both.
    std::string fixtureName = rng.Chance(0.5) ? FixtureName(fixture) : FixtureAltName(fixture);
    // The columns are phase, wire, fixture and pin. When wires carry a suffix the table leaves it
    // off, and the options set in Write change to go with that.
    floatingPins.push_back({PhaseName(phase), p.wireSuffix ? WireTableName(wire) : WireName(wire), fixtureName,
                            std::to_string(spare + 1)});
  }
  plan.floatingPinRows = static_cast<int>(floatingPins.size());
}

void Model::WriteFeatures(Writer& w) {
  w << "\t\t<QELFeatureCodes>\n";
  for (int f = 0; f < plan.features; ++f) {
    w << "\t\t\t<QELFeature name=\"" << FeatureName(f) << "\"><![CDATA[\n";
    for (int phase : featurePhases[f]) w << "\t\t\t\t" << PhaseName(phase) << '\n';
    w << "\t\t\t]]></QELFeature>\n";
  }
  // A code without phases (an option that changes nothing in the test).
  w << "\t\t\t<QELFeature name=\"NOTEST\"><![CDATA[]]></QELFeature>\n";
  w << "\t\t</QELFeatureCodes>\n";
}

void Model::WriteFixtures(Writer& w) {
  w << "\t\t<Fixtures>\n";
  for (int f = 0; f < plan.fixtures; ++f) {
    w << "\t\t\t<Fixture name=\"" << FixtureName(f) << "\" altname=\"" << FixtureAltName(f) << '"';
    if (f % 3 == 0) w << " opts=\"\"";
    w << "><![CDATA[";
    // Prints an id and a pin name for each entry, eight to a line. Spare pins are listed too, so
    // that floating-pin rows can refer to them.
    for (int k = 0; k < pinsPerFixture; ++k) {
      w << (k % 8 == 0 ? "\n\t\t\t\t" : " ") << PinId(f, k) << ',';
      if (k == pinsPerFixture - 1)
        w << "SH,S";  // a shield entry: not a pin
      else
        w << (k + 1);
    }
    w << "\n\t\t\t]]></Fixture>\n";
  }
  // A fixture that the compiler passes over.
  w << "\t\t\t<Fixture name=\"KELVIN\" opts=\"K\"><![CDATA[\n\t\t\t\t";
  // Takes ids as if it were one fixture past the regular ones, so they cannot collide with a
  // wire's pin.
  for (int k = 0; k < 4; ++k) w << (k ? " " : "") << PinId(plan.fixtures, k) << ",K" << (k + 1);
  w << "\n\t\t\t]]></Fixture>\n";
  w << "\t\t</Fixtures>\n";
}

void Model::WritePhases(Writer& w) {
  w << "\t\t<Phases>\n";
  for (int j = 0; j < p.phases; ++j) {
    w << "\t\t\t<Phase name=\"" << PhaseName(j) << '"';
    if (phaseStation[j]) w << " station=\"ST" << phaseStation[j] << '"';
    if (phaseBin[j]) w << " bin=\"B" << phaseBin[j] << '"';
    if (phaseGroup[j] >= 0) w << " group=\"" << GroupName(phaseGroup[j]) << '"';
    w << " volts=\"" << (j % 2 ? 500 : 5) << "\">\n";
    // Phases share blocks in turn: with 250 blocks, phases 0 and 250 test the same wires.
    int first = (j % plan.blocks) * p.connectionsPerPhase;
    int last = first + p.connectionsPerPhase;
    for (int i = first; i < last;) {
      w << "\t\t\t\t<GroupInfo inst=\"\" sound=\"0\" link=\"\"><![CDATA[\n";
      // Each net becomes one GroupInfo. The first wire is written without a test because its
      // splice flag is 0; splice flags 0, 1, 1, 0 give one group of three wires and one of a
      // single wire.
      do {
        w << "\t\t\t\t" << SlotId(wireEndA[i]) << ',' << SlotId(wireEndB[i]) << ',' << WireName(i) << ','
          << (i % 4 ? "x" : "y") << '\n';
        ++i;
      } while (i < last && wireSpliced[i]);
      w << "\t\t\t\t]]></GroupInfo>\n";
    }
    w << "\t\t\t</Phase>\n";
  }
  w << "\t\t</Phases>\n";
}

void Model::WriteCell(Writer& w, int index) {
  const Cell& c = cells[index];
  int n = index + 1;
  // An unlinked cell has target -1 and would give 0 here, but messages, the one kind without a
  // link, never print it.
  int next = c.target + 1;
  bool last = index + 1 == static_cast<int>(cells.size());
  // The last cell has no successor and so gets no Flow; its own link leads back to cell 1.
  auto flow = [&] {
    if (!last) w << "\t\t\t<Flow next=\"" << (n + 1) << "\"/>\n";
  };
  switch (c.kind) {
    case CellKind::Set:
      w << "\t\t<Set cell=\"" << n << "\" opts=\"\" var=\"$CTN\">\n";
      // Other Set cells come from the random mix and carry only the OnKey link.
      if (index == 0) w << "\t\t\t<OnCtrl next=\"" << next << "\"/>\n";
      w << "\t\t\t<OnKey next=\"" << next << "\"/>\n";
      flow();
      w << "\t\t</Set>\n";
      break;
    case CellKind::Read:
    case CellKind::Write:
    case CellKind::Label: {
      const char* name = c.kind == CellKind::Read ? "Read" : c.kind == CellKind::Write ? "Write" : "Label";
      w << "\t\t<" << name << " cell=\"" << n << "\" opts=\"\" timeout=\"30\">\n";
      w << "\t\t\t<OnTimeout next=\"" << next << "\"/>\n";
      flow();
      w << "\t\t</" << name << ">\n";
      break;
    }
    case CellKind::Decide:
    case CellKind::Question: {
      const char* name = c.kind == CellKind::Decide ? "Decide" : "Question";
      w << "\t\t<" << name << " cell=\"" << n << "\" opts=\"\" text=\"Continue?\">\n";
      w << "\t\t\t<Branch opts=\"\" next=\"" << next << "\"/>\n";
      flow();
      w << "\t\t</" << name << ">\n";
      break;
    }
    case CellKind::Jump:
      w << "\t\t<Jump cell=\"" << n << "\" next=\"" << next << "\"/>\n";
      break;
    case CellKind::Message:
      w << "\t\t<Message cell=\"" << n << "\" opts=\"\"><![CDATA[Check the harness label]]>\n";
      flow();
      w << "\t\t</Message>\n";
      break;
    case CellKind::TestPhase:
    case CellKind::TestGroup:
      w << "\t\t<Test cell=\"" << n << '"';
      if (c.kind == CellKind::TestPhase)
        w << " phase=\"" << PhaseName(c.subject) << '"';
      else
        w << " group=\"" << GroupName(c.subject) << '"';
      w << " opts=\"" << c.opts << "\">\n";
      w << "\t\t\t<Short opts=\"" << c.shortOpts << "\"/>\n";
      w << "\t\t\t<OnAbort next=\"" << next << "\"/>\n";
      flow();
      w << "\t\t</Test>\n";
      break;
    case CellKind::QELDecide:
      w << "\t\t<QELDecide cell=\"" << n << "\" name=\"" << PhaseName(c.subject) << "\">\n";
      w << "\t\t\t<Branch opts=\"" << c.branchOpts << "\" next=\"" << next << "\"/>\n";
      flow();
      w << "\t\t</QELDecide>\n";
      break;
  }
}

void Model::WriteWorkflow(Writer& w) {
  w << "\t<Workflow>\n";
  for (int i = 0; i < static_cast<int>(cells.size()); ++i) WriteCell(w, i);
  w << "\t</Workflow>\n";
}

void Model::Write(Writer& w, Generated& out) {
  w << "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
    << "<!-- QEL master program: synthetic harness family, seed " << static_cast<long long>(p.seed) << " -->\n"
    << "<Editor audit=\"1\" version=\"7\" name=\"SYNTH-" << static_cast<long long>(p.seed) << "\">\n"
    << "\t<Harness name=\"Synthetic harness\" units=\"mm\">\n";
  WriteFeatures(w);
  WritePhases(w);
  WriteFixtures(w);
  w << "\t\t<PartNumbers>\n"
    << "\t\t\t<PartNumber name=\"BASE-0001\" rev=\"A\" IF6=\"\">\n"
    << "\t\t\t\t<PartVar name=\"$IF7\" val=\"\"/>\n"
    << "\t\t\t\t<PartVar name=\"$IF8\" val=\"\"/>\n"
    << "\t\t\t\t<PartVar name=\"$IF9\" val=\"\"/>\n"
    << "\t\t\t</PartNumber>\n"
    << "\t\t</PartNumbers>\n"
    << "\t</Harness>\n"
    << "\t<Variables>\n"
    << "\t\t<Var name=\"$CTN\" val=\"0\"/>\n"
    << "\t\t<Var name=\"$CCD\" val=\"SYN\"/>\n"
    << "\t\t<Var name=\"$CPN\" val=\"\"/>\n"
    << "\t\t<Var name=\"$CLO\" val=\"LINE-1\"/>\n"
    << "\t\t<Var name=\"$IF1\" val=\"\"/>\n"
    << "\t\t<Var name=\"$OPERATOR\" val=\"\"/>\n"
    << "\t</Variables>\n";
  // An element the compiler does not know: carried to the output unchanged.
  w << "\t<Layout grid=\"10\">\n\t\t<!-- cell positions of the flow chart -->\n\t\t<View zoom=\"100\"/>\n\t</Layout>\n";
  WriteWorkflow(w);
  w << "</Editor>\n";
  w.Flush();

  out.plan = plan;
  out.bytes = w.Total();
  out.floatingPins = floatingPins;
  // The second form belongs to floating-pin rows that name wires without their suffix.
  out.options = p.wireSuffix ? "as-" : "a";
}

}  // namespace

// Picks codes without building a Model, so it repeats the feature count rule, minimums included,
// and must stay in step with BuildFeatures: 1000 phases at 30 per feature give 34. A variant seed
// of 0 leaves the base seed as it is.
std::vector<std::string> VariantFeatures(const Params& params, uint64_t variantSeed) {
  int features = params.features > 0
                     ? params.features
                     : std::max(1, (std::max(1, params.phases) + std::max(1, params.phasesPerFeature) - 1) /
                                       std::max(1, params.phasesPerFeature));
  Rng rng(Stream(params.seed ^ (variantSeed * 0x9E3779B97F4A7C15ull), 6));
  std::vector<std::string> codes;
  for (int f = 0; f < features; ++f)
    if (rng.Chance(params.selectFraction)) codes.push_back(FeatureCodeToSelect(f));
  // A selection is never empty: if no feature was drawn, one is picked at random.
  if (codes.empty()) codes.push_back(FeatureCodeToSelect(static_cast<int>(rng.Below(features))));
  return codes;
}

Generated Generate(const Params& params, const Sink& sink) {
  Model model(params);
  Generated out;
  {
    // The inner scope ends the writer's life, and with it any use of the sink, before the rest of
    // the result is filled in.
    Writer w(sink);
    model.Write(w, out);
  }
  out.selectedFeatures = VariantFeatures(model.p, 0);
  // Spreads the kits evenly over the selection: 3 kits from 10 codes take positions 0, 3 and 6.
  // There are never more kits than selected codes, and a count of zero or less gives none.
  for (int k = 0; k < params.kits && k < static_cast<int>(out.selectedFeatures.size()); ++k)
    out.kits.push_back(out.selectedFeatures[k * out.selectedFeatures.size() / std::max(1, params.kits)]);
  return out;
}

Params SizedFor(double megabytes, Params base) {
  // Size grows linearly with the phase count, apart from steps at small sizes (whole
  // fixtures and blocks of wires): solve from two small instances, then correct the
  // estimate by the secant through it.
  auto measure = [&](int phases) {
    Params p = base;
    p.phases = phases;
    // Runs a full generation without a sink, so each measurement costs the time of building and
    // formatting a document of that size. At most six are made.
    return static_cast<double>(Generate(p, Sink()).bytes);
  };
  const double target = megabytes * 1e6;
  int a = 200, b = 400;
  double sa = measure(a), sb = measure(b);
  int estimate = a;
  for (int step = 0; step < 4; ++step) {
    double perPhase = (sb - sa) / (b - a);
    if (perPhase <= 0) break;
    // Extends the line through the last two points. If 200 phases give 1.0 MB and 400 give 1.9 MB,
    // a phase costs 4500 bytes, and 10 MB needs 2200 phases.
    estimate = std::max(1, static_cast<int>(std::lround(b + (target - sb) / perPhase)));
    // An unchanged estimate ends the search; going on would make both points equal and divide by
    // zero in the next step.
    if (estimate == b) break;
    double se = measure(estimate);
    // Within one percent of the target is close enough, and this estimate is kept.
    if (std::fabs(se - target) < target * 0.01) break;
    a = b;
    sa = sb;
    b = estimate;
    sb = se;
  }
  base.phases = estimate;
  return base;
}

namespace {

// Closes the file on early exits; the normal path releases it first so that the result of closing
// can be checked.
struct FileCloser {
  void operator()(std::FILE* f) const {
    if (f) std::fclose(f);
  }
};

}  // namespace

// Binary mode keeps the line ends as generated, so the file size matches the byte count. If
// opening fails, out is left untouched; after a failed write it is still filled in.
bool WriteMaster(const Params& params, const std::string& path, Generated& out, std::string& error) {
  std::unique_ptr<std::FILE, FileCloser> file(std::fopen(path.c_str(), "wb"));
  if (!file) {
    error = "cannot open " + path + " for writing";
    return false;
  }
  bool failed = false;
  out = Generate(params, [&](const char* data, std::size_t size) {
    // After the first short write the later chunks are skipped, while generation itself runs to
    // the end.
    if (!failed && std::fwrite(data, 1, size, file.get()) != size) failed = true;
  });
  // Buffered data may reach the disk only on closing, so a failure here counts as a write failure.
  // Releasing the pointer first prevents a second close.
  if (std::fclose(file.release()) != 0) failed = true;
  if (failed) error = "cannot write " + path;
  return !failed;
}

// Quotes a field only when it holds a comma, a quote or a line break, and doubles inner quotes:
// a"b becomes "a""b".
std::string CsvField(const std::string& text) {
  if (text.find_first_of(",\"\r\n") == std::string::npos) return text;
  std::string quoted = "\"";
  for (char c : text) {
    if (c == '"') quoted += '"';
    quoted += c;
  }
  return quoted + '"';
}

bool WriteFloatingPinCsv(const Generated& generated, const std::string& path, std::string& error) {
  std::unique_ptr<std::FILE, FileCloser> file(std::fopen(path.c_str(), "wb"));
  if (!file) {
    error = "cannot open " + path + " for writing";
    return false;
  }
  std::string text;
  // Writes the rows alone, without a header line; no rows give an empty file and still count as
  // success.
  for (const auto& row : generated.floatingPins) {
    for (std::size_t c = 0; c < row.size(); ++c) {
      if (c) text += ',';
      text += CsvField(row[c]);
    }
    text += "\r\n";
  }
  bool ok = std::fwrite(text.data(), 1, text.size(), file.get()) == text.size();
  if (std::fclose(file.release()) != 0) ok = false;
  if (!ok) error = "cannot write " + path;
  return ok;
}

}  // namespace qelgen
