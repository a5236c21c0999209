// The station text of a retained test: the station, a colon, and the bins the test
// covers there. Two passes build it with different rules, so the rule is a parameter.
#pragma once

#include <cstddef>
#include <memory>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "model/WorkflowCell.h"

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

// The texts of every test of a compile. A station may list thousands of bins and each
// of its tests names one of them, so the list is joined once and each text is a tail
// of the joined list, found through an index instead of a scan.
class StationTexts {
 public:
  using BinLists = std::unordered_map<std::string, std::vector<std::string>>;
  explicit StationTexts(const BinLists& bins);
  ~StationTexts();
  StationTexts(const StationTexts&) = delete;
  StationTexts& operator=(const StationTexts&) = delete;

  // The views need live only for the call.
  std::string Build(std::string_view station, std::string_view bin, StationTextRule rule) const;
  // The same into `text`, whose storage a caller building many texts keeps.
  void BuildInto(std::string& text, std::string_view station, std::string_view bin, StationTextRule rule) const;

 private:
  struct Joined;
  const Joined* Lookup(std::string_view station) const;

  const BinLists& m_Bins;
  // Built on first use; the keys view the station names of m_Bins.
  mutable std::unordered_map<std::string_view, std::unique_ptr<Joined>> m_Joined;
};

// The station text a cell's record asks for, into `text`; empty when it asks for none.
void StationTextOf(const StationTexts& texts, const CWorkflowCell& cell, std::string& text);

}  // namespace qel
