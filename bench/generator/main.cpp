// qel_generate: writes a synthetic master program, its floating-pin table and,
// on request, variants for `qelc batch`.
#include <cstdio>
#include <fstream>
#include <string>

#include <CLI/CLI.hpp>
#include <nlohmann/json.hpp>

#include "Generator.h"

namespace {

std::string Join(const std::vector<std::string>& items, const char* separator) {
  std::string text;
  for (std::size_t i = 0; i < items.size(); ++i) {
    if (i) text += separator;
    text += items[i];
  }
  return text;
}

// `path` with ".csv" in place of its extension, or added when it has none.
std::string WithCsvExtension(std::string path) {
  // Searching for a dot or a slash together tells an extension from a dot in a directory name.
  // "out/master.qel" becomes "out/master.csv", while in "out.d/master" the slash is found last,
  // nothing is cut, and the result is "out.d/master.csv".
  const std::size_t dot = path.find_last_of("./");
  if (dot != std::string::npos && path[dot] == '.') path.erase(dot);
  return path + ".csv";
}

// `count` variants for qelc batch, one JSON object a line, their outputs named in
// `dir`: the first selects the generated variant's codes, the others codes of their own.
bool WriteVariants(const std::string& path, const qelgen::Generated& generated, const qelgen::Params& params,
                   int count, const std::string& dir) {
  // Binary mode keeps the line ends as a bare newline on every platform. A failed open is not
  // tested here: it sets the stream's fail state, later writes do nothing, and the return value
  // reports it.
  std::ofstream out(path, std::ios::binary);
  nlohmann::json pins = nlohmann::json::array();
  // Four strings in braces become a JSON array, so each row stays a list of phase, wire, fixture
  // and pin. The finished table is repeated in every variant's line.
  for (const auto& row : generated.floatingPins) pins.push_back({row[0], row[1], row[2], row[3]});
  for (int v = 0; v < count; ++v) {
    char name[64];
    // Numbers start at 1 and are padded to four digits: v = 0 gives "/variant-0001.zrf". Larger
    // numbers just grow wider, and the buffer has room for any int. The leading slash joins the
    // name to dir.
    std::snprintf(name, sizeof name, "/variant-%04d.zrf", v + 1);
    nlohmann::json line;
    line["output"] = dir + name;
    // The variant seed is v + 1, so the second line uses seed 2, the third seed 3. params must be
    // the values the master was generated with, or the codes drawn here may not exist in it.
    line["features"] = v == 0 ? generated.selectedFeatures : qelgen::VariantFeatures(params, v + 1);
    // The kit codes are among the first variant's selected codes. The other variants select at
    // random and may lack them, so they name no kits.
    line["kits"] = v == 0 ? generated.kits : std::vector<std::string>{};
    // Each inner pair starts with a string, so the JSON library builds an object from this list
    // instead of an array. The first variant gets CTN-1 and PN-1000.
    line["variables"] = {{"$CTN", "CTN-" + std::to_string(v + 1)}, {"$PRT", "PN-" + std::to_string(1000 + v)}};
    line["floating_pins"] = pins;
    line["options"] = generated.options;
    // dump() without an indent puts no line breaks in its text and escapes those inside strings,
    // which keeps one object to a line.
    out << line.dump() << '\n';
  }
  return static_cast<bool>(out);
}

}  // namespace

