// A catalogue with `*` names is not searched by the plain sorted lookup. Building and
// searching it must give exactly what entering every name one by one with the full
// comparison gives, for names that put stars, empty names and case-folded letters in
// every place.
#include <gtest/gtest.h>

#include <random>
#include <string>
#include <vector>

#include "TestSupport.h"
#include "model/FeatureCodes.h"
#include "session/CQELCompilerBase.h"

using namespace qel;

namespace {

std::string RandomCode(std::mt19937& random) {
  static const char alphabet[] = "aAbB*_ 9";
  std::string code;
  int length = std::uniform_int_distribution<int>(0, 4)(random);
  for (int i = 0; i < length; ++i) code += alphabet[std::uniform_int_distribution<int>(0, 7)(random)];
  return code;
}

std::string XmlEscaped(const std::string& text) {
  std::string out;
  for (char c : text) out += c == '"' ? std::string("&quot;") : std::string(1, c);
  return out;
}

TEST(FeatureCatalogueWalk, MatchesEnteringEveryNameByTheFullComparison) {
  std::mt19937 random(20240611);
  for (int round = 0; round < 40; ++round) {
    std::vector<std::string> names;
    std::string xml = "<Editor audit=\"1\"><Harness><QELFeatureCodes>";
    for (int i = 0; i < 60; ++i) {
      names.push_back(RandomCode(random));
      xml += "<QELFeature name=\"" + XmlEscaped(names.back()) + "\"/>";
    }
    if (round % 2 == 0) {  // make sure a star is about
      names.push_back("a*");
      xml += "<QELFeature name=\"a*\"/>";
    }
    xml += "</QELFeatureCodes></Harness></Editor>";

    // The reference: one by one, first equal entry takes the element, otherwise the
    // name goes before the first entry it sorts before.
    std::vector<std::pair<std::string, std::size_t>> expected;  // spelling, index of the last element
    for (std::size_t i = 0; i < names.size(); ++i) {
      bool merged = false;
      for (auto& e : expected) {
        if (CompareFeatureCodes(names[i], e.first) == 0) {
          e.second = i;
          merged = true;
          break;
        }
      }
      if (merged) continue;
      auto place = expected.begin();
      while (place != expected.end() && CompareFeatureCodes(names[i], place->first) >= 0) ++place;
      expected.insert(place, {names[i], i});
    }

    auto session = qeltest::LoadSession(xml, LEVEL_ERROR, "walk" + std::to_string(round) + ".qel");
    ASSERT_TRUE(session->ReadFeatureCatalogue());
    const auto& catalogue = session->m_FeatureCatalogue;
    ASSERT_EQ(catalogue.size(), expected.size()) << "round " << round;
    pugi::xml_node codes = qeltest::Select(*session, "/Editor/Harness/QELFeatureCodes");
    std::vector<pugi::xml_node> elements;
    for (pugi::xml_node f : codes.children("QELFeature")) elements.push_back(f);
    for (std::size_t k = 0; k < expected.size(); ++k) {
      EXPECT_EQ(catalogue[k].name, expected[k].first) << "round " << round << " entry " << k;
      EXPECT_EQ(catalogue[k].element, elements[expected[k].second]) << "round " << round << " entry " << k;
    }

    // Lookups: the first equal entry in catalogue order.
    for (int q = 0; q < 50; ++q) {
      std::string code = RandomCode(random);
      const FeatureEntry* found = session->FindFeatureCode(code);
      const FeatureEntry* want = nullptr;
      for (const FeatureEntry& e : catalogue) {
        if (CompareFeatureCodes(code, e.name) == 0) {
          want = &e;
          break;
        }
      }
      EXPECT_EQ(found, want) << "code '" << code << "' in round " << round;
    }
  }
}

}  // namespace
