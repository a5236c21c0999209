// The feature catalogue of the master program and the host's selection of feature
// and kit codes.
//
// The catalogue is a sequence ordered by CompareFeatureCodes. That comparison is not
// a strict weak ordering once a `*` appears, so it cannot drive an ordered container;
// but a catalogue without any `*` in its names is totally ordered (case-folded
// lexicographic order), and then both reading and lookup run on sorted-range
// algorithms. Only a catalogue name holding a `*` sends them to the one-by-one rules.
#include <algorithm>
#include <cstring>
#include <unordered_set>
#include <utility>

#include "session/CQELCompilerBase.h"
#include "session/Guard.h"

namespace qel {

namespace {

constexpr const char* kFeatureCatalogueSelect = "/Editor/Harness/QELFeatureCodes";

bool HasStar(const std::string& text) { return text.find('*') != std::string::npos; }

// The first entry, in catalogue order, that compares equal to `code`, by walking the
// catalogue. Right for any catalogue.
const FeatureEntry* FindLinear(const std::vector<FeatureEntry>& catalogue, const std::string& code) {
  for (const FeatureEntry& entry : catalogue)
    if (CompareFeatureCodes(code, entry.name) == 0) return &entry;
  return nullptr;
}

// The same answer for a catalogue whose names hold no `*`. Those names are totally
// ordered, so the entries equal to a code without `*` are at most one, found by
// binary search; the entries equal to a code whose first `*` stands at p are those
// beginning with its p-character prefix, a contiguous run that starts at the lower
// bound of that prefix.
const FeatureEntry* FindSorted(const std::vector<FeatureEntry>& catalogue, const std::string& code) {
  std::size_t star = code.find('*');
  const std::string key = star == std::string::npos ? code : code.substr(0, star);
  auto it = std::lower_bound(catalogue.begin(), catalogue.end(), key,
                             [](const FeatureEntry& entry, const std::string& k) {
                               return CompareFeatureCodes(entry.name, k) < 0;
                             });
  if (it != catalogue.end() && CompareFeatureCodes(code, it->name) == 0) return &*it;
  return nullptr;
}

// The kit list serves one SetFeatureList call, whichever way the call ends.
class KitListDrop {
 public:
  explicit KitListDrop(CQELCompilerBase& session) : m_Session(session) {}
  ~KitListDrop() {
    std::vector<std::string>().swap(m_Session.m_KitCodes);
    m_Session.m_KitListSet = 0;
  }
  KitListDrop(const KitListDrop&) = delete;
  KitListDrop& operator=(const KitListDrop&) = delete;