// The master is written first because that step fills the Generated record from which the table,
// the code list, the variants and the printed summary are taken. The first file that fails ends
// the run with a message on stderr and exit code 1; files already written stay.
int main(int argc, char** argv) {
  CLI::App app{"Writes a synthetic QEL master program (deterministic from the seed)."};
  qelgen::Params params;
  std::string output, csv, featuresOut, variantsOut, variantDir = ".";
  double sizeMb = 0;
  // With the default of 0, naming a variants file creates it empty.
  int variantCount = 0;
  // Kept apart from params.phases, which starts at 200, so that 0 can mean the option was not
  // given.
  int phases = 0;

  app.add_option("-o,--output", output, "master program to write")->required();
  // The returned option is kept so that --phases can exclude it: giving both is a parse error.
  auto* size = app.add_option("--size-mb", sizeMb, "approximate size in MB (10^6 bytes); default 1");
  app.add_option("--phases", phases, "number of phases (instead of --size-mb)")->excludes(size);
  // capture_default_str records the value the variable holds at this moment for the help text, so
  // defaults must be in place before the options are added.
  app.add_option("--seed", params.seed, "random seed")->capture_default_str();
  app.add_option("--connections-per-phase", params.connectionsPerPhase)->capture_default_str();
  app.add_option("--phases-per-wire", params.phasesPerWire, "phases testing each wire")->capture_default_str();
  app.add_option("--max-wires", params.maxWires, "wires of the harness at most (0: no limit)")
      ->capture_default_str();
  app.add_option("--max-net-wires", params.maxNetWires, "wires in one spliced net at most")->capture_default_str();
  app.add_option("--splice-chance", params.spliceChance)->capture_default_str();
  app.add_option("--features", params.features, "feature codes (0: one per --phases-per-feature)")
      ->capture_default_str();
  app.add_option("--phases-per-feature", params.phasesPerFeature)->capture_default_str();
  app.add_option("--shared-phases-per-feature", params.sharedPhasesPerFeature)->capture_default_str();
  app.add_option("--stations", params.stations, "tester stations (-1: one per --phases-per-station, 0: none)")
      ->capture_default_str();
  app.add_option("--phases-per-station", params.phasesPerStation)->capture_default_str();
  app.add_option("--bins-per-station", params.binsPerStation)->capture_default_str();
  app.add_option("--grouped-fraction", params.groupedFraction, "fraction of phases in named groups")
      ->capture_default_str();
  app.add_option("--phases-per-group", params.phasesPerGroup)->capture_default_str();
  app.add_option("--combined-fraction", params.combinedFraction, "fraction of group tests combined")
      ->capture_default_str();
  app.add_option("--decides-per-phase", params.decidesPerPhase, "QELDecide cells per phase")->capture_default_str();
  app.add_option("--other-cells-per-phase", params.otherCellsPerPhase)->capture_default_str();
  app.add_option("--pins-per-fixture", params.pinsPerFixture)->capture_default_str();
  app.add_option("--spare-pins-per-fixture", params.sparePinsPerFixture)->capture_default_str();
  app.add_option("--floating-pins", params.floatingPins, "rows of the floating-pin table (-1: phases/10)")
      ->capture_default_str();
  app.add_option("--select-fraction", params.selectFraction, "fraction of feature codes in the variant")
      ->capture_default_str();
  app.add_option("--kits", params.kits, "kit codes among the selected codes")->capture_default_str();
  // The leading '!' makes the flag store false when it is given; otherwise wireSuffix keeps its
  // default of true.
  app.add_flag("!--no-wire-suffix", params.wireSuffix, "wire names without the -n suffix");
  app.add_option("--csv", csv, "floating-pin table to write (default: OUTPUT with .csv)");
  app.add_option("--features-out", featuresOut, "file to receive the selected codes, one per line");
  app.add_option("--variants", variantsOut, "JSON Lines file of variants for qelc batch");
  app.add_option("--variant-count", variantCount, "number of variants to write")->capture_default_str();
  app.add_option("--variant-dir", variantDir, "directory the variants' outputs are named in")->capture_default_str();
  // The macro returns from main with the parser's exit code on a bad command line, and also after
  // printing help.
  CLI11_PARSE(app, argc, argv);

  // A positive phase count is used as it stands. Otherwise SizedFor receives the parsed params as
  // its base and picks only the number of phases, so the other options still apply. A size of zero
  // or below falls back to 1 MB.
  if (phases > 0)
    params.phases = phases;
  else
    params = qelgen::SizedFor(sizeMb > 0 ? sizeMb : 1.0, params);

  qelgen::Generated generated;
  std::string error;
  if (!qelgen::WriteMaster(params, output, generated, error)) {
    std::fprintf(stderr, "qel_generate: %s\n", error.c_str());
    return 1;
  }
  // Must follow parsing, as the default name is derived from the output path.
  if (csv.empty()) csv = WithCsvExtension(output);
  if (!qelgen::WriteFloatingPinCsv(generated, csv, error)) {
    std::fprintf(stderr, "qel_generate: %s\n", error.c_str());
    return 1;
  }
  if (!featuresOut.empty()) {
    std::ofstream out(featuresOut, std::ios::binary);
    for (const auto& code : generated.selectedFeatures) out << code << '\n';
    if (!out) {
      std::fprintf(stderr, "qel_generate: cannot write %s\n", featuresOut.c_str());
      return 1;
    }
  }
  // The path is tested first, so WriteVariants runs only when a file was asked for. It gets params
  // as settled by the sizing step above, not as typed.
  if (!variantsOut.empty() && !WriteVariants(variantsOut, generated, params, variantCount, variantDir)) {
    std::fprintf(stderr, "qel_generate: cannot write %s\n", variantsOut.c_str());
    return 1;
  }

  const qelgen::Plan& plan = generated.plan;
  // uint64_t is a different built-in type on different platforms, so the casts are needed to match
  // %llu.
  std::printf("master: %s (%llu bytes, seed %llu)\n", output.c_str(),
              static_cast<unsigned long long>(generated.bytes), static_cast<unsigned long long>(params.seed));
  std::printf("counts: %d phases, %d wires, %d fixtures, %d feature codes, %d groups, %d cells, %d floating pins\n",
              plan.phases, plan.wires, plan.fixtures, plan.features, plan.groups, plan.cells, plan.floatingPinRows);
  std::printf("floating-pins: %s\n", csv.c_str());
  std::printf("options: %s\n", generated.options.c_str());
  // Joined with single spaces; an empty list leaves just the label.
  std::printf("kits: %s\n", Join(generated.kits, " ").c_str());
  std::printf("features: %s\n", Join(generated.selectedFeatures, " ").c_str());
  return 0;
}
