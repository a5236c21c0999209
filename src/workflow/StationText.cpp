// The station text shared by the workflow reader and the phase-group pass.
#include "workflow/StationText.h"

#include "document/TextFormat.h"

namespace qel {

std::string BuildStationText(const std::string& station, const std::string& bin,
                             const std::vector<std::string>* stationBins, StationTextRule rule) {
  if (station.empty() || bin.empty()) return station + bin;
  const bool phaseTest = rule == StationTextRule::kPhaseTest;
  const std::size_t count = stationBins ? stationBins->size() : 0;
  std::size_t i = 0;
  if (stationBins) {
    const std::vector<std::string>& list = *stationBins;
    while (i < count && !(phaseTest ? text::EqualsIgnoreCase(list[i], bin) : list[i] == bin)) ++i;
    // The phase test has already written the matching bin itself.
    if (phaseTest && i < count) ++i;
  }

  // Stations with thousands of bins make these texts long, and one is built per test:
  // size it once instead of letting it grow bin by bin.
  std::size_t length = station.size() + 1 + (phaseTest ? bin.size() : 0);
  for (std::size_t k = i; k < count; ++k) length += (*stationBins)[k].size() + 1;
  std::string text;
  text.reserve(length);
  text += station;
  text += ':';
  if (phaseTest) text += bin;
  for (; i < count; ++i) {
    if (phaseTest) text += ' ';
    text += (*stationBins)[i];
    if (!phaseTest) text += ' ';
  }
  return text;
}

}  // namespace qel