 private:
  CQELCompilerBase& m_Session;
};

}  // namespace

bool CQELCompilerBase::ReadFeatureCatalogue() {
  if (!m_Doc) return false;
  pugi::xml_node codes = SelectSingleNode(Root(), kFeatureCatalogueSelect);
  if (!codes) return false;

  m_FeatureCatalogue.clear();
  m_CatalogueHasStar = false;

  std::vector<FeatureEntry> counted;
  bool anyStar = false;
  for (pugi::xml_node child = codes.first_child(); child; child = child.next_sibling()) {
    if (child.type() != pugi::node_element || std::strcmp(child.name(), "QELFeature") != 0) continue;
    std::string name;
    if (!GetAttributeText(child, "name", name)) continue;
    anyStar = anyStar || HasStar(name);
    counted.push_back(FeatureEntry{std::move(name), child});
  }

  std::vector<FeatureEntry> catalogue;
  if (!anyStar) {
    // Equality is then plain case-folded equality. Entering the names one by one
    // would keep, per group of equal names, the first spelling at the group's sorted
    // place and the last element; a stable sort followed by merging neighbours gives
    // exactly that, without the cost of inserting into the middle of a sequence.
    std::stable_sort(counted.begin(), counted.end(), [](const FeatureEntry& x, const FeatureEntry& y) {
      return CompareFeatureCodes(x.name, y.name) < 0;
    });
    catalogue.reserve(counted.size());
    for (FeatureEntry& entry : counted) {
      if (!catalogue.empty() && CompareFeatureCodes(entry.name, catalogue.back().name) == 0)
        catalogue.back().element = entry.element;
      else
        catalogue.push_back(std::move(entry));
    }
  } else {
    // With a `*` about, equality depends on which side holds it, so enter the names
    // one by one: a name equal to an entry gives that entry its element and leaves
    // the earlier spelling; any other name goes before the first entry it sorts before.
    for (FeatureEntry& entry : counted) {
      auto same = std::find_if(catalogue.begin(), catalogue.end(), [&](const FeatureEntry& e) {
        return CompareFeatureCodes(entry.name, e.name) == 0;
      });
      if (same != catalogue.end()) {
        same->element = entry.element;
        continue;
      }
      auto place = std::find_if(catalogue.begin(), catalogue.end(), [&](const FeatureEntry& e) {
        return CompareFeatureCodes(entry.name, e.name) < 0;
      });
      catalogue.insert(place, std::move(entry));
    }
  }

  m_FeatureCatalogue = std::move(catalogue);
  m_CatalogueHasStar = std::any_of(m_FeatureCatalogue.begin(), m_FeatureCatalogue.end(),
                                   [](const FeatureEntry& e) { return HasStar(e.name); });
  return true;
}

const FeatureEntry* CQELCompilerBase::FindFeatureCode(const std::string& code) const {
  return m_CatalogueHasStar ? FindLinear(m_FeatureCatalogue, code) : FindSorted(m_FeatureCatalogue, code);
}

HRESULT CQELCompilerBase::GetFeatureList(StringArray& arrFeatureCodes) {
  return Guard("GetFeatureList", [&]() -> HRESULT {
    if (m_QELFileName.empty()) return LogError("QEL Source File not found", STG_E_FILENOTFOUND);
    // No document or no catalogue: nothing to offer, and that is not an error.
    if (!ReadFeatureCatalogue()) return S_OK;

    std::vector<std::string> names;
    names.reserve(m_FeatureCatalogue.size());
    for (const FeatureEntry& entry : m_FeatureCatalogue) names.push_back(entry.name);
    LogMessage(LEVEL_ALL,
               "Building feature array with " + std::to_string(m_FeatureCatalogue.size()) + " feature codes");
    arrFeatureCodes = StringArray::List(std::move(names), 0);
    return S_OK;
  });
}

HRESULT CQELCompilerBase::SetFeatureKitList(const StringArray* sKitCodes) {
  return Guard("SetFeatureKitList", [&]() -> HRESULT {
    if (!sKitCodes || !sKitCodes->HoldsStrings()) return E_INVALIDARG;
    // Storage order is index order for a list; every element counts as a kit code.
    m_KitCodes = sKitCodes->Items();
    m_KitListSet = 1;
    LogMessage(LEVEL_ALL, "Established list of Kit Feature Codes");
    return S_OK;
  });
}

HRESULT CQELCompilerBase::SetFeatureList(const StringArray* sFeatureCodes) {
  return Guard("SetFeatureList", [&]() -> HRESULT {
    KitListDrop dropKitList(*this);

    if (!m_Doc) return LogError("QEL Source file not loaded", E_FAIL);
    if (!ReadFeatureCatalogue()) return LogError("Unable To read feature codes from QEL Source file", E_FAIL);

    m_SelectedFeatures.clear();
    if (!sFeatureCodes || !sFeatureCodes->HoldsStrings()) return E_INVALIDARG;

    LogMessage(LEVEL_ALL, "Selecting features:");

    // Kit codes compare exactly; a set keeps long kit lists from making this quadratic.
    std::unordered_set<std::string> kits;
    if (m_KitListSet) kits.insert(m_KitCodes.begin(), m_KitCodes.end());

    std::string missing;
    for (const std::string& code : sFeatureCodes->Items()) {
      if (const FeatureEntry* entry = FindFeatureCode(code)) {
        LogMessage(LEVEL_ALL, code);
        m_SelectedFeatures[entry->name] = entry->element;
        continue;
      }
      if (m_WarningsAsErrors)
        return LogError("Feature '" + code + "' not found in QEL master file", E_FAIL);
      if (m_KitListSet && kits.count(code)) {
        LogMessage(LEVEL_WARNING, "Kit '" + code + "' not found in QEL master file");
      } else if (m_NoFeatureCodeAsError) {
        missing += "\r\n";
        missing += code;
      } else {
        LogMessage(LEVEL_WARNING, "Feature '" + code + "' not found in QEL master file");
      }
    }

    if (!missing.empty()) return LogError("Features Not Found in QEL master file: " + missing, E_FAIL);
    return S_OK;
  });
}

HRESULT CQELCompilerBase::get_NoFeatureCodeAsError(VARIANT_BOOL* pVal) {
  if (!pVal) return E_POINTER;
  *pVal = m_NoFeatureCodeAsError ? VARIANT_TRUE : VARIANT_FALSE;
  return S_OK;
}

HRESULT CQELCompilerBase::put_NoFeatureCodeAsError(VARIANT_BOOL value) {
  return Guard("NoFeatureCodeAsError", [&]() -> HRESULT {
    // Only the automation true value switches it on; 1 is not true here.
    m_NoFeatureCodeAsError = value == VARIANT_TRUE ? 1 : 0;
    LogMessage(LEVEL_ALL, std::string("NoFeatureCodeAsError flag set to ") +
                              (m_NoFeatureCodeAsError ? "TRUE" : "FALSE"));
    return S_OK;
  });
}

}  // namespace qel
