// The Phase elements of the master program as one flat table, read in a single walk
// of the Phases element: each record holds the element, views of the attributes the
// passes decide on, and the handles of the attributes the compile strips at the end.
// The phases lie far apart in a large document, so every later look at an attribute
// would be a fresh trip through memory; the passes ask this table instead.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include <pugixml.hpp>

namespace qel {

struct CPhaseRecord {
  pugi::xml_node m_Element;
  // Views of the attribute values, owned by the document; an absent attribute reads
  // as empty. Valid until the attribute is changed or removed (only the last pass
  // removes them, and it empties the table first).
  std::string_view m_Name;
  std::string_view m_Station;
  std::string_view m_Bin;
  std::string_view m_Group;
  pugi::xml_attribute m_StationAttribute;  // empty handles when absent
  pugi::xml_attribute m_BinAttribute;
  pugi::xml_attribute m_GroupAttribute;

  bool HasGroup() const { return static_cast<bool>(m_GroupAttribute); }
};

class CPhaseTable {
 public:
  void Clear() {
    m_Records.clear();
    m_ByName.clear();
  }
  // Appends the record; a later phase of the same name takes the name's entry, as it
  // takes the phase maps' entry.
  void Add(const CPhaseRecord& record) {
    m_Records.push_back(record);
    m_ByName[std::string(record.m_Name)] = static_cast<uint32_t>(m_Records.size() - 1);
  }
  const std::vector<CPhaseRecord>& Records() const { return m_Records; }
  // The record the phase maps hold for `name` (the last of that name), or null.
  const CPhaseRecord* Find(const std::string& name) const {
    auto found = m_ByName.find(name);
    return found == m_ByName.end() ? nullptr : &m_Records[found->second];
  }
  // The record of `element` when the table holds it under its name; null for a phase
  // the table does not know (one a pass created, or a state built by hand).
  const CPhaseRecord* FindElement(const std::string& name, const pugi::xml_node& element) const {
    const CPhaseRecord* record = Find(name);
    return record && record->m_Element == element ? record : nullptr;
  }

 private:
  std::vector<CPhaseRecord> m_Records;  // document order, duplicates included
  // Own copies of the names, not views: a look-up then stays in this compact map
  // instead of reaching into the document, where every phase is a cache miss.
  std::unordered_map<std::string, uint32_t> m_ByName;
};

}  // namespace qel
