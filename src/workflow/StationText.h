// The station text of a retained test: the station, a colon, and the bins the test
// covers there. Two passes build it with different rules, so the rule is a parameter.
#pragma once

#include <string>
#include <vector>

namespace qel {

enum class StationTextRule {
  // A test as the workflow names it: the phase's own bin, then " " and each bin listed
  // after the first entry that equals it ignoring case ("S:b1 b2 b3").
  kPhaseTest,
  // A test expanded from a group: each bin from the first entry that equals the
  // phase's bin exactly to the end of the list, each followed by " " ("S:b1 b2 b3 ").
  kGroupMember,
};

// Without both a station and a bin the text is the two run together. `stationBins`
// is the ordered bin list of the station, or null when the station has none.
std::string BuildStationText(const std::string& station, const std::string& bin,
                             const std::vector<std::string>* stationBins, StationTextRule rule);

}  // namespace qel
