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
      firstExact.emplace(std::string_view(bins[i]), i);  // a later duplicate keeps the first position
      firstFolded.emplace(text::Folded(bins[i]), i);
    }
  }

  std::string text;
  std::vector<std::size_t> starts;
  std::unordered_map<std::string_view, std::size_t> firstExact;  // views of the bin list's names
  std::unordered_map<std::string, std::size_t> firstFolded;
};

StationTexts::StationTexts(const BinLists& bins) : m_Bins(bins) {}
StationTexts::~StationTexts() = default;

const StationTexts::Joined* StationTexts::Lookup(std::string_view station) const {
  auto cached = m_Joined.find(station);
  if (cached != m_Joined.end()) return cached->second.get();
  auto bins = m_Bins.find(std::string(station));
  if (bins == m_Bins.end()) return nullptr;
  return m_Joined.emplace(std::string_view(bins->first), std::make_unique<Joined>(bins->second)).first->second.get();
}

std::string StationTexts::Build(std::string_view station, std::string_view bin, StationTextRule rule) const {
  std::string text;
  BuildInto(text, station, bin, rule);
  return text;
}

void StationTexts::BuildInto(std::string& text, std::string_view station, std::string_view bin,
                             StationTextRule rule) const {
  text.clear();
  if (station.empty() || bin.empty()) {
    text += station;
    text += bin;
    return;
  }
  const Joined* joined = Lookup(station);
  const bool phaseTest = rule == StationTextRule::kPhaseTest;
  std::string_view tail;  // what follows "station:" and, for a phase test, its bin
  bool trailingSpace = false;
  if (joined) {
    std::size_t i = 0;
    bool found = false;
    if (phaseTest) {
      auto at = joined->firstFolded.find(text::Folded(bin));
      if ((found = at != joined->firstFolded.end())) i = at->second;
    } else {
      auto at = joined->firstExact.find(bin);
      if ((found = at != joined->firstExact.end())) i = at->second;
    }
    if (found) {
      const std::string_view all(joined->text);
      if (!phaseTest) {
        tail = all.substr(joined->starts[i]);
        trailingSpace = true;
      } else if (i + 1 < joined->starts.size()) {
        tail = all.substr(joined->starts[i + 1] - 1);  // from the separating space on
      }
    }
  }
  text.reserve(station.size() + 1 + (phaseTest ? bin.size() : 0) + tail.size() + 1);
  text += station;
  text += ':';
  if (phaseTest) text += bin;
  text += tail;
  if (trailingSpace) text += ' ';
}

void StationTextOf(const StationTexts& texts, const CWorkflowCell& cell, std::string& text) {
  text.clear();
  if (!cell.m_HasStationText) return;
  texts.BuildInto(text, cell.m_Station.Value(), cell.m_Bin.Value(),
                  cell.m_StationTextOfGroupMember ? StationTextRule::kGroupMember : StationTextRule::kPhaseTest);
}

std::string BuildStationText(const std::string& station, const std::string& bin,
                             const std::vector<std::string>* stationBins, StationTextRule rule) {
  StationTexts::BinLists lists;
  if (stationBins) lists.emplace(station, *stationBins);
  return StationTexts(lists).Build(station, bin, rule);
}

}  // namespace qel
