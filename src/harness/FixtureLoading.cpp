// Fixture loading: one CZRFixture per Fixture element of the master program, with one
// registered CZRPin per entry of its pin list, and the lookup of a fixture by name.
#include <cstring>
#include <limits>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "document/TextFormat.h"
#include "session/CQELCompilerBase.h"

namespace qel {

namespace {

using text::EqualsIgnoreCase;

// Pin list entries are separated by runs of line feeds, tabs and blanks.
constexpr const char* kPinListSeparators = "\n\t ";

// Splits one entry into at most three fields (see SplitCommaFields), each trimmed;
// missing fields stay empty.
void SplitPinEntry(std::string_view entry, std::string fields[3]) {
  const std::vector<std::string_view> found = text::SplitCommaFields(entry, 3);
  for (std::size_t i = 0; i < found.size(); ++i) fields[i] = text::Trim(found[i]);
}

}  // namespace

bool CZRFixture::LoadFromXml(pugi::xml_node element) {
  // The session supplies the XML helpers, the log and the registry; a fixture made
  // without one cannot load.
  if (!m_Session) return false;

  std::string text;
  if (!m_Session->GetAttributeText(element, "name", text)) return false;
  SetName(text);
  if (m_Session->GetAttributeText(element, "altname", text)) SetAltName(text);

  if (m_Session->GetAttributeText(element, "opts", text) && text.find_first_of("kK") != std::string::npos) {
    m_Session->LogMessage(LEVEL_ERROR, "Kelvin not supported", E_FAIL);
    return false;
  }

  std::string pinList;
  m_Session->GetCDataText(element, pinList);

  std::size_t pos = 0;
  while ((pos = pinList.find_first_not_of(kPinListSeparators, pos)) != std::string::npos) {
    std::size_t end = pinList.find_first_of(kPinListSeparators, pos);
    if (end == std::string::npos) end = pinList.size();
    std::string fields[3];
    SplitPinEntry(std::string_view(pinList).substr(pos, end - pos), fields);
    pos = end;
    // An entry with a third field describes something other than a pin.
    if (!fields[2].empty()) continue;
    auto pin = std::make_unique<CZRPin>(m_Registry);
    pin->SetName(fields[1]);
    pin->SetId(text::ReadDecimal(fields[0]), true);
    AddChild(std::move(pin), -1);
  }
  return true;
}

bool CQELCompilerBase::LoadFixtures(pugi::xml_node fixturesElement) {
  std::string opts;
  for (pugi::xml_node child = fixturesElement.first_child(); child; child = child.next_sibling()) {
    if (child.type() != pugi::node_element || std::strcmp(child.name(), "Fixture") != 0) continue;
    // An upper-case K marks a fixture that this compile leaves out altogether.
    if (GetAttributeText(child, "opts", opts) && opts.find('K') != std::string::npos) continue;
    auto fixture = std::make_unique<CZRFixture>(this);
    if (!fixture->LoadFromXml(child)) return false;
    m_Fixtures.push_back(std::move(fixture));
  }
  return true;
}

CZRFixture* CQELCompilerBase::FindFixture(const std::string& name) const {
  // Fixture by fixture, the alternate name (when favoured) before the name, so the
  // first fixture in document order that matches either wins.
  for (const auto& fixture : m_Fixtures) {
    if (!fixture) continue;
    if (m_FavorAltFixtureNames && EqualsIgnoreCase(fixture->GetAltName(), name)) return fixture.get();
    if (EqualsIgnoreCase(fixture->GetName(), name)) return fixture.get();
  }
  return nullptr;
}

}  // namespace qel
