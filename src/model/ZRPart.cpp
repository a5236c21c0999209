// The harness part model: fixtures own their pins, and the session's registry leads
// from an endpoint id back to the pin that carries it.
#include "model/ZRPart.h"

#include <stdexcept>
#include <string_view>
#include <vector>

#include "document/DomError.h"
#include "document/TextFormat.h"
#include "document/XmlAccess.h"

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

// ---- CPartRegistry ----

CZRPart* CPartRegistry::LookupPart(int32_t id) const {
  auto found = m_Parts.find(id);
  return found == m_Parts.end() ? nullptr : found->second;
}

void CPartRegistry::Register(int32_t id, CZRPart* part) { m_Parts[id] = part; }

void CPartRegistry::Unregister(int32_t id, const CZRPart* part) {
  auto found = m_Parts.find(id);
  if (found != m_Parts.end() && found->second == part) m_Parts.erase(found);
}

// ---- CZRPart ----

CZRPart::CZRPart(CPartRegistry* registry) : m_Registry(registry) {}

CZRPart::~CZRPart() {
  // Children leave in order; a part that does not own its children only lets go of them.
  for (auto& child : m_Children) {
    std::unique_ptr<CZRPart> taken = std::move(child);
    if (!m_OwnsChildren) taken.release();
  }
  m_Children.clear();
  if (m_Id != -1) CZRPart::SetId(-1, true);
}

void CZRPart::SetName(const std::string& name) { m_Name = name; }

void CZRPart::SetAltName(const std::string& altName) { m_AltName = altName; }

void CZRPart::SetId(int32_t id, bool registerId) {
  if (registerId && m_Id != -1 && m_Registry) m_Registry->Unregister(m_Id, this);
  m_Id = id;
  if (registerId && id != -1 && m_Registry) m_Registry->Register(id, this);
}

int CZRPart::AddChild(std::unique_ptr<CZRPart> child, int index) {
  CZRPart* added = child.get();
  int position;
  if (index < 0) {
    m_Children.push_back(std::move(child));
    position = static_cast<int>(m_Children.size() - 1);
  } else {
    const auto place = static_cast<std::size_t>(index);
    if (place >= m_Children.size()) m_Children.resize(place + 1);
    // Whatever held the place is overwritten: destroyed when owned, let go otherwise.
    if (!m_OwnsChildren) m_Children[place].release();
    m_Children[place] = std::move(child);
    position = index;
  }
  if (added && m_OwnsChildren && m_LinkChildren) added->m_Parent = this;
  return position;
}

void CZRPart::InsertChild(std::unique_ptr<CZRPart> child, int index) {
  if (index < 0 || static_cast<std::size_t>(index) > m_Children.size())
    ThrowDomError(E_INVALIDARG, "InsertChild: no child position " + std::to_string(index));
  CZRPart* added = child.get();
  m_Children.insert(m_Children.begin() + index, std::move(child));
  if (added && m_OwnsChildren && m_LinkChildren) added->m_Parent = this;
}

CZRPart* CZRPart::ChildAt(std::size_t index) const {
  if (index >= m_Children.size())
    throw std::out_of_range("CZRPart::ChildAt: no child position " + std::to_string(index));
  return m_Children[index].get();
}

CZRPart* CZRPart::FindChild(const std::string& name) const {
  for (const auto& child : m_Children)
    if (child && EqualsIgnoreCase(child->m_Name, name)) return child.get();
  return nullptr;
}

// ---- CZRPin ----

CZRPin::CZRPin(CPartRegistry* registry) : CZRPart(registry) { m_LinkChildren = false; }

bool CZRPin::LoadFromXml(pugi::xml_node) { return true; }

// ---- CZRFixture ----

CZRFixture::CZRFixture(CPartRegistry* registry) : CZRPart(registry) {}

bool CZRFixture::LoadFromXml(pugi::xml_node element) {
  m_FailureText.clear();
  std::string text;
  if (!xml::GetAttributeText(element, "name", text)) return false;
  SetName(text);
  if (xml::GetAttributeText(element, "altname", text)) SetAltName(text);

  if (xml::GetAttributeText(element, "opts", text) && text.find_first_of("kK") != std::string::npos) {
    m_FailureText = "Kelvin not supported";
    return false;
  }

  std::string pinList;
  xml::GetCDataText(element, pinList);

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

}  // namespace qel
