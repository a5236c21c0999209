// Fixture loading: one CZRFixture per Fixture element of the master program, with one
// registered CZRPin per entry of its pin list, and the lookup of a fixture by name.
#include <cstring>
#include <memory>
#include <string>

#include "document/TextFormat.h"
#include "session/CQELCompilerBase.h"

namespace qel {

bool CQELCompilerBase::LoadFixtures(pugi::xml_node fixturesElement) {
  std::string opts;
  for (pugi::xml_node child = fixturesElement.first_child(); child; child = child.next_sibling()) {
    if (child.type() != pugi::node_element || std::strcmp(child.name(), "Fixture") != 0) continue;
    // An upper-case K marks a fixture that this compile leaves out altogether.
    if (GetAttributeText(child, "opts", opts) && opts.find('K') != std::string::npos) continue;
    auto fixture = std::make_unique<CZRFixture>(&m_PartRegistry);
    if (!fixture->LoadFromXml(child)) {
      if (!fixture->FailureText().empty()) LogMessage(LEVEL_ERROR, fixture->FailureText(), E_FAIL);
      return false;
    }
    m_Fixtures.push_back(std::move(fixture));
  }
  return true;
}

CZRFixture* CQELCompilerBase::FindFixture(const std::string& name) const {
  // Fixture by fixture, the alternate name (when favoured) before the name, so the
  // first fixture in document order that matches either wins.
  for (const auto& fixture : m_Fixtures) {
    if (!fixture) continue;
    if (m_FavorAltFixtureNames && text::EqualsIgnoreCase(fixture->GetAltName(), name)) return fixture.get();
    if (text::EqualsIgnoreCase(fixture->GetName(), name)) return fixture.get();
  }
  return nullptr;
}

}  // namespace qel
