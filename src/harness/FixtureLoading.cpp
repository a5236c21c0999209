// Fixture loading: one CZRFixture per Fixture element of the master program, with one
// registered CZRPin per entry of its pin list, and the lookup of a fixture by name.
#include "harness/HarnessPasses.h"

#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "document/PageMemory.h"
#include "document/TextFormat.h"
#include "model/PassContext.h"

namespace qel::harness {

namespace {

// The Fixture elements that a compile loads: an upper-case K in `opts` marks a fixture
// that it leaves out altogether (an absent attribute reads as empty text).
bool IsLoadedFixture(const pugi::xml_node& child) {
  return child.type() == pugi::node_element && std::strcmp(child.name(), "Fixture") == 0 &&
         !std::strchr(child.attribute("opts").value(), 'K');
}

}  // namespace

bool LoadFixtures(const PassContext& state, pugi::xml_node fixturesElement) {
  // Room for every pin at once: the registry then never grows (and rehashes) fixture
  // by fixture.
  std::size_t pins = 0;
  for (pugi::xml_node child = fixturesElement.first_child(); child; child = child.next_sibling())
    if (IsLoadedFixture(child)) pins += CZRFixture::CountPinEntries(child);
  state.Model().m_PartRegistry.Reserve(pins);

  for (pugi::xml_node child = fixturesElement.first_child(); child; child = child.next_sibling()) {
    if (!IsLoadedFixture(child)) continue;
    auto fixture = std::make_unique<CZRFixture>(&state.Model().m_PartRegistry);
    if (!fixture->LoadFromXml(child)) {
      if (!fixture->FailureText().empty())
        state.LogMessage(LEVEL_ERROR,
                         Finding("kelvin-fixture", fixture->FailureText()).At(child).Fixture(child.attribute("name").value()),
                         E_FAIL);
      return false;
    }
    state.Model().m_Fixtures.push_back(std::move(fixture));
  }
  return true;
}

PassResult ReleaseHarness(const PassContext& state) {
  // The pins leave the registry as their fixtures go; its emptied table goes after them.
  std::vector<std::unique_ptr<CZRFixture>>().swap(state.Model().m_Fixtures);
  state.Model().m_PartRegistry.ReleaseTable();
  // The workflow's writing and the save grow the document next, in memory of its own:
  // the heap the model held goes back to the system instead of staying resident.
  platform::ReturnFreeHeap();
  return true;
}

CZRFixture* FindFixture(const PassContext& state, const std::string& name) {
  // Fixture by fixture, the alternate name (when favoured) before the name, so the
  // first fixture in document order that matches either wins.
  for (const auto& fixture : state.Model().m_Fixtures) {
    if (!fixture) continue;
    if (state.Inputs().m_FavorAltFixtureNames && text::EqualsIgnoreCase(fixture->GetAltName(), name)) return fixture.get();
    if (text::EqualsIgnoreCase(fixture->GetName(), name)) return fixture.get();
  }
  return nullptr;
}

}  // namespace qel::harness
