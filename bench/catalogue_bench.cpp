// Reading a feature catalogue and selecting every code of it, at growing sizes, with
// and without names that end their significant part with '*' (the case that needs
// more than a plain sorted lookup). The reported complexity should stay n log n.
#include <benchmark/benchmark.h>

#include <memory>
#include <string>
#include <vector>

#include <pugixml.hpp>

#include "session/CQELCompilerBase.h"

namespace {

struct Catalogue {
  std::unique_ptr<pugi::xml_document> document;
  std::vector<std::string> codes;
};

Catalogue MakeCatalogue(std::size_t n, bool stars) {
  std::string xml = "<Editor audit=\"1\"><Harness><QELFeatureCodes>";
  Catalogue c;
  for (std::size_t i = 0; i < n; ++i) {
    const std::string name = "FC" + std::to_string(i * 7919 % n) + "X";
    xml += "<QELFeature name=\"" + name + (stars && i % 2 ? "*" : "") + "\"><![CDATA[P]]></QELFeature>";
    c.codes.push_back(name);
  }
  xml += "</QELFeatureCodes></Harness></Editor>";
  c.document = std::make_unique<pugi::xml_document>();
  c.document->load_string(xml.c_str());
  return c;
}

void SelectWholeCatalogue(benchmark::State& state, bool stars) {
  const std::size_t n = static_cast<std::size_t>(state.range(0));
  Catalogue catalogue = MakeCatalogue(n, stars);
  qel::StringArray selection = qel::StringArray::List(catalogue.codes);
  for (auto _ : state) {
    qel::CQELCompilerBase session;
    auto copy = std::make_unique<pugi::xml_document>();
    copy->reset(*catalogue.document);
    qel::ProgramDocument document;
    document.Adopt(std::move(copy), pugi::encoding_utf8, false);
    session.AdoptDocument("catalogue.qel", std::move(document));
    qel::StringArray list;
    session.GetFeatureList(list);
    if (session.SetFeatureList(&selection) != S_OK) state.SkipWithError("selection failed");
    benchmark::DoNotOptimize(session.m_Inputs.m_SelectedFeatures.size());
  }
  state.SetComplexityN(state.range(0));
}

void BM_CatalogueSelect(benchmark::State& state) { SelectWholeCatalogue(state, false); }
void BM_CatalogueSelectWithStars(benchmark::State& state) { SelectWholeCatalogue(state, true); }

BENCHMARK(BM_CatalogueSelect)->RangeMultiplier(10)->Range(1000, 100000)->Unit(benchmark::kMillisecond)->Complexity();
BENCHMARK(BM_CatalogueSelectWithStars)
    ->RangeMultiplier(10)
    ->Range(1000, 100000)
    ->Unit(benchmark::kMillisecond)
    ->Complexity();

}  // namespace
