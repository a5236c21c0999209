// Feature-code comparison against a direct reading of its rule, and the catalogue
// built from fuzzed names against linear references: one entry per group of equal
// names, sorted, and every lookup giving the first equal entry in catalogue order.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include <pugixml.hpp>

#include "FuzzSupport.h"
#include "model/FeatureCodes.h"
#include "session/CQELCompilerBase.h"

namespace {

int Sign(int v) { return (v > 0) - (v < 0); }

int FoldCompare(const std::string& a, const std::string& b) {
  std::size_t n = std::min(a.size(), b.size());
  for (std::size_t i = 0; i < n; ++i) {
    unsigned char x = static_cast<unsigned char>(a[i]), y = static_cast<unsigned char>(b[i]);
    if (x >= 'A' && x <= 'Z') x = static_cast<unsigned char>(x - 'A' + 'a');
    if (y >= 'A' && y <= 'Z') y = static_cast<unsigned char>(y - 'A' + 'a');
    if (x != y) return x < y ? -1 : 1;
  }
  return a.size() == b.size() ? 0 : (a.size() < b.size() ? -1 : 1);
}

int ReferenceCompare(const std::string& a, const std::string& b) {
  std::size_t p = a.find('*');
  if (p == std::string::npos) p = b.find('*');
  if (p == std::string::npos) return FoldCompare(a, b);
  return FoldCompare(a.substr(0, p), b.substr(0, p));
}

}  // namespace

// Layout: lines; the first byte's low six bits give how many lines are catalogue
// names, the rest are codes looked up.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, std::size_t size) {
  if (size < 1) return 0;
  std::vector<std::string> lines;
  std::string current;
  for (std::size_t i = 1; i < size; ++i) {
    char c = static_cast<char>(data[i]);
    if (c == '\n') {
      lines.push_back(current);
      current.clear();
    } else if (c != '\0') {  // attribute values end at a NUL
      // Half the inputs use a five-letter alphabet, so that equal codes, stars and
      // case differences meet often.
      current += (data[0] & 0x40) ? "aAbB*"[static_cast<unsigned char>(c) % 5] : c;
    }
  }
  lines.push_back(current);
  if (lines.size() > 200) lines.resize(200);
  std::size_t names = std::min<std::size_t>(data[0] % 64, lines.size());
  std::vector<std::string> catalogueNames(lines.begin(), lines.begin() + static_cast<std::ptrdiff_t>(names));
  std::vector<std::string> codes(lines.begin() + static_cast<std::ptrdiff_t>(names), lines.end());

  for (const std::string& a : lines)
    for (const std::string& b : catalogueNames)
      qelfuzz::Check(Sign(qel::CompareFeatureCodes(a, b)) == Sign(ReferenceCompare(a, b)),
                     "CompareFeatureCodes disagrees with its rule", a + " | " + b);

  auto doc = std::make_unique<pugi::xml_document>();
  pugi::xml_node featureCodes = doc->append_child("Editor").append_child("Harness").append_child("QELFeatureCodes");
  for (const std::string& name : catalogueNames)
    featureCodes.append_child("QELFeature").append_attribute("name").set_value(name.c_str());

  qel::CQELCompilerBase session;
  session.SetLogLevel(qel::LEVEL_ALL);
  qel::ProgramDocument document;
  document.Adopt(std::move(doc), pugi::encoding_utf8, false);
  qelfuzz::Check(session.AdoptDocument("fuzz.qel", std::move(document)) == S_OK,
                 "AdoptDocument failed");
  qel::StringArray list;
  qelfuzz::Check(session.GetFeatureList(list) == S_OK, "GetFeatureList failed", session.LogText());
  const std::vector<qel::FeatureEntry>& catalogue = session.m_FeatureCatalogue;

  // The catalogue as its definition builds it, one name at a time: a name equal to an
  // entry (the first in catalogue order) gives that entry its element; any other goes
  // before the first entry it sorts before.
  std::vector<qel::FeatureEntry> reference;
  for (pugi::xml_node child : featureCodes.children("QELFeature")) {
    const std::string name = child.attribute("name").value();
    auto same = std::find_if(reference.begin(), reference.end(),
                             [&](const qel::FeatureEntry& e) { return ReferenceCompare(name, e.name) == 0; });
    if (same != reference.end()) {
      same->element = child;
      continue;
    }
    auto place = std::find_if(reference.begin(), reference.end(),
                              [&](const qel::FeatureEntry& e) { return ReferenceCompare(name, e.name) < 0; });
    reference.insert(place, qel::FeatureEntry{name, child});
  }
  qelfuzz::Check(catalogue.size() == reference.size(), "the catalogue holds another number of entries");
  for (std::size_t i = 0; i < catalogue.size(); ++i) {
    qelfuzz::Check(catalogue[i].name == reference[i].name, "the catalogue differs from one built name by name",
                   catalogue[i].name + " | " + reference[i].name);
    qelfuzz::Check(catalogue[i].element == reference[i].element, "a catalogue entry holds another element",
                   catalogue[i].name);
    qelfuzz::Check(list.Items()[i] == catalogue[i].name, "GetFeatureList is not in catalogue order");
    // Catalogue order is plain case-folded order, stars or not.
    if (i > 0)
      qelfuzz::Check(FoldCompare(catalogue[i - 1].name, catalogue[i].name) < 0, "the catalogue is not sorted",
                     catalogue[i - 1].name + " | " + catalogue[i].name);
  }
  qelfuzz::Check(list.Items().size() == catalogue.size(), "GetFeatureList gave another count");

  std::set<std::string> selected;
  for (const std::string& code : codes) {
    const qel::FeatureEntry* linear = nullptr;
    for (std::size_t i = 0; i < reference.size() && !linear; ++i)
      if (ReferenceCompare(code, reference[i].name) == 0) linear = &catalogue[i];
    const qel::FeatureEntry* found = session.FindFeatureCode(code);
    qelfuzz::Check(found == linear, "FindFeatureCode is not the first equal entry in catalogue order", code);
    if (found) selected.insert(found->name);
  }

  qel::StringArray selection = qel::StringArray::List(codes);
  qelfuzz::Check(session.SetFeatureList(&selection) == S_OK, "SetFeatureList failed", session.LogText());
  std::set<std::string> actualSelection;
  for (const auto& entry : session.m_Inputs.m_SelectedFeatures) actualSelection.insert(entry.first);
  qelfuzz::Check(actualSelection == selected, "SetFeatureList selected other entries than the lookups found");
  return 0;
}
