// The station text shared by the workflow reader and the phase-group pass.
#include "workflow/StationText.h"

#include "document/TextFormat.h"

namespace qel {

std::string BuildStationText(const std::string& station, const std::string& bin,
                             const std::vector<std::string>* stationBins, StationTextRule rule) {
  if (station.empty() || bin.empty()) return station + bin;
  const bool phaseTest = rule == StationTextRule::kPhaseTest;
  std::string text = station + ":";
  if (phaseTest) text += bin;
  if (!stationBins) return text;

  const std::vector<std::string>& list = *stationBins;
  std::size_t i = 0;
  while (i < list.size() && !(phaseTest ? text::EqualsIgnoreCase(list[i], bin) : list[i] == bin)) ++i;
  // The phase test has already written the matching bin itself.
  if (phaseTest && i < list.size()) ++i;
  for (; i < list.size(); ++i) {
    if (phaseTest) text += ' ';
    text += list[i];
    if (!phaseTest) text += ' ';
  }
  return text;
}

}  // namespace qel
