// The harness part model: fixtures own their pins, and the session's registry leads
// from an endpoint id back to the pin that carries it.
#include "model/ZRPart.h"

#include <cstring>
#include <new>
#if defined(__SSE2__)
#include <emmintrin.h>
#endif
#include <stdexcept>
#include <string_view>

#include "document/DomError.h"
#include "document/TextFormat.h"
#include "document/XmlAccess.h"

namespace qel {

namespace {

using text::EqualsIgnoreCase;

// Pin list entries are separated by runs of line feeds, tabs and blanks. The lists
// hold every pin of the harness, so they are read byte by byte in place.
inline bool IsPinListSeparator(char c) { return c == '\n' || c == '\t' || c == ' '; }

std::string_view TrimmedView(const char* begin, const char* end) {
  while (begin < end && text::IsWhiteSpace(*begin)) ++begin;
  while (end > begin && text::IsWhiteSpace(end[-1])) --end;
  return std::string_view(begin, static_cast<std::size_t>(end - begin));
}

// One entry of a pin list: at most three fields, a run of commas being one separator
// (commas before the first field are skipped), each field trimmed. An entry whose
// third field is not empty describes something other than a pin.
struct PinEntry {
  std::string_view id;
  std::string_view name;
  bool isPin = true;
};

PinEntry ReadPinEntry(const char* p, const char* end) {
  PinEntry read;
  for (int field = 0; field < 3; ++field) {
    while (p < end && *p == ',') ++p;
    if (p == end) break;
    const char* start = p;
    while (p < end && *p != ',') ++p;
    const std::string_view value = TrimmedView(start, p);
    if (field == 0) read.id = value;
    if (field == 1) read.name = value;
    if (field == 2) read.isPin = value.empty();
  }
  return read;
}

// Calls `visit` with each entry of a pin list, in order.
template <typename Visit>
void ForEachPinEntry(std::string_view list, Visit&& visit) {
  const char* p = list.data();
  const char* const end = p + list.size();
  for (;;) {
    while (p < end && IsPinListSeparator(*p)) ++p;
    if (p == end) return;
    const char* start = p;
    while (p < end && !IsPinListSeparator(*p)) ++p;
    visit(ReadPinEntry(start, p));
  }
}

// The number of entries of a pin list: the runs of bytes between separators. Every
// list is counted before it is read, so sixteen bytes are looked at in one step.
std::size_t CountEntries(std::string_view list) {
  std::size_t count = 0, i = 0;
  bool inEntry = false;  // whether the byte before the next one belongs to an entry
#if defined(__SSE2__)
  const __m128i lineFeed = _mm_set1_epi8('\n'), tab = _mm_set1_epi8('\t'), blank = _mm_set1_epi8(' ');
  for (; i + 16 <= list.size(); i += 16) {
    const __m128i bytes = _mm_loadu_si128(reinterpret_cast<const __m128i*>(list.data() + i));
    const __m128i separators = _mm_or_si128(_mm_or_si128(_mm_cmpeq_epi8(bytes, lineFeed), _mm_cmpeq_epi8(bytes, tab)),
                                            _mm_cmpeq_epi8(bytes, blank));
    const unsigned inside = ~static_cast<unsigned>(_mm_movemask_epi8(separators)) & 0xFFFFu;
    const unsigned insideBefore = ((inside << 1) | (inEntry ? 1u : 0u)) & 0xFFFFu;
    count += static_cast<std::size_t>(__builtin_popcount(inside & ~insideBefore));
    inEntry = (inside >> 15) != 0;
  }
#endif
  for (; i < list.size(); ++i) {
    const bool separator = IsPinListSeparator(list[i]);
    count += !separator && !inEntry ? 1 : 0;
    inEntry = !separator;
  }
  return count;
}

// Multiplicative hashing: endpoint ids are small and dense, or dense in ranges, and
// the top bits of the product spread them over the slots.
constexpr uint32_t kHashMultiplier = 0x9E3779B1u;

}  // namespace

// ---- CPartRegistry ----

std::size_t CPartRegistry::Home(int32_t id) const {
  // The high bits of the 32-bit product, as many as the slot count needs.
  return static_cast<std::size_t>(static_cast<uint64_t>(static_cast<uint32_t>(id) * kHashMultiplier) >> m_Shift);
}

CZRPart* CPartRegistry::LookupPart(int32_t id) const {
  if (m_Count == 0) return nullptr;
  const std::size_t mask = m_Slots.size() - 1;
  for (std::size_t i = Home(id);; i = (i + 1) & mask) {
    const Slot& slot = m_Slots[i];
    if (!slot.part) return nullptr;
    if (slot.id == id) return slot.part;
  }
}

void CPartRegistry::Grow(std::size_t minimumSlots) {
  std::size_t size = m_Slots.empty() ? 16 : m_Slots.size();
  while (size < minimumSlots) size *= 2;
  if (size == m_Slots.size()) return;
  std::vector<Slot> old(size);
  old.swap(m_Slots);
  m_Shift = 32;
  for (std::size_t bits = size; bits > 1; bits >>= 1) --m_Shift;
  const std::size_t mask = m_Slots.size() - 1;
  for (const Slot& slot : old) {
    if (!slot.part) continue;
    std::size_t i = Home(slot.id);
    while (m_Slots[i].part) i = (i + 1) & mask;
    m_Slots[i] = slot;
  }
}

void CPartRegistry::Reserve(std::size_t more) {
  // At most three slots in four are taken, so every probe run stays short.
  const std::size_t entries = m_Count + more;
  Grow(entries + entries / 3 + 1);
}

void CPartRegistry::ReleaseTable() {
  if (m_Count != 0) return;
  std::vector<Slot>().swap(m_Slots);
  m_Shift = 32;
}

void CPartRegistry::Register(int32_t id, CZRPart* part) {
  if (!part) {
    // No part means no entry: the free slot is what marks absence.
    if (CZRPart* current = LookupPart(id)) Unregister(id, current);
    return;
  }
  Reserve(1);
  const std::size_t mask = m_Slots.size() - 1;
  std::size_t i = Home(id);
  while (m_Slots[i].part && m_Slots[i].id != id) i = (i + 1) & mask;
  if (!m_Slots[i].part) ++m_Count;
  m_Slots[i] = Slot{id, part};
}

void CPartRegistry::Unregister(int32_t id, const CZRPart* part) {
  if (m_Count == 0) return;
  const std::size_t mask = m_Slots.size() - 1;
  std::size_t hole = Home(id);
  while (m_Slots[hole].part && m_Slots[hole].id != id) hole = (hole + 1) & mask;
  if (!m_Slots[hole].part || m_Slots[hole].part != part) return;
  // Backward shift: every later entry of the run whose home lies at or before the
  // hole (cyclically) moves into it, so no lookup meets a gap before its entry.
  for (std::size_t next = (hole + 1) & mask; m_Slots[next].part; next = (next + 1) & mask) {
    const std::size_t home = Home(m_Slots[next].id);
    const bool between = hole <= next ? (hole < home && home <= next) : (hole < home || home <= next);
    if (between) continue;
    m_Slots[hole] = m_Slots[next];
    hole = next;
  }
  m_Slots[hole] = Slot{};
  --m_Count;
}

// ---- CZRPart ----

void CZRPart::ChildDeleter::operator()(CZRPart* part) const {
  if (!part) return;
  if (part->m_InPinTable)
    part->~CZRPart();
  else
    delete part;
}

CZRPart::CZRPart(CPartRegistry* registry) : m_Registry(registry) {}

CZRPart::~CZRPart() {
  DestroyChildren();
  if (m_Id != -1) CZRPart::SetId(-1, true);
}

CZRPart::Extra& CZRPart::EnsureExtra() {
  if (!m_Extra) m_Extra = std::make_unique<Extra>();
  return *m_Extra;
}

const std::string& CZRPart::NoAltName() {
  static const std::string none;
  return none;
}

void CZRPart::DestroyChildren() {
  if (!m_Extra) return;
  // Children leave in order; a part that does not own its children only lets go of them.
  for (auto& child : m_Extra->children) {
    ChildPtr taken = std::move(child);
    // A pin of the part's own pin table is always the part's to destroy.
    if (!m_OwnsChildren && taken && !taken->m_InPinTable) taken.release();
  }
  m_Extra->children.clear();
}

void CZRPart::AppendBuiltChild(ChildPtr child) {
  CZRPart* added = child.get();
  EnsureExtra().children.push_back(std::move(child));
  if (added && m_OwnsChildren && m_LinkChildren) added->m_Parent = this;
}

void CZRPart::SetName(const std::string& name) { m_Name = name; }

void CZRPart::SetAltName(const std::string& altName) {
  // An empty name is what a part without the block answers already.
  if (!m_Extra && altName.empty()) return;
  EnsureExtra().altName = altName;
}

void CZRPart::SetId(int32_t id, bool registerId) {
  if (registerId && m_Id != -1 && m_Registry) m_Registry->Unregister(m_Id, this);
  m_Id = id;
  if (registerId && id != -1 && m_Registry) m_Registry->Register(id, this);
}

int CZRPart::AddChild(std::unique_ptr<CZRPart> child, int index) {
  CZRPart* added = child.get();
  std::vector<ChildPtr>& children = EnsureExtra().children;
  int position;
  if (index < 0) {
    // Room first, so that the part is never held by nobody.
    children.emplace_back();
    children.back().reset(child.release());
    position = static_cast<int>(children.size() - 1);
  } else {
    const auto place = static_cast<std::size_t>(index);
    if (place >= children.size()) children.resize(place + 1);
    // Whatever held the place is overwritten: destroyed when owned, let go otherwise.
    if (!m_OwnsChildren) children[place].release();
    children[place].reset(child.release());
    position = index;
  }
  if (added && m_OwnsChildren && m_LinkChildren) added->m_Parent = this;
  return position;
}

void CZRPart::InsertChild(std::unique_ptr<CZRPart> child, int index) {
  if (index < 0 || static_cast<std::size_t>(index) > ChildCount())
    ThrowDomError(E_INVALIDARG, "cannot insert a part at position " + std::to_string(index) + " of '" + m_Name +
                                    "', which has " + std::to_string(ChildCount()) + " parts");
  CZRPart* added = child.get();
  std::vector<ChildPtr>& children = EnsureExtra().children;
  auto place = children.emplace(children.begin() + index);
  place->reset(child.release());
  if (added && m_OwnsChildren && m_LinkChildren) added->m_Parent = this;
}

CZRPart* CZRPart::ChildAt(std::size_t index) const {
  if (index >= ChildCount())
    throw std::out_of_range("'" + m_Name + "' has no part at position " + std::to_string(index));
  return m_Extra->children[index].get();
}

CZRPart* CZRPart::FindChild(const std::string& name) const {
  if (!m_Extra) return nullptr;
  for (const auto& child : m_Extra->children)
    if (child && EqualsIgnoreCase(child->m_Name, name)) return child.get();
  return nullptr;
}

// ---- CZRPin ----

CZRPin::CZRPin(CPartRegistry* registry) : CZRPart(registry) { m_LinkChildren = false; }

bool CZRPin::LoadFromXml(pugi::xml_node) { return true; }

// ---- CZRFixture ----

CZRFixture::PinTable::PinTable(std::size_t count)
    : pins(std::allocator<CZRPin>().allocate(count)), capacity(count) {}

CZRFixture::PinTable::PinTable(PinTable&& other) noexcept : pins(other.pins), capacity(other.capacity) {
  other.pins = nullptr;
  other.capacity = 0;
}

CZRFixture::PinTable::~PinTable() {
  if (pins) std::allocator<CZRPin>().deallocate(pins, capacity);
}

CZRFixture::CZRFixture(CPartRegistry* registry) : CZRPart(registry) {}

std::size_t CZRFixture::CountPinEntries(const pugi::xml_node& element) {
  const pugi::xml_node cdata = xml::FindCDataChild(element);
  return cdata ? CountEntries(cdata.value()) : 0;
}

CZRFixture::~CZRFixture() {
  // The pins of the tables are children: they go before the memory they live in.
  DestroyChildren();
}

bool CZRFixture::LoadFromXml(pugi::xml_node element) {
  m_FailureText.clear();
  if (!element) ThrowDomError(E_POINTER, "cannot read a fixture: no node was given");
  if (element.type() != pugi::node_element && element.type() != pugi::node_declaration)
    ThrowDomError(E_POINTER, "cannot read a fixture from a node that is not an element");
  // One walk of the attributes; the first of a name counts, as for any lookup.
  pugi::xml_attribute name, altName, opts;
  for (pugi::xml_attribute attribute = element.first_attribute(); attribute; attribute = attribute.next_attribute()) {
    const char* key = attribute.name();
    if (!name && std::strcmp(key, "name") == 0) name = attribute;
    else if (!altName && std::strcmp(key, "altname") == 0) altName = attribute;
    else if (!opts && std::strcmp(key, "opts") == 0) opts = attribute;
  }
  if (!name) return false;
  SetName(name.value());
  if (altName) SetAltName(altName.value());

  if (opts && std::string_view(opts.value()).find_first_of("kK") != std::string_view::npos) {
    m_FailureText = "Kelvin not supported";
    return false;
  }

  const pugi::xml_node cdata = xml::FindCDataChild(element);
  if (!cdata) return true;
  const std::string_view pinList = cdata.value();
  // Room for every entry: only an entry with a third field leaves its place unused.
  const std::size_t count = CountEntries(pinList);
  if (count == 0) return true;

  // Everything that can fail for want of memory is taken before the first pin is
  // built, so the pins are built, made children and registered without a throw
  // between (a name too long to be held in place can still throw, but its pin is a
  // child by then and leaves with the fixture).
  m_PinTables.reserve(m_PinTables.size() + 1);
  std::vector<ChildPtr>& children = EnsureExtra().children;
  children.reserve(children.size() + count);
  if (m_Registry) m_Registry->Reserve(count);
  m_PinTables.emplace_back(count);
  CZRPin* const table = m_PinTables.back().pins;

  std::size_t built = 0;
  std::string pinName;
  ForEachPinEntry(pinList, [&](const PinEntry& entry) {
    if (!entry.isPin) return;
    CZRPin* pin = new (table + built) CZRPin(m_Registry);
    ++built;
    pin->m_InPinTable = true;
    AppendBuiltChild(ChildPtr(pin));
    pinName.assign(entry.name.data(), entry.name.size());
    pin->SetName(pinName);
    pin->SetId(text::ReadDecimal(entry.id), true);
  });
  return true;
}

}  // namespace qel
