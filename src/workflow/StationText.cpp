// The station text shared by the workflow reader and the phase-group pass.
#include "workflow/StationText.h"

#include <memory>
#include <string_view>

#include "document/TextFormat.h"

namespace qel {

// One station's bins joined by single spaces, where each bin starts in the joined
// text, and the first position of each bin, exact and ignoring case.
struct StationTexts::Joined {
  explicit Joined(const std::vector<std::string>& bins) {
    std::size_t length = 0;
    for (const std::string& bin : bins) length += bin.size() + 1;
    text.reserve(length);
    starts.reserve(bins.size());
    for (std::size_t i = 0; i < bins.size(); ++i) {
      if (i > 0) text += ' ';
      starts.push_back(text.size());
      text += bins[i];
      firstExact.emplace(bins[i], i);  // a later duplicate keeps the first position
      firstFolded.emplace(text::Folded(bins[i]), i);
    }
  }

  std::string text;
  std::vector<std::size_t> starts;
  std::unordered_map<std::string, std::size_t> firstExact, firstFolded;
};

StationTexts::StationTexts(const BinLists& bins) : m_Bins(bins) {}
StationTexts::~StationTexts() = default;

const StationTexts::Joined* StationTexts::Lookup(const std::string& station) const {
  auto cached = m_Joined.find(station);
  if (cached != m_Joined.end()) return cached->second.get();
  auto bins = m_Bins.find(station);
  if (bins == m_Bins.end()) return nullptr;
  return m_Joined.emplace(station, std::make_unique<Joined>(bins->second)).first->second.get();
}

std::string StationTexts::Build(const std::string& station, const std::string& bin, StationTextRule rule) const {
  if (station.empty() || bin.empty()) return station + bin;
  const Joined* joined = Lookup(station);
  const bool phaseTest = rule == StationTextRule::kPhaseTest;
  std::string_view tail;  // what follows "station:" and, for a phase test, its bin
  bool trailingSpace = false;
  if (joined) {
    const auto& first = phaseTest ? joined->firstFolded : joined->firstExact;
    auto found = first.find(phaseTest ? text::Folded(bin) : bin);
    if (found != first.end()) {
      const std::size_t i = found->second;
      const std::string_view all(joined->text);
      if (!phaseTest) {
        tail = all.substr(joined->starts[i]);
        trailingSpace = true;
      } else if (i + 1 < joined->starts.size()) {
        tail = all.substr(joined->starts[i + 1] - 1);  // from the separating space on
      }
    }
  }
  std::string text;
  text.reserve(station.size() + 1 + (phaseTest ? bin.size() : 0) + tail.size() + 1);
  text += station;
  text += ':';
  if (phaseTest) text += bin;
  text += tail;
  if (trailingSpace) text += ' ';
  return text;
}

std::string BuildStationText(const std::string& station, const std::string& bin,
                             const std::vector<std::string>* stationBins, StationTextRule rule) {
  StationTexts::BinLists lists;
  if (stationBins) lists.emplace(station, *stationBins);
  return StationTexts(lists).Build(station, bin, rule);
}

}  // namespace qel
