// The feature catalogue of the master program and the host's selection of feature
// and kit codes.
//
// The catalogue is a sequence ordered by CompareFeatureCodes. That comparison is not
// a strict weak ordering once a `*` appears, so it cannot drive an ordered container
// by itself. But it only ever differs from plain case-folded byte order by calling
// two texts equal: CompareFeatureCodes(x, e) is 0 when the significant length p (the
// first `*` of x, else of e) is within the common folded prefix of x and e, and the
// plain folded comparison otherwise. So a name that equals no entry goes before the
// first entry it sorts before in plain order, and the catalogue, built one name at a
// time, is always sorted in plain folded order. Reading and lookup therefore run on
// sorted-range searches; what `*` adds is which entries count as equal (FirstEqual).
#include "inputs/InputPasses.h"

#include <algorithm>
#include <cstring>
#include <map>
#include <string_view>
#include <unordered_set>
#include <utility>

#include "document/QelDocument.h"
#include "document/TextFormat.h"
#include "model/PassContext.h"

namespace qel::inputs {

namespace {

bool HasStar(const std::string& text) { return text.find('*') != std::string::npos; }

using text::Folded;

// Plain case-folded byte order, which is the catalogue's order.
int FoldedCompare(std::string_view a, std::string_view b) { return text::CompareFolded(a, b); }

// The catalogue seen through its plain folded order: either the finished sequence or
// the map that builds it. `First(key)` is the first entry whose folded name is not
// below `key` (a folded text); `StartsWith(pos, key)` whether that entry's folded name
// begins with `key`; `Before(a, b)` whether a comes first in catalogue order.
struct SortedEntries {
  const std::vector<FeatureEntry>& entries;
  using Pos = std::size_t;
  Pos End() const { return entries.size(); }
  Pos First(const std::string& key) const {
    return static_cast<Pos>(std::lower_bound(entries.begin(), entries.end(), key,
                                             [](const FeatureEntry& e, const std::string& k) {
                                               return FoldedCompare(e.name, k) < 0;
                                             }) -
                            entries.begin());
  }
  bool StartsWith(Pos pos, const std::string& key) const {
    const std::string& name = entries[pos].name;
    return name.size() >= key.size() && FoldedCompare(std::string_view(name).substr(0, key.size()), key) == 0;
  }
  bool Equals(Pos pos, const std::string& key) const { return FoldedCompare(entries[pos].name, key) == 0; }
  bool Before(Pos a, Pos b) const { return a < b; }
};

using CatalogueMap = std::map<std::string, FeatureEntry>;  // folded name -> entry

struct MappedEntries {
  const CatalogueMap& entries;
  using Pos = CatalogueMap::const_iterator;
  Pos End() const { return entries.end(); }
  Pos First(const std::string& key) const { return entries.lower_bound(key); }
  bool StartsWith(Pos pos, const std::string& key) const {
    return pos->first.size() >= key.size() && pos->first.compare(0, key.size(), key) == 0;
  }
  bool Equals(Pos pos, const std::string& key) const { return pos->first == key; }
  bool Before(Pos a, Pos b) const { return a->first < b->first; }
};

// The first entry, in catalogue order, that compares equal to `code`; End() when none.
// `starPositions` holds, in ascending order, every position at which the first `*` of
// some entry's name stands.
//  - A code whose first `*` is at p equals the entries whose folded names begin with
//    its folded first p characters: a run that starts at the first of them.
//  - A code without `*` equals the entry of the same folded name, and every entry
//    whose first `*` is at some L with the folded name beginning with the code's
//    folded first L characters and then `*`: for each such L, the first of that run.
template <class Entries>
typename Entries::Pos FirstEqual(const Entries& entries, const std::vector<std::size_t>& starPositions,
                                 const std::string& code) {
  const std::string folded = Folded(code);
  const std::size_t star = code.find('*');
  if (star != std::string::npos) {
    const std::string key = folded.substr(0, star);
    auto pos = entries.First(key);
    return pos != entries.End() && entries.StartsWith(pos, key) ? pos : entries.End();
  }
  auto best = entries.First(folded);
  if (best != entries.End() && !entries.Equals(best, folded)) best = entries.End();
  for (std::size_t length : starPositions) {
    if (length > folded.size()) break;
    const std::string key = folded.substr(0, length) + '*';
    auto pos = entries.First(key);
    if (pos == entries.End() || !entries.StartsWith(pos, key)) continue;
    if (best == entries.End() || entries.Before(pos, best)) best = pos;
  }
  return best;
}

// Without a `*` equality is plain case-folded equality. Entering the names one by one
// would keep, per group of equal names, the first spelling at the group's sorted place
// and the last element; a stable sort followed by merging neighbours gives exactly
// that, without the cost of inserting into the middle of a sequence.
std::vector<FeatureEntry> EnterWithoutStars(std::vector<FeatureEntry>& counted) {
  std::stable_sort(counted.begin(), counted.end(), [](const FeatureEntry& x, const FeatureEntry& y) {
    return CompareFeatureCodes(x.name, y.name) < 0;
  });
  std::vector<FeatureEntry> catalogue;
  catalogue.reserve(counted.size());
  for (FeatureEntry& entry : counted) {
    if (!catalogue.empty() && CompareFeatureCodes(entry.name, catalogue.back().name) == 0)
      catalogue.back().element = entry.element;
    else
      catalogue.push_back(std::move(entry));
  }
  return catalogue;
}

// With a `*` about, equality depends on which side holds it, so the names are entered
// one by one: a name equal to an entry gives that entry its element and leaves the
// earlier spelling; any other name takes its place in plain folded order.
std::vector<FeatureEntry> EnterWithStars(std::vector<FeatureEntry>& counted) {
  CatalogueMap byFolded;
  std::vector<std::size_t> starPositions;
  for (FeatureEntry& entry : counted) {
    auto same = FirstEqual(MappedEntries{byFolded}, starPositions, entry.name);
    if (same != byFolded.end()) {
      byFolded.find(same->first)->second.element = entry.element;
      continue;
    }
    const std::size_t star = entry.name.find('*');
    if (star != std::string::npos) {
      auto at = std::lower_bound(starPositions.begin(), starPositions.end(), star);
      if (at == starPositions.end() || *at != star) starPositions.insert(at, star);
    }
    std::string folded = Folded(entry.name);
    byFolded.emplace(std::move(folded), std::move(entry));
  }
  std::vector<FeatureEntry> catalogue;
  catalogue.reserve(byFolded.size());
  for (auto& item : byFolded) catalogue.push_back(std::move(item.second));
  return catalogue;
}

// Every position of a first `*` in a catalogue name, ascending and once each.
std::vector<std::size_t> StarPositions(const std::vector<FeatureEntry>& catalogue) {
  std::vector<std::size_t> positions;
  for (const FeatureEntry& e : catalogue) {
    const std::size_t star = e.name.find('*');
    if (star != std::string::npos) positions.push_back(star);
  }
  std::sort(positions.begin(), positions.end());
  positions.erase(std::unique(positions.begin(), positions.end()), positions.end());
  return positions;
}

// The kit list serves one SetFeatureList call, whichever way the call ends.
class KitListDrop {
 public:
  explicit KitListDrop(const PassContext& state) : m_State(state) {}
  ~KitListDrop() {
    std::vector<std::string>().swap(m_State.Inputs().m_KitCodes);
    m_State.Inputs().m_KitListSet = 0;
  }
  KitListDrop(const KitListDrop&) = delete;
  KitListDrop& operator=(const KitListDrop&) = delete;

