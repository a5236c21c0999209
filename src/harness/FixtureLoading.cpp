// Fixture loading: one CZRFixture per Fixture element of the master program, with one
// registered CZRPin per entry of its pin list, and the lookup of a fixture by name.
#include "harness/HarnessPasses.h"

#include <cstring>
#include <memory>
#include <string>

#include "document/TextFormat.h"
#include "model/CompileState.h"

namespace qel::harness {

bool LoadFixtures(CCompileState& state, pugi::xml_node fixturesElement) {
  for (pugi::xml_node child = fixturesElement.first_child(); child; child = child.next_sibling()) {
    if (child.type() != pugi::node_element || std::strcmp(child.name(), "Fixture") != 0) continue;
    // An upper-case K marks a fixture that this compile leaves out altogether (an
    // absent attribute reads as empty text).
    if (std::strchr(child.attribute("opts").value(), 'K')) continue;
    auto fixture = std::make_unique<CZRFixture>(&state.m_PartRegistry);
    if (!fixture->LoadFromXml(child)) {
      if (!fixture->FailureText().empty()) state.LogMessage(LEVEL_ERROR, fixture->FailureText(), E_FAIL);
      return false;
    }
    state.m_Fixtures.push_back(std::move(fixture));
  }
  return true;
}

CZRFixture* FindFixture(const CCompileState& state, const std::string& name) {
  // Fixture by fixture, the alternate name (when favoured) before the name, so the
  // first fixture in document order that matches either wins.
  for (const auto& fixture : state.m_Fixtures) {
    if (!fixture) continue;
    if (state.m_FavorAltFixtureNames && text::EqualsIgnoreCase(fixture->GetAltName(), name)) return fixture.get();
    if (text::EqualsIgnoreCase(fixture->GetName(), name)) return fixture.get();
  }
  return nullptr;
}

}  // namespace qel::harness