 private:
  const PassContext& m_State;
};

}  // namespace

bool ReadFeatureCatalogue(const PassContext& state) {
  if (!state.Document()) return false;
  pugi::xml_node codes = state.SelectSingleNode(state.Root(), doc::kFeatureCodesPath);
  if (!codes) return false;

  state.Catalogue().clear();

  std::vector<FeatureEntry> counted;
  bool anyStar = false;
  for (pugi::xml_node child = codes.first_child(); child; child = child.next_sibling()) {
    if (child.type() != pugi::node_element || std::strcmp(child.name(), "QELFeature") != 0) continue;
    std::string name;
    if (!state.GetAttributeText(child, "name", name)) continue;
    anyStar = anyStar || HasStar(name);
    counted.push_back(FeatureEntry{std::move(name), child});
  }

  state.Catalogue() = anyStar ? EnterWithStars(counted) : EnterWithoutStars(counted);
  state.CatalogueStars() = StarPositions(state.Catalogue());
  return true;
}

const FeatureEntry* FindFeatureCode(const PassContext& state, const std::string& code) {
  const SortedEntries entries{state.Catalogue()};
  const std::size_t pos = FirstEqual(entries, state.CatalogueStars(), code);
  return pos == entries.End() ? nullptr : &state.Catalogue()[pos];
}

HRESULT GetFeatureList(const PassContext& state, StringArray& arrFeatureCodes) {
  if (state.Inputs().m_QELFileName.empty())
    return state.LogError(Finding("no-master-program", "QEL Source File not found"), STG_E_FILENOTFOUND);
  // No document or no catalogue: nothing to offer, and that is not an error.
  if (!ReadFeatureCatalogue(state)) return S_OK;

  std::vector<std::string> names;
  names.reserve(state.Catalogue().size());
  for (const FeatureEntry& entry : state.Catalogue()) names.push_back(entry.name);
  state.LogMessage(LEVEL_ALL,
             "Building feature array with " + std::to_string(state.Catalogue().size()) + " feature codes");
  arrFeatureCodes = StringArray::List(std::move(names), 0);
  return S_OK;
}

HRESULT SetFeatureKitList(const PassContext& state, const StringArray* sKitCodes) {
  if (!sKitCodes || !sKitCodes->HoldsStrings()) return E_INVALIDARG;
  // Storage order is index order for a list; every element counts as a kit code.
  state.Inputs().m_KitCodes = sKitCodes->Items();
  state.Inputs().m_KitListSet = 1;
  state.LogMessage(LEVEL_ALL, "Established list of Kit Feature Codes");
  return S_OK;
}

HRESULT SetFeatureList(const PassContext& state, const StringArray* sFeatureCodes) {
  KitListDrop dropKitList(state);

  if (!state.Document()) return state.LogError(Finding("master-not-loaded", "QEL Source file not loaded"), E_FAIL);
  if (!ReadFeatureCatalogue(state))
    return state.LogError(
        Finding("missing-feature-catalogue", "Unable To read feature codes from QEL Source file").At(state.Root().first_child()),
        E_FAIL);

  state.Inputs().m_SelectedFeatures.clear();
  if (state.Explain()) state.Explain()->FeaturesCleared();
  if (!sFeatureCodes || !sFeatureCodes->HoldsStrings()) return E_INVALIDARG;

  state.LogMessage(LEVEL_ALL, "Selecting features:");

  // Kit codes compare exactly; a set keeps long kit lists from making this quadratic.
  std::unordered_set<std::string> kits;
  if (state.Inputs().m_KitListSet) kits.insert(state.Inputs().m_KitCodes.begin(), state.Inputs().m_KitCodes.end());

  std::string missing;
  for (const std::string& code : sFeatureCodes->Items()) {
    if (const FeatureEntry* entry = FindFeatureCode(state, code)) {
      if (state.Explain()) state.Explain()->FeatureGiven(code, &entry->name, kits.count(code) != 0);
      state.LogMessage(LEVEL_ALL, code);
      state.Inputs().m_SelectedFeatures[entry->name] = entry->element;
      continue;
    }
    if (state.Explain()) state.Explain()->FeatureGiven(code, nullptr, kits.count(code) != 0);
    // Under WarningsAsErrors every missing code, kit or not, stops the selection.
    const bool kit = !state.WarningsAsErrors() && state.Inputs().m_KitListSet && kits.count(code) != 0;
    if (!state.WarningsAsErrors() && !kit && state.Inputs().m_NoFeatureCodeAsError) {
      missing += "\r\n";
      missing += code;
      continue;
    }
    if (!state.ReportWarning(Finding(kit ? "unknown-kit" : "unknown-feature",
                                     (kit ? "Kit '" : "Feature '") + code + "' not found in QEL master file")
                                 .Feature(code)))
      return E_FAIL;
  }

  if (!missing.empty())
    return state.LogError(Finding("unknown-feature", "Features Not Found in QEL master file: " + missing), E_FAIL);
  return S_OK;
}

}  // namespace qel::inputs
